// Opening an image and full-table scans. Damage never makes a read fail or
// run without end: pages of other kinds, cells that do not parse and broken
// overflow chains are passed over, and every walk visits a page once.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/sqlite/format.h"
#include "base/sqlite/record.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "vector_lib/sqlite/db.h"

namespace kxvector::sqlite {
namespace {

namespace fmt = kxbase::sqlite;

GeoError not_found(std::string_view name) { return GeoError::gpkg_schema("table '" + std::string(name) + "' not found"); }

}  // namespace

GeoResult<Db> Db::from_bytes(std::vector<uint8_t> bytes) {
  fmt::FileHeader header;
  if (const auto fault = fmt::check_header(bytes, header)) {
    switch (fault->fault) {
      case fmt::HeaderFault::NotSqlite: return kxbase::Err(GeoError::not_geopackage("Not a SQLite 3 file"));
      case fmt::HeaderFault::BadPageSize:
        return kxbase::Err(GeoError::not_geopackage("invalid page size " + std::to_string(fault->value)));
      case fmt::HeaderFault::UsableTooSmall:
        return kxbase::Err(
            GeoError::not_geopackage("usable page size " + std::to_string(fault->value) + " is below 480"));
    }
  }
  Db db;
  db.page_size_ = header.page_size;
  db.usable_size_ = header.usable_size;
  db.text_encoding_ = static_cast<kxbase::sqlite::TextEncoding>(header.text_encoding);
  db.page_count_ = static_cast<uint32_t>(std::min<uint64_t>(bytes.size() / header.page_size, UINT32_MAX));
  bytes.resize(size_t(db.page_count_) * header.page_size);  // a partial last page is no page
  db.bytes_ = std::move(bytes);

  for (auto& [rowid, row] : db.scan(1, nullptr)) {
    if (row.size() < 5) continue;
    const std::string* type = row[0].if_text();
    if (!type || !kxbase::ascii_iequals(*type, "table")) continue;
    TableMeta meta;
    const std::string* name = row[1].if_text();
    if (const auto root = row[3].as_i64()) meta.root_page = *root;
    const std::string* sql = row[4].if_text();
    meta.columns = extract_column_names(sql ? *sql : std::string());
    if (sql) {
      meta.rowid_alias = rowid_alias_column(*sql);
      meta.real_affinity = real_affinity_columns(*sql);
    }
    db.tables_[name ? *name : std::string()] = std::move(meta);
  }
  // next_rowid is found by the first insert into a table: reading needs none.
  return db;
}

std::vector<std::string_view> Db::table_names() const {
  std::vector<std::string_view> out;
  out.reserve(tables_.size());
  for (const auto& [name, meta] : tables_) out.push_back(name);
  return out;
}

const TableMeta* Db::table(std::string_view name) const {
  const auto it = tables_.find(name);
  return it == tables_.end() ? nullptr : &it->second;
}

std::span<const uint8_t> Db::page(uint32_t n) const {
  return std::span<const uint8_t>(bytes_).subspan(size_t(n - 1) * page_size_, page_size_);
}

void Db::collect_leaves(uint32_t root, std::vector<uint32_t>& out) const {
  // Depth first, children in cell order and the right-most child last; a
  // page reached again (a loop, or a page shared by two parents) is skipped.
  std::vector<uint8_t> seen(size_t(page_count_) + 1, 0);
  std::vector<uint32_t> stack{root};
  std::vector<uint32_t> children;
  while (!stack.empty()) {
    const uint32_t n = stack.back();
    stack.pop_back();
    if (n == 0 || n > page_count_ || seen[n]) continue;
    seen[n] = 1;
    const auto p = page(n);
    const size_t h = fmt::header_offset(n);
    if (p[h] == fmt::kLeafTable) {
      out.push_back(n);
      continue;
    }
    if (p[h] != fmt::kInteriorTable) continue;
    const size_t cells = fmt::be16(p, h + 3);
    children.clear();
    for (size_t k = 0; k < cells; ++k) {
      const size_t slot = h + 12 + 2 * k;
      if (slot + 2 > p.size()) break;
      const size_t at = fmt::be16(p, slot);
      if (at + 4 <= p.size()) children.push_back(fmt::be32(p, at));
    }
    children.push_back(fmt::be32(p, h + 8));
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

std::optional<RowWithId> Db::parse_leaf_cell(std::span<const uint8_t> p, size_t at) const {
  if (at >= p.size()) return std::nullopt;
  const auto length = fmt::varint(p, at);
  if (!length) return std::nullopt;
  const auto rowid = fmt::varint(p, at + length->len);
  if (!rowid) return std::nullopt;
  const size_t local = at + length->len + rowid->len;
  if (local >= p.size() || length->value <= 0) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(length->value);
  std::span<const uint8_t> payload;
  fmt::Bytes assembled;
  if (size <= fmt::max_local_table(usable_size_)) {
    if (p.size() - local < size) return std::nullopt;
    payload = p.subspan(local, size);  // decoded in place, no copy
  } else {
    auto body = fmt::read_payload(image(), p, local, size);
    if (!body.ok()) return std::nullopt;
    assembled = std::move(body).value();
    payload = assembled;
  }
  const auto header_len = fmt::varint(payload, 0);
  if (!header_len || static_cast<uint64_t>(header_len->value) > size) return std::nullopt;
  return RowWithId{rowid->value, fmt::decode_record(payload, false, text_encoding_)};
}

void Db::leaf_rows(uint32_t leaf, const TableMeta& meta, std::vector<RowWithId>& out) const {
  if (leaf == 0 || leaf > page_count_) return;
  const auto p = page(leaf);
  const size_t h = fmt::header_offset(leaf);
  if (p[h] != fmt::kLeafTable) return;
  const size_t cells = fmt::be16(p, h + 3);
  out.reserve(out.size() + cells);
  for (size_t k = 0; k < cells; ++k) {
    const size_t slot = h + 8 + 2 * k;
    if (slot + 2 > p.size()) break;
    auto row = parse_leaf_cell(p, fmt::be16(p, slot));
    if (!row) continue;
    // SQLite stores Null for the INTEGER PRIMARY KEY column; its value is
    // the rowid.
    if (meta.rowid_alias && *meta.rowid_alias < row->second.size() && row->second[*meta.rowid_alias].is_null())
      row->second[*meta.rowid_alias] = SqlVal(row->first);
    for (size_t c = 0; c < meta.real_affinity.size() && c < row->second.size(); ++c)
      if (meta.real_affinity[c])
        if (const int64_t* v = row->second[c].if_integer()) row->second[c] = SqlVal(static_cast<double>(*v));
    out.push_back(std::move(*row));
  }
}

std::vector<RowWithId> Db::scan(int64_t root, const TableMeta* meta) const {
  static const TableMeta kPlain;
  const TableMeta& m = meta ? *meta : kPlain;
  std::vector<RowWithId> out;
  if (root <= 0 || root > int64_t(page_count_)) return out;
  std::vector<uint32_t> leaves;
  collect_leaves(static_cast<uint32_t>(root), leaves);
  if (leaves.size() <= 2) {
    for (uint32_t leaf : leaves) leaf_rows(leaf, m, out);
    return out;
  }
  std::vector<std::vector<RowWithId>> per_leaf(leaves.size());
  kxbase::global_pool().parallel_for(leaves.size(), [&](size_t i) { leaf_rows(leaves[i], m, per_leaf[i]); });
  size_t total = 0;
  for (const auto& rows : per_leaf) total += rows.size();
  out.reserve(total);
  for (auto& rows : per_leaf) std::move(rows.begin(), rows.end(), std::back_inserter(out));
  return out;
}

GeoResult<std::vector<uint32_t>> Db::leaf_pages(std::string_view name) const {
  const TableMeta* meta = table(name);
  if (!meta) return kxbase::Err(not_found(name));
  std::vector<uint32_t> out;
  if (meta->root_page > 0 && meta->root_page <= int64_t(page_count_))
    collect_leaves(static_cast<uint32_t>(meta->root_page), out);
  return out;
}

GeoResult<std::vector<RowWithId>> Db::select_all_with_rowid(std::string_view name) const {
  const TableMeta* meta = table(name);
  if (!meta) return kxbase::Err(not_found(name));
  return scan(meta->root_page, meta);
}

GeoResult<std::vector<Row>> Db::select_all(std::string_view name) const {
  KX_ASSIGN_OR_RETURN(std::vector<RowWithId> rows, select_all_with_rowid(name));
  std::vector<Row> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r.second));
  return out;
}

}  // namespace kxvector::sqlite
