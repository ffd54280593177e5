// Number and white-space rules shared by the operations' text inputs
// (nodata lists, output sizes, VRT documents).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace gorvex::ops {

// Length of the Unicode white-space character (UTF-8) at the start of s; 0
// when s does not start with one.
size_t unicode_space_len(std::string_view s);
// Length of the Unicode white-space character that ends s; 0 when none.
size_t unicode_space_len_back(std::string_view s);
// s without Unicode white space at either end.
std::string_view trim_unicode(std::string_view s);

// A decimal floating-point number: optional sign, digits with at most one
// point among or around them (at least one digit), optional exponent (e or
// E, optional sign, digits); "inf", "infinity" and "nan" in any case with an
// optional sign. Nothing else, no white space.
std::optional<double> parse_decimal(std::string_view s);

// An unsigned decimal integer: digits with an optional leading "+", no
// overflow.
std::optional<uint64_t> parse_unsigned(std::string_view s);

}  // namespace gorvex::ops
