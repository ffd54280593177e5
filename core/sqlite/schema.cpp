// The table level of the SQLite reader: the schema table, tables by name and
// their decoded rows.
#include <algorithm>

#include "base/text.h"
#include "base/thread_pool.h"
#include "core/par.h"
#include "core/sqlite/db.h"
#include "core/sqlite/sql_text.h"

namespace gorvex::sqlite {
namespace {

std::string text_or_empty(const std::vector<Value>& row, size_t i) {
  if (i < row.size())
    if (const auto* t = row[i].if_text()) return *t;
  return {};
}

// Decodes the records of `rows` into table rows on the worker pool, padding
// short rows with Null and filling the rowid alias.
std::vector<std::vector<Value>> decode_rows(const std::vector<RawRow>& rows, size_t columns,
                                            std::optional<size_t> ipk, Db::TextEncoding encoding) {
  std::vector<std::vector<Value>> out(rows.size());
  const size_t workers = std::max<size_t>(1, kxbase::global_pool().size());
  const size_t chunk = std::max<size_t>(256, rows.size() / (4 * workers) + 1);
  par::chunks_mut(std::span(out), chunk, [&](size_t c, std::span<std::vector<Value>> part) {
    for (size_t k = 0; k < part.size(); ++k) {
      const RawRow& raw = rows[c * chunk + k];
      std::vector<Value> values = Db::record(raw.second, false, encoding);
      if (values.size() < columns) values.resize(columns);
      if (ipk && *ipk < values.size() && values[*ipk].is_null()) values[*ipk] = Value(raw.first);
      part[k] = std::move(values);
    }
  });
  return out;
}

}  // namespace

std::optional<size_t> Table::column_index(std::string_view column) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (kxbase::ascii_iequals(columns[i], column)) return i;
  return std::nullopt;
}

const Value* Table::get(const std::vector<Value>& row, std::string_view column) const {
  const auto i = column_index(column);
  if (!i || *i >= row.size()) return nullptr;
  return &row[*i];
}

Result<std::vector<SchemaEntry>> Db::schema(bool raw_text) const {
  KX_ASSIGN_OR_RETURN(std::vector<RawRow> rows, scan(1));
  std::vector<SchemaEntry> out;
  out.reserve(rows.size());
  for (const auto& [rowid, payload] : rows) {
    const std::vector<Value> v = record(payload, raw_text, text_encoding_);
    SchemaEntry e;
    e.type = text_or_empty(v, 0);
    e.name = text_or_empty(v, 1);
    e.tbl_name = text_or_empty(v, 2);
    if (v.size() > 3) {
      if (const auto* i = v[3].if_integer()) e.rootpage = static_cast<uint32_t>(*i);
      else if (const auto* r = v[3].if_real()) e.rootpage = static_cast<uint32_t>(saturating_i64(*r));
    }
    e.sql = text_or_empty(v, 4);
    out.push_back(std::move(e));
  }
  return out;
}

Result<SchemaEntry> Db::table_entry(std::string_view name) const {
  KX_ASSIGN_OR_RETURN(std::vector<SchemaEntry> entries, schema());
  for (auto& e : entries) {
    if (e.type != "table" || !kxbase::ascii_iequals(e.name, name)) continue;
    const std::string shown(name);
    if (e.rootpage == 0) return kxbase::Err(sqlite_error("'" + shown + "' is a virtual table"));
    // The words are views: the upper-cased text must outlive them.
    const std::string upper = kxbase::ascii_upper(e.sql);
    const auto words = split_space(upper);
    std::string joined;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) joined += ' ';
      joined += words[i];
    }
    if (joined.find("WITHOUT ROWID") != std::string::npos)
      return kxbase::Err(sqlite_error("'" + shown + "' is a WITHOUT ROWID table, which is not supported"));
    return std::move(e);
  }
  return kxbase::Err(sqlite_error("no table '" + std::string(name) + "'"));
}

namespace {
std::vector<std::string> names_of(const std::string& sql) {
  std::vector<std::string> names;
  for (auto& c : column_types(sql)) names.push_back(std::move(c.name));
  return names;
}
}  // namespace

Result<Table> Db::table(std::string_view name) const {
  KX_ASSIGN_OR_RETURN(SchemaEntry entry, table_entry(name));
  Table t;
  t.columns = names_of(entry.sql);
  const auto ipk = integer_primary_key(entry.sql, t.columns);
  KX_ASSIGN_OR_RETURN(std::vector<RawRow> rows, scan(entry.rootpage));
  t.rows = decode_rows(rows, t.columns.size(), ipk, text_encoding_);
  return t;
}

Result<Table> Db::table_rows(std::string_view name, std::span<const int64_t> rowids) const {
  KX_ASSIGN_OR_RETURN(SchemaEntry entry, table_entry(name));
  Table t;
  t.columns = names_of(entry.sql);
  const auto ipk = integer_primary_key(entry.sql, t.columns);
  std::vector<RawRow> found;
  for (int64_t rowid : rowids) {
    KX_ASSIGN_OR_RETURN(std::optional<Bytes> payload, lookup(entry.rootpage, rowid));
    if (payload) found.emplace_back(rowid, std::move(*payload));
  }
  t.rows = decode_rows(found, t.columns.size(), ipk, text_encoding_);
  return t;
}

Result<std::vector<RawRow>> Db::raw_rows(std::string_view name) const {
  KX_ASSIGN_OR_RETURN(SchemaEntry entry, table_entry(name));
  return scan(entry.rootpage);
}

std::optional<std::string> Db::table_sql(std::string_view name) const {
  auto entries = schema();
  if (!entries.ok()) return std::nullopt;
  for (auto& e : *entries)
    if (e.type == "table" && kxbase::ascii_iequals(e.name, name)) return std::move(e.sql);
  return std::nullopt;
}

}  // namespace gorvex::sqlite
