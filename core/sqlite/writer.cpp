// Layout follows the SQLite file format: table leaves keep payloads of up to
// U - 35 bytes local and index pages up to (U - 12) * 64 / 255 - 23, with the
// minimum local part (U - 12) * 32 / 255 - 23 = 489 and overflow pages
// carrying U - 4 bytes each (U = 4096).
#include "core/sqlite/writer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <malloc.h>

#include "base/text.h"
#include "base/cancel.h"
#include "base/thread_pool.h"
#include "core/par.h"
#include "core/sqlite/sql_text.h"

namespace gorvex::sqlite::writer {
namespace {

constexpr size_t kTableMaxLocal = kPageSize - 35;  // 4061
constexpr size_t kIndexMaxLocal = (kPageSize - 12) * 64 / 255 - 23;  // 1002
constexpr size_t kInteriorCapacity = 3996;

using kxbase::sqlite::put16;
using kxbase::sqlite::put32;

void append32(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[4];
  put32(b, v);
  out.insert(out.end(), b, b + 4);
}

int rank(const Value& v) {
  if (v.is_null()) return 0;
  if (v.if_integer() || v.if_real()) return 1;
  if (v.if_text()) return 2;
  return 3;
}

// An integer against a double by exact values; NaN sorts below every number.
int compare_int_real(int64_t i, double d) {
  if (std::isnan(d)) return 1;
  if (d >= 9223372036854775808.0) return -1;
  if (d < -9223372036854775808.0) return 1;
  const double t = std::trunc(d);
  const int64_t ti = static_cast<int64_t>(t);
  if (i != ti) return i < ti ? -1 : 1;
  if (d > t) return -1;
  if (d < t) return 1;
  return 0;
}

int compare_value(const Value& a, const Value& b) {
  const int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  switch (ra) {
    case 0: return 0;
    case 1: {
      const int64_t* ia = a.if_integer();
      const int64_t* ib = b.if_integer();
      if (ia && ib) return *ia < *ib ? -1 : (*ia > *ib ? 1 : 0);
      if (ia) return compare_int_real(*ia, *b.if_real());
      if (ib) return -compare_int_real(*ib, *a.if_real());
      const double x = *a.if_real(), y = *b.if_real();
      if (std::isnan(x) || std::isnan(y)) return std::isnan(x) == std::isnan(y) ? 0 : (std::isnan(x) ? -1 : 1);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    default: {
      std::span<const uint8_t> x, y;
      if (ra == 2) {
        x = {reinterpret_cast<const uint8_t*>(a.if_text()->data()), a.if_text()->size()};
        y = {reinterpret_cast<const uint8_t*>(b.if_text()->data()), b.if_text()->size()};
      } else {
        x = *a.if_blob();
        y = *b.if_blob();
      }
      const size_t n = std::min(x.size(), y.size());
      if (n) {
        const int c = std::memcmp(x.data(), y.data(), n);
        if (c) return c < 0 ? -1 : 1;
      }
      return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
  }
}

using Cell = std::vector<uint8_t>;

// The cell list of a payload as a page holds it: local part plus overflow.
void append_payload(Pager& pager, Cell& cell, std::span<const uint8_t> bytes, size_t x) {
  auto [local, overflow] = pager.payload(bytes, x);
  cell.insert(cell.end(), local.begin(), local.end());
  if (overflow) append32(cell, *overflow);
}

uint32_t place(Pager& pager, bool on_page1) { return on_page1 ? 1 : pager.append(); }

}  // namespace

int compare(std::span<const Value> a, std::span<const Value> b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (const int c = compare_value(a[i], b[i])) return c;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::pair<std::span<const uint8_t>, std::optional<uint32_t>> Pager::payload(std::span<const uint8_t> bytes, size_t x) {
  const size_t local = static_cast<size_t>(kxbase::sqlite::local_size(bytes.size(), kPageSize, x));
  if (local == bytes.size()) return {bytes, std::nullopt};
  const uint32_t first = kxbase::sqlite::write_overflow_chain(
      bytes.subspan(local), kPageSize, [&] { return append(); }, [&](uint32_t n) { return page(n); });
  return {bytes.subspan(0, local), first};
}

void Pager::write_node(uint32_t n, uint8_t type, std::span<const std::vector<uint8_t>> cells,
                       std::optional<uint32_t> right) {
  uint8_t* p = page(n);
  const size_t h = n == 1 ? 100 : 0;
  const bool interior = type == 5 || type == 2;
  p[h] = type;
  put16(p + h + 3, cells.size());
  if (interior) put32(p + h + 8, right.value_or(0));
  size_t end = kPageSize;
  const size_t pointers = h + (interior ? 12 : 8);
  for (size_t i = 0; i < cells.size(); ++i) {
    end -= cells[i].size();
    std::memcpy(p + end, cells[i].data(), cells[i].size());
    put16(p + pointers + 2 * i, end);
  }
  put16(p + h + 5, cells.empty() ? kPageSize : end);  // 65536 never arises: 4096 fits
}

namespace {

// The rows of a table b-tree, whatever holds them: size(), rowid(i), record(i).
struct VectorRows {
  const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& rows;
  size_t size() const { return rows.size(); }
  int64_t rowid(size_t i) const { return rows[i].first; }
  std::span<const uint8_t> record(size_t i) const { return rows[i].second; }
};

// Cells are written straight from the records into their leaf pages; only
// a payload with an overflow chain has its cell made first, in row order,
// since its chain appends pages before any leaf is numbered.
// `laid_out(i)` hears that the leaves of rows before i are written.
template <class Rows, class LaidOut>
uint32_t build_table_of(Pager& pager, const Rows& rows, bool root_on_page1, const LaidOut& laid_out) {
  const size_t n = rows.size();
  std::vector<uint32_t> sizes(n);  // cell sizes
  const size_t workers = std::max<size_t>(1, kxbase::global_pool().size());
  const size_t chunk = std::max<size_t>(1024, n / (4 * workers) + 1);
  par::chunks_mut(std::span(sizes), chunk, [&](size_t ci, std::span<uint32_t> part) {
    for (size_t k = 0; k < part.size(); ++k) {
      const size_t i = ci * chunk + k;
      const size_t len = rows.record(i).size();
      if (len <= kTableMaxLocal) part[k] = uint32_t(varint_len(len) + varint_len(uint64_t(rows.rowid(i))) + len);
    }
  });
  std::vector<std::pair<size_t, Cell>> overflowing;  // (row, cell), in row order
  for (size_t i = 0; i < n; ++i) {
    if ((i & 0xFFFF) == 0xFFFF) kxbase::throw_if_cancelled();  // long serial work
    const std::span<const uint8_t> rec = rows.record(i);
    if (rec.size() <= kTableMaxLocal) continue;
    Cell c;
    c.reserve(kTableMaxLocal + 24);
    put_varint(c, rec.size());
    put_varint(c, static_cast<uint64_t>(rows.rowid(i)));
    append_payload(pager, c, rec, kTableMaxLocal);
    sizes[i] = uint32_t(c.size());
    overflowing.emplace_back(i, std::move(c));
  }
  // Lays out cells [b, e) on page `page` as Pager::write_node does.
  const auto write_leaf = [&](uint32_t page, size_t b, size_t e) {
    uint8_t* p = pager.page(page);
    const size_t h = page == 1 ? 100 : 0;
    p[h] = 13;
    put16(p + h + 3, e - b);
    size_t end = kPageSize;
    auto next_overflow = std::lower_bound(overflowing.begin(), overflowing.end(), b,
                                          [](const auto& o, size_t row) { return o.first < row; });
    Cell head;
    for (size_t i = b; i < e; ++i) {
      end -= sizes[i];
      if (next_overflow != overflowing.end() && next_overflow->first == i) {
        std::memcpy(p + end, next_overflow->second.data(), next_overflow->second.size());
        ++next_overflow;
      } else {
        const std::span<const uint8_t> rec = rows.record(i);
        head.clear();
        put_varint(head, rec.size());
        put_varint(head, static_cast<uint64_t>(rows.rowid(i)));
        std::memcpy(p + end, head.data(), head.size());
        if (!rec.empty()) std::memcpy(p + end + head.size(), rec.data(), rec.size());
      }
      put16(p + h + 8 + 2 * (i - b), end);
    }
    put16(p + h + 5, e == b ? kPageSize : end);
  };
  const size_t capacity = root_on_page1 ? 3996 : kPageSize;
  // Greedy leaves: [begin, end) ranges of cells.
  std::vector<std::pair<size_t, size_t>> leaves;
  size_t begin = 0, used = 8;
  for (size_t i = 0; i < n; ++i) {
    const size_t cost = sizes[i] + 2;
    if (i > begin && used + cost > capacity) {
      leaves.emplace_back(begin, i);
      begin = i;
      used = 8;
    }
    used += cost;
  }
  leaves.emplace_back(begin, n);
  if (leaves.size() == 1 && used <= capacity) {
    const uint32_t root = place(pager, root_on_page1);
    write_leaf(root, 0, n);
    return root;
  }
  // The leaf pages take the next numbers and are filled in parallel: no
  // page is appended while they are written. In waves, each appending its
  // pages, so that the rows written can be let go before the next wave's
  // pages take their room.
  const uint32_t first_leaf = pager.page_count() + 1;
  constexpr size_t kWave = 2048;
  for (size_t w = 0; w < leaves.size(); w += kWave) {
    const size_t count = std::min(kWave, leaves.size() - w);
    for (size_t k = 0; k < count; ++k) pager.append();
    kxbase::global_pool().parallel_for(count, [&](size_t k) {
      write_leaf(first_leaf + uint32_t(w + k), leaves[w + k].first, leaves[w + k].second);
    });
    laid_out(leaves[w + count - 1].second);
  }
  std::vector<std::pair<size_t, Cell>>().swap(overflowing);
  std::vector<uint32_t>().swap(sizes);
  // (page, key) entries of the level being built.
  std::vector<std::pair<uint32_t, int64_t>> entries;
  entries.reserve(leaves.size());
  for (size_t k = 0; k < leaves.size(); ++k) entries.emplace_back(first_leaf + uint32_t(k), rows.rowid(leaves[k].second - 1));
  while (true) {
    std::vector<std::vector<std::pair<uint32_t, int64_t>>> groups(1);
    size_t used_now = 12;
    for (const auto& entry : entries) {
      const size_t cost = 4 + varint_len(static_cast<uint64_t>(entry.second)) + 2;
      if (!groups.back().empty() && used_now + cost > kInteriorCapacity) {
        groups.emplace_back();
        used_now = 12;
      }
      groups.back().push_back(entry);
      used_now += cost;
    }
    if (groups.size() > 1 && groups.back().size() == 1) {
      auto& before = groups[groups.size() - 2];
      groups.back().insert(groups.back().begin(), before.back());
      before.pop_back();
    }
    const auto write_group = [&](const std::vector<std::pair<uint32_t, int64_t>>& g, uint32_t page_no) {
      std::vector<Cell> interior;
      for (size_t k = 0; k + 1 < g.size(); ++k) {
        Cell c;
        append32(c, g[k].first);
        put_varint(c, static_cast<uint64_t>(g[k].second));
        interior.push_back(std::move(c));
      }
      pager.write_node(page_no, 5, interior, g.back().first);
    };
    if (groups.size() == 1) {
      const uint32_t root = place(pager, root_on_page1);
      write_group(groups[0], root);
      return root;
    }
    std::vector<std::pair<uint32_t, int64_t>> next;
    for (const auto& g : groups) {
      const uint32_t page_no = pager.append();
      write_group(g, page_no);
      next.emplace_back(page_no, g.back().second);
    }
    entries = std::move(next);
  }
}

}  // namespace

uint32_t build_table(Pager& pager, const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& rows,
                     bool root_on_page1) {
  return build_table_of(pager, VectorRows{rows}, root_on_page1, [](size_t) {});
}

uint32_t build_table(Pager& pager, const Records& rows, bool root_on_page1) {
  return build_table_of(pager, rows, root_on_page1, [](size_t) {});
}

uint32_t build_table_releasing(Pager& pager, Records& rows, bool root_on_page1) {
  return build_table_of(pager, rows, root_on_page1, [&](size_t i) { rows.release_before(i); });
}

void Records::append_packed(std::vector<uint8_t>&& bytes, std::span<const size_t> ends, int64_t first_rowid) {
  std::vector<int64_t> rowids(ends.size());
  for (size_t k = 0; k < ends.size(); ++k) rowids[k] = first_rowid + int64_t(k);
  append_packed(std::move(bytes), ends, std::span<const int64_t>(rowids));
}

void Records::append_packed(std::vector<uint8_t>&& bytes, std::span<const size_t> ends,
                            std::span<const int64_t> rowids) {
  if (bytes.size() > UINT32_MAX) {  // past what a block offset holds: copied record by record
    size_t begin = 0;
    for (size_t k = 0; k < ends.size(); ++k) {
      append(rowids[k], std::span<const uint8_t>(bytes).subspan(begin, ends[k] - begin));
      begin = ends[k];
    }
    return;
  }
  const uint32_t block = uint32_t(blocks_.size());
  size_t begin = 0;
  for (size_t k = 0; k < ends.size(); ++k) {
    locs_.push_back({block, uint32_t(begin), ends[k] - begin});
    rowids_.push_back(rowids[k]);
    begin = ends[k];
  }
  bytes_ += begin;
  blocks_.push_back(std::move(bytes));
  // A block taken whole is full: later records start a new one.
  blocks_.emplace_back();
}

void Records::release_before(size_t i) {
  const size_t keep = i < locs_.size() ? locs_[i].block : blocks_.size();
  for (; released_ < keep; ++released_) {
    untrimmed_ += blocks_[released_].capacity();
    std::vector<uint8_t>().swap(blocks_[released_]);
  }
  // The blocks were made on many threads and freed here: the allocator
  // would keep their pages while the image they went into grows. Given
  // back now and then, as trimming walks every arena.
  if (untrimmed_ >= (size_t(32) << 20)) {
    ::malloc_trim(0);
    untrimmed_ = 0;
  }
}

void Records::append(int64_t rowid, std::span<const uint8_t> record) {
  constexpr size_t kBlock = size_t(4) << 20;
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < record.size()) {
    blocks_.emplace_back();
    blocks_.back().reserve(std::max(kBlock, record.size()));
  }
  std::vector<uint8_t>& block = blocks_.back();
  locs_.push_back({uint32_t(blocks_.size() - 1), uint32_t(block.size()), record.size()});
  block.insert(block.end(), record.begin(), record.end());
  rowids_.push_back(rowid);
  bytes_ += record.size();
}

std::span<const uint8_t> Records::record(size_t i) const {
  const Loc& l = locs_[i];
  return std::span<const uint8_t>(blocks_[l.block]).subspan(l.offset, l.size);
}

uint32_t build_index(Pager& pager, const std::vector<std::pair<int64_t, std::vector<Value>>>& rows,
                     std::span<const size_t> columns, std::span<const Value> missing) {
  // An index is built serially over every row: Ctrl-C gets in now and then.
  size_t steps = 0;
  const auto step = [&steps] {
    if ((++steps & 0xFFFF) == 0) kxbase::throw_if_cancelled();
  };
  std::vector<std::vector<Value>> keys;
  keys.reserve(rows.size());
  for (const auto& [rowid, values] : rows) {
    step();
    std::vector<Value> key;
    key.reserve(columns.size() + 1);
    for (size_t c : columns) key.push_back(c < values.size() ? values[c] : (c < missing.size() ? missing[c] : Value()));
    key.emplace_back(rowid);
    keys.push_back(std::move(key));
  }
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    step();
    return compare(a, b) < 0;
  });
  std::vector<Cell> cells;
  cells.reserve(keys.size());
  for (const auto& key : keys) {
    step();
    const std::vector<uint8_t> rec = record(key);
    Cell c;
    put_varint(c, rec.size());
    append_payload(pager, c, rec, kIndexMaxLocal);
    cells.push_back(std::move(c));
  }
  if (cells.empty()) {
    const uint32_t n = pager.append();
    pager.write_node(n, 10, {}, std::nullopt);
    return n;
  }
  // Leaves separated by divider cells that rise to the level above. The
  // size of a key cell (at most ~1,020 bytes) keeps at least three cells on
  // every page, so a divider always has pages on both sides.
  std::vector<uint32_t> pages;
  std::vector<Cell> dividers;
  for (size_t i = 0; i < cells.size();) {
    step();
    const size_t start = i;
    size_t used = 8;
    while (i < cells.size() && (i == start || used + cells[i].size() + 2 <= kPageSize)) used += cells[i++].size() + 2;
    if (cells.size() - i == 1 && i - start > 1) --i;
    const uint32_t n = pager.append();
    pager.write_node(n, 10, std::vector<Cell>(cells.begin() + start, cells.begin() + i), std::nullopt);
    pages.push_back(n);
    if (i < cells.size()) dividers.push_back(std::move(cells[i++]));
  }
  while (pages.size() > 1) {
    std::vector<uint32_t> up_pages;
    std::vector<Cell> up_dividers;
    const size_t m = dividers.size();
    for (size_t s = 0; s <= m;) {
      size_t e = s, used = 12;
      while (e < m && (e == s || used + dividers[e].size() + 6 <= kPageSize)) used += dividers[e++].size() + 6;
      if (m - e == 1 && e - s > 1) --e;
      std::vector<Cell> interior;
      for (size_t k = s; k < e; ++k) {
        Cell c;
        append32(c, pages[k]);
        c.insert(c.end(), dividers[k].begin(), dividers[k].end());
        interior.push_back(std::move(c));
      }
      const uint32_t n = pager.append();
      pager.write_node(n, 2, interior, pages[e]);
      up_pages.push_back(n);
      if (e < m) up_dividers.push_back(std::move(dividers[e]));
      s = e + 1;
    }
    pages = std::move(up_pages);
    dividers = std::move(up_dividers);
  }
  return pages[0];
}

namespace {

// With `owned` (the tables themselves) each table's rows are freed once its
// b-trees are built.
std::vector<uint8_t> write_database(const std::vector<Table>& tables, std::vector<Table>* owned,
                                    const std::vector<Index>& indexes, const std::vector<SchemaObject>& objects,
                                    uint32_t user_version, uint32_t application_id) {
  Pager pager;
  // Encoded tables tell their size: cells (record, length and rowid, cell
  // pointer) fill at least half of a page, however large they are (a cell
  // of just over half a page is alone on its leaf). Room is reserved for
  // that: room never written costs no memory, while growing past the
  // reserve would hold the image twice.
  size_t estimate = size_t(1) << 20;
  for (const Table& t : tables) estimate += 2 * (t.records.bytes() + 24 * t.records.size());
  pager.reserve(estimate / kPageSize * kPageSize + kPageSize);
  std::vector<std::vector<Value>> schema;
  const auto entry = [](std::string type, std::string name, std::string tbl, uint32_t root, Value sql) {
    return std::vector<Value>{Value(std::move(type)), Value(std::move(name)), Value(std::move(tbl)),
                              Value(int64_t{root}), std::move(sql)};
  };
  const auto release = [&](size_t k) {
    if (!owned) return;
    std::vector<std::pair<int64_t, std::vector<Value>>>().swap((*owned)[k].rows);
    (*owned)[k].records = Records();
  };
  for (size_t k = 0; k < tables.size(); ++k) {
    kxbase::throw_if_cancelled();  // between tables
    const Table& t = tables[k];
    if (t.rows.empty() && !t.records.empty()) {
      const uint32_t root =
          owned ? build_table_releasing(pager, (*owned)[k].records, false) : build_table(pager, t.records, false);
      schema.push_back(entry("table", t.name, t.name, root, Value(t.sql)));
      release(k);
      continue;
    }
    std::vector<std::pair<int64_t, std::vector<uint8_t>>> encoded(t.rows.size());
    const size_t workers = std::max<size_t>(1, kxbase::global_pool().size());
    const size_t chunk = std::max<size_t>(256, t.rows.size() / (4 * workers) + 1);
    par::chunks_mut(std::span(encoded), chunk, [&](size_t c, auto part) {
      for (size_t k = 0; k < part.size(); ++k) {
        const auto& row = t.rows[c * chunk + k];
        part[k] = {row.first, record(row.second)};
      }
    });
    const uint32_t root = build_table(pager, encoded, false);
    par::chunks_mut(std::span(encoded), chunk, [](size_t, auto part) {
      for (auto& e : part) std::vector<uint8_t>().swap(e.second);
    });
    schema.push_back(entry("table", t.name, t.name, root, Value(t.sql)));
    // Short rows (written before an ADD COLUMN) hold their missing columns'
    // defaults as far as an index is concerned.
    std::vector<Value> missing;
    const bool indexed = !t.unique.empty() || std::any_of(indexes.begin(), indexes.end(), [&](const Index& ix) {
      return kxbase::ascii_iequals(ix.table, t.name);
    });
    if (indexed) {
      size_t shortest = SIZE_MAX;
      for (const auto& row : t.rows) shortest = std::min(shortest, row.second.size());
      const auto defaults = column_defaults(t.sql);
      if (shortest < defaults.size())
        for (const auto& d : defaults) missing.push_back(d.value_or(Value()));
    }
    for (size_t n = 0; n < t.unique.size(); ++n) {
      const uint32_t r = build_index(pager, t.rows, t.unique[n], missing);
      schema.push_back(entry("index", "sqlite_autoindex_" + t.name + "_" + std::to_string(n + 1), t.name, r, Value()));
    }
    for (const Index& ix : indexes) {
      if (!kxbase::ascii_iequals(ix.table, t.name)) continue;
      const uint32_t r = build_index(pager, t.rows, ix.columns, missing);
      schema.push_back(entry("index", ix.name, t.name, r, Value(ix.sql)));
    }
    release(k);
  }
  for (const SchemaObject& o : objects) schema.push_back(entry(o.type, o.name, o.tbl_name, 0, Value(o.sql)));
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> master;
  for (size_t i = 0; i < schema.size(); ++i) master.emplace_back(int64_t(i + 1), record(schema[i]));
  build_table(pager, master, true);

  const uint32_t pages = pager.page_count();
  uint8_t* h = pager.page(1);
  std::memcpy(h, "SQLite format 3", 16);
  put16(h + 16, kPageSize);
  h[18] = 1, h[19] = 1, h[20] = 0, h[21] = 64, h[22] = 32, h[23] = 32;
  put32(h + 24, 1);
  put32(h + 28, pages);
  put32(h + 40, 1);
  put32(h + 44, 4);
  put32(h + 56, 1);
  put32(h + 60, user_version);
  put32(h + 68, application_id);
  put32(h + 92, 1);
  put32(h + 96, 3045000);
  return std::move(pager).take();
}

}  // namespace

std::vector<uint8_t> write_database_with_indexes(const std::vector<Table>& tables, const std::vector<Index>& indexes,
                                                 const std::vector<SchemaObject>& objects, uint32_t user_version,
                                                 uint32_t application_id) {
  return write_database(tables, nullptr, indexes, objects, user_version, application_id);
}

std::vector<uint8_t> write_database_with_indexes(std::vector<Table>&& tables, const std::vector<Index>& indexes,
                                                 const std::vector<SchemaObject>& objects, uint32_t user_version,
                                                 uint32_t application_id) {
  return write_database(tables, &tables, indexes, objects, user_version, application_id);
}

}  // namespace gorvex::sqlite::writer
