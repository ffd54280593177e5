// Layer names that stay apart: a name already taken gets the first free
// " (2)", " (3)", ... suffix, as readers and writers of multi-layer files
// number repeated container and object names.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace kxvector {

// `name`, or `name (n)` with the smallest n >= 2 not in `taken`; the result is
// added to `taken`.
inline std::string take_unique_name(std::string_view name, std::unordered_set<std::string>& taken) {
  std::string out(name);
  for (size_t n = 2; taken.count(out); ++n) out = std::string(name) + " (" + std::to_string(n) + ")";
  taken.insert(out);
  return out;
}

}  // namespace kxvector
