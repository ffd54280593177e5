// A read-only view of a whole SQLite 3 database image: bytes in memory, or a
// file mapped read-only so that a reader faults in only the pages it visits
// (the schema and a few index pages for a summary or a box query).
//
// Only what reading a rowid table needs is implemented: the file header's
// magic, page size and reserved bytes, table b-tree pages (interior 5, leaf
// 13), overflow chains and records. Index b-trees, freelists, pointer maps and
// write-ahead logs are read only through open_file (which applies a log's
// committed pages); text is decoded from the header's encoding to UTF-8.
//
// Damaged images fail with InvalidData "SQLite: ..." texts in bounded time
// and memory: every page of a b-tree walk and of an overflow chain is visited
// at most once, a payload longer than the file is refused before anything is
// allocated, and every pointer is checked against its page.
#pragma once

#include <cstddef>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/mapped_file.h"
#include "base/sqlite/format.h"
#include "base/sqlite/payload.h"
#include "base/thread_pool.h"
#include "core/error.h"
#include "core/par.h"
#include "base/sqlite/record.h"
#include "core/sqlite/value.h"

namespace gorvex::sqlite {

class FileReadLock;

// One row of a table b-tree: its rowid and its complete payload.
using RawRow = std::pair<int64_t, Bytes>;

// One entry of the schema table.
struct SchemaEntry {
  std::string type;  // "table", "index", "view", "trigger" as stored
  std::string name;
  std::string tbl_name;
  uint32_t rootpage = 0;
  std::string sql;
};

// A table read whole: column names in declaration order and the rows'
// values in column order (rowids only fill the rowid-alias column).
struct Table {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;

  // The row's value in the first column of that name (ASCII case folded);
  // none when no column matches or the row is too short.
  const Value* get(const std::vector<Value>& row, std::string_view column) const;
  std::optional<size_t> column_index(std::string_view column) const;
};

// The InvalidData error "SQLite: " + text.
Error sqlite_error(std::string text);

class Db {
 public:
  // Fails with "SQLite: not an SQLite database" for fewer than 100 bytes or a
  // wrong magic, and refuses page sizes that are not a power of two from 512
  // to 65536 and usable sizes below 480, which no SQLite writes.
  static Result<Db> open(std::vector<uint8_t> bytes);
  // The file at `path`, mapped when it is a regular file, else read whole;
  // I/O failures are those of reading it whole.
  //
  // A regular file is opened inside a read transaction: SQLite's SHARED
  // lock is taken first (TimedOut when a writer keeps it from us past
  // FileReadLock::busy_wait()) and held until end_read() or until the last
  // copy of the Db goes, so no writer that follows SQLite's protocol commits
  // while it is read. `lock` false is for a caller that holds a write
  // transaction on the file already (its own SHARED lock would keep its
  // commit out).
  static Result<Db> open_file(const std::string& path, bool lock = true);

  // Read transactions of a Db kept open between reads (windows of a lazy
  // raster): end_read() lets writers in; begin_read() takes SHARED again
  // and fails with an I/O error when the file was changed meanwhile (its
  // change counter or its length differ), rather than decode pages of
  // another version through a plan made from this one. Calls nest and may
  // come from several threads. Nothing to do for an image in memory.
  Result<void> begin_read() const;
  void end_read() const;
  // begin_read() with the matching end_read() at the end of the scope.
  class ReadScope {
   public:
    explicit ReadScope(std::shared_ptr<FileReadLock> lock) : lock_(std::move(lock)) {}
    ReadScope(ReadScope&&) noexcept = default;
    ReadScope& operator=(ReadScope&&) = delete;
    ~ReadScope();

   private:
    std::shared_ptr<FileReadLock> lock_;
  };
  Result<ReadScope> read_scope() const;

  // The big-endian 32-bit value at `offset` of the file bytes; 0 when the
  // four bytes are not all inside the file.
  static uint32_t header_u32(std::span<const uint8_t> bytes, size_t offset);
  uint32_t header_u32(size_t offset) const { return header_u32(bytes_, offset); }

