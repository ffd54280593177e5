// Working grid shared by the own block stream's encoder and decoder: per
// sample a significance flag and the count of significant neighbours among
// its eight, on arrays with a one-sample border so that neighbour updates
// need no bounds tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxraster::formats::jpeg2000_core::entropy::detail {

struct OwnBlockGrid {
  size_t stride = 0;
  std::vector<uint8_t> sig;       // bordered
  std::vector<uint8_t> count;     // bordered: significant neighbours, 0..8
  std::vector<uint8_t> pass1;     // bordered: plane stamp (p + 1) of the pass 1 that coded the sample

  void reset(uint32_t width, uint32_t height) {
    stride = size_t(width) + 2;
    const size_t n = stride * (size_t(height) + 2);
    sig.assign(n, 0);
    count.assign(n, 0);
    pass1.assign(n, 0);
  }
  // Bordered index of sample (x, y).
  size_t at(size_t x, size_t y) const { return (y + 1) * stride + x + 1; }

  void make_significant(size_t k) {
    sig[k] = 1;
    uint8_t* c = count.data() + k;
    const ptrdiff_t s = ptrdiff_t(stride);
    ++c[-s - 1]; ++c[-s]; ++c[-s + 1];
    ++c[-1];              ++c[1];
    ++c[s - 1];  ++c[s];  ++c[s + 1];
  }
};

// Contexts of the own block stream.
inline constexpr int kOwnCtxSign = 10;
inline constexpr int kOwnCtxRefineNeighbour = 16;
inline constexpr int kOwnCtxRefineAlone = 17;
inline constexpr int kOwnCtxCleanup = 18;

}  // namespace kxraster::formats::jpeg2000_core::entropy::detail
