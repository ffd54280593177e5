// The row-level operations on a GeoPackage loaded for rewriting, the removal
// of a whole layer and the merging of a freshly built one.
#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "core/drivers/vector/gpkg/builder.h"
#include "core/drivers/vector/gpkg/update.h"
#include "core/sqlite/sql_text.h"

namespace gorvex::drivers::gpkg_update {
namespace {

std::vector<std::string> column_names(std::string_view sql) {
  std::vector<std::string> out;
  for (auto& c : sqlite::column_types(sql)) out.push_back(std::move(c.name));
  return out;
}

std::optional<size_t> find_column(const std::vector<std::string>& columns, std::string_view name) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (kxbase::ascii_iequals(columns[i], name)) return i;
  return std::nullopt;
}

bool text_is(const Row& row, std::optional<size_t> at, std::string_view key) {
  if (!at || *at >= row.size()) return false;
  const std::string* t = row[*at].if_text();
  return t && kxbase::ascii_iequals(*t, key);
}

int64_t max_rowid(const Table& t) {
  int64_t m = 0;
  bool any = false;
  for (const auto& r : t.rows)
    if (!any || r.first > m) m = r.first, any = true;
  return m;
}

// The value at `at`, the row first extended with Nulls when it is shorter.
Value& cell(Row& row, size_t at) {
  if (row.size() <= at) row.resize(at + 1);
  return row[at];
}

// One component of a gpkg_extensions triple: lower-cased text, or none for
// anything that is not text.
std::optional<std::string> triple_part(const Row& row, std::optional<size_t> at) {
  if (!at || *at >= row.size()) return std::nullopt;
  if (const std::string* t = row[*at].if_text()) return kxbase::ascii_lower(*t);
  return std::nullopt;
}

}  // namespace

Error unsupported(std::string message) { return Error::unsupported("GeoPackage update: " + message); }

bool keywords_contain(std::string_view statement, std::string_view keyword) {
  std::string joined;
  for (std::string_view piece : sqlite::split_space(statement)) {
    if (!joined.empty()) joined += ' ';
    joined += kxbase::ascii_upper(piece);
  }
  return joined.find(keyword) != std::string::npos;
}

int64_t integer_reading(const Value* v) {
  if (!v) return 0;
  return v->as_i64().value_or(0);
}

void Database::mark_read(std::string_view table) {
  std::erase_if(unread, [&](const std::string& n) { return kxbase::ascii_iequals(n, table); });
}

Table* Database::find(std::string_view name) {
  for (auto& t : tables)
    if (kxbase::ascii_iequals(t.name, name)) return &t;
  return nullptr;
}

const Table* Database::find(std::string_view name) const {
  for (const auto& t : tables)
    if (kxbase::ascii_iequals(t.name, name)) return &t;
  return nullptr;
}

Table& Database::ensure(std::string_view name, std::string_view sql) {
  if (Table* t = find(name)) return *t;
  tables.push_back(Table{std::string(name), std::string(sql), {}, sqlite::autoindex_columns(sql)});
  return tables.back();
}

void Database::insert(Table& table, const std::vector<std::pair<std::string, Value>>& pairs) {
  const std::vector<std::string> columns = column_names(table.sql);
  const std::optional<size_t> rowid_column = sqlite::rowid_column(table.sql);
  Row row(columns.size());
  std::optional<int64_t> explicit_rowid;
  for (const auto& [name, value] : pairs) {
    const auto at = find_column(columns, name);
    if (!at) continue;
    if (at == rowid_column) {
      if (value.if_integer() || value.if_real())
        explicit_rowid = integer_reading(&value);
      else
        explicit_rowid.reset();
      continue;
    }
    row[*at] = value;
  }
  const int64_t rowid = explicit_rowid ? *explicit_rowid : (table.rows.empty() ? 1 : max_rowid(table) + 1);
  std::erase_if(table.rows, [&](const auto& r) { return r.first == rowid; });
  table.rows.emplace_back(rowid, std::move(row));
}

void Database::delete_rows(std::string_view table, std::string_view column, std::string_view key) {
  Table* t = find(table);
  if (!t) return;
  const auto at = find_column(column_names(t->sql), column);
  if (!at) return;
  std::erase_if(t->rows, [&](const auto& r) {
    if (*at >= r.second.size()) return false;
    const std::string* text = r.second[*at].if_text();
    return text && kxbase::ascii_iequals(*text, key);
  });
}

std::optional<Value> Database::lookup(std::string_view table, std::string_view key, std::string_view column) const {
  const Table* t = find(table);
  if (!t) return std::nullopt;
  const std::vector<std::string> columns = column_names(t->sql);
  const auto key_at = find_column(columns, "table_name");
  const auto at = find_column(columns, column);
  if (!key_at || !at) return std::nullopt;
  for (const auto& [rowid, row] : t->rows) {
    if (!text_is(row, key_at, key)) continue;
    if (*at >= row.size()) return std::nullopt;
    return row[*at];
  }
  return std::nullopt;
}

