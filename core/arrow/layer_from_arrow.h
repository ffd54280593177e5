// Arrow record batches as a layer: the geometry column is found by its
// GeoArrow extension name, then by GeoParquet "geo" metadata, then by a
// conventional name; it is decoded from WKB, WKT or a native GeoArrow
// encoding, the other columns become attribute fields, features are numbered
// from 0 across batches, and the CRS and declared geometry type come from the
// metadata.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/arrow/array.h"
#include "core/arrow/column_values.h"
#include "core/arrow/geoarrow.h"
#include "core/error.h"
#include "vector_lib/coord.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace gorvex::arrow {

// How a geometry column is encoded: kinds 0-5 are the native types.
inline constexpr uint8_t kWkbColumn = 6;
inline constexpr uint8_t kWktColumn = 7;

struct GeometryColumn {
  std::vector<size_t> skip;                // fields that are not attributes
  std::optional<geoparquet::Json> crs;     // the CRS value the metadata gives
  size_t index = 0;                        // the geometry field
  uint8_t kind = kWkbColumn;
};

// The geometry column of a schema; none when no stage finds one. Errors:
// Unsupported "GeoArrow type '{}'" and "GeoParquet encoding '{}'".
Result<std::optional<GeometryColumn>> find_geometry(const Schema& schema);

// One optional geometry per entry of a WKB or WKT column; null and empty
// values and storage of other types give no geometry. WKB that does not
// decode is an error (UnsupportedWkbType naming a kind the model has no form
// for; curves are linearised); WKT that does not parse gives no geometry.
Result<std::vector<std::optional<kxvector::Geometry>>> geometries(const ArrayData& array, bool wkt);

// --- native decoding (native_geometries.cpp) --------------------------------------

struct ListLevel {
  std::vector<uint64_t> offsets;  // entries + 1 positions into `child`
  Array child;
};
// A List or LargeList level; InvalidData "Arrow: a GeoArrow list of type {}"
// for other types.
Result<ListLevel> list_level(const Array& array);
// The array itself when it is Float64; InvalidData "Arrow: GeoArrow
// coordinates must be doubles" otherwise.
Result<Array> doubles(const Array& array);

// A coordinate array ready for reading, interleaved (a fixed-size list) or
// separated (a struct of x, y and optional z and m), read in place.
class Coords {
 public:
  static Result<Coords> make(const Array& array);
  kxvector::Coord get(int64_t index) const;
  std::vector<kxvector::Coord> range(uint64_t start, uint64_t end) const;
  int64_t size() const { return size_; }

 private:
  bool interleaved_ = false;
  int64_t size_ = 0;
  // Interleaved: the values and the entry index of the first coordinate.
  Array values_;
  int64_t first_ = 0;
  int n_ = 0;
  int z_pos_ = -1, m_pos_ = -1;
  // Separated.
  Array x_, y_, z_, m_;
};

Result<std::vector<std::optional<kxvector::Geometry>>> native_geometries(const Array& array, Native native);

Result<kxvector::Layer> layer_from_arrow(const Schema& schema, const std::vector<RecordBatch>& batches,
                                         const std::string& name);

}  // namespace gorvex::arrow