  uint32_t page_size() const { return page_size_; }
  uint32_t usable_size() const { return usable_size_; }
  std::span<const uint8_t> bytes() const { return bytes_; }

  // The leaves of the table b-tree under `root`, left to right.
  Result<void> leaves(uint32_t root, std::vector<uint32_t>& out) const;
  // Every row of the table b-tree under `root` in b-tree order, leaves
  // decoded in parallel on the worker pool.
  Result<std::vector<RawRow>> scan(uint32_t root) const;
  // The leaves of a table b-tree with the number of rows before each, so
  // rows can be visited in parallel and still land at their b-tree position.
  struct RowIndex {
    std::vector<uint32_t> leaves;
    std::vector<size_t> first_row;  // per leaf
    size_t rows = 0;
  };
  Result<RowIndex> row_index(uint32_t root) const;
  // The number of rows on each of these leaves, counted on the pool (a
  // mapped file's leaves fault in on many threads). The first leaf that is
  // out of range or no table leaf gives the error.
  Result<void> leaf_rows(std::span<const uint32_t> leaves, std::span<size_t> counts) const;
  // Calls f(row number, rowid, payload) for every row, the leaves spread
  // over the worker pool. A payload wholly on its leaf is passed in place
  // (no copy); one with an overflow chain is assembled first. The first
  // failing leaf's error is returned; calls may have been made before it.
  using RowVisitor = std::function<void(size_t, int64_t, std::span<const uint8_t>)>;
  Result<void> visit_rows(const RowIndex& index, const RowVisitor& f) const;
  // The same with the leaves taken in runs: run r is the leaves from
  // first_leaf[r] to the next run's first, visited in order on one thread.
  // With `release`, the pages from a run's first leaf to its last leave the
  // resident set once the run is visited (a whole read copies what it keeps).
  Result<void> visit_rows(const RowIndex& index, std::span<const size_t> first_leaf, bool release,
                          const RowVisitor& f) const;
  // The same with f(run, row number, rowid, payload) called directly, so
  // that a hot loop's body is inlined where it is instantiated rather than
  // called through a std::function per row.
  template <class F>
  Result<void> visit_runs(const RowIndex& index, std::span<const size_t> first_leaf, bool release,
                          const F& f) const;
  // Calls f(rowid, payload) for the rows in b-tree order, one at a time,
  // until f returns false: only the pages up to the last row asked for are
  // read. Payloads are passed as visit_rows passes them.
  using FirstRowsVisitor = std::function<bool(int64_t, std::span<const uint8_t>)>;
  Result<void> visit_first_rows(uint32_t root, const FirstRowsVisitor& f) const;
  // Rows with their decoded records, in scan order, as stored: a short
  // record stays short, and text keeps its bytes even when they are not
  // valid UTF-8 (a rewrite must not change what it never touched).
  Result<std::vector<std::pair<int64_t, std::vector<Value>>>> stored_rows(uint32_t root) const;
  // For a mapped file, takes these pages out of the resident set (see
  // MappedFile::release): a reader that streams a table drops the leaves
  // it is done with. Nothing for an image in memory.
  void release_pages(std::span<const uint32_t> pages) const;
  // The payload of the row with that rowid; none when there is no such row.
  Result<std::optional<Bytes>> lookup(uint32_t root, int64_t rowid) const;
  // The complete payload whose local part starts at `local` of the page.
  Result<Bytes> payload(std::span<const uint8_t> page, size_t local, uint64_t length) const;