void Database::set(std::string_view table, std::string_view key, std::string_view column, const Value& value) {
  Table* t = find(table);
  if (!t) return;
  const std::vector<std::string> columns = column_names(t->sql);
  const auto key_at = find_column(columns, "table_name");
  const auto at = find_column(columns, column);
  if (!key_at || !at) return;
  for (auto& [rowid, row] : t->rows)
    if (text_is(row, key_at, key)) cell(row, *at) = value;
}

void Database::set_sequence(std::string_view table, int64_t value) {
  Table& seq = ensure("sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)");
  for (auto& [rowid, row] : seq.rows)
    if (text_is(row, 0, table)) {
      cell(row, 1) = Value(value);
      return;
    }
  insert(seq, {{"name", Value(std::string(table))}, {"seq", Value(value)}});
}

std::optional<GeometryColumn> Database::geometry_column(std::string_view table) const {
  const auto column = lookup("gpkg_geometry_columns", table, "column_name");
  if (!column || !column->if_text()) return std::nullopt;
  const auto srs = lookup("gpkg_geometry_columns", table, "srs_id");
  const auto z = lookup("gpkg_geometry_columns", table, "z");
  const auto m = lookup("gpkg_geometry_columns", table, "m");
  return GeometryColumn{*column->if_text(), integer_reading(srs ? &*srs : nullptr),
                        integer_reading(z ? &*z : nullptr), integer_reading(m ? &*m : nullptr)};
}

void Database::remove_layer(std::string_view table, const std::optional<std::string>& rtree) {
  std::vector<std::string> names{std::string(table)};
  if (rtree)
    for (const char* suffix : {"", "_rowid", "_node", "_parent"}) names.push_back(*rtree + suffix);
  const auto is_layer_name = [&](std::string_view n) {
    return std::any_of(names.begin(), names.end(), [&](const std::string& m) { return kxbase::ascii_iequals(m, n); });
  };
  std::erase_if(tables, [&](const Table& t) { return is_layer_name(t.name); });
  std::erase_if(unread, [&](const std::string& n) { return is_layer_name(n); });
  std::erase_if(objects, [&](const SchemaObject& o) {
    return is_layer_name(o.name) || kxbase::ascii_iequals(o.tbl_name, table);
  });
  std::erase_if(indexes, [&](const Index& ix) { return kxbase::ascii_iequals(ix.table, table); });
  for (const char* t : {"gpkg_contents", "gpkg_geometry_columns", "gpkg_ogr_contents", "gpkg_extensions",
                        "gpkg_metadata_reference", "gpkg_data_columns"})
    delete_rows(t, "table_name", table);
  delete_rows("sqlite_sequence", "name", table);
}

