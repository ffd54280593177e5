// Pages, b-tree walks, payloads and records of the read-only SQLite engine.
// The page and payload rules are those of the SQLite file format (table
// b-tree pages only); cycles and shared pages of damaged images are refused
// by remembering the pages each walk and each overflow chain has visited.
#include "core/sqlite/db.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

#include "base/thread_pool.h"
#include "core/par.h"

namespace gorvex::sqlite {
namespace {

constexpr size_t kMaxDepth = 64;
constexpr uint8_t kInterior = 5;
constexpr uint8_t kLeaf = 13;

uint16_t be16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}
uint32_t be32(std::span<const uint8_t> b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

const char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};

Error reached_twice(uint32_t page_no) {
  return sqlite_error("page " + std::to_string(page_no) + " is reached twice");
}

}  // namespace

Error sqlite_error(std::string text) { return Error::invalid_data("SQLite: " + text); }

Result<Db> Db::open(std::vector<uint8_t> bytes) {
  if (bytes.size() < 100 || std::memcmp(bytes.data(), kMagic, 16) != 0)
    return kxbase::Err(sqlite_error("not an SQLite database"));
  const uint32_t raw = be16(bytes, 16);
  const uint32_t page_size = raw == 1 ? 65536 : raw;
  if (page_size < 512 || page_size > 65536 || !std::has_single_bit(page_size))
    return kxbase::Err(sqlite_error("invalid page size " + std::to_string(page_size)));
  const uint32_t usable = page_size - bytes[20];
  if (usable < 480) return kxbase::Err(sqlite_error("usable page size " + std::to_string(usable) + " is below 480"));
  Db db;
  db.page_size_ = page_size;
  db.usable_size_ = usable;
  db.page_count_ = static_cast<uint32_t>(std::min<uint64_t>(bytes.size() / page_size, UINT32_MAX));
  db.bytes_ = std::move(bytes);
  return db;
}

uint32_t Db::header_u32(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  return be32(bytes, offset);
}

Result<std::span<const uint8_t>> Db::page(uint32_t n) const {
  if (n == 0) return kxbase::Err(sqlite_error("page 0"));
  if (n > page_count_) return kxbase::Err(sqlite_error("page out of range"));
  return std::span<const uint8_t>(bytes_).subspan(size_t(n - 1) * page_size_, page_size_);
}

// --- b-tree walk and scan ---------------------------------------------------

Result<void> Db::leaves(uint32_t root, std::vector<uint32_t>& out) const {
  std::vector<uint8_t> seen(size_t(page_count_) + 1, 0);
  return collect_leaves(root, 0, out, seen);
}

Result<void> Db::collect_leaves(uint32_t page_no, size_t depth, std::vector<uint32_t>& out,
                                std::vector<uint8_t>& seen) const {
  if (depth > kMaxDepth) return kxbase::Err(sqlite_error("b-tree too deep"));
  KX_ASSIGN_OR_RETURN(std::span<const uint8_t> p, page(page_no));
  // A page reached a second time would be walked again (a cycle, or a page
  // listed by two parents): refused, so a walk costs at most one visit a page.
  if (seen[page_no]) return kxbase::Err(reached_twice(page_no));
  seen[page_no] = 1;
  const size_t h = header_offset(page_no);
  if (p[h] != kInterior) {
    out.push_back(page_no);
    return {};
  }
  const size_t cells = be16(p, h + 3);
  if (h + 12 + 2 * cells > p.size()) return kxbase::Err(sqlite_error("cell"));
  for (size_t i = 0; i < cells; ++i) {
    const size_t at = be16(p, h + 12 + 2 * i);
    if (at + 4 > p.size()) return kxbase::Err(sqlite_error("cell"));
    KX_RETURN_IF_ERROR(collect_leaves(be32(p, at), depth + 1, out, seen));
  }
  if (depth + 1 > kMaxDepth) return kxbase::Err(sqlite_error("b-tree too deep"));
  return collect_leaves(be32(p, h + 8), depth + 1, out, seen);
}

