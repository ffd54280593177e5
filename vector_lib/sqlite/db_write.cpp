// The append-only writer: 65,536-byte pages, rows added at the right edge of
// a table b-tree, a root leaf that fills up becoming an interior page over
// leaves (two levels at most: the interior root is never split).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/sqlite/format.h"
#include "base/sqlite/record.h"
#include "base/text.h"
#include "vector_lib/sqlite/db.h"

namespace kxvector::sqlite {
namespace {

namespace fmt = kxbase::sqlite;

GeoError sqlite_error(std::string text) { return GeoError::sqlite(std::move(text)); }

// 16-bit page offsets: 65536 is stored as 0.
uint32_t content_start(std::span<const uint8_t> p, size_t h) {
  const uint32_t e = fmt::be16(p, h + 5);
  return e == 0 ? static_cast<uint32_t>(p.size()) : e;
}

using kxbase::ascii_lower;

}  // namespace

Db Db::new_empty() {
  Db db;
  db.page_size_ = kWritePageSize;
  db.usable_size_ = kWritePageSize;
  db.page_count_ = 1;
  db.bytes_.assign(kWritePageSize, 0);
  uint8_t* h = db.bytes_.data();
  std::memcpy(h, fmt::kMagic, 16);
  fmt::put16(h + 16, 1);  // 65536
  h[18] = 1;              // write version
  h[19] = 1;              // read version
  h[21] = 64;             // payload fractions
  h[22] = 32;
  h[23] = 32;
  fmt::put32(h + 28, 1);  // page count
  fmt::put32(h + 40, 1);  // schema cookie
  fmt::put32(h + 44, 4);  // schema format
  fmt::put32(h + 56, 1);  // UTF-8
  fmt::put32(h + 60, kUserVersion);
  fmt::put32(h + 68, kApplicationId);
  h[100] = fmt::kLeafTable;  // empty schema leaf; content start 0 means 65536
  return db;
}

uint32_t Db::append_page() {
  bytes_.resize(bytes_.size() + page_size_, 0);
  ++page_count_;
  fmt::put32(bytes_.data() + 28, page_count_);
  return page_count_;
}

uint32_t Db::append_empty_leaf() {
  const uint32_t n = append_page();
  uint8_t* p = page_mut(n);
  p[0] = fmt::kLeafTable;
  fmt::put16(p + 5, page_size_ == 65536 ? 0 : page_size_);
  return n;
}

GeoResult<void> Db::create_table(std::string_view sql) {
  const std::string lower = ascii_lower(sql);
  const size_t at = lower.find("create table");
  if (at == std::string::npos) return kxbase::Err(sqlite_error("cannot parse table name from: " + std::string(sql)));
  std::string_view rest = sql.substr(at + 12);
  while (!rest.empty() && kxbase::ascii_is_space(rest.front())) rest.remove_prefix(1);
  if (ascii_lower(rest.substr(0, 13)) == "if not exists") {
    rest.remove_prefix(13);
    while (!rest.empty() && kxbase::ascii_is_space(rest.front())) rest.remove_prefix(1);
  }
  std::string name;
  if (!rest.empty() && rest.front() == '"') {
    // A quoted name; a doubled quote inside stands for one.
    for (size_t i = 1; i < rest.size(); ++i) {
      if (rest[i] != '"') {
        name += rest[i];
      } else if (i + 1 < rest.size() && rest[i + 1] == '"') {
        name += '"';
        ++i;
      } else {
        break;
      }
    }
  } else {
    size_t end = 0;
    while (end < rest.size() && !kxbase::ascii_is_space(rest[end]) && rest[end] != '(') ++end;
    name = std::string(rest.substr(0, end));
  }
  if (tables_.count(name)) return {};

  const uint32_t root = append_empty_leaf();
  const size_t schema_rows = scan(1, nullptr).size();
  const Row row{SqlVal(std::string("table")), SqlVal(name), SqlVal(name), SqlVal(int64_t{root}),
                SqlVal(std::string(sql))};
  const int64_t rowid = static_cast<int64_t>(schema_rows) + 1;
  const std::vector<uint8_t> cell = build_cell(rowid, row);
  KX_RETURN_IF_ERROR(insert_cell(1, cell, rowid));
  TableMeta meta;
  meta.columns = extract_column_names(sql);
  meta.rowid_alias = rowid_alias_column(sql);
  meta.real_affinity = real_affinity_columns(sql);
  meta.root_page = root;
  tables_[name] = std::move(meta);
  next_rowid_[name] = 0;  // empty: see insert
  return {};
}

GeoResult<int64_t> Db::insert(std::string_view table_name, std::vector<SqlVal> values,
                              std::optional<int64_t> given) {
  const TableMeta* meta = table(table_name);
  if (!meta) return kxbase::Err(GeoError::gpkg_schema("table '" + std::string(table_name) + "' not found"));
  auto next = next_rowid_.find(table_name);
  if (next == next_rowid_.end()) {
    int64_t largest = 0;
    bool any = false;
    for (const auto& [rowid, row] : scan(meta->root_page, meta)) {
      largest = any ? std::max(largest, rowid) : rowid;
      any = true;
    }
    // The smallest rowid the next row may take; rowids given by the caller
    // may start at 0, the engine's own at 1.
    next = next_rowid_.emplace(std::string(table_name), any ? largest + 1 : 0).first;
  }
  if (given && *given < next->second)
    return kxbase::Err(sqlite_error("rowid " + std::to_string(*given) + " does not follow the table's last rowid"));
  const int64_t rowid = given ? *given : std::max<int64_t>(next->second, 1);
  const std::vector<uint8_t> cell = build_cell(rowid, values);

  // Down the right-most pointers to the last leaf.
  const int64_t root = meta->root_page;
  if (root <= 0 || root > int64_t(page_count_))
    return kxbase::Err(sqlite_error("page " + std::to_string(root) + " out of range"));
  uint32_t target = static_cast<uint32_t>(root);
  for (uint32_t steps = 0; steps <= page_count_; ++steps) {
    const auto p = page(target);
    const size_t h = fmt::header_offset(target);
    if (p[h] != fmt::kInteriorTable) break;
    const uint32_t child = fmt::be32(p, h + 8);
    if (child == 0 || child > page_count_) {
      if (child != 0) target = child;
      break;
    }
    target = child;
  }
  KX_RETURN_IF_ERROR(insert_cell(target, cell, rowid));
  next->second = rowid + 1;
  return rowid;
}

std::vector<uint8_t> Db::build_cell(int64_t rowid, std::span<const SqlVal> values) {
  const std::vector<uint8_t> record = fmt::encode_record(values, fmt::IntegerWidths::NoThreeOrSixBytes);
  const uint64_t length = record.size();
  const size_t local =
      static_cast<size_t>(fmt::local_size(length, usable_size_, fmt::max_local_table(usable_size_)));
  std::vector<uint8_t> cell;
  cell.reserve(local + 22);
  fmt::put_varint(cell, length);
  fmt::put_varint(cell, static_cast<uint64_t>(rowid));
  cell.insert(cell.end(), record.begin(), record.begin() + local);
  if (local < record.size()) {
    const uint32_t first = fmt::write_overflow_chain(
        std::span(record).subspan(local), usable_size_, [&] { return append_page(); },
        [&](uint32_t n) { return page_mut(n); });
    uint8_t link[4];
    fmt::put32(link, first);
    cell.insert(cell.end(), link, link + 4);
  }
  return cell;
}

GeoResult<void> Db::insert_cell(uint32_t page_no, std::span<const uint8_t> cell, int64_t rowid) {
  if (page_no == 0 || page_no > page_count_)
    return kxbase::Err(sqlite_error("page " + std::to_string(page_no) + " out of range"));
  const size_t h = fmt::header_offset(page_no);
  const uint8_t kind = page(page_no)[h];
  // Cells go into leaves only: a damaged tree whose right edge ends on an
  // interior page is refused rather than overwritten.
  if (kind != fmt::kLeafTable) {
    char text[64];
    std::snprintf(text, sizeof text, "spill expected leaf-table page, found type 0x%02X", kind);
    return kxbase::Err(sqlite_error(text));
  }
  {
    uint8_t* p = page_mut(page_no);
    const std::span<const uint8_t> view(p, page_size_);
    const size_t n = fmt::be16(view, h + 3);
    const size_t e = content_start(view, h);
    const size_t pointers_end = h + 8 + 2 * n;
    const size_t free = e > pointers_end ? e - pointers_end : 0;
    if (cell.size() + 2 <= free) {
      const size_t at = e - cell.size();
      std::memcpy(p + at, cell.data(), cell.size());
      fmt::put16(p + pointers_end, at);
      fmt::put16(p + h + 3, n + 1);
      fmt::put16(p + h + 5, at);
      return {};
    }
  }

  // The leaf is full: split at its right edge.
  const auto full = page(page_no);
  const size_t n = fmt::be16(full, h + 3);
  std::optional<uint64_t> largest;
  for (size_t k = 0; k < n; ++k) {
    const size_t slot = h + 8 + 2 * k;
    if (slot + 2 > full.size()) break;
    const size_t at = fmt::be16(full, slot);
    const auto length = fmt::varint(full, at);
    if (!length) continue;
    const auto id = fmt::varint(full, at + length->len);
    if (!id) continue;
    largest = std::max(largest.value_or(0), static_cast<uint64_t>(id->value));
  }
  if (!largest) return kxbase::Err(sqlite_error("cannot split empty leaf page"));
  const int64_t key = static_cast<int64_t>(*largest);

  if (const auto parent = find_parent(page_no)) {
    const uint32_t right = append_empty_leaf();
    KX_RETURN_IF_ERROR(link_right_split(*parent, page_no, key, right));
    return insert_cell(right, cell, rowid);
  }
  // Schema rows stay on page 1, which is never split.
  if (page_no == 1) return kxbase::Err(sqlite_error("schema table is full"));

  // The root leaf: its rows move to a copy, the root becomes an interior
  // page over the copy and a new right leaf.
  const uint32_t copy = append_page();
  std::memcpy(page_mut(copy), page_mut(page_no), page_size_);
  const uint32_t right = append_empty_leaf();
  std::vector<uint8_t> link(4);
  fmt::put32(link.data(), copy);
  fmt::put_varint(link, static_cast<uint64_t>(key));
  if (link.size() >= page_size_ || page_size_ - link.size() <= h + 12)
    return kxbase::Err(sqlite_error("interior split cell does not fit page"));
  const size_t at = page_size_ - link.size();
  uint8_t* p = page_mut(page_no);
  std::memset(p + h, 0, page_size_ - h);
  p[h] = fmt::kInteriorTable;
  fmt::put16(p + h + 3, 1);
  fmt::put16(p + h + 5, at);
  fmt::put32(p + h + 8, right);
  fmt::put16(p + h + 12, at);
  std::memcpy(p + at, link.data(), link.size());
  return insert_cell(right, cell, rowid);
}

std::optional<uint32_t> Db::find_parent(uint32_t child) const {
  for (uint32_t n = 1; n <= page_count_; ++n) {
    const auto p = page(n);
    const size_t h = fmt::header_offset(n);
    if (p[h] != fmt::kInteriorTable) continue;
    if (fmt::be32(p, h + 8) == child) return n;
    const size_t cells = fmt::be16(p, h + 3);
    for (size_t k = 0; k < cells; ++k) {
      const size_t slot = h + 12 + 2 * k;
      if (slot + 2 > p.size()) break;
      const size_t at = fmt::be16(p, slot);
      if (at + 4 <= p.size() && fmt::be32(p, at) == child) return n;
    }
  }
  return std::nullopt;
}

GeoResult<void> Db::link_right_split(uint32_t parent, uint32_t left, int64_t key, uint32_t right) {
  const size_t h = fmt::header_offset(parent);
  uint8_t* p = page_mut(parent);
  const std::span<const uint8_t> view(p, page_size_);
  if (fmt::be32(view, h + 8) != left)
    return kxbase::Err(sqlite_error("parent split-link expects split on rightmost child"));
  std::vector<uint8_t> link(4);
  fmt::put32(link.data(), left);
  fmt::put_varint(link, static_cast<uint64_t>(key));
  const size_t n = fmt::be16(view, h + 3);
  const size_t e = content_start(view, h);
  const size_t pointers_end = h + 12 + 2 * n;
  const size_t free = e > pointers_end ? e - pointers_end : 0;
  if (link.size() + 2 > free) return kxbase::Err(sqlite_error("interior parent overflow during right split link"));
  const size_t at = e - link.size();
  std::memcpy(p + at, link.data(), link.size());
  fmt::put16(p + pointers_end, at);
  fmt::put16(p + h + 3, n + 1);
  fmt::put16(p + h + 5, at);
  fmt::put32(p + h + 8, right);
  return {};
}

}  // namespace kxvector::sqlite
