// Loading an existing GeoPackage whole, applying layers to it and writing the
// new image in place of the old file.
#include "core/drivers/vector/gpkg/update.h"

#include <filesystem>

#include <algorithm>
#include <map>

#include "base/dataset_lock.h"
#include "base/sqlite/write_transaction.h"
#include "base/sqlite/wal.h"
#include "base/text.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/gpkg/builder.h"
#include "core/drivers/vector/gpkg/reader.h"
#include "core/drivers/vector/gpkg/update_in_place.h"
#include "core/par.h"
#include "core/sqlite/db.h"
#include "core/sqlite/replace_file.h"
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


// The new image of a loaded database: rows in rowid order, sqlite_sequence
// last, the old header fields kept.
std::vector<uint8_t> lay_out(Loaded& loaded) {
  Database& db = loaded.db;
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

std::vector<std::string> column_names_of(std::string_view sql) {
  std::vector<std::string> out;
  for (auto& c : sqlite::column_types(sql)) out.push_back(std::move(c.name));
  return out;
}

const Value* value_at(const Row& row, const std::vector<std::string>& names, std::string_view column) {
  for (size_t i = 0; i < names.size() && i < row.size(); ++i)
    if (kxbase::ascii_iequals(names[i], column)) return &row[i];
  return nullptr;
}

}  // namespace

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

  return lay_out(loaded);
}

Result<void> update(const std::string& path, std::vector<kxvector::Layer> layers, bool overwrite) {
  KX_RETURN_IF_ERROR(sqlite::refuse_pending_log(path, "adding to it"));
  // Other programs may have the file open as a database: it is changed in
  // place under SQLite's locks and journal, never renamed over.
  KX_ASSIGN_OR_RETURN(kxbase::sqlite::WriteTransaction txn,
                      kxbase::sqlite::WriteTransaction::begin(path, kxbase::DatasetLock::wait_limit()));
  // An append changes only the pages it adds to where it can.
  if (!overwrite) {
    KX_ASSIGN_OR_RETURN(const bool done, append_in_place(txn, layers));
    if (done) return {};
  }
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, txn.read_all());
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> image, update_bytes(std::move(bytes), std::move(layers), overwrite));
  KX_RETURN_IF_ERROR(txn.commit_image(std::move(image)));
  return {};
}

Result<void> replace_database(const std::string& path, std::vector<uint8_t> image) {
  KX_RETURN_IF_ERROR(sqlite::refuse_pending_log(path, "adding to it"));
  KX_ASSIGN_OR_RETURN(kxbase::sqlite::WriteTransaction txn,
                      kxbase::sqlite::WriteTransaction::begin(path, kxbase::DatasetLock::wait_limit()));
  KX_RETURN_IF_ERROR(txn.commit_image(std::move(image)));
  return {};
}

