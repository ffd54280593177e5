// The C-style number readers of user text (colour files, proximity value
// lists): leading Unicode white space skipped, the longest valid prefix
// converted, 0 when there is none. They never fail.
#pragma once

#include <cstdint>
#include <string_view>

namespace gorvex::ops {

// Optional sign and digits, read as a 64-bit integer (0 when it does not
// fit), then its low 32 bits. "12abc" -> 12, "7.9" -> 7, "0x10" -> 0.
int32_t c_atoi(std::string_view text);

// inf/infinity/nan words (one optional sign), else sign, digits, optional
// fraction and exponent, correctly rounded. "50%" -> 50, "1.5e" -> 1.5.
double c_atof(std::string_view text);

}  // namespace gorvex::ops