  // Records, decoded by the shared layer (base/sqlite/record.h).
  using RecordHeader = kxbase::sqlite::RecordHeader;
  static RecordHeader record_types(std::span<const uint8_t> payload) { return kxbase::sqlite::record_types(payload); }
  // Text comes out as UTF-8 from the encoding the database's header names:
  // pass text_encoding() of the database the payload is from.
  using TextEncoding = kxbase::sqlite::TextEncoding;
  static std::vector<Value> record(std::span<const uint8_t> payload, bool raw_text = false,
                                   TextEncoding encoding = TextEncoding::Utf8) {
    return kxbase::sqlite::decode_record(payload, raw_text, encoding);
  }
  static Value record_column(std::span<const uint8_t> payload, size_t column,
                             TextEncoding encoding = TextEncoding::Utf8) {
    return kxbase::sqlite::record_column(payload, column, encoding);
  }
  static std::pair<Value, size_t> value(std::span<const uint8_t> payload, uint64_t serial_type, size_t offset,
                                        bool raw_text = false, TextEncoding encoding = TextEncoding::Utf8) {
    return kxbase::sqlite::decode_value(payload, serial_type, offset, raw_text, encoding);
  }
  // The header's text encoding (UTF-8, UTF-16le or UTF-16be).
  TextEncoding text_encoding() const { return text_encoding_; }
  static size_t serial_size(uint64_t serial_type) { return kxbase::sqlite::serial_size(serial_type); }

  // --- schema and tables -------------------------------------------------
  Result<std::vector<SchemaEntry>> schema(bool raw_text = false) const;
  Result<Table> table(std::string_view name) const;
  // Only the rows with these rowids, in the order of the list; absent rowids
  // are skipped.
  Result<Table> table_rows(std::string_view name, std::span<const int64_t> rowids) const;
  Result<std::vector<RawRow>> raw_rows(std::string_view name) const;
  // The CREATE TABLE text of the first "table" entry of that name; none also
  // when the schema cannot be read.
  std::optional<std::string> table_sql(std::string_view name) const;
  // The schema entry of a rowid table by name (ASCII case folded), refusing
  // virtual and WITHOUT ROWID tables.
  Result<SchemaEntry> table_entry(std::string_view name) const;

 private:
  Db() = default;

  // The bytes of page n, or "page 0" / "page out of range".
  Result<std::span<const uint8_t>> page(uint32_t n) const;
  static size_t header_offset(uint32_t n) { return kxbase::sqlite::header_offset(n); }
  kxbase::sqlite::PageImage image() const { return {bytes_, page_size_, usable_size_}; }
  // leaves() when every leaf lies at one depth and nothing is amiss; false
  // otherwise (out is then unspecified).
  bool leaves_by_level(uint32_t root, std::vector<uint32_t>& out) const;
  Result<void> collect_leaves(uint32_t page_no, size_t depth, std::vector<uint32_t>& out,
                              std::vector<uint8_t>& seen) const;
  Result<std::vector<RawRow>> decode_leaf(uint32_t page_no) const;
  Result<void> visit_leaf(uint32_t page_no, size_t first_row, const RowVisitor& f,
                          size_t expected = SIZE_MAX) const;
  // The rows leaf l was counted with (an index may be a part of a table's,
  // its row numbers starting at the part's first).
  static size_t leaf_cells(const RowIndex& index, size_t l) {
    if (l + 1 < index.first_row.size()) return index.first_row[l + 1] - index.first_row[l];
    const size_t before = index.first_row[l] - index.first_row[0];
    return index.rows >= before ? index.rows - before : SIZE_MAX;
  }
  // `expected`: the number of cells the leaf was counted with by
  // row_index(); another number is refused (a page that changed between
  // counting and visiting would put rows past the caller's arrays).
  template <class F>
  Result<void> visit_leaf_rows(uint32_t page_no, size_t first_row, const F& f,
                               size_t expected = SIZE_MAX) const;
  // Takes pages low to high out of the resident set of a mapped file.
  void release_range(uint32_t low, uint32_t high) const;

  static Result<Db> open_image(std::span<const uint8_t> bytes, std::shared_ptr<const void> owner);

