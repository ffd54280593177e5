// Number texts of the XML formats.
//
// Reading accepts one grammar only: an integer is an optional sign and ASCII
// digits within the signed 64-bit range; a float is an optional sign and
// digits with at most one decimal point (at least one digit in all) and an
// optional exponent, or inf, infinity, nan in any letter case. No white
// space, separators or hexadecimal. Writing is the shared shortest
// round-trip text without exponent ("1", "0.0000001", "NaN", "-inf").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kxvector::xml {

std::optional<int64_t> parse_int(std::string_view text);
std::optional<double> parse_float(std::string_view text);
void append_number(std::string& out, double v);

}  // namespace kxvector::xml
