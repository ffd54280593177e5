// Where the subbands of one tile-component lie in the standard in-place
// coefficient layout, and how code-blocks and precincts cut them, for a tile
// whose origin is 0 (the whole image as one tile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxraster::formats::jpeg2000_core {

struct SubbandRect {
  uint32_t x0 = 0, y0 = 0;         // top-left corner in the coefficient plane
  uint32_t width = 0, height = 0;  // 0 for a band the image is too small to have
  uint8_t orientation = 0;         // 0 LL, 1 HL, 2 LH, 3 HH
  uint8_t resolution = 0;          // 0 for the LL band, else levels - level + 1
};

// The 3 levels + 1 subbands in codestream order: LL, then HL, LH, HH of each
// level from the coarsest. Level l works on the top-left ceil(w / 2^l) x
// ceil(h / 2^l) block: its LL part top-left, HL right of it, LH below, HH
// diagonal.
std::vector<SubbandRect> standard_subbands(uint32_t width, uint32_t height, uint8_t levels);

// ceil(v / 2^n) for n up to 63.
inline uint32_t ceil_shift(uint32_t v, uint32_t n) {
  return n >= 32 ? (v ? 1u : 0u) : static_cast<uint32_t>((uint64_t{v} + (uint64_t{1} << n) - 1) >> n);
}

}  // namespace kxraster::formats::jpeg2000_core
