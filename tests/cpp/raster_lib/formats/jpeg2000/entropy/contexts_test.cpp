#include <gtest/gtest.h>

#include <vector>

#include "raster_lib/formats/jpeg2000_core/entropy/contexts.h"
#include "raster_lib/formats/jpeg2000_core/entropy/dequantise.h"

namespace ent = kxraster::formats::jpeg2000_core::entropy;

namespace {

// Significance of a 3 x 3 block around the centre sample from a picture
// such as "x../.../..." (x significant), rows top to bottom.
std::vector<uint8_t> block3(const char* rows) {
  std::vector<uint8_t> s;
  for (const char* p = rows; *p; ++p)
    if (*p != '/') s.push_back(*p == 'x' ? 1 : 0);
  return s;
}

}  // namespace

TEST(ZeroCodingContext, LabelsPerOrientation) {
  // Expected label for orientations LL, HL, LH, HH.
  const struct {
    const char* sig;
    uint8_t ll, hl, lh, hh;
  } cases[] = {
      {".../.../...", 0, 0, 0, 0},
      {".../x../...", 5, 3, 5, 1},  // west
      {".x./.../...", 3, 5, 3, 1},  // north
      {"x../.../...", 1, 1, 1, 3},  // north-west
      {".../x.x/...", 8, 4, 8, 2},  // both horizontal
      {".x./.../.x.", 4, 8, 4, 2},  // both vertical
      {".x./x../...", 7, 7, 7, 2},  // h = 1, v = 1
      {"x.x/.../...", 2, 2, 2, 6},  // two diagonals
      {"x.x/.../x..", 2, 2, 2, 8},  // three diagonals
      {"x.x/x../...", 6, 3, 6, 7},  // h = 1, d = 2
      {"x../.../..x", 2, 2, 2, 6},
      {"x../x../.x.", 7, 7, 7, 5},  // d = 1, h + v = 2
      {"x.x/.../.x.", 3, 6, 3, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    const auto s = block3(c.sig);
    const uint8_t want[4] = {c.ll, c.hl, c.lh, c.hh};
    for (uint8_t o = 0; o < 4; ++o) EXPECT_EQ(ent::zero_coding_context_bool(s, 4, 3, 3, o), want[o]) << int(o);
  }
}

TEST(ZeroCodingContext, NeighboursOutsideTheBlockAreInsignificant) {
  const std::vector<uint8_t> one = {1};
  EXPECT_EQ(ent::zero_coding_context_bool(one, 0, 1, 1, 0), 0);
  // In a 2 x 2 block, the corner sample sees only its three neighbours; a
  // row-wrapped neighbour (index - 1 across a row end) must not count.
  const std::vector<uint8_t> s = {0, 1, 0, 0};  // (1, 0) significant
  EXPECT_EQ(ent::zero_coding_context_bool(s, 2, 2, 2, 0), 1);  // (0, 1): its NE neighbour
  EXPECT_EQ(ent::zero_coding_context_bool(s, 3, 2, 2, 0), 3);  // (1, 1): its N neighbour
  const std::vector<uint8_t> row = {1, 0, 0, 0, 0, 0};          // 3 x 2: index 3 starts row 1
  EXPECT_EQ(ent::zero_coding_context_bool(row, 3, 3, 2, 0), 3);  // north only, no wrap to index 2
  const std::vector<uint8_t> wrap = {0, 0, 1, 0, 0, 0};
  EXPECT_EQ(ent::zero_coding_context_bool(wrap, 3, 3, 2, 0), 0);
}

TEST(SignContext, LabelsAndXorBits) {
  // Neighbour signs around the centre of a 3 x 3 block: '+' positive,
  // '-' negative, '.' insignificant; W, E, N, S.
  const struct {
    const char* wens;
    uint8_t label, xor_bit;
  } cases[] = {
      {"++++", 9, 0},  {"+...", 10, 0}, {".+.-", 11, 0}, {"..+.", 12, 0}, {"....", 13, 0},
      {"...-", 12, 1}, {"-.+.", 11, 1}, {"-...", 10, 1}, {"--.-", 9, 1},
      {"+-..", 13, 0},  // opposite horizontal neighbours cancel: H = 0
      {"++--", 11, 0},  // each direction clamped to -1..1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wens);
    std::vector<uint8_t> sig(9, 0), sign(9, 0);
    const int pos[4] = {3, 5, 1, 7};
    for (int k = 0; k < 4; ++k) {
      if (c.wens[k] == '.') continue;
      sig[pos[k]] = 1;
      sign[pos[k]] = c.wens[k] == '-' ? 1 : 0;
    }
    const auto [label, x] = ent::sign_context_bool(sig, sign, 4, 3, 3);
    EXPECT_EQ(label, c.label);
    EXPECT_EQ(x, c.xor_bit);
  }
}

TEST(Dequantise, MidpointReconstruction) {
  const std::vector<int32_t> v = {0, 3, -3};
  EXPECT_EQ(ent::dequantise(v, std::vector<double>{2.0, 5.0}), (std::vector<double>{0.0, 7.0, -7.0}));
  EXPECT_EQ(ent::dequantise(v, {}), (std::vector<double>{0.0, 3.5, -3.5}));
  const std::vector<int32_t> extreme = {INT32_MIN};
  EXPECT_EQ(ent::dequantise(extreme, {}), (std::vector<double>{-2147483648.5}));
  EXPECT_TRUE(ent::dequantise({}, {}).empty());
}
