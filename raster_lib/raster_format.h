// RasterFormat: the raster library's own file formats.
//
// Only the enumeration for now; detection, reading and writing by format
// arrive with the library's format registry. The position is the stored value.
#pragma once

#include <cstdint>

namespace kxraster {

enum class RasterFormat : uint8_t {
  EsriAscii,
  EsriBinary,
  GrassAscii,
  Surfer,
  PcRaster,
  Saga,
  Idrisi,
  ErMapper,
  Envi,
  GeoTiff,
  GeoPackage,
  Jpeg2000,
  Jpeg,
  Png,
  Zarr,
  EsriFloat,
  Xyz,
  Dted,
  Hfa,
};

}  // namespace kxraster