Result<void> add_database(const std::string& path, std::vector<uint8_t> image) {
  KX_RETURN_IF_ERROR(sqlite::refuse_pending_log(path, "adding to it"));
  KX_ASSIGN_OR_RETURN(kxbase::sqlite::WriteTransaction txn,
                      kxbase::sqlite::WriteTransaction::begin(path, kxbase::DatasetLock::wait_limit()));
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, txn.read_all());
  Loaded into, from;
  {
    KX_ASSIGN_OR_RETURN(const sqlite::Db old, sqlite::Db::open(std::move(bytes)));
    KX_ASSIGN_OR_RETURN(into, load(old, {}, false));
  }
  {
    KX_ASSIGN_OR_RETURN(const sqlite::Db fresh, sqlite::Db::open(std::move(image)));
    KX_ASSIGN_OR_RETURN(from, load(fresh, {}, false));
  }
  Database& db = into.db;
  if (!db.find("gpkg_spatial_ref_sys") || !from.db.find("gpkg_spatial_ref_sys"))
    return kxbase::Err(Error::invalid_data("not a GeoPackage: no gpkg_spatial_ref_sys"));
  const auto object_named = [&](std::string_view name) {
    return std::any_of(db.objects.begin(), db.objects.end(),
                       [&](const SchemaObject& o) { return kxbase::ascii_iequals(o.name, name); });
  };
  const auto is_own = [](const Table& t) { return !gpkg::builder_table_sql(t.name).empty(); };
  for (const Table& t : from.db.tables)
    if (!is_own(t) && (db.find(t.name) || object_named(t.name)))
      return kxbase::Err(Error::invalid_argument("the GeoPackage already has a table named '" + t.name + "'"));

  // Spatial reference systems: one the file holds takes the file's id; a new
  // one keeps its id unless the file uses it.
  std::map<int64_t, int64_t> srs_ids;
  {
    Table& srs = *db.find("gpkg_spatial_ref_sys");
    const Table& fsrs = *from.db.find("gpkg_spatial_ref_sys");
    const auto dn = column_names_of(srs.sql), fn = column_names_of(fsrs.sql);
    const auto text = [](const Value* v) { return v && v->if_text() ? *v->if_text() : std::string(); };
    for (const auto& [id, row] : fsrs.rows) {
      const std::string org = text(value_at(row, fn, "organization"));
      const int64_t code = integer_reading(value_at(row, fn, "organization_coordsys_id"));
      const std::string def = text(value_at(row, fn, "definition"));
      std::optional<int64_t> match;
      for (const auto& [fid, e] : srs.rows) {
        const bool same = kxbase::ascii_iequals(org, "NONE")
                              ? kxbase::ascii_iequals(text(value_at(e, dn, "organization")), "NONE") &&
                                    text(value_at(e, dn, "definition")) == def
                              : kxbase::ascii_iequals(text(value_at(e, dn, "organization")), org) &&
                                    integer_reading(value_at(e, dn, "organization_coordsys_id")) == code;
        if (same) {
          match = fid;
          break;
        }
      }
      if (!match) {
        const bool used = std::any_of(srs.rows.begin(), srs.rows.end(), [&](const auto& r) { return r.first == id; });
        int64_t top = 100000;
        for (const auto& r : srs.rows) top = std::max(top, r.first);
        match = used ? top + 1 : id;
        std::vector<std::pair<std::string, Value>> pairs;
        for (size_t i = 0; i < fn.size() && i < row.size(); ++i)
          pairs.emplace_back(fn[i], kxbase::ascii_iequals(fn[i], "srs_id") ? Value(*match) : row[i]);
        Database::insert(srs, pairs);
      }
      srs_ids[id] = *match;
    }
  }

  // The gpkg_ rows of the new tables, metadata before the references to it;
  // rowid keys of the gpkg_ tables are given anew.
  std::map<int64_t, int64_t> metadata_ids;
  const auto rank = [](const std::string& name) {
    return name == "gpkg_metadata" ? 0 : name == "gpkg_metadata_reference" ? 2 : 1;
  };
  std::vector<const Table*> own;
  for (const Table& t : from.db.tables)
    if (is_own(t) && t.name != "gpkg_spatial_ref_sys" && t.name != "sqlite_sequence") own.push_back(&t);
  std::stable_sort(own.begin(), own.end(), [&](const Table* a, const Table* b) { return rank(a->name) < rank(b->name); });
  for (const Table* t : own) {
    Table& dest = db.ensure(t->name, t->sql);
    const auto fn = column_names_of(t->sql);
    const std::optional<size_t> alias = sqlite::rowid_column(t->sql);
    const bool extensions = t->name == "gpkg_extensions";
    const auto dn = column_names_of(dest.sql);
    for (const auto& [rowid, row] : t->rows) {
      if (extensions) {
        const auto same = [&](const Row& a, const std::vector<std::string>& an, const Row& b,
                              const std::vector<std::string>& bn, const char* c) {
          const Value *x = value_at(a, an, c), *y = value_at(b, bn, c);
          return (!x || x->is_null()) ? (!y || y->is_null()) : (y && *x == *y);
        };
        const bool present = std::any_of(dest.rows.begin(), dest.rows.end(), [&](const auto& r) {
          return same(row, fn, r.second, dn, "table_name") && same(row, fn, r.second, dn, "column_name") &&
                 same(row, fn, r.second, dn, "extension_name");
        });
        if (present) continue;
      }
      std::vector<std::pair<std::string, Value>> pairs;
      for (size_t i = 0; i < fn.size() && i < row.size(); ++i) {
        if (i == alias) continue;
        Value v = row[i];
        if (kxbase::ascii_iequals(fn[i], "srs_id") && (v.if_integer() || v.if_real()))
          if (auto it = srs_ids.find(integer_reading(&v)); it != srs_ids.end()) v = Value(it->second);
        if (t->name == "gpkg_metadata_reference" &&
            (kxbase::ascii_iequals(fn[i], "md_file_id") || kxbase::ascii_iequals(fn[i], "md_parent_id")) &&
            (v.if_integer() || v.if_real()))
          if (auto it = metadata_ids.find(integer_reading(&v)); it != metadata_ids.end()) v = Value(it->second);
        pairs.emplace_back(fn[i], std::move(v));
      }
      Database::insert(dest, pairs);
      if (t->name == "gpkg_metadata") metadata_ids[rowid] = dest.rows.back().first;
    }
  }

  for (Table& t : from.db.tables)
    if (!is_own(t)) db.tables.push_back(std::move(t));
  for (Index& ix : from.db.indexes)
    if (!db.find(ix.table) || !is_own(*db.find(ix.table))) db.indexes.push_back(std::move(ix));
  for (SchemaObject& o : from.db.objects)
    if (!object_named(o.name)) db.objects.push_back(std::move(o));
  if (const Table* seq = from.db.find("sqlite_sequence"))
    for (const auto& [rowid, row] : seq->rows)
      if (!row.empty() && row[0].if_text())
        if (const Table* t = db.find(*row[0].if_text())) {
          int64_t top = 0;
          for (const auto& r : t->rows) top = std::max(top, r.first);
          db.set_sequence(t->name, top);
        }
  KX_RETURN_IF_ERROR(txn.commit_image(lay_out(into)));
  return {};
}

}  // namespace gorvex::drivers::gpkg_update
