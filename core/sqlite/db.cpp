// Pages, b-tree walks, payloads and records of the read-only SQLite engine.
// The page and payload rules are those of the SQLite file format (table
// b-tree pages only); cycles and shared pages of damaged images are refused
// by remembering the pages each walk and each overflow chain has visited.
#include "base/stack_room.h"
#include "core/sqlite/db.h"

#include <algorithm>
#include <filesystem>
#include <bit>
#include <cstring>

#include "base/mapped_file.h"
#include "base/sqlite/wal.h"
#include "base/thread_pool.h"
#include "core/par.h"
#include "core/sqlite/read_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd.h"

namespace gorvex::sqlite {
namespace {

constexpr size_t kMaxDepth = 64;
constexpr uint8_t kInterior = kxbase::sqlite::kInteriorTable;
constexpr uint8_t kLeaf = kxbase::sqlite::kLeafTable;
using kxbase::sqlite::be16;
using kxbase::sqlite::be32;

Error reached_twice(uint32_t page_no) {
  return sqlite_error("page " + std::to_string(page_no) + " is reached twice");
}

}  // namespace

Error sqlite_error(std::string text) { return Error::invalid_data("SQLite: " + text); }

Result<Db> Db::open(std::vector<uint8_t> bytes) {
  auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  const std::span<const uint8_t> view(*owned);
  return open_image(view, std::move(owned));
}

namespace {

// The database at `path` with its write-ahead log's committed pages applied;
// none when there is no log or it commits nothing.
std::optional<std::vector<uint8_t>> with_wal(const std::string& path, std::span<const uint8_t> db) {
  kxbase::sqlite::FileHeader header;
  if (kxbase::sqlite::check_header(db, header)) return std::nullopt;
  std::error_code ec;
  const std::string wal = kxbase::sqlite::wal_path(path);
  if (!std::filesystem::is_regular_file(wal, ec) || std::filesystem::file_size(wal, ec) == 0 || ec)
    return std::nullopt;
  auto log = par::read_file(wal);
  if (!log.ok()) return std::nullopt;
  return kxbase::sqlite::apply_wal(db, log.value(), header.page_size);
}

}  // namespace

namespace {

// The file as the descriptor reads it, whole.
Result<std::vector<uint8_t>> read_descriptor(int fd, uint64_t size) {
  std::vector<uint8_t> bytes(size);
  if (size && !kxbase::pread_all(fd, bytes.data(), size, 0)) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  return bytes;
}

}  // namespace

Result<Db> Db::open_file(const std::string& path, bool lock) {
  if (lock) {
    auto file = FileReadLock::open(path);
    struct stat st {};
    // Anything but a regular file (a pipe, a missing path) is read as
    // before, which reports what is wrong with it.
    if (file.ok() && ::fstat((*file)->fd(), &st) == 0 && S_ISREG(st.st_mode)) {
      std::shared_ptr<FileReadLock> held = std::move(file).value();
      KX_RETURN_IF_ERROR(held->acquire());
      // The length and the header are taken under the lock: no writer
      // commits until it is let go.
      if (::fstat(held->fd(), &st) != 0) {
        held->release();
        return kxbase::Err(Error(kxbase::IoError::last_os_error()));
      }
      auto finish = [&](Result<Db> db) -> Result<Db> {
        if (!db.ok()) {
          held->release();
          return db;
        }
        db->file_size_ = static_cast<uint64_t>(st.st_size);
        uint8_t counter[4] = {};
        if (::pread(held->fd(), counter, 4, 24) == 4)
          db->change_counter_ = be32(std::span<const uint8_t>(counter, 4), 0);
        db->lock_ = std::move(held);
        return db;
      };
      auto mapped = kxbase::MappedFile::open(path);
      // The path may name another file by now (renamed over): what is
      // locked is the descriptor's file, which is then read through it.
      if (mapped && ((*mapped)->device() != uint64_t(st.st_dev) || (*mapped)->inode() != uint64_t(st.st_ino) ||
                     (*mapped)->bytes().size() != uint64_t(st.st_size)))
        mapped.reset();
      if (!mapped) {
        auto bytes = read_descriptor(held->fd(), static_cast<uint64_t>(st.st_size));
        if (!bytes.ok()) {
          held->release();
          return kxbase::Err(std::move(bytes).error());
        }
        if (auto merged = with_wal(path, bytes.value())) return finish(open(std::move(*merged)));
        return finish(open(std::move(bytes).value()));
      }
      if (auto merged = with_wal(path, (*mapped)->bytes())) return finish(open(std::move(*merged)));
      const std::span<const uint8_t> view = (*mapped)->bytes();
      const kxbase::MappedFile* mapping = mapped->get();
      Result<Db> db = open_image(view, std::move(*mapped));
      if (db.ok()) db->mapping_ = mapping;
      return finish(std::move(db));
    }
  }
  if (auto mapped = kxbase::MappedFile::open(path)) {
    // A database in WAL mode whose log holds commits not yet checkpointed:
    // the file alone is stale, so the pages are read from a merged copy.
    if (auto merged = with_wal(path, (*mapped)->bytes())) return open(std::move(*merged));
    const std::span<const uint8_t> view = (*mapped)->bytes();
    const kxbase::MappedFile* mapping = mapped->get();
    KX_ASSIGN_OR_RETURN(Db db, open_image(view, std::move(*mapped)));
    db.mapping_ = mapping;
    return db;
  }
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  if (auto merged = with_wal(path, bytes.value())) return open(std::move(*merged));
  return open(std::move(bytes).value());
}

Result<void> Db::begin_read() const {
  if (!lock_) return {};
  KX_ASSIGN_OR_RETURN(const bool taken, lock_->acquire());
  if (!taken) return {};
  struct stat st {};
  uint8_t counter[4] = {};
  const bool same = ::fstat(lock_->fd(), &st) == 0 && uint64_t(st.st_size) == file_size_ &&
                    ::pread(lock_->fd(), counter, 4, 24) == 4 &&
                    be32(std::span<const uint8_t>(counter, 4), 0) == change_counter_;
  if (same) return {};
  lock_->release();
  return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::Other,
                                           "'" + lock_->path() + "' was changed by another program after it was "
                                           "opened; open it again to read the new version")));
}

