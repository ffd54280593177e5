// Appending to a GeoPackage layer page by page: the new rows go at the right
// edge of the table's b-tree, their boxes into the R-tree, and the layer's
// gpkg_contents, gpkg_ogr_contents and sqlite_sequence rows are replaced
// where they stand. Only the pages that change are journaled and written,
// so an append costs what it adds, not what the file holds.
//
// Whatever this does not do in place (a table with indexes to maintain, a
// geometry column whose z or m flag changes, a page that would need the
// free-page list) it declines before committing anything, and the caller
// rewrites the file whole instead.
#include "core/drivers/vector/gpkg/update_in_place.h"

#include <cmath>

#include "base/sqlite/record.h"
#include "base/text.h"
#include "core/drivers/vector/gpkg/builder.h"
#include "core/drivers/vector/gpkg/reader.h"
#include "core/drivers/vector/gpkg/rtree_insert.h"
#include "core/drivers/vector/gpkg/update_constraints.h"
#include "core/sqlite/db.h"
#include "core/sqlite/page_editor.h"
#include "core/sqlite/sql_text.h"

namespace gorvex::drivers::gpkg_update {
namespace {

struct StoredRow {
  int64_t rowid = 0;
  Row values;
  std::vector<std::string> columns;
};

const sqlite::SchemaEntry* table_entry(const std::vector<sqlite::SchemaEntry>& schema, std::string_view name) {
  for (const auto& e : schema)
    if (e.type == "table" && e.rootpage != 0 && kxbase::ascii_iequals(e.name, name)) return &e;
  return nullptr;
}

// The first row of a small table whose `key_column` holds the text `key`.
Result<std::optional<StoredRow>> keyed_row(const sqlite::Db& db, const sqlite::SchemaEntry& table,
                                           std::string_view key_column, std::string_view key) {
  std::vector<std::string> columns;
  for (auto& c : sqlite::column_types(table.sql)) columns.push_back(std::move(c.name));
  std::optional<size_t> at;
  for (size_t i = 0; i < columns.size(); ++i)
    if (kxbase::ascii_iequals(columns[i], key_column)) at = i;
  if (!at) return std::optional<StoredRow>();
  KX_ASSIGN_OR_RETURN(auto rows, db.stored_rows(table.rootpage));
  for (auto& [rowid, row] : rows)
    if (*at < row.size() && row[*at].if_text() && kxbase::ascii_iequals(*row[*at].if_text(), key))
      return std::optional<StoredRow>(StoredRow{rowid, std::move(row), columns});
  return std::optional<StoredRow>();
}

Value* column(StoredRow& r, std::string_view name) {
  for (size_t i = 0; i < r.columns.size(); ++i)
    if (kxbase::ascii_iequals(r.columns[i], name)) {
      if (r.values.size() <= i) r.values.resize(i + 1);
      return &r.values[i];
    }
  return nullptr;
}

double fold(double a, double b, bool min) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return min ? std::min(a, b) : std::max(a, b);
}

// An R-tree virtual table of the usual GeoPackage shape: rtree(id, minx,
// maxx, miny, maxy) with 32-bit float boxes.
bool plain_rtree(std::string_view sql) {
  const std::string upper = kxbase::ascii_upper(sql);
  const size_t at = upper.find("USING RTREE(");
  if (at == std::string::npos) return false;
  size_t commas = 0;
  for (size_t i = at; i < upper.size() && upper[i] != ')'; ++i) commas += upper[i] == ',';
  return commas == 4;
}

}  // namespace

