// Number and white-space rules of the operations' text inputs (nodata lists,
// output sizes, VRT documents): those of base/, by the names the operations use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/text_number.h"
#include "base/white_space.h"

namespace gorvex::ops {

// Length of the Unicode white-space character (UTF-8) at the start of s; 0
// when s does not start with one.
inline size_t unicode_space_len(std::string_view s) { return kxbase::white_space_at(s, 0); }
// Length of the Unicode white-space character that ends s; 0 when none.
inline size_t unicode_space_len_back(std::string_view s) { return kxbase::white_space_before(s, s.size()); }
// s without Unicode white space at either end.
inline std::string_view trim_unicode(std::string_view s) { return kxbase::trim_white_space(s); }

// A decimal floating-point number: optional sign, digits with at most one
// point among or around them (at least one digit), optional exponent (e or
// E, optional sign, digits); "inf", "infinity" and "nan" in any case with an
// optional sign. Nothing else, no white space.
inline std::optional<double> parse_decimal(std::string_view s) { return kxbase::parse_float(s, true); }

// An unsigned decimal integer: digits with an optional leading "+", no
// overflow.
using kxbase::parse_unsigned;

}  // namespace gorvex::ops
