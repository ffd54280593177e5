// Number and character syntax of MIF/MID text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kxvector::mapinfo::mif_text {

// An optional "+" and one or more ASCII digits within the unsigned 64-bit range.
std::optional<uint64_t> parse_count(std::string_view text);
// An optional sign and one or more ASCII digits within the signed 64-bit range.
std::optional<int64_t> parse_signed(std::string_view text);
// An optional sign, then inf, infinity or nan in any case, or digits with an
// optional fraction (one digit at least) and an optional exponent; nothing
// around it. Correctly rounded.
std::optional<double> parse_float(std::string_view text);
// Whether a word (any case) opens a style clause, the Pen, Brush, Symbol,
// Font, Center, Smooth... lines that may follow a geometry statement and say
// how it is drawn, not where it is.
bool is_style_clause(std::string_view word);
// Bytes of the UTF-8 character starting at text[i] (1 for a stray byte).
size_t utf8_char_length(std::string_view text, size_t i);

}  // namespace kxvector::mapinfo::mif_text
