// Small text helpers of the tile subsystem.
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace gorvex::tiles {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

using kxbase::ascii_lower;
using kxbase::ascii_upper;

}  // namespace gorvex::tiles