void Db::end_read() const {
  if (lock_) lock_->release();
}

Result<Db::ReadScope> Db::read_scope() const {
  KX_RETURN_IF_ERROR(begin_read());
  return ReadScope(lock_);
}

Db::ReadScope::~ReadScope() {
  if (lock_) lock_->release();
}


Result<Db> Db::open_image(std::span<const uint8_t> bytes, std::shared_ptr<const void> owner) {
  using kxbase::sqlite::HeaderFault;
  kxbase::sqlite::FileHeader header;
  if (const auto fault = kxbase::sqlite::check_header(bytes, header)) {
    switch (fault->fault) {
      case HeaderFault::NotSqlite: return kxbase::Err(sqlite_error("not an SQLite database"));
      case HeaderFault::BadPageSize:
        return kxbase::Err(sqlite_error("invalid page size " + std::to_string(fault->value)));
      case HeaderFault::UsableTooSmall:
        return kxbase::Err(sqlite_error("usable page size " + std::to_string(fault->value) + " is below 480"));
    }
  }
  Db db;
  db.page_size_ = header.page_size;
  db.usable_size_ = header.usable_size;
  db.page_count_ = static_cast<uint32_t>(std::min<uint64_t>(bytes.size() / header.page_size, UINT32_MAX));
  db.text_encoding_ = static_cast<TextEncoding>(header.text_encoding);
  db.bytes_ = bytes;
  db.owner_ = std::move(owner);
  return db;
}

uint32_t Db::header_u32(std::span<const uint8_t> bytes, size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return 0;
  return be32(bytes, offset);
}

Result<std::span<const uint8_t>> Db::page(uint32_t n) const {
  if (n == 0) return kxbase::Err(sqlite_error("page 0"));
  if (n > page_count_) return kxbase::Err(sqlite_error("page out of range"));
  return bytes_.subspan(size_t(n - 1) * page_size_, page_size_);
}

// --- b-tree walk and scan ---------------------------------------------------

Result<void> Db::leaves(uint32_t root, std::vector<uint32_t>& out) const {
  if (leaves_by_level(root, out)) return {};
  // Anything the level walk does not take (a fault, leaves at two depths)
  // is walked again page by page, which gives that walk's own errors.
  out.clear();
  std::vector<uint8_t> seen(size_t(page_count_) + 1, 0);
  return collect_leaves(root, 0, out, seen);
}

