// A GeoPackage assembled in memory and written as one SQLite image: the
// gpkg_ tables with their seeded spatial reference rows, user tables (feature
// tables with their R-tree shadow tables), triggers, sqlite_sequence values
// and extension rows. Files carry user_version 10400 and application_id
// "GPKG".
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/gpkg/blob.h"
#include "core/error.h"
#include "core/sqlite/writer.h"
#include "core/vector_columns.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::gpkg {

using Row = std::vector<sqlite::Value>;

// Raster content (tiles.cpp).
struct TileMatrix {
  int64_t zoom_level, matrix_width, matrix_height, tile_width, tile_height;
  double pixel_x_size, pixel_y_size;
};
struct Tile {
  int64_t zoom_level, tile_column, tile_row;
  std::vector<uint8_t> data;
};
struct CoverageInfo {
  std::string datatype;
  double scale = 1, offset = 0;
  std::optional<double> data_null;
};
struct TileAncillary {
  int64_t tile_id = 0;
  double scale = 1, offset = 0;
  std::optional<double> min, max, mean, std_dev;
};
using Extent = std::array<double, 4>;  // min x, min y, max x, max y

// "name" in double quotes, inner double quotes doubled.
std::string quote_ident(std::string_view name);
// Single quotes doubled, for use inside a single-quoted SQL string.
std::string quote_literal(std::string_view text);
// The current UTC time to the second, as 2024-05-01T12:00:00.000Z.
std::string now();

// What one Builder::add_layer produced, for merging into an existing
// GeoPackage: the gpkg_ rows in the builder's column order, the layer's own
// tables and schema objects, and its sqlite_sequence values.
struct LayerParts {
  std::vector<Row> spatial_ref_sys;  // srs_name, srs_id, organization, coordsys id, definition, description
  std::vector<Row> contents, geometry_columns, ogr_contents, extensions;
  std::vector<sqlite::writer::Table> tables;
  std::vector<sqlite::writer::SchemaObject> objects;
  std::vector<std::pair<std::string, int64_t>> sequences;
};

// The CREATE TABLE text the builder uses for one of its own tables (the
// gpkg_ tables and sqlite_sequence); empty for any other name.
std::string_view builder_table_sql(std::string_view name);

class Builder {
 public:
  // The three seeded spatial reference rows (-1, 0, 4326) and the ten
  // gpkg_tile_matrix triggers.
  Builder();

  // Registers a user table name. Names of the tables the builder writes
  // itself (the gpkg_ tables, sqlite_sequence), names beginning sqlite_ and
  // names already claimed (ASCII case folded) are refused with
  // InvalidArgument "two tables are named '<name>'": a second table of one
  // name would make a corrupt file.
  Result<void> claim(std::string_view name);
  bool can_claim(std::string_view name) const;

  // The srs_id of a CRS, adding its gpkg_spatial_ref_sys row when needed.
  int64_t srs_id(const crs::SpatialRef& ref, std::optional<uint32_t> epsg, std::optional<std::string> definition);

  void extension(std::optional<std::string> table, std::optional<std::string> column, std::string name,
                 std::string definition, std::string scope);

  // One feature table (or attribute table for a layer without spatial
  // content) with its rows, gpkg_ rows, triggers and R-tree.
  Result<void> add_layer(const kxvector::Layer& layer);
  // The same table from a layer held as columns (`header` has no features),
  // the geometries moved as WKB bytes; false, with nothing added, for a
  // layer with an integer field named fid (whose values may become the row
  // ids) or fewer value columns than fields: add_layer judges those.
  Result<bool> add_layer_columns(const kxvector::Layer& header, const ::gorvex::vector::LayerColumns& columns);

  // A tile pyramid table with its contents, matrix set and matrix rows and
  // triggers; the row ids of the tiles, in the given order.
  Result<std::vector<int64_t>> add_tiles(const std::string& table, const std::string& data_type, int64_t srs,
                                         const Extent& contents_extent, const Extent& matrix_set_extent,
                                         const std::vector<TileMatrix>& matrices, std::vector<Tile> tiles);
  // Makes a tile table a gridded coverage: ancillary rows and extension rows.
  void add_coverage(const std::string& table, const CoverageInfo& info, std::vector<TileAncillary> tiles);
  // An XML metadata document for a table.
  void add_metadata(const std::string& table, std::string document);

