// Updating an existing GeoPackage: every layer given is appended to the
// vector layer of its name, replaces it, or is added as a new layer, and
// everything else in the file is carried over.
//
// The whole file is loaded into a Database (every table with its rows, every
// explicit index, every view, trigger and virtual table), changed in memory,
// and laid out anew by the bulk SQLite writer. Other programs may have the
// file open as a database, so the new image goes into the same file inside
// an SQLite write transaction (its locks, a rollback journal, a new change
// counter), as SQLite's own VACUUM would write it: never a rename.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/sqlite/writer.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::gpkg_update {

using sqlite::Value;
using Row = std::vector<Value>;
using sqlite::writer::Index;
using sqlite::writer::SchemaObject;
using sqlite::writer::Table;

// An Unsupported error "GeoPackage update: " + message.
Error unsupported(std::string message);

// Whether the keyword (upper case) occurs in the statement once it is
// upper-cased and its white space runs are single blanks. Quotes and word
// boundaries are not considered: a quoted name holding the words counts.
bool keywords_contain(std::string_view statement, std::string_view keyword);

// An Integer as it is, a Real truncated toward zero (saturating, NaN 0),
// anything else (or nothing) 0.
int64_t integer_reading(const Value* v);

// What gpkg_geometry_columns says about one table.
struct GeometryColumn {
  std::string column;
  int64_t srs_id = 0;
  int64_t z = 0;
  int64_t m = 0;
};

// One row an append adds: its values in column order (the rowid alias
// Null), the box of its geometry, and whether that has z or m values.
struct NewRow {
  Row values;
  std::optional<kxvector::BBox> box;
  bool z = false;
  bool m = false;
};
// The rows of the layer's features fitted to a table: fields matched to
// columns by name, values converted after each column's declared type,
// columns without a value given their DEFAULT, geometries encoded with the
// table's SRS id.
std::vector<NewRow> new_rows(std::string_view table_sql, const std::optional<GeometryColumn>& geometry,
                             const kxvector::Layer& layer);

// An existing GeoPackage held in memory for rewriting. Tables and columns are
// found by name without regard to ASCII case, the first match winning; the
// key column of the gpkg_ tables addressed by lookup and set is
// "table_name". Rows are not kept in rowid order while the database changes.
struct Database {
  std::vector<Table> tables;
  std::vector<Index> indexes;
  std::vector<SchemaObject> objects;
  // Tables loaded without their rows because the update is expected to
  // replace or remove them; a table leaves the list when that happens.
  std::vector<std::string> unread;
  void mark_read(std::string_view table);

  Table* find(std::string_view name);
  const Table* find(std::string_view name) const;
  // The table of that name, created (empty, with its implicit index lists)
  // at the end of the list when missing.
  Table& ensure(std::string_view name, std::string_view sql);
  // One row from (column, value) pairs; a value for the INTEGER PRIMARY KEY
  // column sets the rowid (a number) and is stored as Null. A row already
  // holding that rowid is replaced.
  static void insert(Table& table, const std::vector<std::pair<std::string, Value>>& pairs);
  // Removes the rows whose `column` holds the text `key`.
  void delete_rows(std::string_view table, std::string_view column, std::string_view key);
  // The value at `column` of the first row whose table_name is `key`.
  std::optional<Value> lookup(std::string_view table, std::string_view key, std::string_view column) const;
  // Sets `column` of every row whose table_name is `key`.
  void set(std::string_view table, std::string_view key, std::string_view column, const Value& value);
  // The sqlite_sequence value of a table, the table created when missing.
  void set_sequence(std::string_view table, int64_t value);
  std::optional<GeometryColumn> geometry_column(std::string_view table) const;

  // Removes a layer's table, its R-tree tables and virtual table, every
  // schema object and explicit index on it, and its rows in the gpkg_
  // tables and sqlite_sequence. Spatial reference rows stay.
  void remove_layer(std::string_view table, const std::optional<std::string>& rtree);
  // Adds a layer built by a fresh GeoPackage builder, merging its spatial
  // reference systems into the file's (ids remapped where the file already
  // uses a builder id for another system). The database is unchanged when
  // this fails.
  Result<void> add_layer(const kxvector::Layer& layer);
  // Appends the layer's features to the existing table (update_append.cpp).
  Result<void> append(std::string_view table, const kxvector::Layer& layer);
};

// The new image of a GeoPackage after the layers are applied: appended to
// (or, with `overwrite`, replacing) the vector layer of the same name, or
// added. Appended layers whose CRS differs from the table's are reprojected
// to it first; a layer without a CRS is taken as being in the table's CRS.
Result<std::vector<uint8_t>> update_bytes(std::vector<uint8_t> image, std::vector<kxvector::Layer> layers,
                                          bool overwrite);

// Adds the user tables of a freshly built GeoPackage image (a tile pyramid
// or coverage) to the file at `path` with their gpkg_ rows, metadata and
// triggers, spatial reference ids matched to the file's; everything already
// in the file stays. A table name the file already uses is InvalidArgument.
// The file is changed in place as `update` changes it.
Result<void> add_database(const std::string& path, std::vector<uint8_t> image);

// The database at `path` replaced by `image` in place, inside a write
// transaction as `update` writes (for a file other programs may hold open).
Result<void> replace_database(const std::string& path, std::vector<uint8_t> image);

// The file at `path` updated. On any failure (another program's lock held
// past GORVEX_LOCK_TIMEOUT included) the file is left byte for byte as it
// was and no journal remains.
Result<void> update(const std::string& path, std::vector<kxvector::Layer> layers, bool overwrite);

}  // namespace gorvex::drivers::gpkg_update