Result<std::vector<RawRow>> Db::decode_leaf(uint32_t page_no) const {
  KX_ASSIGN_OR_RETURN(std::span<const uint8_t> p, page(page_no));
  const size_t h = header_offset(page_no);
  if (p[h] != kLeaf) return kxbase::Err(sqlite_error("unsupported page type"));
  const size_t cells = be16(p, h + 3);
  if (h + 8 + 2 * cells > p.size()) return kxbase::Err(sqlite_error("cell"));
  std::vector<RawRow> rows;
  rows.reserve(cells);
  for (size_t i = 0; i < cells; ++i) {
    const size_t at = be16(p, h + 8 + 2 * i);
    const auto len = varint(p, at);
    if (!len) return kxbase::Err(sqlite_error("cell"));
    const auto rowid = varint(p, at + len->len);
    if (!rowid) return kxbase::Err(sqlite_error("cell"));
    KX_ASSIGN_OR_RETURN(Bytes body, payload(p, at + len->len + rowid->len, static_cast<uint64_t>(len->value)));
    rows.emplace_back(rowid->value, std::move(body));
  }
  return rows;
}

Result<std::vector<RawRow>> Db::scan(uint32_t root) const {
  std::vector<uint32_t> leaf_pages;
  Result<void> walk = leaves(root, leaf_pages);
  std::vector<RawRow> out;
  if (leaf_pages.size() == 1) {
    KX_ASSIGN_OR_RETURN(out, decode_leaf(leaf_pages[0]));
  } else if (!leaf_pages.empty()) {
    KX_ASSIGN_OR_RETURN(std::vector<std::vector<RawRow>> per_leaf,
                        par::try_map(leaf_pages.size(), [&](size_t i) { return decode_leaf(leaf_pages[i]); }));
    size_t total = 0;
    for (const auto& l : per_leaf) total += l.size();
    out.reserve(total);
    for (auto& l : per_leaf)
      for (auto& row : l) out.push_back(std::move(row));
  }
  if (!walk.ok()) return kxbase::Err(std::move(walk).error());
  return out;
}

Result<Db::RowIndex> Db::row_index(uint32_t root) const {
  RowIndex index;
  Result<void> walk = leaves(root, index.leaves);
  index.first_row.reserve(index.leaves.size());
  for (uint32_t leaf : index.leaves) {
    KX_ASSIGN_OR_RETURN(std::span<const uint8_t> p, page(leaf));
    const size_t h = header_offset(leaf);
    if (p[h] != kLeaf) return kxbase::Err(sqlite_error("unsupported page type"));
    index.first_row.push_back(index.rows);
    index.rows += be16(p, h + 3);
  }
  if (!walk.ok()) return kxbase::Err(std::move(walk).error());
  return index;
}

Result<void> Db::visit_leaf(uint32_t page_no, size_t first_row, const RowVisitor& f) const {
  KX_ASSIGN_OR_RETURN(std::span<const uint8_t> p, page(page_no));
  const size_t h = header_offset(page_no);
  if (p[h] != kLeaf) return kxbase::Err(sqlite_error("unsupported page type"));
  const size_t cells = be16(p, h + 3);
  if (h + 8 + 2 * cells > p.size()) return kxbase::Err(sqlite_error("cell"));
  const uint64_t local_max = usable_size_ - 35;
  for (size_t i = 0; i < cells; ++i) {
    const size_t at = be16(p, h + 8 + 2 * i);
    const auto len = varint(p, at);
    if (!len) return kxbase::Err(sqlite_error("cell"));
    const auto rowid = varint(p, at + len->len);
    if (!rowid) return kxbase::Err(sqlite_error("cell"));
    const size_t local = at + len->len + rowid->len;
    const uint64_t length = static_cast<uint64_t>(len->value);
    if (length <= local_max) {
      if (local > p.size() || p.size() - local < length) return kxbase::Err(sqlite_error("payload"));
      f(first_row + i, rowid->value, p.subspan(local, length));
    } else {
      KX_ASSIGN_OR_RETURN(Bytes body, payload(p, local, length));
      f(first_row + i, rowid->value, body);
    }
  }
  return {};
}

