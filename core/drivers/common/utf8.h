// UTF-8 validation of text files read as text: the one check in base, under
// the name the raster drivers use.
#pragma once

#include <string_view>

#include "base/utf8.h"

namespace gorvex::drivers::common {

inline bool is_utf8(std::string_view bytes) { return kxbase::is_valid_utf8(bytes); }

}  // namespace gorvex::drivers::common
