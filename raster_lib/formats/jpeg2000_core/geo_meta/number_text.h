// Numbers read from the texts of georeferencing metadata (GDAL_NODATA, GML
// coordinates): an optional sign, digits with an optional fraction and
// exponent, or inf, infinity and nan in any letter case; no blanks around.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kxraster::formats::jpeg2000_core::geo_meta {

std::optional<double> parse_f64_text(std::string_view text);

// An optional sign and decimal digits only, within the 64-bit signed range.
std::optional<int64_t> parse_i64_text(std::string_view text);

}  // namespace kxraster::formats::jpeg2000_core::geo_meta
