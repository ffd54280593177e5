// The embedded extract of the EPSG dataset: one Zstandard frame of
// tab-separated rows, built by tools/gen_epsg_table.py.
//
//   C <code> <name> <datum> <geog> <op ids> <proj> <wkt>   one CRS
//   O <id> <w,s,e,n> <accuracy> <flags> <pipeline>         one datum operation
//   P <source> <target> <op ids>                           operations between two geographic CRSs
//
// Lines whose first field is not one character long (the leading "#" comment)
// are skipped. The table is decompressed and indexed once per process on first
// use; a row is parsed only when it is first looked up, and an operation is
// parsed once and shared by every list that names it. Malformed lines and rows
// are skipped or absent, never errors.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/crs/datum.h"

namespace gorvex::crs::epsg {

struct Entry {
  std::string name;
  uint32_t datum = 0;  // 0: none
  uint32_t geog = 0;   // 0: none
  std::vector<datum::OpRef> ops;  // this CRS's datum to WGS 84, in row order
  std::string proj;
  std::string wkt;
};

// A row's remaining fields as a byte range of the table text, parsed once.
template <class T>
struct Lazy {
  uint32_t begin = 0;
  uint32_t end = 0;
  mutable std::once_flag once;
  mutable std::optional<T> value;
};

class Table {
 public:
  // Indexes every line of `text` (which the table keeps for its lifetime).
  explicit Table(std::string text);
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // The CRS row of a code; none when absent or malformed.
  const Entry* entry(uint32_t code) const;
  // The operation of an id; none when absent or malformed.
  datum::OpRef op(uint32_t id) const;
  // The operations of the pair row (source, target) in the stored direction
  // only; none without such a row, possibly empty when no id resolves.
  const std::vector<datum::OpRef>* pair(uint32_t source, uint32_t target) const;
  // The usable operations of a comma-separated id list, in list order.
  std::vector<datum::OpRef> resolve(std::string_view ids) const;

  // Keys of every indexed row, unordered.
  std::vector<uint32_t> entry_codes() const;
  std::vector<std::pair<uint32_t, uint32_t>> pair_keys() const;
  size_t op_count() const { return ops_.size(); }

  const std::string& text() const { return text_; }

 private:
  std::string_view range(uint32_t begin, uint32_t end) const {
    return std::string_view(text_).substr(begin, end - begin);
  }

  std::string text_;
  std::unordered_map<uint32_t, Lazy<Entry>> entries_;
  std::unordered_map<uint32_t, Lazy<datum::OpRef>> ops_;
  std::unordered_map<uint64_t, Lazy<std::vector<datum::OpRef>>> pairs_;  // (source << 32) | target
};

// The compressed bytes embedded in the program.
std::string_view embedded_bytes();

// Decodes a Zstandard resource to text; empty when it cannot be decoded.
std::string decompress(std::string_view compressed);
// The embedded resource decoded.
std::string decompress();

// The process-wide table, built on first use by whichever thread asks first.
const Table& table();

// Starts building the process-wide table on the worker pool and returns at
// once; openers of vector files call it so the table is ready when a CRS is
// first needed.
void prefetch();

// Table::entry on the process-wide table.
const Entry* get(uint32_t code);

}  // namespace gorvex::crs::epsg
