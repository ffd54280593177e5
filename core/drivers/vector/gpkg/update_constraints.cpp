// What an append must keep true of the table it adds rows to: its triggers
// and CHECK constraints (which this writer cannot run, so a table having any
// is refused before anything is written, the GeoPackage's own R-tree and
// feature-count triggers excepted: the append does their work itself), its
// NOT NULL columns and its UNIQUE indexes, implicit and explicit.
#include "core/drivers/vector/gpkg/update_constraints.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/text.h"
#include "core/sqlite/sql_text.h"

namespace gorvex::drivers::gpkg_update {
namespace {

std::vector<std::string_view> words(const std::string& skeleton) { return sqlite::split_space(skeleton); }

bool has_word(const std::vector<std::string_view>& w, std::string_view word, size_t from = 0) {
  for (size_t i = from; i < w.size(); ++i)
    if (w[i] == word) return true;
  return false;
}

bool has_not_null(const std::vector<std::string_view>& w) {
  for (size_t i = 0; i + 1 < w.size(); ++i)
    if (w[i] == "NOT" && w[i + 1] == "NULL") return true;
  return false;
}

// The triggers a GeoPackage writer puts on a feature table, whose work the
// append does itself: the R-tree triggers and GDAL's feature counts.
bool maintained_trigger(std::string_view name, std::string_view table, const std::optional<std::string>& geometry) {
  const std::string t(table);
  for (const char* prefix : {"trigger_insert_feature_count_", "trigger_delete_feature_count_"})
    if (kxbase::ascii_iequals(name, prefix + t)) return true;
  if (!geometry) return false;
  const std::string rtree = "rtree_" + t + "_" + *geometry + "_";
  if (name.size() <= rtree.size() || !kxbase::ascii_iequals(name.substr(0, rtree.size()), rtree)) return false;
  const std::string_view rest = name.substr(rtree.size());
  for (const char* suffix : {"insert", "update", "update1", "update2", "update3", "update4", "update5", "update6",
                             "update7", "delete"})
    if (kxbase::ascii_iequals(rest, suffix)) return true;
  return false;
}

// A key under which SQLite's BINARY comparison finds two values equal:
// integers and reals of equal value meet, texts and blobs by their bytes.
std::string key_part(const Value& v) {
  std::string out;
  if (const int64_t* i = v.if_integer()) {
    out = "n" + std::to_string(*i);
  } else if (const double* r = v.if_real()) {
    if (std::trunc(*r) == *r && std::fabs(*r) < 9.2e18) {
      out = "n" + std::to_string(static_cast<int64_t>(*r));
    } else {
      char bits[sizeof(double)];
      std::memcpy(bits, r, sizeof bits);
      out = "r" + std::string(bits, sizeof bits);
    }
  } else if (const std::string* t = v.if_text()) {
    out = "t" + *t;
  } else if (const sqlite::Bytes* b = v.if_blob()) {
    out = "b" + std::string(reinterpret_cast<const char*>(b->data()), b->size());
  }
  // Lengths keep the parts of a composite key apart.
  return std::to_string(out.size()) + ":" + out;
}

// None when a column of the key is Null: SQLite lets NULLs repeat in a
// UNIQUE index.
std::optional<std::string> key_of(const Row& row, const std::vector<size_t>& columns) {
  std::string key;
  for (size_t c : columns) {
    if (c >= row.size() || row[c].is_null()) return std::nullopt;
    key += key_part(row[c]);
  }
  return key;
}

}  // namespace

Result<void> refuse_unmaintainable(const Database& db, const Table& table, const std::optional<std::string>& geometry) {
  for (const SchemaObject& o : db.objects)
    if (o.type == "trigger" && kxbase::ascii_iequals(o.tbl_name, table.name) &&
        !maintained_trigger(o.name, table.name, geometry))
      return kxbase::Err(unsupported("cannot append to '" + table.name + "': its trigger '" + o.name +
                                     "' would not run; nothing was written"));
  for (const std::string& item : sqlite::table_items(table.sql)) {
    const std::string skeleton = sqlite::keywords(item);
    const auto w = words(skeleton);
    if (has_word(w, "CHECK"))
      return kxbase::Err(unsupported("cannot append to '" + table.name + "': its constraint " +
                                     std::string(sqlite::trim_space(item)) +
                                     " cannot be evaluated here; nothing was written"));
  }
  return {};
}

Result<void> check_new_rows(const Database& db, const Table& table, std::span<const Row* const> rows,
                            std::optional<size_t> rowid_column) {
  const std::vector<sqlite::ColumnType> columns = sqlite::column_types(table.sql);
  const std::vector<std::string> defs = sqlite::column_defs(table.sql);
  for (size_t c = 0; c < defs.size() && c < columns.size(); ++c) {
    if (c == rowid_column) continue;
    const auto [name, rest] = sqlite::split_column(defs[c]);
    const std::string skeleton = sqlite::keywords(rest);
    if (!has_not_null(words(skeleton))) continue;
    for (const Row* r : rows)
      if (c >= r->size() || (*r)[c].is_null())
        return kxbase::Err(Error::invalid_argument("NOT NULL constraint failed: " + table.name + "." +
                                                   columns[c].name + " (a feature has no value for it); nothing "
                                                   "was written"));
  }

  // Every UNIQUE index of the table: the implicit ones and the explicit
  // CREATE UNIQUE INDEX ones.
  struct Unique {
    std::string name;
    const std::vector<size_t>* columns;
  };
  std::vector<Unique> uniques;
  for (size_t n = 0; n < table.unique.size(); ++n)
    uniques.push_back({"sqlite_autoindex_" + table.name + "_" + std::to_string(n + 1), &table.unique[n]});
  for (const Index& ix : db.indexes) {
    if (!kxbase::ascii_iequals(ix.table, table.name)) continue;
    const std::string skeleton = sqlite::keywords(ix.sql);
    const auto w = words(skeleton);
    if (w.size() >= 2 && w[1] == "UNIQUE") uniques.push_back({ix.name, &ix.columns});
  }
  for (const Unique& u : uniques) {
    // The rowid alias alone is unique by being the rowid.
    if (u.columns->size() == 1 && rowid_column && (*u.columns)[0] == *rowid_column) continue;
    std::unordered_map<std::string, bool> seen;
    seen.reserve(table.rows.size() + rows.size());
    for (const auto& [rowid, row] : table.rows)
      if (auto k = key_of(row, *u.columns)) seen.emplace(std::move(*k), false);
    for (const Row* r : rows) {
      auto k = key_of(*r, *u.columns);
      if (!k) continue;
      if (!seen.emplace(std::move(*k), true).second) {
        std::string cols;
        for (size_t c : *u.columns) cols += (cols.empty() ? "" : ", ") + table.name + "." + (c < columns.size() ? columns[c].name : "?");
        return kxbase::Err(Error::invalid_argument("UNIQUE constraint failed: " + cols + " (index '" + u.name +
                                                   "'); nothing was written"));
      }
    }
  }
  return {};
}

}  // namespace gorvex::drivers::gpkg_update