bool Db::leaves_by_level(uint32_t root, std::vector<uint32_t>& out) const {
  // A sound table b-tree has every leaf at one depth: each level's pages
  // are looked at side by side on the pool (a mapped file's leaves fault in
  // on many threads instead of one by one), and only the few interior pages
  // are walked in order. The result is the left-to-right walk's.
  std::vector<uint8_t> seen(size_t(page_count_) + 1, 0);
  std::vector<uint32_t> level{root}, next;
  std::vector<uint8_t> interior;
  for (size_t depth = 0; depth <= kMaxDepth; ++depth) {
    for (uint32_t n : level) {
      if (n == 0 || n > page_count_ || seen[n]) return false;
      seen[n] = 1;
    }
    interior.assign(level.size(), 0);
    constexpr size_t kChunk = 256;
    const auto look = [&](size_t c) {
      for (size_t k = c * kChunk; k < std::min(level.size(), (c + 1) * kChunk); ++k)
        interior[k] = bytes_[size_t(level[k] - 1) * page_size_ + header_offset(level[k])] == kInterior;
    };
    const size_t chunks = (level.size() + kChunk - 1) / kChunk;
    if (chunks > 1) kxbase::global_pool().parallel_for(chunks, look);
    else look(0);
    const size_t inner = static_cast<size_t>(std::count(interior.begin(), interior.end(), 1));
    if (inner == 0) {
      out = std::move(level);
      return true;
    }
    if (inner != level.size()) return false;
    next.clear();
    for (uint32_t n : level) {
      const std::span<const uint8_t> p = bytes_.subspan(size_t(n - 1) * page_size_, page_size_);
      const size_t h = header_offset(n);
      const size_t cells = be16(p, h + 3);
      if (h + 12 + 2 * cells > p.size()) return false;
      for (size_t i = 0; i < cells; ++i) {
        const size_t at = be16(p, h + 12 + 2 * i);
        if (at + 4 > p.size()) return false;
        next.push_back(be32(p, at));
      }
      next.push_back(be32(p, h + 8));
      // More pages than the file holds: pages are listed twice.
      if (next.size() > page_count_) return false;
    }
    level.swap(next);
  }
  return false;
}

Result<void> Db::collect_leaves(uint32_t page_no, size_t depth, std::vector<uint32_t>& out,
                                std::vector<uint8_t>& seen) const {
  if (depth > kMaxDepth || !kxbase::stack_has_room()) return kxbase::Err(sqlite_error("b-tree too deep"));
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
  if (depth + 1 > kMaxDepth || !kxbase::stack_has_room()) return kxbase::Err(sqlite_error("b-tree too deep"));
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

Result<void> Db::leaf_rows(std::span<const uint32_t> leaves, std::span<size_t> counts) const {
  // Each leaf's count is on its page: counted on the pool, so that the
  // leaves of a mapped file fault in on many threads (a read then finds
  // them resident).
  const size_t n = leaves.size();
  std::vector<uint8_t> bad(n);  // 1: out of range, 2: not a leaf
  kxbase::global_pool().parallel_for((n + 255) / 256, [&](size_t c) {
    for (size_t k = c * 256; k < std::min(n, (c + 1) * 256); ++k) {
      auto p = page(leaves[k]);
      if (!p.ok()) {
        bad[k] = 1;
        continue;
      }
      const size_t h = header_offset(leaves[k]);
      if ((*p)[h] != kLeaf) bad[k] = 2;
      else counts[k] = be16(*p, h + 3);
    }
  });
  for (size_t k = 0; k < n; ++k) {
    if (bad[k] == 1) {
      auto p = page(leaves[k]);
      return kxbase::Err(std::move(p).error());
    }
    if (bad[k]) return kxbase::Err(sqlite_error("unsupported page type"));
  }
  return {};
}

Result<Db::RowIndex> Db::row_index(uint32_t root) const {
  RowIndex index;
  Result<void> walk = leaves(root, index.leaves);
  const size_t n = index.leaves.size();
  std::vector<size_t> counts(n);
  KX_RETURN_IF_ERROR(leaf_rows(index.leaves, counts));
  index.first_row.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    index.first_row.push_back(index.rows);
    index.rows += counts[k];
  }
  if (!walk.ok()) return kxbase::Err(std::move(walk).error());
  return index;
}

Result<void> Db::visit_leaf(uint32_t page_no, size_t first_row, const RowVisitor& f, size_t expected) const {
  return visit_leaf_rows(page_no, first_row, f, expected);
}

void Db::release_range(uint32_t low, uint32_t high) const {
  if (mapping_ && low <= high && high <= page_count_)
    mapping_->release(bytes_.subspan(size_t(low - 1) * page_size_, size_t(high - low + 1) * page_size_));
}

