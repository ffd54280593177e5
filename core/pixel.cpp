#include "core/pixel.h"

#include "core/cog/cut.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

namespace gorvex::pixel {

kxraster::RasterResult<kxraster::Raster> raster_from_data(kxraster::RasterConfig config,
                                                          kxraster::RasterData samples) {
  const size_t bands = config.bands == 0 ? 1 : config.bands;
  // Overflowing products cannot equal a real sample count, so a wrapped
  // product is treated as a mismatch.
  size_t count = 0;
  const bool overflow = __builtin_mul_overflow(config.cols, config.rows, &count) ||
                        __builtin_mul_overflow(count, bands, &count);
  if (!overflow && count == samples.len() && samples.data_type() == config.data_type) {
    kxraster::Raster r;
    r.data = std::move(samples);
    r.metadata = std::move(config.metadata);
    r.crs = std::move(config.crs);
    r.cols = config.cols;
    r.rows = config.rows;
    r.bands = bands;
    r.x_min = config.x_min;
    r.y_min = config.y_min;
    r.cell_size_x = config.cell_size;
    r.cell_size_y = config.cell_size_y ? std::fabs(*config.cell_size_y) : config.cell_size;
    r.nodata = config.nodata;
    r.data_type = config.data_type;
    return r;
  }
  if (!overflow && count == samples.len()) {
    // Right size, other type: converted into the configured type.
    samples = kxraster::RasterData::from_f64_vec(config.data_type, samples.to_f64_vec());
  }
  return kxraster::Raster::from_data_native(std::move(config), std::move(samples));
}


Error window_error(const Window& w, uint64_t level_width, uint64_t level_height) {
  return Error::invalid_argument("window " + std::to_string(w.width) + "x" + std::to_string(w.height) + " at (" +
                                 std::to_string(w.col_off) + ", " + std::to_string(w.row_off) + ") is outside the " +
                                 std::to_string(level_width) + "x" + std::to_string(level_height) + " image");
}

Error band_error(uint64_t band, uint64_t count) {
  return Error::invalid_argument("no band " + std::to_string(band) + ": the raster has " + std::to_string(count) +
                                 " band(s)");
}

Error overview_error(uint64_t k, uint64_t n) {
  return Error::invalid_argument("no overview " + std::to_string(k) + ": the raster has " + std::to_string(n) +
                                 " overview(s)");
}

Result<void> check_window(const Window& w, uint64_t level_width, uint64_t level_height) {
  // An image with no rows or columns (a zero-length netCDF dimension) reads
  // whole as an empty array.
  if (w.col_off == 0 && w.row_off == 0 && w.width == level_width && w.height == level_height &&
      (level_width == 0 || level_height == 0))
    return {};
  uint64_t right = 0, bottom = 0;
  if (w.width == 0 || w.height == 0 || __builtin_add_overflow(w.col_off, w.width, &right) ||
      __builtin_add_overflow(w.row_off, w.height, &bottom) || right > level_width || bottom > level_height) {
    return kxbase::Err(window_error(w, level_width, level_height));
  }
  return {};
}

Result<void> check_bands(std::span<const uint64_t> bands, uint64_t count) {
  for (uint64_t b : bands) {
    if (b == 0 || b > count) return kxbase::Err(band_error(b, count));
  }
  return {};
}

bool contiguous_bands(std::span<const uint64_t> bands, uint64_t count, uint64_t& first, uint64_t& n) {
  if (bands.empty()) {
    first = 0;
    n = count;
    return true;
  }
  for (size_t i = 1; i < bands.size(); ++i) {
    if (bands[i] != bands[i - 1] + 1) return false;
  }
  first = bands[0] - 1;
  n = bands.size();
  return true;
}

Result<kxraster::Raster> read_window(const kxraster::Raster& r, const Window& w, std::span<const uint64_t> bands) {
  KX_RETURN_IF_ERROR(check_window(w, r.cols, r.rows));
  KX_RETURN_IF_ERROR(check_bands(bands, r.bands));
  std::vector<uint64_t> list(bands.begin(), bands.end());
  if (list.empty()) {
    for (uint64_t b = 1; b <= r.bands; ++b) list.push_back(b);
  }
  kxraster::Raster out;
  out.metadata = r.metadata;
  out.crs = r.crs;
  out.cols = w.width;
  out.rows = w.height;
  out.bands = list.size();
  out.grid_stated = r.grid_stated;
  if (r.is_rotated()) {
    out.set_geotransform(r.window_geotransform(w.col_off, w.row_off));
  } else {
    out.cell_size_x = r.cell_size_x;
    out.cell_size_y = r.cell_size_y;
    out.x_min = r.x_min + static_cast<double>(w.col_off) * r.cell_size_x;
    out.y_min = r.y_max() - static_cast<double>(w.row_off + w.height) * r.cell_size_y;
  }
  out.nodata = r.nodata;
  out.data_type = r.data_type;
  out.data = cog::cut(r, cog::Window{w.col_off, w.row_off, w.width, w.height}, list);
  return out;
}

std::array<double, 4> affine_bounds(const std::array<double, 6>& g, uint64_t cols, uint64_t rows) {
  const double w = static_cast<double>(cols), h = static_cast<double>(rows);
  if (g[2] == 0 && g[4] == 0) {
    // The north-up form exactly as the grid's edges are computed elsewhere.
    const double y1 = g[3] + h * g[5], x1 = g[0] + w * g[1];
    return {std::min(g[0], x1), std::min(y1, g[3]), std::max(g[0], x1), std::max(y1, g[3])};
  }
  std::array<double, 4> b{g[0], g[3], g[0], g[3]};
  for (const auto& [c, r] : {std::pair{w, 0.0}, std::pair{0.0, h}, std::pair{w, h}}) {
    const double x = g[0] + c * g[1] + r * g[2], y = g[3] + c * g[4] + r * g[5];
    b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
  }
  return b;
}

Result<void> require_north_up(const kxraster::Raster& r, std::string_view what) {
  if (!r.is_rotated()) return {};
  return kxbase::Err(Error::unsupported(std::string(what) +
                                        " works on north-up rasters only: this raster's geotransform is rotated"));
}

}  // namespace gorvex::pixel
