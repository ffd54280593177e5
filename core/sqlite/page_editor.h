// Changes to the table b-trees of an existing database file, made page by
// page inside a write transaction: rows added at the right edge of a table
// (rowids above every stored one, as SQLite's own appends place them) and
// rows replaced where they are. Changed pages are copies held here until the
// transaction commits them; new pages go at the end of the file.
//
// Only what keeps the file valid without a free-page list is done: a change
// that would need one (a replaced row with an overflow chain, a replacement
// that no longer fits its page) is declined with `false`, and the caller
// writes the file another way. Pages are split at the right edge only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "base/sqlite/write_transaction.h"
#include "core/error.h"
#include "core/sqlite/value.h"

namespace gorvex::sqlite {

class PageEditor {
 public:
  explicit PageEditor(const kxbase::sqlite::WriteTransaction& txn);

  // The largest rowid of the table, none when it is empty.
  Result<std::optional<int64_t>> max_rowid(uint32_t root);
  // The record of a row, none when absent; false (no value) when the row
  // has an overflow chain.
  Result<std::optional<std::optional<Bytes>>> find(uint32_t root, int64_t rowid);
  // Adds a row whose rowid is above every rowid of the table.
  Result<bool> append(uint32_t root, int64_t rowid, std::span<const uint8_t> record);
  // Replaces the record of an existing row.
  Result<bool> replace(uint32_t root, int64_t rowid, std::span<const uint8_t> record);

  uint32_t page_count() const { return page_count_; }
  std::map<uint32_t, std::vector<uint8_t>> take_pages() && { return std::move(pages_); }

 private:
  struct Cell {
    std::vector<uint8_t> bytes;
  };
  struct PageView {
    uint8_t type = 0;
    std::vector<Cell> cells;
    uint32_t right = 0;  // interior pages
  };
  Result<const std::vector<uint8_t>*> read(uint32_t n);
  std::vector<uint8_t>& writable(uint32_t n);
  uint32_t allocate();
  Result<PageView> parse(uint32_t n);
  // Lays the cells out anew on page n; false when they do not fit.
  bool lay_out(uint32_t n, const PageView& v);
  bool fits(uint32_t n, const PageView& v) const;
  std::vector<uint8_t> leaf_cell(int64_t rowid, std::span<const uint8_t> record, bool& overflow);
  static int64_t cell_key(const PageView& v, const Cell& c);
  Result<bool> add_divider(std::vector<uint32_t>& path, size_t at, uint32_t left, int64_t key, uint32_t right);

  const kxbase::sqlite::WriteTransaction& txn_;
  uint32_t page_size_;
  uint32_t usable_;
  uint32_t page_count_;
  std::map<uint32_t, std::vector<uint8_t>> pages_;     // changed and new pages
  std::map<uint32_t, std::vector<uint8_t>> originals_;  // pages read and not changed
};

}  // namespace gorvex::sqlite
