// A Zarr array read as a band-sequential raster, whole or by windows.
#include <algorithm>
#include <cstring>

#include "core/drivers/common/side_files.h"
#include "core/drivers/zarr/chunks.h"
#include "core/drivers/zarr/georef.h"
#include "core/drivers/zarr/raster_view.h"
#include "core/drivers/zarr/store.h"
#include "core/par.h"

namespace gorvex::drivers::zarr {
namespace {

// The values (C order over the array's shape) as bands × rows × columns.
kxraster::RasterData gather(kxraster::RasterData values, const std::vector<uint64_t>& shape, const Axes& ax,
                            uint64_t cols, uint64_t rows, uint64_t bands) {
  const size_t n = shape.size();
  std::vector<uint64_t> stride(n, 1);
  for (size_t d = n - 1; d > 0; --d) stride[d - 1] = stride[d] * shape[d];
  const bool identity = ax.x == n - 1 && ax.y == n - 2 && (!ax.band || *ax.band == 0);
  if (identity || cols * rows * bands == 0) return values;
  const uint64_t sx = stride[ax.x], sy = stride[ax.y], sb = ax.band ? stride[*ax.band] : 0;
  kxraster::RasterData out = kxraster::RasterData::new_filled(values.data_type(), cols * rows * bands, 0);
  out.visit([&](auto& dst) {
    using T = typename std::decay_t<decltype(dst)>::value_type;
    const T* src = values.get_if<T>()->data();
    // One row of the output per task.
    kxbase::global_pool().parallel_for(bands * rows, [&](size_t br) {
      const uint64_t b = br / rows, r = br % rows;
      T* row = dst.data() + br * cols;
      const T* base = src + b * sb + r * sy;
      for (uint64_t c = 0; c < cols; ++c) row[c] = base[c * sx];
    });
  });
  return out;
}

void reverse_rows(kxraster::RasterData& data, uint64_t cols, uint64_t rows, uint64_t bands) {
  data.visit([&](auto& v) {
    for (uint64_t b = 0; b < bands; ++b)
      for (uint64_t i = 0; i < rows / 2; ++i)
        std::swap_ranges(v.begin() + static_cast<ptrdiff_t>((b * rows + i) * cols),
                         v.begin() + static_cast<ptrdiff_t>((b * rows + i + 1) * cols),
                         v.begin() + static_cast<ptrdiff_t>((b * rows + rows - 1 - i) * cols));
  });
}

// The packing that xarray and netCDF-style writers put in an array's
// attributes (physical = stored × scale_factor + add_offset), as every
// band's scale and offset; empty when the array declares none.
std::vector<BandAttributes> packing_of(const Array& a, uint64_t bands) {
  const auto number = [&](const char* key) -> std::optional<double> {
    if (!a.attributes.is_object()) return std::nullopt;
    const auto it = a.attributes.find(key);
    if (it == a.attributes.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  const std::optional<double> scale = number("scale_factor"), offset = number("add_offset");
  if (!scale && !offset) return {};
  return std::vector<BandAttributes>(bands, BandAttributes{scale, offset, {}, {}});
}

Transform transform_of(const ArrayRaster& v) { return v.georef.transform.value_or(Transform{0, 1, 0, 0, 0, 1}); }

}  // namespace

Result<ArrayRaster> describe(const std::string& path) {
  KX_ASSIGN_OR_RETURN(LocatedArray located, locate(path));
  const Array& a = located.array;
  const size_t n = a.shape.size();
  if (n < 2 || n > 3)
    return kxbase::Err(Error::unsupported("Zarr arrays of " + std::to_string(n) +
                                          " dimensions are not supported as rasters"));
  if (a.chunks.size() != n) return kxbase::Err(zarr_error("chunk shape and array shape differ in rank"));
  const Json group = located.group ? group_attrs(*located.group) : Json::object();
  Json level = nullptr;
  Json scales = Json::object();
  if (located.multiscales) {
    const std::optional<std::string> name = file_name(a.path);
    for (const auto& entry : located.multiscales->layout)
      if (const auto dir = layout_array(located.multiscales->path, entry, name); dir && same_path(*dir, a.path)) {
        level = entry;
        break;
      }
    scales = group_attrs(located.multiscales->path);
  }
  const std::vector<Json> sources{a.attributes, group, level, scales};
  const GeoZarr geo = GeoZarr::from_sources(sources, a);
  ArrayRaster v;
  v.axes = axes(a, geo.dims);
  const Axes& ax = v.axes;
  // Axes that coincide or lie beyond the rank would address values outside
  // the array.
  if (ax.x >= n || ax.y >= n || ax.x == ax.y || (ax.band && *ax.band >= n))
    return kxbase::Err(zarr_error(a.path + ": cannot tell its x and y dimensions apart"));
  v.cols = a.shape[ax.x];
  v.rows = a.shape[ax.y];
  v.bands = ax.band ? a.shape[*ax.band] : 1;
  v.georef = complete(located, ax, v.cols, v.rows, geo);
  v.bottom_up = v.georef.transform && (*v.georef.transform)[5] > 0;
  v.array = std::move(located.array);
  return v;
}

Result<RasterDataset> header(const ArrayRaster& v) {
  // Built over one sample, then emptied: the same fields as the raster read whole.
  const kxraster::DataType type = v.array.data_type;
  KX_ASSIGN_OR_RETURN(kxraster::Raster one,
                      common::make_raster(1, 1, 1, kxraster::RasterData::new_filled(type, 1, 0), transform_of(v),
                                          v.array.fill_value, v.georef.crs.value_or(kxraster::CrsInfo{})));
  const Transform t = transform_of(v);
  one.cols = v.cols;
  one.rows = v.rows;
  one.bands = v.bands;
  one.y_min = t[5] > 0 ? t[3] : t[3] + static_cast<double>(v.rows) * t[5];
  one.data = kxraster::RasterData::new_filled(type, 0, 0);
  return RasterDataset{std::move(one), v.array.fill_value.has_value(), formats::RasterDriver::Zarr,
                       packing_of(v.array, v.bands)};
}

Result<kxraster::RasterData> read_window(const ArrayRaster& v, const cog::Window& w, std::span<const uint64_t> bands) {
  const Array& a = v.array;
  const Axes& ax = v.axes;
  const size_t n = a.shape.size();
  uint64_t right = 0, bottom = 0;
  if (w.width < 1 || w.height < 1 || __builtin_add_overflow(w.x, w.width, &right) ||
      __builtin_add_overflow(w.y, w.height, &bottom) || right > v.cols || bottom > v.rows)
    return kxbase::Err(zarr_error("a window outside the " + std::to_string(v.cols) + "x" + std::to_string(v.rows) +
                                  " array " + a.path));
  if (bands.empty()) return kxbase::Err(zarr_error("no bands asked for"));
  for (uint64_t b : bands)
    if (b < 1 || b > v.bands) return kxbase::Err(zarr_error("no band " + std::to_string(b) + " in " + a.path));
  // The box of the array the window covers.
  std::vector<uint64_t> lo(n, 0), hi(a.shape.begin(), a.shape.end());
  lo[ax.x] = w.x;
  hi[ax.x] = right;
  lo[ax.y] = v.bottom_up ? v.rows - bottom : w.y;
  hi[ax.y] = v.bottom_up ? v.rows - w.y : bottom;
  if (ax.band) {
    lo[*ax.band] = *std::min_element(bands.begin(), bands.end()) - 1;
    hi[*ax.band] = *std::max_element(bands.begin(), bands.end());
  }
  KX_ASSIGN_OR_RETURN(kxraster::RasterData box, read_region(a, lo, hi));
  // Stored as asked (bands, rows, columns in order, rows north first, the
  // bands one run): the box is the window.
  bool as_stored = ax.x == n - 1 && ax.y == n - 2 && (!ax.band || *ax.band == 0) && !v.bottom_up;
  for (size_t i = 1; as_stored && i < bands.size(); ++i) as_stored = bands[i] == bands[i - 1] + 1;
  if (as_stored) return box;
  std::vector<uint64_t> stride(n, 1);
  for (size_t d = n - 1; d > 0; --d) stride[d - 1] = stride[d] * (hi[d] - lo[d]);
  const uint64_t cols = w.width, rows = w.height, nb = bands.size();
  kxraster::RasterData out = kxraster::RasterData::new_filled(a.data_type, cols * rows * nb, 0);
  out.visit([&](auto& dst) {
    using T = typename std::decay_t<decltype(dst)>::value_type;
    const T* src = box.get_if<T>()->data();
    const uint64_t sx = stride[ax.x], sy = stride[ax.y];
    // One row of the output per task.
    kxbase::global_pool().parallel_for(nb * rows, [&](size_t br) {
      const uint64_t i = br / rows, r = br % rows;
      const uint64_t band = ax.band ? (bands[i] - 1 - lo[*ax.band]) * stride[*ax.band] : 0;
      const uint64_t y = v.bottom_up ? hi[ax.y] - 1 - r - lo[ax.y] : r;
      const T* from = src + band + y * sy;
      T* row = dst.data() + br * cols;
      for (uint64_t c = 0; c < cols; ++c) row[c] = from[c * sx];
    });
  });
  return out;
}

Result<RasterDataset> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(ArrayRaster v, describe(path));
  const Array& a = v.array;
  KX_ASSIGN_OR_RETURN(kxraster::RasterData values, read_values(a));
  kxraster::RasterData data = gather(std::move(values), a.shape, v.axes, v.cols, v.rows, v.bands);
  if (v.bottom_up) reverse_rows(data, v.cols, v.rows, v.bands);
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(v.cols, v.rows, v.bands, std::move(data), transform_of(v), a.fill_value,
                                          v.georef.crs.value_or(kxraster::CrsInfo{})));
  return RasterDataset{std::move(raster), a.fill_value.has_value(), formats::RasterDriver::Zarr,
                       packing_of(a, v.bands)};
}

}  // namespace gorvex::drivers::zarr
