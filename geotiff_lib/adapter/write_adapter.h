// The raster library's GeoTIFF and COG output through this library: a
// Raster is turned into one pixel-interleaved buffer of its type and handed
// to GeoTiffWriter or, for the COG layout, to CogWriter. Errors come back as
// RasterError Other behind "GeoTIFF write error: " or "COG write error: ".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "geotiff_lib/geo_keys/geo_keys.h"
#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"
#include "raster_lib/raster_format.h"

namespace kxgeotiff::formats::geotiff {

// What the caller knows better than the raster's own fields.
struct WriteGeoInfo {
  // The declared nodata value; none writes no GDAL_NODATA tag.
  std::optional<double> nodata;
  // GeoKeys for the raster's CRS; none writes no GeoKey tags.
  std::optional<GeoKeyDirectory> geo_keys;
  // A transparency mask written after the image (GeoTiffWriter::mask):
  // `mask_planes` planes of cols x rows bytes, non-zero for data; borrowed.
  // The COG layout takes none.
  const uint8_t* mask = nullptr;
  uint16_t mask_planes = 0;
};

// Writes with the raster's own nodata value and, when its EPSG code is below
// 65536, that code's GeoKeys. Unset options: strips of 256 rows, Deflate,
// classic TIFF (BigTIFF when it would pass 4 GiB).
kxraster::RasterResult<void> write_with_options(const kxraster::Raster& raster, const std::string& path,
                                                const kxraster::GeoTiffWriteOptions& options);
// The same with nodata and GeoKeys as given.
kxraster::RasterResult<void> write_with_options(const kxraster::Raster& raster, const std::string& path,
                                                const kxraster::GeoTiffWriteOptions& options,
                                                const WriteGeoInfo& geo);

// Leaves new elements uninitialised: a buffer of hundreds of megabytes is
// then first touched by the threads that fill it, not zeroed by one first.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
template <class T>
using ChunkyBuffer = std::vector<T, DefaultInitAllocator<T>>;

// The raster's samples pixel-interleaved (band after band within a pixel),
// converted into T: integers truncated toward zero and clamped (NaN gives
// 0), floats rounded to nearest. Filled on the worker pool.
template <class T>
ChunkyBuffer<T> raster_to_chunky(const kxraster::Raster& raster);

}  // namespace kxgeotiff::formats::geotiff
