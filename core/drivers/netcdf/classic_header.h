// The header of classic (CDF-1, CDF-2, CDF-5) files, walked before libnetcdf
// sees it: the library trusts the counts of a damaged header and reads past
// its buffers, so every count, name, attribute value and dimension reference
// is checked against the file first. The walk also keeps where each
// variable's data lies, which lets the reader fetch the data itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gorvex::drivers::netcdf {

struct ClassicVariable {
  int type = 0;
  std::vector<uint64_t> dim_ids;
  uint64_t begin = 0;  // file offset of the data (of the first record)
};

struct ClassicHeader {
  int version = 1;                   // 1, 2 or 5
  std::vector<uint64_t> dim_lengths;  // 0 for the unlimited (record) dimension
  std::vector<ClassicVariable> variables;  // in variable-id order
};

struct ClassicHeaderCheck {
  std::optional<std::string> problem;  // what is wrong with a damaged header
  std::optional<ClassicHeader> header;  // a sound header of a classic file
};

// Neither field is set for a file that is no classic file of versions 1, 2
// or 5 (or cannot be opened: the library reports that).
ClassicHeaderCheck inspect_classic_header(const std::string& path);

}  // namespace gorvex::drivers::netcdf