Result<void> Db::visit_rows(const RowIndex& index, const RowVisitor& f) const {
  par::Failures failures;
  kxbase::global_pool().parallel_for(index.leaves.size(), [&](size_t i) {
    Result<void> r = visit_leaf(index.leaves[i], index.first_row[i], f);
    if (!r.ok()) failures.record(i, std::move(r).error());
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  return {};
}

Result<std::vector<std::pair<int64_t, std::vector<Value>>>> Db::stored_rows(uint32_t root) const {
  KX_ASSIGN_OR_RETURN(const RowIndex index, row_index(root));
  std::vector<std::pair<int64_t, std::vector<Value>>> out(index.rows);
  KX_RETURN_IF_ERROR(visit_rows(index, [&](size_t i, int64_t rowid, std::span<const uint8_t> payload) {
    out[i] = {rowid, record(payload, true)};
  }));
  return out;
}

// --- payloads -----------------------------------------------------------------

Result<Bytes> Db::payload(std::span<const uint8_t> page, size_t local, uint64_t length) const {
  const uint64_t u = usable_size_;
  const uint64_t x = u - 35;
  if (length <= x) {
    if (local > page.size() || page.size() - local < length) return kxbase::Err(sqlite_error("payload"));
    return Bytes(page.begin() + local, page.begin() + local + length);
  }
  // A payload cannot be longer than the image that holds it; refusing it
  // here keeps a corrupt length from allocating anything.
  if (length > bytes_.size()) return kxbase::Err(sqlite_error("payload longer than the file"));
  const uint64_t m = ((u - 12) * 32 / 255) - 23;
  const uint64_t k = m + ((length - m) % (u - 4));
  const uint64_t l = k <= x ? k : m;
  if (local > page.size() || page.size() - local < l) return kxbase::Err(sqlite_error("payload"));
  if (page.size() - local - l < 4) return kxbase::Err(sqlite_error("overflow"));
  Bytes out;
  out.reserve(length);
  out.insert(out.end(), page.begin() + local, page.begin() + local + l);
  uint32_t next = be32(page, local + l);
  std::unordered_set<uint32_t> seen;
  while (out.size() < length && next != 0) {
    KX_ASSIGN_OR_RETURN(std::span<const uint8_t> p, this->page(next));
    if (!seen.insert(next).second) return kxbase::Err(sqlite_error("overflow chain reaches page " + std::to_string(next) + " twice"));
    const uint32_t following = be32(p, 0);
    const size_t take = static_cast<size_t>(std::min<uint64_t>(u - 4, length - out.size()));
    out.insert(out.end(), p.begin() + 4, p.begin() + 4 + take);
    next = following;
  }
  return out;
}

// --- lookup ---------------------------------------------------------------------

Result<std::optional<Bytes>> Db::lookup(uint32_t root, int64_t rowid) const {
  uint32_t page_no = root;
  for (size_t descents = 0;; ++descents) {
    KX_ASSIGN_OR_RETURN(std::span<const uint8_t> p, page(page_no));
    const size_t h = header_offset(page_no);
    const size_t cells = be16(p, h + 3);
    if (p[h] == kInterior) {
      if (descents + 1 >= kMaxDepth) return kxbase::Err(sqlite_error("b-tree too deep"));
      size_t lo = 0, hi = cells;
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (h + 12 + 2 * mid + 2 > p.size()) return kxbase::Err(sqlite_error("cell"));
        const size_t at = be16(p, h + 12 + 2 * mid);
        if (at + 4 > p.size()) return kxbase::Err(sqlite_error("cell"));
        const auto key = varint(p, at + 4);
        if (!key) return kxbase::Err(sqlite_error("cell"));
        if (key->value < rowid) lo = mid + 1;
        else hi = mid;
      }
      if (lo == cells) {
        page_no = be32(p, h + 8);
      } else {
        const size_t at = be16(p, h + 12 + 2 * lo);
        page_no = be32(p, at);
      }
      continue;
    }
    if (p[h] != kLeaf) return kxbase::Err(sqlite_error("unsupported page type"));
    size_t lo = 0, hi = cells;
    while (lo < hi) {
      const size_t mid = (lo + hi) / 2;
      if (h + 8 + 2 * mid + 2 > p.size()) return kxbase::Err(sqlite_error("cell"));
      const size_t at = be16(p, h + 8 + 2 * mid);
      const auto len = varint(p, at);
      if (!len) return kxbase::Err(sqlite_error("cell"));
      const auto key = varint(p, at + len->len);
      if (!key) return kxbase::Err(sqlite_error("cell"));
      if (rowid < key->value) hi = mid;
      else if (rowid > key->value) lo = mid + 1;
      else {
        KX_ASSIGN_OR_RETURN(Bytes body, payload(p, at + len->len + key->len, static_cast<uint64_t>(len->value)));
        return std::optional<Bytes>(std::move(body));
      }
    }
    return std::optional<Bytes>();
  }
}

// --- records --------------------------------------------------------------------

size_t Db::serial_size(uint64_t t) {
  static constexpr size_t kSmall[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  if (t < 12) return kSmall[t];
  return static_cast<size_t>((t - 12) / 2);
}

Db::RecordHeader Db::record_types(std::span<const uint8_t> payload) {
  RecordHeader out;
  const auto h = varint(payload, 0);
  if (!h) return out;
  out.header_len = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(h->value), payload.size()));
  const uint64_t end = static_cast<uint64_t>(h->value);
  size_t pos = h->len;
  while (pos < end) {
    const auto t = varint(payload, pos);
    if (!t) break;
    out.types.push_back(static_cast<uint64_t>(t->value));
    pos += t->len;
  }
  // The body starts at H as stored, even where H lies beyond the payload.
  out.header_len = static_cast<size_t>(std::min<uint64_t>(end, SIZE_MAX));
  return out;
}

