// The 64-bit FNV-1a hash the data generators in tools/ record beside the
// data they write (Fowler, Noll, Vo: "FNV hash", IETF draft
// draft-eastlake-fnv), so a test can tell a hand-edited data file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace gorvex_test {

inline uint64_t fnv1a64(std::span<const unsigned char> data) {
  uint64_t h = 0xCBF29CE484222325u;
  for (unsigned char b : data) {
    h ^= b;
    h *= 0x100000001B3u;
  }
  return h;
}

inline uint64_t fnv1a64(std::string_view data) {
  return fnv1a64(std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

}  // namespace gorvex_test
