#include "raster_lib/raster.h"

#include <cmath>
#include <new>
#include <stdexcept>

namespace kxraster {
namespace {

// cols × rows × bands, absent on overflow.
std::optional<size_t> checked_count(size_t cols, size_t rows, size_t bands) {
  size_t n = 0;
  if (__builtin_mul_overflow(cols, rows, &n) || __builtin_mul_overflow(n, bands, &n))
    return std::nullopt;
  return n;
}

// The raster's fields from the config, with the given storage.
Raster assemble(RasterConfig&& c, RasterData&& data) {
  Raster r;
  r.data = std::move(data);
  r.metadata = std::move(c.metadata);
  r.crs = std::move(c.crs);
  r.cols = c.cols;
  r.rows = c.rows;
  r.bands = c.bands == 0 ? 1 : c.bands;
  r.x_min = c.x_min;
  r.y_min = c.y_min;
  r.cell_size_x = c.cell_size;
  r.cell_size_y = c.cell_size_y ? std::fabs(*c.cell_size_y) : c.cell_size;
  r.nodata = c.nodata;
  r.data_type = c.data_type;
  return r;
}

}  // namespace

Raster Raster::create(RasterConfig config) {
  const size_t bands = config.bands == 0 ? 1 : config.bands;
  RasterData data =
      RasterData::new_filled(config.data_type, config.cols * config.rows * bands, config.nodata);
  return assemble(std::move(config), std::move(data));
}

RasterResult<Raster> Raster::try_create(RasterConfig config) {
  const size_t bands = config.bands == 0 ? 1 : config.bands;
  const auto n = checked_count(config.cols, config.rows, bands);
  size_t bytes = 0;
  if (!n || __builtin_mul_overflow(*n, config.data_type.size_bytes(), &bytes))
    return kxbase::Err(RasterError::invalid_dimensions(config.cols, config.rows));
  try {
    return create(std::move(config));
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return kxbase::Err(RasterError::other("cannot allocate " + std::to_string(bytes) +
                                        " bytes of raster samples"));
}

RasterResult<Raster> Raster::from_data(RasterConfig config, std::vector<double> values) {
  const auto n = checked_count(config.cols, config.rows, config.bands == 0 ? 1 : config.bands);
  if (!n || *n != values.size())
    return kxbase::Err(RasterError::invalid_dimensions(config.cols, config.rows));
  RasterData data = RasterData::from_f64_vec(config.data_type, std::move(values));
  return assemble(std::move(config), std::move(data));
}

RasterResult<Raster> Raster::from_data_native(RasterConfig config, RasterData data) {
  const auto n = checked_count(config.cols, config.rows, config.bands == 0 ? 1 : config.bands);
  if (!n || *n != data.len())
    return kxbase::Err(RasterError::invalid_dimensions(config.cols, config.rows));
  if (data.data_type() != config.data_type)
    return kxbase::Err(RasterError::other(std::string("data_type mismatch: config=") +
                                          config.data_type.name() +
                                          ", data=" + data.data_type().name()));
  return assemble(std::move(config), std::move(data));
}

std::vector<double> Raster::band_to_vec_f64(size_t band) const {
  const size_t n = band_len();
  if (band >= bands) return {};
  const size_t start = band * n;
  return data.visit([&](const auto& v) {
    std::vector<double> out;
    if (start + n > v.size()) return out;
    out.resize(n);
    const auto* p = v.data() + start;
    for (size_t i = 0; i < n; ++i) out[i] = sample_to_f64(p[i]);
    return out;
  });
}

BandView Raster::band_view(size_t band) const {
  return BandView{band_to_vec_f64(band), rows, cols, nodata};
}

std::vector<double> Raster::row_slice(int64_t row) const {
  if (row < 0 || static_cast<uint64_t>(row) >= rows || bands == 0) return {};
  const size_t start = static_cast<size_t>(row) * cols;
  return data.visit([&](const auto& v) {
    std::vector<double> out;
    if (start + cols > v.size()) return out;
    out.resize(cols);
    for (size_t i = 0; i < cols; ++i) out[i] = sample_to_f64(v[start + i]);
    return out;
  });
}

}  // namespace kxraster
