// Small text helpers of the vector format registry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kxvector::registry_text {

// Every maximal invalid UTF-8 subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Unicode White_Space trimmed from both ends (UTF-8 text).
std::string_view trim(std::string_view text);
// Byte offset of the first Unicode White_Space character, or npos.
size_t find_white_space(std::string_view text);
// The non-empty pieces between runs of Unicode White_Space.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace kxvector::registry_text
