// Shape records of ESRI Shapefile main files (.shp): decoding one record's
// content into a geometry, the ring rules of polygon records, and the closed,
// oriented rings polygon records are written with.
//
// Layout after "ESRI Shapefile Technical Description", ESRI, July 1998.
// Readers differ in how they treat damaged records (one drops the geometry,
// another refuses the file), so decoding reports what it found wrong next to
// what it could still decode and leaves the choice to the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vector_lib/coord.h"
#include "vector_lib/geo_error.h"
#include "vector_lib/geometry.h"

namespace kxvector::shapefile {

// One record's content decoded.
//  - geometry: none for the null shape, for records without points and for
//    records too damaged to give any; otherwise what the record holds
//    (Z types with z, measures above the no-data threshold as m).
//  - fault: why the record is not sound, when it is not: NotShapefile
//    "Point too short", "PointZ too short", "MultiPoint too short",
//    "PolyLine too short", "Polygon too short", "MultiPatch too short",
//    "MultiPatch part type N" or "record truncated" (counts, part starts or
//    points that the content does not hold), or UnsupportedShapeType with
//    the code (unknown and negative codes). A faulty record may still carry
//    the geometry of its sound parts. A MultiPatch is the MultiPolygon of its
//    faces (triangles of its strips and fans, polygons of its rings).
struct DecodedShape {
  std::optional<Geometry> geometry;
  std::optional<GeoError> fault;
};
DecodedShape decode_shape(std::span<const uint8_t> content);

// Polygon rings by the shapefile convention (outer rings clockwise, holes
// counter-clockwise), each hole given to the smallest outer ring that holds
// it; a hole inside no outer ring becomes an outer ring of its own, reversed.
// When no ring is clockwise every ring is an outer ring. A closing point is
// dropped. A Polygon for one outer ring, a MultiPolygon otherwise.
Geometry organize_rings(std::vector<std::vector<Coord>> parts);

// The ring closed (first x/y repeated when the last differs) and turned to
// the wanted orientation.
std::vector<Coord> oriented(std::span<const Coord> ring, bool clockwise);

// The shape type code of a record file header, as a declared geometry type:
// by the code's last digit (1 Point, 3 LineString, 5 Polygon, 8 MultiPoint),
// MultiPolygon for MultiPatch (31); none for 0 and unknown codes.
std::optional<GeometryType> geometry_type_of_code(int32_t shape_type);

// Why the members of one shapefile set cannot belong together, or none when
// they agree: the index (.shx, when there is one) must list exactly the
// records found in the .shp, at their offsets and lengths, and the table
// (.dbf, when there is one) must declare as many records. A set whose
// members come from different writes, as an interrupted overwrite leaves
// it, fails here instead of pairing shapes with the wrong rows.
// `records` holds each record's content start and end in the .shp.
std::optional<std::string> set_mismatch(std::span<const std::pair<size_t, size_t>> records,
                                        std::optional<std::span<const uint8_t>> shx,
                                        std::optional<std::span<const uint8_t>> dbf);

// The measure written for a coordinate without one: every value below -1e38
// means "no data" to shapefile readers.
inline constexpr double kNoMeasure = -1e39;

}  // namespace kxvector::shapefile