std::pair<Value, size_t> Db::value(std::span<const uint8_t> payload, uint64_t t, size_t offset, bool raw_text) {
  const size_t size = serial_size(t);
  switch (t) {
    case 0: case 10: case 11: return {Value(), 0};
    case 8: return {Value(int64_t{0}), 0};
    case 9: return {Value(int64_t{1}), 0};
    default: break;
  }
  if (t <= 7) {
    const size_t present = offset >= payload.size() ? 0 : std::min(size, payload.size() - offset);
    uint64_t v = 0;
    for (size_t i = 0; i < present; ++i) v = (v << 8) | payload[offset + i];
    if (t == 7) return {Value(std::bit_cast<double>(v)), size};
    if (present > 0 && present < 8 && (payload[offset] & 0x80)) v |= ~uint64_t{0} << (8 * present);
    return {Value(static_cast<int64_t>(v)), size};
  }
  const bool inside = offset <= payload.size() && payload.size() - offset >= size;
  if (t % 2 == 0) {
    if (!inside) return {Value(Bytes{}), size};
    return {Value(Bytes(payload.begin() + offset, payload.begin() + offset + size)), size};
  }
  if (!inside) return {Value(std::string()), size};
  const auto bytes = payload.subspan(offset, size);
  if (raw_text) return {Value(std::string(bytes.begin(), bytes.end())), size};
  return {Value(utf8_text(bytes)), size};
}

std::vector<Value> Db::record(std::span<const uint8_t> payload, bool raw_text) {
  const RecordHeader h = record_types(payload);
  std::vector<Value> out;
  out.reserve(h.types.size());
  size_t offset = h.header_len;
  for (uint64_t t : h.types) {
    auto [v, size] = value(payload, t, offset, raw_text);
    out.push_back(std::move(v));
    offset = offset > SIZE_MAX - size ? SIZE_MAX : offset + size;
  }
  return out;
}

Value Db::record_column(std::span<const uint8_t> payload, size_t column) {
  const auto h = varint(payload, 0);
  if (!h) return Value();
  const uint64_t end = static_cast<uint64_t>(h->value);
  size_t pos = h->len;
  size_t offset = static_cast<size_t>(std::min<uint64_t>(end, SIZE_MAX));
  for (size_t i = 0; pos < end; ++i) {
    const auto t = varint(payload, pos);
    if (!t) break;
    pos += t->len;
    const uint64_t type = static_cast<uint64_t>(t->value);
    if (i == column) return value(payload, type, offset).first;
    const size_t size = serial_size(type);
    offset = offset > SIZE_MAX - size ? SIZE_MAX : offset + size;
  }
  return Value();
}

}  // namespace gorvex::sqlite