Result<bool> append_in_place(kxbase::sqlite::WriteTransaction& txn, std::vector<kxvector::Layer>& layers) {
  if (layers.size() != 1) return false;
  kxvector::Layer& layer = layers.front();
  // Read under the transaction's own locks: a read lock of its own would
  // keep this commit out.
  KX_ASSIGN_OR_RETURN(const sqlite::Db db, sqlite::Db::open_file(txn.path(), /*lock=*/false));
  const uint32_t encoding = db.header_u32(56);
  if (encoding != 0 && encoding != 1) return false;
  // An auto-vacuum file keeps pointer-map pages that new pages must be
  // entered in; the whole rewrite serves it.
  if (db.header_u32(52) != 0) return false;
  KX_ASSIGN_OR_RETURN(const gpkg::Contents contents, gpkg::contents(db));
  const gpkg::Content* content = nullptr;
  for (const auto& c : contents.vector)
    if (kxbase::ascii_iequals(c.table_name, layer.name)) {
      content = &c;
      break;
    }
  if (!content) return false;
  const std::string T = content->table_name;

  KX_ASSIGN_OR_RETURN(const std::vector<sqlite::SchemaEntry> schema, db.schema(true));
  const sqlite::SchemaEntry* entry = table_entry(schema, T);
  if (!entry || keywords_contain(entry->sql, "WITHOUT ROWID")) return false;
  Database rules;  // the schema objects the constraint checks look at
  for (const auto& e : schema) {
    // Indexes are kept by the whole rewrite.
    if (e.type == "index" && kxbase::ascii_iequals(e.tbl_name, T)) return false;
    if (e.type == "trigger" || e.type == "view") rules.objects.push_back({e.type, e.name, e.tbl_name, e.sql});
  }
  if (!sqlite::autoindex_columns(entry->sql).empty()) return false;
  Table table;
  table.name = entry->name;
  table.sql = entry->sql;

  std::optional<GeometryColumn> geometry;
  if (const auto* gc = table_entry(schema, "gpkg_geometry_columns")) {
    KX_ASSIGN_OR_RETURN(auto row, keyed_row(db, *gc, "table_name", T));
    if (row) {
      const Value* name = column(*row, "column_name");
      if (name && name->if_text()) {
        geometry = GeometryColumn{*name->if_text(), integer_reading(column(*row, "srs_id")),
                                  integer_reading(column(*row, "z")), integer_reading(column(*row, "m"))};
      }
    }
  }
  KX_RETURN_IF_ERROR(
      refuse_unmaintainable(rules, table, geometry ? std::optional(geometry->column) : std::nullopt));
  KX_RETURN_IF_ERROR(to_table_crs(db, T, layer));
  std::vector<NewRow> rows = new_rows(table.sql, geometry, layer);
  const std::optional<size_t> rowid_column = sqlite::rowid_column(table.sql);
  {
    std::vector<const Row*> added(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) added[i] = &rows[i].values;
    KX_RETURN_IF_ERROR(check_new_rows(rules, table, added, rowid_column));
  }
  bool any_z = false, any_m = false;
  std::optional<std::array<double, 4>> extent;  // min x, min y, max x, max y
  for (const NewRow& r : rows) {
    any_z = any_z || r.z;
    any_m = any_m || r.m;
    if (!r.box) continue;
    const auto& b = *r.box;
    if (!extent) extent = {b.min_x, b.min_y, b.max_x, b.max_y};
    else
      *extent = {fold((*extent)[0], b.min_x, true), fold((*extent)[1], b.min_y, true),
                 fold((*extent)[2], b.max_x, false), fold((*extent)[3], b.max_y, false)};
  }
  if (geometry && ((geometry->z == 0 && any_z) || (geometry->m == 0 && any_m))) return false;

  sqlite::PageEditor pages(txn);
  const bool autoincrement = keywords_contain(table.sql, "AUTOINCREMENT");
  const sqlite::SchemaEntry* seq_table = table_entry(schema, "sqlite_sequence");
  std::optional<StoredRow> seq;
  if (seq_table) {
    KX_ASSIGN_OR_RETURN(seq, keyed_row(db, *seq_table, "name", T));
  }
  if (autoincrement && !seq_table) return false;
  KX_ASSIGN_OR_RETURN(const std::optional<int64_t> top, pages.max_rowid(entry->rootpage));
  int64_t start = top.value_or(0);
  if (seq) start = std::max(start, integer_reading(column(*seq, "seq")));

  std::optional<gpkg::RtreeInserter> rtree;
  if (geometry) {
    const std::string name = "rtree_" + T + "_" + geometry->column;
    const sqlite::SchemaEntry* vt = nullptr;
    for (const auto& e : schema)
      if (e.type == "table" && e.rootpage == 0 && kxbase::ascii_iequals(e.name, name)) vt = &e;
    if (vt) {
      const auto *node = table_entry(schema, name + "_node"), *rowid = table_entry(schema, name + "_rowid"),
                 *parent = table_entry(schema, name + "_parent");
      if (!plain_rtree(vt->sql) || !node || !rowid || !parent) return false;
      rtree.emplace(pages, node->rootpage, rowid->rootpage, parent->rootpage);
      KX_ASSIGN_OR_RETURN(const bool usable, rtree->begin());
      if (!usable) return false;
    }
  }

  int64_t next = start;
  for (NewRow& r : rows) {
    const int64_t rowid = ++next;
    const std::vector<uint8_t> record = kxbase::sqlite::encode_record(r.values);
    KX_ASSIGN_OR_RETURN(const bool added, pages.append(entry->rootpage, rowid, record));
    if (!added) return false;
    if (rtree && r.box) {
      const auto& b = *r.box;
      const std::array<float, 4> box{gpkg::round_down(b.min_x), gpkg::round_up(b.max_x), gpkg::round_down(b.min_y),
                                     gpkg::round_up(b.max_y)};
      KX_ASSIGN_OR_RETURN(const bool inserted, rtree->insert(rowid, box));
      if (!inserted) return false;
    }
    r.values = Row();
  }
  if (rtree) {
    KX_ASSIGN_OR_RETURN(const bool written, rtree->finish());
    if (!written) return false;
  }

  if (autoincrement) {
    const Value values[2] = {Value(T), Value(next)};
    const std::vector<uint8_t> record = kxbase::sqlite::encode_record(values);
    if (seq) {
      const Value name = seq->values.empty() ? Value(T) : seq->values[0];
      const Value kept[2] = {name, Value(next)};
      KX_ASSIGN_OR_RETURN(const bool ok, pages.replace(seq_table->rootpage, seq->rowid,
                                                       kxbase::sqlite::encode_record(kept)));
      if (!ok) return false;
    } else {
      KX_ASSIGN_OR_RETURN(const std::optional<int64_t> last, pages.max_rowid(seq_table->rootpage));
      KX_ASSIGN_OR_RETURN(const bool ok, pages.append(seq_table->rootpage, last.value_or(0) + 1, record));
      if (!ok) return false;
    }
  }

  if (const auto* gc = table_entry(schema, "gpkg_contents")) {
    KX_ASSIGN_OR_RETURN(auto row, keyed_row(db, *gc, "table_name", T));
    if (row) {
      if (extent) {
        const char* names[4] = {"min_x", "min_y", "max_x", "max_y"};
        for (int i = 0; i < 4; ++i) {
          Value* v = column(*row, names[i]);
          if (!v) continue;
          double d = (*extent)[i];
          if (v->if_integer() || v->if_real()) d = fold(*sqlite::as_f64(*v), d, i < 2);
          *v = Value(d);
        }
      }
      if (Value* v = column(*row, "last_change")) *v = Value(gpkg::now());
      KX_ASSIGN_OR_RETURN(const bool ok, pages.replace(gc->rootpage, row->rowid,
                                                       kxbase::sqlite::encode_record(row->values)));
      if (!ok) return false;
    }
  }
  if (const auto* oc = table_entry(schema, "gpkg_ogr_contents")) {
    KX_ASSIGN_OR_RETURN(auto row, keyed_row(db, *oc, "table_name", T));
    if (row) {
      // A count SQLite's triggers would keep; an unknown (NULL) count stays
      // unknown.
      Value* v = column(*row, "feature_count");
      if (v && (v->if_integer() || v->if_real())) {
        *v = Value(integer_reading(v) + static_cast<int64_t>(rows.size()));
        KX_ASSIGN_OR_RETURN(const bool ok, pages.replace(oc->rootpage, row->rowid,
                                                         kxbase::sqlite::encode_record(row->values)));
        if (!ok) return false;
      }
    }
  }
  const uint32_t count = pages.page_count();
  KX_RETURN_IF_ERROR(txn.commit_pages(std::move(pages).take_pages(), count, false));
  return true;
}

}  // namespace gorvex::drivers::gpkg_update
