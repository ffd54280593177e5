#include "raster_lib/formats/jpeg2000_core/entropy/contexts.h"

#include <algorithm>

namespace kxraster::formats::jpeg2000_core::entropy {
namespace {

// T.800 Table D.1, column for LL and LH subbands: h decides first.
constexpr uint8_t label_ll(int h, int v, int d) {
  if (h == 2) return 8;
  if (h == 1) return v >= 1 ? 7 : (d >= 1 ? 6 : 5);
  if (v == 2) return 4;
  if (v == 1) return 3;
  return d >= 2 ? 2 : uint8_t(d);
}

// Column for HH subbands: d decides first.
constexpr uint8_t label_hh(int h, int v, int d) {
  const int hv = h + v;
  if (d >= 3) return 8;
  if (d == 2) return hv >= 1 ? 7 : 6;
  if (d == 1) return hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
  return hv >= 2 ? 2 : uint8_t(hv);
}

constexpr std::array<std::array<uint8_t, 256>, 3> make_tables() {
  std::array<std::array<uint8_t, 256>, 3> t{};
  for (int m = 0; m < 256; ++m) {
    const int h = !!(m & kNbW) + !!(m & kNbE);
    const int v = !!(m & kNbN) + !!(m & kNbS);
    const int d = !!(m & kNbNW) + !!(m & kNbNE) + !!(m & kNbSW) + !!(m & kNbSE);
    t[0][m] = label_ll(h, v, d);
    t[1][m] = label_ll(v, h, d);  // HL: the roles of h and v swap
    t[2][m] = label_hh(h, v, d);
  }
  return t;
}

}  // namespace

const std::array<std::array<uint8_t, 256>, 3> kZeroCodingTables = make_tables();

uint8_t zero_coding_context_bool(std::span<const uint8_t> sig, size_t index, uint32_t width, uint32_t height,
                                 uint8_t orientation) {
  const size_t x = index % width, y = index / width;
  const bool w = x > 0, e = x + 1 < width, n = y > 0, s = y + 1 < height;
  auto at = [&](size_t i) { return sig[i] != 0; };
  uint8_t m = 0;
  if (n) {
    if (w && at(index - width - 1)) m |= kNbNW;
    if (at(index - width)) m |= kNbN;
    if (e && at(index - width + 1)) m |= kNbNE;
  }
  if (w && at(index - 1)) m |= kNbW;
  if (e && at(index + 1)) m |= kNbE;
  if (s) {
    if (w && at(index + width - 1)) m |= kNbSW;
    if (at(index + width)) m |= kNbS;
    if (e && at(index + width + 1)) m |= kNbSE;
  }
  return zero_coding_table(orientation)[m];
}

std::pair<uint8_t, uint8_t> sign_context_bool(std::span<const uint8_t> sig, std::span<const uint8_t> signs,
                                              size_t index, uint32_t width, uint32_t height) {
  const size_t x = index % width, y = index / width;
  auto contribution = [&](size_t i) { return sig[i] ? (signs[i] == 1 ? -1 : 1) : 0; };
  int h = 0, v = 0;
  if (x > 0) h += contribution(index - 1);
  if (x + 1 < width) h += contribution(index + 1);
  if (y > 0) v += contribution(index - width);
  if (y + 1 < height) v += contribution(index + width);
  return sign_label(std::clamp(h, -1, 1), std::clamp(v, -1, 1));
}

}  // namespace kxraster::formats::jpeg2000_core::entropy