  std::shared_ptr<const void> owner_;  // keeps the bytes alive (a vector or a mapping)
  const kxbase::MappedFile* mapping_ = nullptr;  // the owner, when it is a mapping
  std::span<const uint8_t> bytes_;
  uint32_t page_size_ = 0;
  uint32_t usable_size_ = 0;
  uint32_t page_count_ = 0;  // whole pages inside the image
  TextEncoding text_encoding_ = TextEncoding::Utf8;
  // The file's lock, and what it held when opened (to tell a later read
  // transaction whether the file changed since); none for bytes in memory.
  std::shared_ptr<FileReadLock> lock_;
  uint32_t change_counter_ = 0;
  uint64_t file_size_ = 0;
};

template <class F>
Result<void> Db::visit_leaf_rows(uint32_t page_no, size_t first_row, const F& f, size_t expected) const {
  using kxbase::sqlite::be16;
  KX_ASSIGN_OR_RETURN(std::span<const uint8_t> p, page(page_no));
  const size_t h = header_offset(page_no);
  if (p[h] != kxbase::sqlite::kLeafTable) return kxbase::Err(sqlite_error("unsupported page type"));
  const size_t cells = be16(p, h + 3);
  if (h + 8 + 2 * cells > p.size()) return kxbase::Err(sqlite_error("cell"));
  if (expected != SIZE_MAX && cells != expected)
    return kxbase::Err(sqlite_error("page " + std::to_string(page_no) + " changed while it was read"));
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
      f(first_row + i, rowid->value, std::span<const uint8_t>(body));
    }
  }
  return {};
}

template <class F>
Result<void> Db::visit_runs(const RowIndex& index, std::span<const size_t> first_leaf, bool release,
                            const F& f) const {
  par::Failures failures;
  const size_t runs = first_leaf.size();
  // Pages leave the resident set a group of consecutive runs at a time, by
  // the last run of the group to finish: each release flushes the TLB of
  // every thread of the process, which once per run cost a twelfth of a
  // whole read on 8 threads. A group spans about 8 MiB of leaves.
  constexpr size_t kReleaseBytes = size_t{8} << 20;
  const size_t run_bytes = runs ? std::max<size_t>(1, index.leaves.size() / runs) * page_size_ : 1;
  const size_t group = std::max<size_t>(1, kReleaseBytes / run_bytes);
  std::vector<std::pair<uint32_t, uint32_t>> spans(release ? runs : 0, {UINT32_MAX, 0});
  std::unique_ptr<std::atomic<size_t>[]> finished(release ? new std::atomic<size_t>[(runs + group - 1) / group]()
                                                          : nullptr);
  kxbase::global_pool().parallel_for(runs, [&](size_t r) {
    const size_t begin = first_leaf[r], end = r + 1 < runs ? first_leaf[r + 1] : index.leaves.size();
    const auto row = [&f, r](size_t i, int64_t rowid, std::span<const uint8_t> payload) { f(r, i, rowid, payload); };
    uint32_t low = UINT32_MAX, high = 0;
    for (size_t l = begin; l < end && l < index.leaves.size(); ++l) {
      Result<void> v = visit_leaf_rows(index.leaves[l], index.first_row[l], row, leaf_cells(index, l));
      if (!v.ok()) {
        failures.record(l, std::move(v).error());
        return;
      }
      low = std::min(low, index.leaves[l]);
      high = std::max(high, index.leaves[l]);
    }
    if (!release) return;
    // One range per group: the overflow and interior pages between its
    // leaves go too, and are read again should anything need them.
    spans[r] = {low, high};
    const size_t g = r / group, first = g * group, last = std::min(runs, first + group);
    if (finished[g].fetch_add(1, std::memory_order_acq_rel) + 1 != last - first) return;
    for (size_t k = first; k < last; ++k) {
      low = std::min(low, spans[k].first);
      high = std::max(high, spans[k].second);
    }
    release_range(low, high);
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  return {};
}

}  // namespace gorvex::sqlite
