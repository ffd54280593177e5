#include "core/sqlite/page_editor.h"

#include <algorithm>
#include <cstring>

#include "base/sqlite/payload.h"
#include "core/sqlite/db.h"

namespace gorvex::sqlite {
namespace {

using kxbase::sqlite::be16;
using kxbase::sqlite::be32;
using kxbase::sqlite::kInteriorTable;
using kxbase::sqlite::kLeafTable;
using kxbase::sqlite::put16;
using kxbase::sqlite::put32;

Error corrupt(uint32_t page) { return sqlite_error("b-tree page " + std::to_string(page) + " is malformed"); }

size_t header_size(uint8_t type) { return type == kLeafTable ? 8 : 12; }

}  // namespace

PageEditor::PageEditor(const kxbase::sqlite::WriteTransaction& txn)
    : txn_(txn), page_size_(txn.page_size()), usable_(txn.page_size()), page_count_(txn.page_count()) {
  if (auto first = txn.read_page(1); first.ok()) usable_ = page_size_ - (*first)[20];
}

Result<const std::vector<uint8_t>*> PageEditor::read(uint32_t n) {
  if (auto it = pages_.find(n); it != pages_.end()) return &it->second;
  if (auto it = originals_.find(n); it != originals_.end()) return &it->second;
  if (n == 0 || n > page_count_) return kxbase::Err(corrupt(n));
  auto bytes = txn_.read_page(n);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  return &originals_.emplace(n, std::move(bytes).value()).first->second;
}

std::vector<uint8_t>& PageEditor::writable(uint32_t n) {
  if (auto it = pages_.find(n); it != pages_.end()) return it->second;
  auto o = originals_.find(n);
  std::vector<uint8_t> copy = o != originals_.end() ? std::move(o->second) : std::vector<uint8_t>(page_size_, 0);
  if (o != originals_.end()) originals_.erase(o);
  return pages_.emplace(n, std::move(copy)).first->second;
}

uint32_t PageEditor::allocate() {
  const uint32_t n = ++page_count_;
  pages_[n] = std::vector<uint8_t>(page_size_, 0);
  return n;
}

Result<PageEditor::PageView> PageEditor::parse(uint32_t n) {
  KX_ASSIGN_OR_RETURN(const std::vector<uint8_t>* bytes, read(n));
  const std::span<const uint8_t> p(*bytes);
  const size_t h = kxbase::sqlite::header_offset(n);
  PageView v;
  v.type = p[h];
  if (v.type != kLeafTable && v.type != kInteriorTable) return kxbase::Err(corrupt(n));
  const size_t count = be16(p, h + 3);
  const size_t hs = header_size(v.type);
  if (v.type == kInteriorTable) v.right = be32(p, h + 8);
  if (h + hs + 2 * count > usable_) return kxbase::Err(corrupt(n));
  v.cells.reserve(count + 1);
  for (size_t i = 0; i < count; ++i) {
    const size_t at = be16(p, h + hs + 2 * i);
    if (at >= usable_) return kxbase::Err(corrupt(n));
    size_t len = 0;
    if (v.type == kInteriorTable) {
      const auto key = kxbase::sqlite::varint(p.first(usable_), at + 4);
      if (!key) return kxbase::Err(corrupt(n));
      len = 4 + key->len;
    } else {
      const auto size = kxbase::sqlite::varint(p.first(usable_), at);
      if (!size || size->value < 0) return kxbase::Err(corrupt(n));
      const auto rowid = kxbase::sqlite::varint(p.first(usable_), at + size->len);
      if (!rowid) return kxbase::Err(corrupt(n));
      const uint64_t payload = static_cast<uint64_t>(size->value);
      const uint64_t local =
          kxbase::sqlite::local_size(payload, usable_, kxbase::sqlite::max_local_table(usable_));
      len = size->len + rowid->len + local + (local < payload ? 4 : 0);
    }
    if (at + len > usable_) return kxbase::Err(corrupt(n));
    v.cells.push_back({std::vector<uint8_t>(p.begin() + at, p.begin() + at + len)});
  }
  return v;
}

int64_t PageEditor::cell_key(const PageView& v, const Cell& c) {
  const std::span<const uint8_t> b(c.bytes);
  if (v.type == kInteriorTable) return kxbase::sqlite::varint(b, 4)->value;
  const auto size = kxbase::sqlite::varint(b, 0);
  return kxbase::sqlite::varint(b, size->len)->value;
}

bool PageEditor::fits(uint32_t n, const PageView& v) const {
  size_t need = kxbase::sqlite::header_offset(n) + header_size(v.type) + 2 * v.cells.size();
  for (const Cell& c : v.cells) need += std::max<size_t>(4, c.bytes.size());
  return need <= usable_;
}

bool PageEditor::lay_out(uint32_t n, const PageView& v) {
  if (!fits(n, v)) return false;
  std::vector<uint8_t>& p = writable(n);
  const size_t h = kxbase::sqlite::header_offset(n);
  std::fill(p.begin() + h, p.end(), 0);
  p[h] = v.type;
  put16(&p[h + 3], v.cells.size());
  if (v.type == kInteriorTable) put32(&p[h + 8], v.right);
  size_t top = usable_;
  const size_t pointers = h + header_size(v.type);
  for (size_t i = 0; i < v.cells.size(); ++i) {
    const auto& c = v.cells[i].bytes;
    top -= std::max<size_t>(4, c.size());
    std::copy(c.begin(), c.end(), p.begin() + top);
    put16(&p[pointers + 2 * i], top);
  }
  // A content area starting at 65536 is stored as 0.
  put16(&p[h + 5], top == 65536 ? 0 : top);
  return true;
}

std::vector<uint8_t> PageEditor::leaf_cell(int64_t rowid, std::span<const uint8_t> record, bool& overflow) {
  std::vector<uint8_t> cell;
  kxbase::sqlite::put_varint(cell, record.size());
  kxbase::sqlite::put_varint(cell, static_cast<uint64_t>(rowid));
  const size_t local = kxbase::sqlite::local_size(record.size(), usable_, kxbase::sqlite::max_local_table(usable_));
  cell.insert(cell.end(), record.begin(), record.begin() + local);
  overflow = local < record.size();
  if (overflow) {
    const uint32_t first = kxbase::sqlite::write_overflow_chain(
        record.subspan(local), usable_, [&] { return allocate(); },
        [&](uint32_t n) { return writable(n).data(); });
    uint8_t link[4];
    put32(link, first);
    cell.insert(cell.end(), link, link + 4);
  }
  return cell;
}

Result<std::optional<int64_t>> PageEditor::max_rowid(uint32_t root) {
  uint32_t n = root;
  for (size_t depth = 0; depth < 64; ++depth) {
    KX_ASSIGN_OR_RETURN(PageView v, parse(n));
    if (v.type == kLeafTable) {
      if (v.cells.empty()) return std::optional<int64_t>();
      return std::optional<int64_t>(cell_key(v, v.cells.back()));
    }
    n = v.right;
  }
  return kxbase::Err(corrupt(n));
}

Result<std::optional<std::optional<Bytes>>> PageEditor::find(uint32_t root, int64_t rowid) {
  uint32_t n = root;
  for (size_t depth = 0; depth < 64; ++depth) {
    KX_ASSIGN_OR_RETURN(PageView v, parse(n));
    if (v.type == kInteriorTable) {
      uint32_t next = v.right;
      for (const Cell& c : v.cells)
        if (rowid <= cell_key(v, c)) {
          next = be32(c.bytes, 0);
          break;
        }
      n = next;
      continue;
    }
    for (const Cell& c : v.cells) {
      if (cell_key(v, c) != rowid) continue;
      const std::span<const uint8_t> b(c.bytes);
      const auto size = kxbase::sqlite::varint(b, 0);
      const auto id = kxbase::sqlite::varint(b, size->len);
      const size_t start = size->len + id->len;
      if (start + static_cast<size_t>(size->value) != b.size())
        return std::optional<std::optional<Bytes>>(std::optional<Bytes>());  // an overflow chain
      return std::optional<std::optional<Bytes>>(Bytes(b.begin() + start, b.end()));
    }
    return std::optional<std::optional<Bytes>>();
  }
  return kxbase::Err(corrupt(n));
}

Result<bool> PageEditor::replace(uint32_t root, int64_t rowid, std::span<const uint8_t> record) {
  uint32_t n = root;
  for (size_t depth = 0; depth < 64; ++depth) {
    KX_ASSIGN_OR_RETURN(PageView v, parse(n));
    if (v.type == kInteriorTable) {
      uint32_t next = v.right;
      for (const Cell& c : v.cells)
        if (rowid <= cell_key(v, c)) {
          next = be32(c.bytes, 0);
          break;
        }
      n = next;
      continue;
    }
    for (Cell& c : v.cells) {
      if (cell_key(v, c) != rowid) continue;
      const std::span<const uint8_t> b(c.bytes);
      const auto size = kxbase::sqlite::varint(b, 0);
      const auto id = kxbase::sqlite::varint(b, size->len);
      // The old chain's pages would have to go to a free-page list.
      if (size->len + id->len + static_cast<size_t>(size->value) != b.size()) return false;
      bool overflow = false;
      std::vector<uint8_t> cell = leaf_cell(rowid, record, overflow);
      if (overflow) return false;
      c.bytes = std::move(cell);
      return lay_out(n, v);
    }
    return kxbase::Err(sqlite_error("no row " + std::to_string(rowid) + " to replace"));
  }
  return kxbase::Err(corrupt(n));
}

Result<bool> PageEditor::append(uint32_t root, int64_t rowid, std::span<const uint8_t> record) {
  std::vector<uint32_t> path{root};
  for (;;) {
    if (path.size() > 64) return kxbase::Err(corrupt(path.back()));
    KX_ASSIGN_OR_RETURN(PageView v, parse(path.back()));
    if (v.type == kInteriorTable) {
      path.push_back(v.right);
      continue;
    }
    if (!v.cells.empty() && cell_key(v, v.cells.back()) >= rowid)
      return kxbase::Err(sqlite_error("rowid " + std::to_string(rowid) + " is not above the table's rowids"));
    bool overflow = false;
    Cell cell{leaf_cell(rowid, record, overflow)};
    v.cells.push_back(cell);
    if (lay_out(path.back(), v)) return true;
    v.cells.pop_back();
    // Split at the right edge: the new row starts a new leaf.
    const uint32_t leaf = path.back();
    const int64_t key = cell_key(v, v.cells.back());
    PageView fresh{kLeafTable, {std::move(cell)}, 0};
    const uint32_t right = allocate();
    if (!lay_out(right, fresh)) return false;
    if (path.size() == 1) {
      // The root keeps its page number: its rows move to a new leaf and it
      // becomes the interior page over the two.
      if (leaf == 1) return false;
      const uint32_t left = allocate();
      if (!lay_out(left, v)) return false;
      PageView top{kInteriorTable, {}, right};
      Cell divider;
      divider.bytes.resize(4);
      put32(divider.bytes.data(), left);
      kxbase::sqlite::put_varint(divider.bytes, static_cast<uint64_t>(key));
      top.cells.push_back(std::move(divider));
      return lay_out(leaf, top);
    }
    return add_divider(path, path.size() - 2, leaf, key, right);
  }
}

// Page path[at] (interior, with path[at + 1] as its right child) gets the
// divider (left, key) and `right` as its new right child.
Result<bool> PageEditor::add_divider(std::vector<uint32_t>& path, size_t at, uint32_t left, int64_t key,
                                     uint32_t right) {
  const uint32_t n = path[at];
  KX_ASSIGN_OR_RETURN(PageView v, parse(n));
  if (v.type != kInteriorTable || v.right != left) return kxbase::Err(corrupt(n));
  Cell divider;
  divider.bytes.resize(4);
  put32(divider.bytes.data(), left);
  kxbase::sqlite::put_varint(divider.bytes, static_cast<uint64_t>(key));
  v.cells.push_back(divider);
  v.right = right;
  if (lay_out(n, v)) return true;
  if (v.cells.size() < 3) return false;
  // Split: this page keeps all but its last two cells, with the child of the
  // second-last as its right child; a new page takes the last divider.
  Cell moved = std::move(v.cells.back());
  v.cells.pop_back();
  Cell up = std::move(v.cells.back());
  v.cells.pop_back();
  const int64_t up_key = cell_key(v, up);
  PageView sibling{kInteriorTable, {std::move(moved)}, right};
  v.right = be32(up.bytes, 0);
  const uint32_t new_page = allocate();
  if (!lay_out(new_page, sibling)) return false;
  if (at == 0) {
    if (n == 1) return false;
    const uint32_t moved_root = allocate();
    if (!lay_out(moved_root, v)) return false;
    PageView top{kInteriorTable, {}, new_page};
    Cell d;
    d.bytes.resize(4);
    put32(d.bytes.data(), moved_root);
    kxbase::sqlite::put_varint(d.bytes, static_cast<uint64_t>(up_key));
    top.cells.push_back(std::move(d));
    return lay_out(n, top);
  }
  if (!lay_out(n, v)) return false;
  return add_divider(path, at - 1, n, up_key, new_page);
}

}  // namespace gorvex::sqlite
