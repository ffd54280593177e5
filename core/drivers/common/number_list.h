// Number lists written as text inside data files: a GDAL-style
// "GeoTransform" attribute of a Zarr grid-mapping array or a netCDF
// grid-mapping variable, and similar attribute values.
#pragma once

#include <string_view>
#include <vector>

namespace gorvex::drivers::common {

// The tokens of `text` separated by Unicode white space that read as decimal
// floating-point numbers (optional sign, digits, fraction, exponent; the
// words inf, infinity and nan in any letter case), in order. Tokens that do
// not read are skipped; the result may be empty. Never fails.
std::vector<double> parse_numbers(std::string_view text);

// The words of `text`: the runs between Unicode white space, in order (an
// invalid UTF-8 byte belongs to a word). Never fails.
std::vector<std::string_view> split_words(std::string_view text);

}  // namespace gorvex::drivers::common
