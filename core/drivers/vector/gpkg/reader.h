// Reading the vector layers of a GeoPackage with the core's own SQLite
// reader: the table of contents, feature and attribute tables with their
// declared types, SRS rows as CRSs, and an R-tree pre-filter for a box.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/drivers/vector/gpkg/blob.h"
#include "core/error.h"
#include "core/sqlite/db.h"
#include "core/vector_columns.h"
#include "vector_lib/bbox.h"
#include "vector_lib/field.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::gpkg {

// One gpkg_contents entry (empty texts where a column is missing or not text).
struct Content {
  std::string table_name;
  std::string data_type;
  std::string description;
  // min_x, min_y, max_x, max_y when all four are finite numbers.
  std::optional<kxvector::BBox> extent;
  // The identifier column; none when NULL (readers tell NULL from empty).
  std::optional<std::string> identifier;
  friend bool operator==(const Content&, const Content&) = default;
};

struct Contents {
  // Feature tables registered in gpkg_geometry_columns first (in its order),
  // then the other "features" and "attributes" tables in gpkg_contents order;
  // only tables the schema holds.
  std::vector<Content> vector;
  // "features" and "attributes" entries that are SQL views (as QGIS and
  // other writers register them), in gpkg_contents order: listed as layers,
  // not read.
  std::vector<Content> views;
  // "tiles" and "2d-gridded-coverage" entries in gpkg_contents order.
  std::vector<Content> raster;
};

// InvalidData "GeoPackage: " + message.
Error bad(std::string message);

Result<Contents> contents(const sqlite::Db& db);

// A test of a decoded row, and what makes it from a layer's name and schema
// (an empty test: every row). Tests run on the worker pool. A test sees the
// row's fid and attributes: without a box the geometry is decoded only for
// the rows it keeps (so a broken blob in a dropped row is never read).
using RowFilter = std::function<bool(const kxvector::Feature&)>;
using RowFilterMaker = std::function<RowFilter(const kxvector::Layer& header)>;

// The named layers (all when `names` is empty), in contents order; only
// features whose geometry box meets `bbox` when one is given, and that pass
// the test `filter` makes for their layer. With `columns` and neither box nor
// test, each layer is read as columns where it can be: the entry at its
// position is set and the layer is that entry's header, without features.
Result<std::vector<kxvector::Layer>> read_db(const sqlite::Db& db, const std::vector<std::string>& names,
                                             const std::optional<kxvector::BBox>& bbox,
                                             std::vector<std::optional<vector::LayerColumns>>* columns = nullptr,
                                             const RowFilterMaker& filter = {});
// Rows the test drops are never kept: only the kept features are held.
Result<kxvector::Layer> read_layer(const sqlite::Db& db, const Content& content,
                                   const std::optional<kxvector::BBox>& bbox, const RowFilterMaker& filter = {});
// The layer without its features (name, schema, geometry type, CRS), as
// read_layer gives it.
Result<kxvector::Layer> layer_header(const sqlite::Db& db, const Content& content);
// The rows of a layer in table order, in batches of whole b-tree leaves of
// about `batch_rows` rows, each decoded on the worker pool: `sink` gets
// the kept features of each batch (the rows `filter` passes) before the
// next batch is read, so only one batch is held, and answers whether to go
// on. The first error, of the read or of the sink, ends the read.
using BatchSink = std::function<Result<bool>(std::vector<kxvector::Feature>&&)>;
Result<void> read_layer_batches(const sqlite::Db& db, const Content& content, const RowFilterMaker& filter,
                                const BatchSink& sink, size_t batch_rows = 65536);
// The geometry blobs of a batch's kept rows that a feature table with blob
// SRS id `srs_id` would write back unchanged (written_unchanged), in row
// order: those rows' features hold no geometry, and nothing decodes them.
// The blobs are viewed where they lie in the database image, which holds
// them while the sink runs; a blob in a row too long for its page was put
// together in `owned`.
struct StoredBlobs {
  std::vector<size_t> rows;  // the row's place in the batch
  std::vector<std::span<const uint8_t>> blobs;
  std::vector<BlobFacts> facts;
  std::vector<std::vector<uint8_t>> owned;
};
using StoredBatchSink = std::function<Result<bool>(std::vector<kxvector::Feature>&&, StoredBlobs&&)>;
Result<void> read_layer_batches(const sqlite::Db& db, const Content& content, const RowFilterMaker& filter,
                                int32_t srs_id, const StoredBatchSink& sink, size_t batch_rows = 65536);
// The whole layer as columns; none when a geometry would not survive WKB
// unchanged or a value is not of the sort its field type gives (read those
// layers with read_layer).
Result<std::optional<vector::LayerColumns>> read_layer_columns(const sqlite::Db& db, const Content& content);
Result<std::vector<kxvector::Layer>> read(const std::string& path, const std::vector<std::string>& names,
                                          const std::optional<kxvector::BBox>& bbox);
Result<std::vector<std::string>> list_layers(const std::string& path);

// Opens the file as a database image (mapped, so only visited pages are read).
Result<sqlite::Db> open_db(const std::string& path);

// Field type and width of a declared SQL type.
std::pair<kxvector::FieldType, uint64_t> field_type(std::string_view declared);
std::optional<kxvector::GeometryType> geometry_type(std::string_view name);
// Sets the layer's CRS from the gpkg_spatial_ref_sys row of `srs_id`;
// leaves it unset when there is no usable row.
void set_crs(const sqlite::Db& db, kxvector::Layer& layer, int64_t srs_id);

// What gpkg_geometry_columns says about one table.
struct GeometryColumn {
  std::string column;  // empty when unknown
  std::optional<kxvector::GeometryType> type;
  std::optional<int64_t> srs_id;
};
std::optional<GeometryColumn> geometry_column(const sqlite::Db& db, std::string_view table);

// Rowids of the R-tree cells meeting `box` (sorted, unique); none when the
// table has no usable R-tree. A node graph that revisits a node fails with
// "GeoPackage: R-tree '<name>' is malformed".
Result<std::optional<std::vector<int64_t>>> rtree_candidates(const sqlite::Db& db, std::string_view table,
                                                             std::string_view geometry_column,
                                                             const kxvector::BBox& box);

// An attribute value of a field type from a stored value.
kxvector::FieldValue convert_value(const sqlite::Value& v, kxvector::FieldType type);

}  // namespace gorvex::drivers::gpkg
