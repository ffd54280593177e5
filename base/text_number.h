// Numbers written as text, read as every text format and option reader of the
// libraries reads them. White space is not part of a number: trim it first
// (base/white_space.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kxbase {

// A decimal float: optional sign, digits with an optional point and at least
// one digit, optional exponent; with `words` also inf, infinity and nan in any
// letter case. Nothing else, no surrounding white space. The nearest double.
std::optional<double> parse_float(std::string_view text, bool words);

// An unsigned decimal integer: digits with an optional leading "+", no
// overflow.
std::optional<uint64_t> parse_unsigned(std::string_view text);

}  // namespace kxbase
