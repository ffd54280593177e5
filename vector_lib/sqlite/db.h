// The vector library's in-memory SQLite 3 image: a whole database file held
// as pages, read by full-table scans and grown by an append-only writer.
//
// The byte-level rules (header, varints, records, payload split, overflow
// chains) are the shared ones of base/sqlite. What is this engine's own:
// - reading never fails on damage: a cell that does not parse, a broken
//   overflow chain or a page of another kind is passed over, so a damaged
//   file yields fewer rows; every b-tree walk visits a page at most once;
// - the table catalogue, with column names taken from CREATE TABLE texts and
//   the INTEGER PRIMARY KEY column filled from the rowid, as SQLite reads it;
// - the writer appends only: 65,536-byte pages, rows added at the right edge
//   of a table b-tree of at most two levels, a GeoPackage file header.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/sqlite/payload.h"
#include "base/sqlite/value.h"
#include "vector_lib/geo_error.h"

namespace kxvector::sqlite {

// Null, Integer, Real, Text, Blob.
using SqlVal = kxbase::sqlite::Value;
using Row = std::vector<SqlVal>;
using RowWithId = std::pair<int64_t, Row>;
using kxbase::sqlite::Bytes;

struct TableMeta {
  std::vector<std::string> columns;
  int64_t root_page = 0;
  // The INTEGER PRIMARY KEY column: SQLite stores Null there and the value
  // is the rowid.
  std::optional<size_t> rowid_alias;
  // Columns of REAL affinity: SQLite stores their integral values as
  // integers and reads them back as reals.
  std::vector<bool> real_affinity;
};

class Db {
 public:
  static constexpr uint32_t kWritePageSize = 65536;
  static constexpr uint32_t kUserVersion = 10200;
  static constexpr uint32_t kApplicationId = 0x47504B47;  // "GPKG"

  // NotGeoPackage "Not a SQLite 3 file" / "invalid page size {}".
  static GeoResult<Db> from_bytes(std::vector<uint8_t> bytes);
  // One 65,536-byte page: the GeoPackage file header and an empty schema leaf.
  static Db new_empty();

  uint32_t page_size() const { return page_size_; }
  uint32_t page_count() const { return page_count_; }
  const std::map<std::string, TableMeta, std::less<>>& tables() const { return tables_; }
  // Sorted by name.
  std::vector<std::string_view> table_names() const;
  const TableMeta* table(std::string_view name) const;

  // Every row in b-tree order; GpkgSchema "table '{}' not found".
  GeoResult<std::vector<Row>> select_all(std::string_view name) const;
  GeoResult<std::vector<RowWithId>> select_all_with_rowid(std::string_view name) const;

  // The leaf pages of a table in b-tree order, and the rows of one leaf:
  // callers that decode rows in parallel go leaf by leaf.
  GeoResult<std::vector<uint32_t>> leaf_pages(std::string_view name) const;
  void leaf_rows(uint32_t leaf, const TableMeta& meta, std::vector<RowWithId>& out) const;

  // --- writing (append only) ---------------------------------------------
  GeoResult<void> create_table(std::string_view sql);
  // The rowid given to the row: the given one, which must exceed every rowid
  // of the table (rows are only appended; 0 is the smallest), else the next
  // after the largest (1 in an empty table).
  GeoResult<int64_t> insert(std::string_view table, std::vector<SqlVal> values,
                            std::optional<int64_t> rowid = std::nullopt);
  std::vector<uint8_t> to_bytes() const { return bytes_; }

 private:
  Db() = default;

  kxbase::sqlite::PageImage image() const { return {bytes_, page_size_, usable_size_}; }
  std::span<const uint8_t> page(uint32_t n) const;
  uint8_t* page_mut(uint32_t n) { return bytes_.data() + size_t(n - 1) * page_size_; }
  std::vector<RowWithId> scan(int64_t root, const TableMeta* meta) const;
  void collect_leaves(uint32_t root, std::vector<uint32_t>& out) const;
  std::optional<RowWithId> parse_leaf_cell(std::span<const uint8_t> page, size_t at) const;

  uint32_t append_page();
  uint32_t append_empty_leaf();
  std::vector<uint8_t> build_cell(int64_t rowid, std::span<const SqlVal> values);
  GeoResult<void> insert_cell(uint32_t page_no, std::span<const uint8_t> cell, int64_t rowid);
  std::optional<uint32_t> find_parent(uint32_t child) const;
  GeoResult<void> link_right_split(uint32_t parent, uint32_t left, int64_t key, uint32_t right);

  std::vector<uint8_t> bytes_;  // page_count_ whole pages
  // The header's text encoding: text values are decoded from it to UTF-8.
  kxbase::sqlite::TextEncoding text_encoding_ = kxbase::sqlite::TextEncoding::Utf8;
  uint32_t page_size_ = 0;
  uint32_t usable_size_ = 0;
  uint32_t page_count_ = 0;
  std::map<std::string, TableMeta, std::less<>> tables_;
  std::map<std::string, int64_t, std::less<>> next_rowid_;
};

// Column names of a CREATE TABLE text: the body split at the commas outside
// quotes and parentheses, table constraints (CONSTRAINT, PRIMARY, UNIQUE,
// CHECK, FOREIGN) left out, each name unquoted ("", [], ``).
std::vector<std::string> extract_column_names(std::string_view sql);
// The column declared INTEGER PRIMARY KEY, inline or as a one-column table
// constraint; none otherwise.
std::optional<size_t> rowid_alias_column(std::string_view sql);
// Per column, whether its declared type gives it REAL affinity.
std::vector<bool> real_affinity_columns(std::string_view sql);

}  // namespace kxvector::sqlite
