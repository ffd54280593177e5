// Coefficient context labels of the standard code-block coder (T.800 Annex D)
// and the subband orientation codes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <utility>

namespace kxraster::formats::jpeg2000_core::entropy {

// Subband orientation codes.
inline constexpr uint8_t kOrientLL = 0;
inline constexpr uint8_t kOrientHL = 1;
inline constexpr uint8_t kOrientLH = 2;
inline constexpr uint8_t kOrientHH = 3;

// Neighbour mask bits, most significant first: NW, N, NE, W, SW, E, SE, S.
inline constexpr uint8_t kNbNW = 0x80, kNbN = 0x40, kNbNE = 0x20, kNbW = 0x10;
inline constexpr uint8_t kNbSW = 0x08, kNbE = 0x04, kNbSE = 0x02, kNbS = 0x01;

// Zero-coding labels (T.800 Table D.1) for every neighbour mask: table 0
// serves LL and LH, table 1 HL, table 2 HH.
extern const std::array<std::array<uint8_t, 256>, 3> kZeroCodingTables;

inline const std::array<uint8_t, 256>& zero_coding_table(uint8_t orientation) {
  static constexpr uint8_t kTableOf[4] = {0, 1, 0, 2};
  return kZeroCodingTables[kTableOf[orientation & 3]];
}

// Significance label 0..8 of the sample at `index` of a width x height block;
// neighbours outside the block count as insignificant.
uint8_t zero_coding_context_bool(std::span<const uint8_t> significance, size_t index, uint32_t width,
                                 uint32_t height, uint8_t orientation);

// Sign label 9..13 and the XOR bit from the horizontal and vertical neighbour
// contributions, each clamped to -1..1 (T.800 Table D.3, the five labels
// numbered in the opposite order).
// Indexed by (h + 1) * 3 + (v + 1).
inline constexpr uint8_t kSignLabels[9] = {9, 10, 11, 12, 13, 12, 11, 10, 9};
inline constexpr uint8_t kSignXor[9] = {1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr std::pair<uint8_t, uint8_t> sign_label(int h, int v) {
  const int i = (h + 1) * 3 + (v + 1);
  return {kSignLabels[i], kSignXor[i]};
}

// Sign label | XOR bit << 7 for the (significant, negative) bit pairs of the
// west, east, north and south neighbours, in bits 0-1, 2-3, 4-5 and 6-7: the
// block coders' table form of sign_label.
constexpr std::array<uint8_t, 256> make_sign_lut() {
  std::array<uint8_t, 256> t{};
  for (int m = 0; m < 256; ++m) {
    auto c = [&](int shift) {
      const int v = (m >> shift) & 3;
      return (v & 1) ? ((v & 2) ? -1 : 1) : 0;
    };
    const int h = c(0) + c(2), v = c(4) + c(6);
    const auto [label, x] = sign_label(h < -1 ? -1 : h > 1 ? 1 : h, v < -1 ? -1 : v > 1 ? 1 : v);
    t[m] = uint8_t(label | (x << 7));
  }
  return t;
}
inline constexpr std::array<uint8_t, 256> kSignLut = make_sign_lut();

// (sign label 9..13, XOR bit) of the sample at `index`; signs holds 1 for a
// negative sample.
std::pair<uint8_t, uint8_t> sign_context_bool(std::span<const uint8_t> significance, std::span<const uint8_t> signs,
                                              size_t index, uint32_t width, uint32_t height);

}  // namespace kxraster::formats::jpeg2000_core::entropy
