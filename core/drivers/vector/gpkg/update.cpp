// Loading an existing GeoPackage whole, applying layers to it and writing the
// new image in place of the old file.
#include "core/drivers/vector/gpkg/update.h"

#include <filesystem>

#include <sys/stat.h>

#include <algorithm>

#include "base/atomic_file.h"
#include "base/sqlite/wal.h"
#include "base/text.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/gpkg/reader.h"
#include "core/par.h"
#include "core/sqlite/db.h"
#include "core/sqlite/sql_text.h"
#include "core/vector_reproject.h"

namespace gorvex::drivers::gpkg_update {
namespace {

struct Loaded {
  Database db;
  std::vector<gpkg::Content> layers;  // the vector layers of the old file
  uint32_t user_version = 0;
  uint32_t application_id = 0;
  // Tables loaded without their rows (name, root page): the update rebuilds
  // or removes them, so decoding them would be wasted.
  std::vector<std::pair<std::string, uint32_t>> unread;
};

struct AutoIndex {
  std::string name, table;
};

const gpkg::Content* vector_layer(const std::vector<gpkg::Content>& layers, std::string_view name) {
  for (const auto& c : layers)
    if (kxbase::ascii_iequals(c.table_name, name)) return &c;
  return nullptr;
}

// The tables whose rows the layers will replace or drop whole: the R-tree
// shadow tables of the layers appended to (rebuilt from the feature rows)
// and every table of the layers replaced.
std::vector<std::string> rebuilt_tables(const sqlite::Db& db, const std::vector<gpkg::Content>& vector_layers,
                                        const std::vector<sqlite::SchemaEntry>& schema,
                                        const std::vector<kxvector::Layer>& layers, bool overwrite) {
  const auto has_table = [&](const std::string& name) {
    return std::any_of(schema.begin(), schema.end(), [&](const sqlite::SchemaEntry& e) {
      return e.type == "table" && e.rootpage != 0 && kxbase::ascii_iequals(e.name, name);
    });
  };
  std::vector<std::string> out;
  for (const auto& layer : layers) {
    const gpkg::Content* c = vector_layer(vector_layers, layer.name);
    if (!c) continue;
    if (overwrite) out.push_back(c->table_name);
    const auto g = gpkg::geometry_column(db, c->table_name);
    if (!g || g->column.empty()) continue;
    const std::string rtree = "rtree_" + c->table_name + "_" + g->column;
    if (!overwrite && !has_table(rtree + "_node")) continue;
    for (const char* suffix : {"_node", "_rowid", "_parent"}) out.push_back(rtree + suffix);
  }
  return out;
}

Result<Loaded> load(const sqlite::Db& db, const std::vector<kxvector::Layer>& layers, bool overwrite) {
  Loaded out;
  // The writer writes UTF-8 only; re-reading UTF-16 text as UTF-8 would
  // garble every name and text. Checked before anything else is read.
  const uint32_t encoding = db.header_u32(56);
  if (encoding != 0 && encoding != 1) return kxbase::Err(unsupported("UTF-16 databases cannot be rewritten"));
  KX_ASSIGN_OR_RETURN(gpkg::Contents contents, gpkg::contents(db));
  out.layers = std::move(contents.vector);

  // Texts are kept byte for byte: tables nobody touches must come out as
  // they went in, even where their bytes are not valid UTF-8.
  KX_ASSIGN_OR_RETURN(std::vector<sqlite::SchemaEntry> schema, db.schema(true));
  const std::vector<std::string> skipped = rebuilt_tables(db, out.layers, schema, layers, overwrite);
  std::vector<AutoIndex> automatic;
  std::vector<sqlite::SchemaEntry> explicit_indexes;
  for (auto& e : schema) {
    if (e.type == "table" && e.rootpage == 0) {
      out.db.objects.push_back({"table", e.name, e.tbl_name, e.sql});
    } else if (e.type == "table") {
      if (keywords_contain(e.sql, "WITHOUT ROWID"))
        return kxbase::Err(unsupported("'" + e.name + "' is a WITHOUT ROWID table"));
      if (std::any_of(skipped.begin(), skipped.end(), [&](const auto& n) { return kxbase::ascii_iequals(n, e.name); })) {
        out.unread.emplace_back(e.name, e.rootpage);
        out.db.unread.push_back(e.name);
        out.db.tables.push_back(Table{e.name, e.sql, {}, {}});
        continue;
      }
      KX_ASSIGN_OR_RETURN(auto rows, db.stored_rows(e.rootpage));
      out.db.tables.push_back(Table{e.name, e.sql, std::move(rows), {}});
    } else if (e.type == "index" && e.sql.empty()) {
      automatic.push_back({e.name, e.tbl_name});
    } else if (e.type == "index") {
      explicit_indexes.push_back(std::move(e));
    } else if (e.type == "view" || e.type == "trigger") {
      out.db.objects.push_back({e.type, e.name, e.tbl_name, e.sql});
    } else {
      return kxbase::Err(unsupported("schema entry '" + e.name + "' of type '" + e.type + "'"));
    }
  }

  // Implicit indexes are rebuilt from the CREATE TABLE text under the names
  // SQLite gives them; a file whose recorded ones differ cannot be rebuilt.
  for (Table& t : out.db.tables) {
    std::vector<std::vector<size_t>> unique = sqlite::autoindex_columns(t.sql);
    size_t recorded = 0;
    bool named_right = true;
    for (const AutoIndex& a : automatic) {
      if (!kxbase::ascii_iequals(a.table, t.name)) continue;
      ++recorded;
      bool ok = false;
      for (size_t n = 1; n <= unique.size() && !ok; ++n)
        ok = kxbase::ascii_iequals(a.name, "sqlite_autoindex_" + t.name + "_" + std::to_string(n));
      named_right = named_right && ok;
    }
    if (recorded != unique.size() || !named_right)
      return kxbase::Err(unsupported("cannot rebuild the indexes of table '" + t.name + "'"));
    t.unique = std::move(unique);
  }

  for (const auto& e : explicit_indexes) {
    const Table* t = out.db.find(e.tbl_name);
    if (!t) return kxbase::Err(unsupported("index '" + e.name + "' of a missing table"));
    auto columns = sqlite::index_columns(e.sql, t->sql);
    if (!columns) return kxbase::Err(unsupported("index '" + e.name + "' is not on plain columns"));
    out.db.indexes.push_back(Index{e.name, e.tbl_name, e.sql, std::move(*columns)});
  }
  out.user_version = db.header_u32(60);
  out.application_id = db.header_u32(68);
  return out;
}

// Freeing a million rows one after another costs as much as building them:
// the rows of big tables are released in parallel chunks.
void release(std::vector<Table>& tables) {
  for (Table& t : tables) {
    if (t.rows.size() < 4096) continue;
    const size_t chunk = 4096;
    par::chunks_mut(std::span(t.rows), chunk, [](size_t, auto part) {
      for (auto& row : part) Row().swap(row.second);
    });
  }
  tables.clear();
}

// Appended features take the table's CRS: a layer whose CRS differs is
// reprojected (a failure is an error and nothing is written); a layer
// without CRS, or a table without a usable one, is stored as it is.
Result<void> to_table_crs(const sqlite::Db& db, std::string_view table, kxvector::Layer& layer) {
  if (!layer.crs) return {};
  const auto column = gpkg::geometry_column(db, table);
  if (!column || !column->srs_id) return {};
  kxvector::Layer stored;
  gpkg::set_crs(db, stored, *column->srs_id);
  if (!stored.crs) return {};
  const crs::SpatialRef target = crs::SpatialRef::from_layer(stored);
  if (crs::SpatialRef::from_layer(layer).same_as(target)) return {};
  KX_ASSIGN_OR_RETURN(layer, vector::reproject_layer_owned(std::move(layer), target));
  return {};
}

}  // namespace

Result<std::vector<uint8_t>> update_bytes(std::vector<uint8_t> image, std::vector<kxvector::Layer> layers,
                                          bool overwrite) {
  KX_ASSIGN_OR_RETURN(const sqlite::Db old, sqlite::Db::open(std::move(image)));
  KX_ASSIGN_OR_RETURN(Loaded loaded, load(old, layers, overwrite));
  if (!overwrite)
    for (auto& layer : layers)
      if (const gpkg::Content* c = vector_layer(loaded.layers, layer.name))
        KX_RETURN_IF_ERROR(to_table_crs(old, c->table_name, layer));
  Database& db = loaded.db;

  for (const auto& layer : layers) {
    const std::string& N = layer.name;
    if (const gpkg::Content* c = vector_layer(loaded.layers, N)) {
      const std::string& T = c->table_name;
      if (overwrite) {
        std::optional<std::string> rtree;
        if (auto g = db.geometry_column(T)) rtree = "rtree_" + T + "_" + g->column;
        db.remove_layer(T, rtree);
        KX_RETURN_IF_ERROR(db.add_layer(layer));
      } else {
        KX_RETURN_IF_ERROR(db.append(T, layer));
      }
      continue;
    }
    const bool taken =
        db.find(N) || std::any_of(db.objects.begin(), db.objects.end(),
                                  [&](const SchemaObject& o) { return kxbase::ascii_iequals(o.name, N); });
    if (taken)
      return kxbase::Err(
          Error::invalid_argument("the GeoPackage has a table named '" + N + "' that is not a vector layer"));
    KX_RETURN_IF_ERROR(db.add_layer(layer));
  }

  // A table left unread that was neither rebuilt nor removed keeps its rows.
  for (const auto& [name, root] : loaded.unread) {
    if (std::find(db.unread.begin(), db.unread.end(), name) == db.unread.end()) continue;
    Table* t = db.find(name);
    if (!t) continue;
    KX_ASSIGN_OR_RETURN(t->rows, old.stored_rows(root));
  }

  const auto by_rowid = [](const auto& a, const auto& b) { return a.first < b.first; };
  for (Table& t : db.tables)
    if (!std::is_sorted(t.rows.begin(), t.rows.end(), by_rowid))
      std::stable_sort(t.rows.begin(), t.rows.end(), by_rowid);
  const auto seq = std::find_if(db.tables.begin(), db.tables.end(),
                                [](const Table& t) { return t.name == "sqlite_sequence"; });
  if (seq != db.tables.end()) std::rotate(seq, seq + 1, db.tables.end());
  std::vector<uint8_t> out = sqlite::writer::write_database_with_indexes(db.tables, db.indexes, db.objects,
                                                                        loaded.user_version, loaded.application_id);
  release(db.tables);
  return out;
}

Result<void> update(const std::string& path, std::vector<kxvector::Layer> layers, bool overwrite) {
  // A write-ahead log beside the file holds commits the file lacks, and
  // SQLite would replay it onto the rewritten file: refused until the program
  // that keeps it checkpoints (or closes) the database.
  {
    std::error_code ec;
    const std::string wal = kxbase::sqlite::wal_path(path);
    if (std::filesystem::is_regular_file(wal, ec) && std::filesystem::file_size(wal, ec) > 0 && !ec)
      return kxbase::Err(Error::unsupported("GeoPackage: '" + path + "' has a write-ahead log with changes not yet "
                                            "in the file (is it open in another program?); close or checkpoint it "
                                            "before adding to it"));
  }
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  // The new file keeps the old one's permission bits.
  struct stat st;
  std::optional<unsigned> mode;
  if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
  KX_ASSIGN_OR_RETURN(const std::vector<uint8_t> image, update_bytes(std::move(bytes).value(), std::move(layers), overwrite));
  // A unique temporary sibling made exclusively (never a fixed name another
  // update or a planted link could share), flushed, then renamed over the
  // file; it is removed on every failure.
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(
      path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()),
      kxbase::AtomicWriteOptions{mode, true}));
  return {};
}

}  // namespace gorvex::drivers::gpkg_update