  // The whole database image.
  std::vector<uint8_t> finish() &&;
  // The parts of the layers added so far, without the gpkg_tile_matrix
  // triggers every new Builder seeds.
  LayerParts into_layer_parts() &&;

  struct SrsRow {
    int64_t srs_id;
    Row values;  // srs_name, srs_id (Null: the rowid), organization, coordsys id, definition, description
  };
  std::vector<SrsRow> spatial_ref_sys;
  std::vector<Row> contents, geometry_columns, ogr_contents, extensions, tile_matrix_set, tile_matrix, metadata,
      metadata_reference, coverage_ancillary, tile_ancillary;
  std::vector<sqlite::writer::Table> tables;
  std::vector<sqlite::writer::SchemaObject> objects;
  std::vector<std::pair<std::string, int64_t>> sequences;
  std::vector<std::string> claimed;
  int64_t next_srs_id = 100000;

 private:
  bool srs_taken(int64_t id) const;
  int64_t fresh_srs_id();
};

// R-tree entry: id and box (min x, max x, min y, max y) as floats.
struct RtreeEntry {
  int64_t id;
  std::array<float, 4> box;
};
using RtreeNode = std::vector<RtreeEntry>;
std::vector<RtreeNode> str_pack(std::vector<RtreeEntry> entries);
struct RtreeRows {
  std::vector<std::pair<int64_t, Row>> node, rowid, parent;
};
RtreeRows build_rtree(std::vector<RtreeEntry> entries);
// The same rows encoded as records, for tables written without their values.
struct RtreeRecords {
  sqlite::writer::Records node, rowid, parent;
};
RtreeRecords build_rtree_records(std::vector<RtreeEntry> entries);
// SQLite's R-tree rounding of a box bound to a float: lower bounds never
// above the value, upper bounds never below it.
float round_down(double v);
float round_up(double v);

// One feature table of a Builder written batch by batch, as add_layer
// would write the whole layer: rows are encoded into records as they
// arrive, and what the table's declaration needs from its rows (geometry
// type, z, integer widths, extent, R-tree boxes) is gathered on the way.
// A row's geometry as the blob it is stored as, one that written_unchanged
// passed for the stream's SRS id (blob_srs): written as it is, with its facts.
struct StoredGeometry {
  std::span<const uint8_t> blob;
  BlobFacts facts;
};

class FeatureTableStream {
 public:
  // Whether a layer of this header (a layer without features) can be
  // written this way: the header must make the layer spatial (a geometry
  // type or a CRS) and hold no integer field named fid, whose values would
  // be the row ids.
  static bool streamable(const kxvector::Layer& header);
  // Claims the layer's tables in `builder`, which must outlive the stream.
  static Result<FeatureTableStream> begin(Builder& builder, const kxvector::Layer& header);
  FeatureTableStream(FeatureTableStream&&) noexcept;
  FeatureTableStream& operator=(FeatureTableStream&&) noexcept;
  ~FeatureTableStream();

  // The next rows, in order (features of the header's schema).
  Result<void> append(std::span<const kxvector::Feature> features);
  // The same, where stored[i], when set, is row i's geometry (its feature
  // holds none); `stored` is empty or as long as `features`. The table is
  // what append gives for the decoded geometries.
  Result<void> append(std::span<const kxvector::Feature> features, std::span<const StoredGeometry* const> stored);
  // The SRS id the table's geometry blobs carry.
  int32_t blob_srs() const;
  // Adds the table, its gpkg_ rows and its R-tree to the builder.
  void finish() &&;

 private:
  struct State;
  FeatureTableStream(Builder& builder, std::unique_ptr<State> state);
  Builder* builder_;
  std::unique_ptr<State> state_;
};

// The layers as a new GeoPackage at `path` (temporary sibling renamed into
// place). The first layer that cannot be added is returned as the error
// and nothing is written.
Result<void> write(std::span<const kxvector::Layer> layers, const std::string& path);
// One layer held as columns as a new GeoPackage; none where add_layer_columns
// declines it.
std::optional<Result<void>> write_columns(const kxvector::Layer& header, const ::gorvex::vector::LayerColumns& columns,
                                          const std::string& path);

}  // namespace gorvex::drivers::gpkg
