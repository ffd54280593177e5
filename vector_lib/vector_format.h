// VectorFormat: the vector library's own file formats.
//
// Only the enumeration for now; detection, reading and writing by format
// arrive with the library's format registry. The position is the stored value.
#pragma once

#include <cstdint>

namespace kxvector {

enum class VectorFormat : uint8_t {
  FlatGeobuf,
  GeoJson,
  TopoJson,
  GeoPackage,
  GeoParquet,
  Gml,
  Gpx,
  Kml,
  Kmz,
  MapInfo,
  OsmPbf,
  Shapefile,
};

}  // namespace kxvector