Result<void> Database::add_layer(const kxvector::Layer& layer) {
  gpkg::Builder builder;
  KX_RETURN_IF_ERROR(builder.add_layer(layer));
  gpkg::LayerParts parts = std::move(builder).into_layer_parts();
  if (!find("gpkg_spatial_ref_sys"))
    return kxbase::Err(Error::invalid_data("not a GeoPackage: no gpkg_spatial_ref_sys"));
  // Two schema entries of one name make a file SQLite refuses to open: a
  // table, R-tree or trigger of the new layer must not meet an existing name.
  for (const auto& t : parts.tables) {
    const bool taken =
        find(t.name) ||
        std::any_of(objects.begin(), objects.end(), [&](const auto& o) { return kxbase::ascii_iequals(o.name, t.name); }) ||
        std::any_of(indexes.begin(), indexes.end(), [&](const auto& i) { return kxbase::ascii_iequals(i.name, t.name); });
    if (taken)
      return kxbase::Err(Error::invalid_argument("the GeoPackage has a table named '" + t.name +
                                                 "' that is not a vector layer"));
  }
  for (const auto& o : parts.objects) {
    const bool taken =
        (o.type != "trigger" && find(o.name)) ||
        std::any_of(objects.begin(), objects.end(), [&](const auto& e) { return kxbase::ascii_iequals(e.name, o.name); });
    if (taken)
      return kxbase::Err(Error::invalid_argument("the GeoPackage has a table named '" + o.name +
                                                 "' that is not a vector layer"));
  }

  // Spatial reference systems: a builder system the file already holds takes
  // the file's id; a new one keeps its id unless the file uses that id.
  Table& srs = *find("gpkg_spatial_ref_sys");
  const std::vector<std::string> srs_columns = column_names(srs.sql);
  const auto org_at = find_column(srs_columns, "organization");
  const auto code_at = find_column(srs_columns, "organization_coordsys_id");
  const auto def_at = find_column(srs_columns, "definition");
  const std::vector<std::string> builder_columns = column_names(gpkg::builder_table_sql("gpkg_spatial_ref_sys"));
  const auto text_at = [](const Row& row, std::optional<size_t> at) -> const std::string* {
    return at && *at < row.size() ? row[*at].if_text() : nullptr;
  };
  std::vector<std::pair<int64_t, int64_t>> remapped;
  for (const Row& q : parts.spatial_ref_sys) {
    const int64_t code = integer_reading(q.size() > 3 ? &q[3] : nullptr);
    const std::string org = q.size() > 2 && q[2].if_text() ? *q[2].if_text() : std::string();
    const std::string def = q.size() > 4 && q[4].if_text() ? *q[4].if_text() : std::string();
    const bool custom = org == "NONE" && code >= 1;
    std::optional<int64_t> file_id;
    for (const auto& [rowid, e] : srs.rows) {
      const std::string* e_org = text_at(e, org_at);
      bool match;
      if (custom) {
        const std::string* e_def = text_at(e, def_at);
        match = e_org && kxbase::ascii_iequals(*e_org, "NONE") && e_def && *e_def == def;
      } else {
        const Value* e_code = code_at && *code_at < e.size() ? &e[*code_at] : nullptr;
        match = kxbase::ascii_iequals(e_org ? *e_org : std::string(), org) && e_code &&
                (e_code->if_integer() || e_code->if_real()) && integer_reading(e_code) == code;
      }
      if (match) {
        file_id = rowid;
        break;
      }
    }
    if (!file_id) {
      const bool used = std::any_of(srs.rows.begin(), srs.rows.end(), [&](const auto& r) { return r.first == code; });
      file_id = used ? std::max<int64_t>(100001, max_rowid(srs) + 1) : code;
      std::vector<std::pair<std::string, Value>> pairs;
      for (size_t i = 0; i < std::min(builder_columns.size(), q.size()); ++i)
        pairs.emplace_back(builder_columns[i], i == 1 ? Value(*file_id) : q[i]);
      insert(srs, pairs);
    }
    if (*file_id != code) remapped.emplace_back(code, *file_id);
  }

  if (!remapped.empty()) {
    const auto remap = [&](int64_t id) -> std::optional<int64_t> {
      for (const auto& [from, to] : remapped)
        if (from == id) return to;
      return std::nullopt;
    };
    const auto patch = [&](Row& row, size_t at) {
      if (at >= row.size() || (!row[at].if_integer() && !row[at].if_real())) return;
      if (auto to = remap(integer_reading(&row[at]))) row[at] = Value(*to);
    };
    for (Row& r : parts.contents) patch(r, 9);
    for (Row& r : parts.geometry_columns) patch(r, 3);
    for (Table& t : parts.tables) {
      if (t.name != layer.name) continue;
      for (auto& [rowid, row] : t.rows)
        for (Value& v : row) {
          const sqlite::Bytes* b = v.if_blob();
          if (!b || b->size() < 8 || (*b)[0] != 'G' || (*b)[1] != 'P') continue;
          int32_t id;
          std::memcpy(&id, b->data() + 4, 4);  // little-endian on every supported host
          const auto to = remap(id);
          if (!to) continue;
          auto& bytes = std::get<sqlite::Bytes>(v);
          const int32_t stored = static_cast<int32_t>(*to);
          std::memcpy(bytes.data() + 4, &stored, 4);
        }
    }
  }

  const auto merge = [&](const char* name, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    const std::string_view sql = gpkg::builder_table_sql(name);
    Table& t = ensure(name, sql);
    const std::vector<std::string> builder_cols = column_names(sql);
    const bool extensions = std::string_view(name) == "gpkg_extensions";
    std::vector<std::string> own;
    std::optional<size_t> tn, cn, en;
    if (extensions) {
      own = column_names(t.sql);
      tn = find_column(own, "table_name");
      cn = find_column(own, "column_name");
      en = find_column(own, "extension_name");
    }
    for (const Row& row : rows) {
      if (extensions) {
        const auto a = triple_part(row, 0), b = triple_part(row, 1), c = triple_part(row, 2);
        const bool present = std::any_of(t.rows.begin(), t.rows.end(), [&](const auto& r) {
          return triple_part(r.second, tn) == a && triple_part(r.second, cn) == b && triple_part(r.second, en) == c;
        });
        if (present) continue;
      }
      std::vector<std::pair<std::string, Value>> pairs;
      for (size_t i = 0; i < std::min(builder_cols.size(), row.size()); ++i) pairs.emplace_back(builder_cols[i], row[i]);
      insert(t, pairs);
    }
  };
  merge("gpkg_contents", parts.contents);
  merge("gpkg_geometry_columns", parts.geometry_columns);
  merge("gpkg_ogr_contents", parts.ogr_contents);
  merge("gpkg_extensions", parts.extensions);
  for (const auto& [name, value] : parts.sequences) set_sequence(name, value);
  for (auto& t : parts.tables) tables.push_back(std::move(t));
  for (auto& o : parts.objects) objects.push_back(std::move(o));
  return {};
}

}  // namespace gorvex::drivers::gpkg_update
