// GeoParquet: a layer read from and written to an Apache Parquet file whose
// "geo" key-value metadata names the geometry column, its encoding (WKB or a
// native GeoArrow layout), its CRS and an optional bounding-box covering.
//
// Reading is lenient about the "geo" document: anything malformed in it falls
// back to defaults (no geometry, no covering, no CRS) instead of failing; only
// I/O and the Parquet decoding itself fail a read. A filter rectangle prunes
// row groups by the covering's statistics, then rows by the covering's values
// (or by geometry bounds), and features keep the fid of their row in the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/arrow/array.h"
#include "core/arrow/column_values.h"
#include "core/byte_source.h"
#include "core/error.h"
#include "core/parquet/reader.h"
#include "core/vector_columns.h"
#include "vector_lib/coord.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace gorvex::geoparquet {

using Rect = std::array<double, 4>;  // min_x, min_y, max_x, max_y

// --- reading -------------------------------------------------------------------

// The file as one layer named after the file (its name without the last
// extension, "layer" when that is not UTF-8).
Result<kxvector::Layer> read_filtered(const std::string& path, const std::optional<Rect>& filter);
Result<kxvector::Layer> parse_source(std::shared_ptr<ByteSource> source, const std::string& name,
                                     const std::optional<Rect>& filter);

// The same as columns (no features in the header), keeping only the rows
// whose geometry's box meets the filter. None when the layer must be read as
// Features (geometries that WKB would change).
Result<std::optional<vector::LayerColumns>> read_columns(const std::string& path, const std::optional<Rect>& filter);
Result<std::optional<vector::LayerColumns>> parse_source_columns(std::shared_ptr<ByteSource> source,
                                                                 const std::string& name,
                                                                 const std::optional<Rect>& filter);

// What the "geo" document says, resolved against the file's schema.
struct GeoInfo {
  bool present = false;              // a "geo" entry with a JSON value
  Json doc;                          // the parsed document
  std::string primary = "geometry";
  Json meta;                         // the primary column's entry (null when missing)
  std::string encoding = "wkb";      // lower-cased
  // The slots of an interleaved coordinate whose list does not name them:
  // "xym" when every declared geometry type is measured without z, else empty
  // (the third value is z, the fourth m).
  std::string interleaved_dims;
  std::vector<std::string> excluded; // column names that are not attributes
  std::optional<size_t> geometry;    // top-level index of the geometry column
  // The covering: top-level struct column and its four children, in the
  // order xmin, ymin, xmax, ymax.
  std::optional<size_t> covering_column;
  std::array<std::string, 4> covering_children;
};
GeoInfo geo_info(const parquet::FileReader& file);

// The row groups a filter keeps, by the covering's column statistics (all
// when the covering's leaves cannot be found).
std::vector<size_t> prune_row_groups(const parquet::FileReader& file, const GeoInfo& info, const Rect& filter);

// One row of a geometry column; none for null and empty values. WKB that
// does not decode is an error (UnsupportedWkbType naming a kind the model
// has no form for; curves are linearised), as are a WKB column that is not
// binary and an encoding this reader does not know.
Result<std::optional<kxvector::Geometry>> geometry(const arrow::ArrayData& array, int64_t row,
                                                   const std::string& encoding,
                                                   const std::string& interleaved_dims = {});
// The coordinates of a native coordinate array: a struct of "x", "y" and
// optional "z" and "m", or an interleaved list (fixed-size, or the plain list
// Parquet stores it as) of 2 or more values per coordinate, whose slots the
// child's name ("xyzm"), else `interleaved_dims`, else the count gives;
// anything else gives none.
std::vector<kxvector::Coord> coords(const arrow::ArrayData& array, const std::string& interleaved_dims = {});
// Element i of a List, LargeList or FixedSizeList array; none otherwise.
std::optional<arrow::Array> list_item(const arrow::ArrayData& array, int64_t i);

// EPSG code of a PROJJSON object by its id, source CRS or WGS 84 datum name.
std::optional<uint32_t> projjson_epsg(const Json& projjson);

// --- writing -------------------------------------------------------------------

// Rows per row group and per record batch.
inline constexpr size_t kRowGroupRows = 65536;

// The whole GeoParquet 1.1.0 file of the layer.
Result<std::vector<uint8_t>> to_bytes(const kxvector::Layer& layer);
// to_bytes stored at `path` through a temporary sibling.
Result<void> write(const kxvector::Layer& layer, const std::string& path);
// The same file written from a layer held as columns: `header` gives the
// name, schema and CRS (the columns' own header is not read).
Result<std::vector<uint8_t>> to_bytes(const kxvector::Layer& header, const vector::LayerColumns& columns);
Result<void> write(const kxvector::Layer& header, const vector::LayerColumns& columns, const std::string& path);

// The file of a layer given batch by batch: rows are built into row groups
// (columns) as they come, and the file, the bytes write() gives for the
// whole layer, is encoded and stored through a temporary sibling by finish.
class StreamWriter {
 public:
  // `header` gives the name, schema and CRS.
  static Result<StreamWriter> begin(const kxvector::Layer& header);
  StreamWriter(StreamWriter&&) noexcept;
  StreamWriter& operator=(StreamWriter&&) noexcept;
  ~StreamWriter();

  // Takes the rows (the vector is left empty).
  Result<void> append(std::vector<kxvector::Feature>&& rows);
  Result<void> finish(const std::string& path) &&;

 private:
  struct State;
  explicit StreamWriter(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The compact "geo" document of the layer.
std::string geo_metadata(const kxvector::Layer& layer);

}  // namespace gorvex::geoparquet
