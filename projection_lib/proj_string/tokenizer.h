// Tokenising of PROJ definition texts and the number and angle readers.
//
// A text such as "+proj=utm +zone=33 +south" becomes a key map: keys are
// ASCII-lower-cased, values keep their case, a bare flag has no value and
// the last occurrence of a key wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/white_space.h"

namespace kxprojection::proj_string {

using KeyMap = std::unordered_map<std::string, std::optional<std::string>>;

// `text` without leading and trailing Unicode White_Space (UTF-8).
using kxbase::trim_white_space;

// Splits the (trimmed) text at runs of white space into the key map.
KeyMap tokenize(std::string_view text);

// A whole text in the standard floating-point syntax: optional sign, digits
// with an optional fraction and exponent, or "inf", "infinity", "nan" in any
// case. Nothing else (no blanks, no hexadecimal). Out-of-range magnitudes
// become an infinity or a zero of the right sign.
std::optional<double> read_number(std::string_view text);

// The value of `key` read as a number, or nothing when the key is missing,
// is a bare flag or does not read.
std::optional<double> parse_f64(const KeyMap& keys, std::string_view key);

// The value of `key` read as an angle in degrees: a plain number, a number
// followed by "r" (radians), or degrees, minutes and seconds written
// 12d30'45.5". A trailing hemisphere letter N or E keeps the sign, S or W
// negates it ("45.5S" is -45.5). Nothing when the value does not read.
std::optional<double> parse_angle(const KeyMap& keys, std::string_view key);

// The degrees-minutes-seconds branch of parse_angle, for a value holding a
// "d" (the hemisphere letter already removed).
std::optional<double> parse_angle_str(std::string_view value);

}  // namespace kxprojection::proj_string
