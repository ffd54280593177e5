// The bulk SQLite writer: a complete database image laid out from scratch,
// bottom-up, in one pass (4096-byte pages, no reserved bytes, no freelist,
// no pointer map, no journal). Table b-trees, index b-trees with their keys
// sorted, overflow chains, and the schema table on page 1, built last.
//
// Values use the reader's Value type (Null, Integer, Real, Text, Blob).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/sqlite/format.h"
#include "base/sqlite/payload.h"
#include "base/sqlite/record.h"
#include "core/sqlite/value.h"

namespace gorvex::sqlite::writer {

inline constexpr uint32_t kPageSize = 4096;

// Rows encoded as records, held compactly: records are packed into blocks
// of a few MiB, so that growing never copies what is already held.
class Records {
 public:
  void append(int64_t rowid, std::span<const uint8_t> record);
  // Records packed one after another in `bytes` (record k ends at ends[k]),
  // with rowids first_rowid, first_rowid + 1, ...: the buffer becomes a
  // block as it is, nothing copied.
  void append_packed(std::vector<uint8_t>&& bytes, std::span<const size_t> ends, int64_t first_rowid);
  // The same with record k's rowid rowids[k] (ascending, each above the
  // rowids held already).
  void append_packed(std::vector<uint8_t>&& bytes, std::span<const size_t> ends, std::span<const int64_t> rowids);
  size_t size() const { return rowids_.size(); }
  bool empty() const { return rowids_.empty(); }
  // The bytes of all records.
  size_t bytes() const { return bytes_; }
  int64_t rowid(size_t i) const { return rowids_[i]; }
  std::span<const uint8_t> record(size_t i) const;
  // Frees the blocks that hold only records before record i (laid out
  // already); those records must not be asked for again.
  void release_before(size_t i);

 private:
  struct Loc {
    uint32_t block, offset;  // a record larger than a block has one of its own
    uint64_t size;
  };
  std::vector<int64_t> rowids_;
  std::vector<Loc> locs_;
  std::vector<std::vector<uint8_t>> blocks_;
  size_t bytes_ = 0;
  size_t released_ = 0;   // blocks freed so far
  size_t untrimmed_ = 0;  // bytes freed since the allocator was last trimmed
};

// One rowid table. Rows are handed over in ascending rowid order.
struct Table {
  std::string name;
  std::string sql;  // the CREATE TABLE text, stored verbatim
  std::vector<std::pair<int64_t, std::vector<Value>>> rows;
  // The column lists of the implicit UNIQUE / PRIMARY KEY indexes, in the
  // order the CREATE TABLE text implies them (sqlite_autoindex_<name>_<n>).
  std::vector<std::vector<size_t>> unique;
  // Rows already encoded as records, for a table without indexes whose rows
  // were encoded as they arrived; used when `rows` is empty.
  Records records;
};

// One explicit index over the columns of the table named `table` (ASCII
// case folded).
struct Index {
  std::string name;
  std::string table;
  std::string sql;
  std::vector<size_t> columns;
};

// A schema entry without a b-tree: triggers, views, virtual tables.
struct SchemaObject {
  std::string type;
  std::string name;
  std::string tbl_name;
  std::string sql;
};

// The growing list of pages of an image.
class Pager {
 public:
  Pager() : bytes_(kPageSize, 0) {}  // page 1 exists from the start
  uint32_t page_count() const { return static_cast<uint32_t>(bytes_.size() / kPageSize); }
  // Room for an image of about this many bytes: growing by pages then moves
  // nothing (room never written costs no memory).
  void reserve(size_t bytes) { bytes_.reserve(bytes); }
  uint32_t append() {
    bytes_.resize(bytes_.size() + kPageSize, 0);
    return page_count();
  }
  uint8_t* page(uint32_t n) { return bytes_.data() + size_t(n - 1) * kPageSize; }
  // The local part of a payload (largest local size x) and the first page of
  // its overflow chain, whose pages are appended in chain order.
  std::pair<std::span<const uint8_t>, std::optional<uint32_t>> payload(std::span<const uint8_t> bytes, size_t x);
  // Lays out one b-tree page: header, cell pointers, cells from the end down.
  void write_node(uint32_t n, uint8_t type, std::span<const std::vector<uint8_t>> cells,
                  std::optional<uint32_t> right);
  std::vector<uint8_t> take() && { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

using kxbase::sqlite::put_varint;
using kxbase::sqlite::varint_len;
inline std::vector<uint8_t> record(std::span<const Value> values) { return kxbase::sqlite::encode_record(values); }
// Key order of indexes: Null < numbers < Text < Blob, numbers by value.
int compare(std::span<const Value> a, std::span<const Value> b);

// Root page of a table b-tree over (rowid, record) rows.
uint32_t build_table(Pager& pager, const std::vector<std::pair<int64_t, std::vector<uint8_t>>>& rows, bool root_on_page1);
uint32_t build_table(Pager& pager, const Records& rows, bool root_on_page1);
// The same, freeing the records' blocks as their leaves are laid out.
uint32_t build_table_releasing(Pager& pager, Records& rows, bool root_on_page1);
// Root page of an index b-tree over the rows' values at `columns`. A row
// shorter than a column reads there as that column's entry in `missing` (the
// column's DEFAULT, as SQLite reads a record written before an ADD COLUMN),
// or Null.
uint32_t build_index(Pager& pager, const std::vector<std::pair<int64_t, std::vector<Value>>>& rows,
                     std::span<const size_t> columns, std::span<const Value> missing = {});

// The whole image.
std::vector<uint8_t> write_database_with_indexes(const std::vector<Table>& tables, const std::vector<Index>& indexes,
                                                 const std::vector<SchemaObject>& objects, uint32_t user_version,
                                                 uint32_t application_id);
// The same, giving up each table's rows once its pages are laid out, so the
// rows and the image are not both held whole.
std::vector<uint8_t> write_database_with_indexes(std::vector<Table>&& tables, const std::vector<Index>& indexes,
                                                 const std::vector<SchemaObject>& objects, uint32_t user_version,
                                                 uint32_t application_id);

}  // namespace gorvex::sqlite::writer
