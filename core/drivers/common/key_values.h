// Headers made of "key <sep> value" lines (SAGA, Idrisi, ENVI): pairs in file
// order, every lookup taking the first pair with the key.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gorvex::drivers::common {

struct KeyValues {
  std::vector<std::pair<std::string, std::string>> pairs;

  const std::string* get(std::string_view key) const {
    for (const auto& [k, v] : pairs)
      if (k == key) return &v;
    return nullptr;
  }
  std::optional<double> number(std::string_view key) const;  // parse_f64 of the first value
  std::optional<uint64_t> count(std::string_view key) const;  // parse_count of the first value
};

// Lines holding `sep`: key = the text before the first `sep`, trimmed and
// ASCII upper-cased (or lower-cased); value = the rest, trimmed.
KeyValues parse_key_values(std::string_view text, char sep, bool upper_keys);

}  // namespace gorvex::drivers::common