void Db::release_pages(std::span<const uint32_t> pages) const {
  if (!mapping_) return;
  // One call per run of adjacent pages: a table's leaves mostly follow each
  // other in the file, and a call per page cost a system call and a TLB
  // flush each (a tenth of a filtered read of 200,000 rows).
  std::vector<uint32_t> sorted;
  sorted.reserve(pages.size());
  for (uint32_t n : pages)
    if (n >= 1 && n <= page_count_) sorted.push_back(n);
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size();) {
    size_t j = i + 1;
    while (j < sorted.size() && sorted[j] <= sorted[j - 1] + 1) ++j;
    const uint32_t first = sorted[i], last = sorted[j - 1];
    mapping_->release(bytes_.subspan(size_t(first - 1) * page_size_, size_t(last - first + 1) * page_size_));
    i = j;
  }
}

Result<void> Db::visit_rows(const RowIndex& index, const RowVisitor& f) const {
  par::Failures failures;
  kxbase::global_pool().parallel_for(index.leaves.size(), [&](size_t i) {
    Result<void> r = visit_leaf(index.leaves[i], index.first_row[i], f, leaf_cells(index, i));
    if (!r.ok()) failures.record(i, std::move(r).error());
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  return {};
}

Result<void> Db::visit_rows(const RowIndex& index, std::span<const size_t> first_leaf, bool release,
                            const RowVisitor& f) const {
  return visit_runs(index, first_leaf, release,
                    [&f](size_t, size_t i, int64_t rowid, std::span<const uint8_t> payload) { f(i, rowid, payload); });
}

Result<void> Db::visit_first_rows(uint32_t root, const FirstRowsVisitor& f) const {
  // An explicit stack of (interior page, next child); each page once.
  std::vector<std::pair<uint32_t, size_t>> path;
  std::vector<uint8_t> seen(size_t(page_count_) + 1, 0);
  std::optional<uint32_t> next = root;
  while (true) {
    if (next) {
      const uint32_t n = *next;
      next.reset();
      KX_ASSIGN_OR_RETURN(std::span<const uint8_t> p, page(n));
      if (seen[n]) return kxbase::Err(reached_twice(n));
      seen[n] = 1;
      const size_t h = header_offset(n);
      if (p[h] == kInterior) {
        if (path.size() >= kMaxDepth) return kxbase::Err(sqlite_error("b-tree too deep"));
        path.emplace_back(n, 0);
        continue;
      }
      bool more = true;
      KX_RETURN_IF_ERROR(visit_leaf(n, 0, [&](size_t, int64_t rowid, std::span<const uint8_t> payload) {
        if (more) more = f(rowid, payload);
      }));
      if (!more) return {};
    }
    if (path.empty()) return {};
    auto& [interior, child] = path.back();
    KX_ASSIGN_OR_RETURN(std::span<const uint8_t> p, page(interior));
    const size_t h = header_offset(interior);
    const size_t cells = be16(p, h + 3);
    if (h + 12 + 2 * cells > p.size()) return kxbase::Err(sqlite_error("cell"));
    if (child < cells) {
      const size_t at = be16(p, h + 12 + 2 * child);
      if (at + 4 > p.size()) return kxbase::Err(sqlite_error("cell"));
      next = be32(p, at);
      ++child;
    } else if (child == cells) {
      next = be32(p, h + 8);
      ++child;
    } else {
      path.pop_back();
    }
  }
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
  using kxbase::sqlite::PayloadFault;
  // A chain that ends early gives the bytes it has: the record then reads
  // its missing bodies as empty.
  auto body = kxbase::sqlite::read_payload(image(), page, local, length, /*allow_short=*/true);
  if (body.ok()) return std::move(body).value();
  const kxbase::sqlite::PayloadError e = body.error();
  switch (e.fault) {
    case PayloadFault::OutsidePage: return kxbase::Err(sqlite_error("payload"));
    case PayloadFault::LongerThanFile: return kxbase::Err(sqlite_error("payload longer than the file"));
    case PayloadFault::NoOverflowLink: return kxbase::Err(sqlite_error("overflow"));
    case PayloadFault::ChainOutOfRange: return kxbase::Err(sqlite_error("page out of range"));
    case PayloadFault::ChainRevisit:
      return kxbase::Err(sqlite_error("overflow chain reaches page " + std::to_string(e.page) + " twice"));
    case PayloadFault::ChainShort: break;
  }
  return kxbase::Err(sqlite_error("overflow"));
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

}  // namespace gorvex::sqlite
