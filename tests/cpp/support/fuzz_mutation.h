// Deterministic mutations of seed texts for the replayed fuzz tests: the same
// seed and generator state always give the same inputs, so a failure found
// once is found on every run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gorvex_test {

// A small deterministic generator (xorshift64*).
struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ull;
  }
  size_t below(size_t n) { return n ? static_cast<size_t>(next() % n) : 0; }
};

// How a seed is edited: 1 to `max_edits` edits, each at a random place, of
// one of four kinds drawn by weight: erase 1 to `max_erase` bytes, insert a
// byte of `bytes`, replace a byte with one of `bytes`, cut the text there.
struct Mutation {
  std::string_view bytes;
  size_t max_edits = 3;
  size_t max_erase = 3;
  std::array<size_t, 4> weights{1, 1, 1, 1};  // erase, insert, replace, cut
};

inline std::string mutate(std::string s, Rng& rng, const Mutation& m) {
  const size_t edits = 1 + rng.below(m.max_edits);
  const size_t total = m.weights[0] + m.weights[1] + m.weights[2] + m.weights[3];
  for (size_t i = 0; i < edits; ++i) {
    const size_t at = rng.below(s.size() + 1);
    size_t kind = rng.below(total);
    if (kind < m.weights[0]) {
      if (at < s.size()) s.erase(at, 1 + rng.below(m.max_erase));
    } else if ((kind -= m.weights[0]) < m.weights[1]) {
      s.insert(at, 1, m.bytes[rng.below(m.bytes.size())]);
    } else if ((kind -= m.weights[1]) < m.weights[2]) {
      if (at < s.size()) s[at] = m.bytes[rng.below(m.bytes.size())];
    } else {
      s = s.substr(0, at);
    }
  }
  return s;
}

}  // namespace gorvex_test
