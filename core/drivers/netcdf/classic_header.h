// A bounds check of classic (CDF-1, CDF-2, CDF-5) headers before libnetcdf
// sees them: the library trusts the counts of a damaged header and reads
// past its buffers, so every count, name, attribute value and dimension
// reference is checked against the file first.
#pragma once

#include <optional>
#include <string>

namespace gorvex::drivers::netcdf {

// What is wrong with the classic header of the file; none when it is sound
// (or the file is no classic file of versions 1, 2 or 5).
std::optional<std::string> classic_header_problem(const std::string& path);

}  // namespace gorvex::drivers::netcdf
