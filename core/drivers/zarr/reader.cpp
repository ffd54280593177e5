// A Zarr array read whole as a band-sequential raster.
#include <cstring>

#include "core/drivers/common/side_files.h"
#include "core/drivers/zarr/chunks.h"
#include "core/drivers/zarr/georef.h"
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

}  // namespace

Result<RasterDataset> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(LocatedArray located, locate(path));
  const Array& a = located.array;
  const size_t n = a.shape.size();
  if (n < 2 || n > 3)
    return kxbase::Err(Error::unsupported("Zarr arrays of " + std::to_string(n) +
                                          " dimensions are not supported as rasters"));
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
  const Axes ax = axes(a, geo.dims);
  // Axes that coincide or lie beyond the rank would address values outside
  // the array.
  if (ax.x >= n || ax.y >= n || ax.x == ax.y)
    return kxbase::Err(zarr_error(a.path + ": cannot tell its x and y dimensions apart"));
  const uint64_t cols = a.shape[ax.x], rows = a.shape[ax.y], bands = ax.band ? a.shape[*ax.band] : 1;
  KX_ASSIGN_OR_RETURN(kxraster::RasterData values, read_values(a));
  kxraster::RasterData data = gather(std::move(values), a.shape, ax, cols, rows, bands);
  const Georeferencing gr = complete(located, ax, cols, rows, geo);
  const Transform t = gr.transform.value_or(Transform{0, 1, 0, 0, 0, 1});
  if (gr.transform && t[5] > 0) reverse_rows(data, cols, rows, bands);
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(cols, rows, bands, std::move(data), t, a.fill_value,
                                          gr.crs.value_or(kxraster::CrsInfo{})));
  return RasterDataset{std::move(raster), a.fill_value.has_value(), formats::RasterDriver::Zarr};
}

}  // namespace gorvex::drivers::zarr
