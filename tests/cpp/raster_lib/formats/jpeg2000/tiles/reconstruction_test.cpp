#include "raster_lib/formats/jpeg2000_core/reader/reconstruction.h"

#include <gtest/gtest.h>

#include <vector>

#include "raster_lib/formats/jpeg2000_core/entropy/standard_block_encoder.h"

namespace j2k = kxraster::formats::jpeg2000_core;

namespace {

j2k::TileLayout one_block_tile(uint32_t w, uint32_t h, uint8_t levels) {
  j2k::Siz siz;
  siz.xsiz = siz.xtsiz = w;
  siz.ysiz = siz.ytsiz = h;
  siz.components.assign(1, j2k::SizComponent{});
  j2k::Cod cod;
  cod.levels = levels;
  return j2k::layout_tile(siz, cod, 1, 0, 0, 0, {});
}

j2k::TileCodeBlocks empty_blocks(const j2k::TileLayout& t) {
  j2k::TileCodeBlocks b;
  for (const auto& sb : t.subbands) b.subbands.emplace_back(sb.cb_columns * sb.cb_rows);
  return b;
}

}  // namespace

TEST(Jp2Reconstruction, EmptyBlocksAndLevelShift) {
  const j2k::TileLayout t = one_block_tile(9, 5, 2);
  const j2k::TileCodeBlocks blocks = empty_blocks(t);
  const j2k::Qcd qcd = j2k::Qcd::no_quantisation(2, 8);
  const struct { uint8_t bits; bool is_signed; bool reversible; int32_t value; } cases[] = {
      {8, false, true, 128}, {12, false, true, 2048}, {1, false, true, 1}, {12, true, true, 0},
      {16, true, true, 0},  // signed samples are centred on zero already, at any depth
      {8, false, false, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.bits) << (c.is_signed ? " signed" : " unsigned")
                                    << (c.reversible ? " 5/3" : " 9/7"));
    const j2k::ComponentCoding coding{c.reversible, c.bits, c.is_signed, &qcd};
    const std::vector<int32_t> out = j2k::reconstruct_tile(t, blocks, coding, j2k::EnvSnapshot{}, 0, false, false);
    EXPECT_EQ(out, std::vector<int32_t>(9 * 5, c.value));
  }
}

// A code-block whose zero bit-plane count leaves no plane is still decoded
// with one: its single-plane codeword comes back whole.
TEST(Jp2Reconstruction, ZeroBitPlanesLeaveAtLeastOnePlane) {
  const j2k::TileLayout t = one_block_tile(4, 4, 0);
  std::vector<int32_t> coeffs(16, 0);
  coeffs[0] = 1; coeffs[5] = -1; coeffs[15] = 1;
  auto code = j2k::entropy::encode_block_standard(coeffs, 4, 4, 0);
  ASSERT_TRUE(code.ok());
  ASSERT_EQ(code->num_planes, 1u);
  j2k::Qcd qcd;
  qcd.sqcd = 1 << 5;  // one guard bit
  qcd.values = {static_cast<uint16_t>(8 << 11)};
  const uint32_t mb = 8 + 1;
  for (uint32_t zbp : {mb - 1 - 1, mb - 1, mb + 5}) {
    SCOPED_TRACE(zbp);
    j2k::TileCodeBlocks blocks = empty_blocks(t);
    blocks.data = code->data;
    blocks.segments = {{0, code->data.size()}};
    blocks.subbands[0][0] = j2k::CodeBlockBytes{.first_segment = 0, .segment_count = 1, .total_bytes = code->data.size(),
                                                .zero_bitplanes = static_cast<uint8_t>(zbp)};
    const j2k::ComponentCoding coding{true, 8, true, &qcd};
    EXPECT_EQ(j2k::reconstruct_tile(t, blocks, coding, j2k::EnvSnapshot{}, 0, false, false), coeffs);
  }
}

TEST(Jp2Reconstruction, SubbandQuantisationParameters) {
  // One expounded entry for NL = 2: the bands beyond it use B and mantissa 0
  // on the irreversible path (steps 2 for HL/LH and 4 for HH at B = 8), and
  // B + NL on the reversible one.
  j2k::Qcd one;
  one.sqcd = 2 | (1 << 5);
  one.values = {static_cast<uint16_t>(9 << 11 | 100)};
  EXPECT_EQ(j2k::subband_exponent_mantissa(one, 0, 2, 8, false), std::make_pair(9u, 100u));
  for (uint64_t s = 1; s <= 6; ++s) {
    EXPECT_EQ(j2k::subband_exponent_mantissa(one, s, 2, 8, false), std::make_pair(8u, 0u));
    EXPECT_EQ(j2k::subband_exponent_mantissa(one, s, 2, 8, true), std::make_pair(10u, 0u));
    EXPECT_DOUBLE_EQ(j2k::subband_step(8, 0, s, 8), s % 3 == 0 ? 4.0 : 2.0);
  }
  EXPECT_DOUBLE_EQ(j2k::subband_step(9, 1024, 0, 8), 0.5 * 1.5);
  // Scalar derived: the LL entry's exponent falls by one per finer level,
  // its mantissa is shared.
  j2k::Qcd derived;
  derived.sqcd = 1 | (2 << 5);
  derived.values = {static_cast<uint16_t>(12 << 11 | 7)};
  const uint32_t want[] = {12, 12, 12, 12, 11, 11, 11, 10, 10, 10};
  for (uint64_t s = 0; s < 10; ++s)
    EXPECT_EQ(j2k::subband_exponent_mantissa(derived, s, 3, 8, false), std::make_pair(want[s], 7u)) << s;
}

// Passes signalled for fewer planes than the block has: only those passes are
// decoded, and known magnitudes sit in the middle of what the missing planes
// leave open.
TEST(Jp2Reconstruction, TruncatedPassesDecodeTheirPlanesOnly) {
  const j2k::TileLayout t = one_block_tile(4, 4, 0);
  const std::vector<int32_t> coeffs = {15, -9, 8, 7, 0, 1, -12, 3, 2, 4, 5, 6, -8, 10, 11, -1};
  auto code = j2k::entropy::encode_block_standard(coeffs, 4, 4, 0);
  ASSERT_TRUE(code.ok());
  ASSERT_EQ(code->num_planes, 4u);
  j2k::Qcd qcd;
  qcd.sqcd = 1 << 5;
  qcd.values = {static_cast<uint16_t>(8 << 11)};
  const uint8_t zbp = 9 - 1 - 4;  // Mb - 1 - planes, Mb = exponent 8 + one guard bit
  auto decode = [&](uint32_t passes) {
    j2k::TileCodeBlocks blocks = empty_blocks(t);
    blocks.data = code->data;
    blocks.segments = {{0, code->data.size()}};
    blocks.subbands[0][0] = j2k::CodeBlockBytes{.first_segment = 0, .segment_count = 1,
                                                .total_bytes = code->data.size(), .coding_passes = passes,
                                                .zero_bitplanes = zbp};
    return j2k::reconstruct_tile(t, blocks, j2k::ComponentCoding{true, 8, true, &qcd}, j2k::EnvSnapshot{}, 0, false,
                                 false);
  };
  EXPECT_EQ(decode(10), coeffs);  // every pass: 3 * 4 - 2
  EXPECT_EQ(decode(0), coeffs);   // nothing signalled: the whole codeword
  // The top plane alone (one cleanup pass): |v| >= 8 known as 8..15, put at 12.
  EXPECT_EQ(decode(1), (std::vector<int32_t>{12, -12, 12, 0, 0, 0, -12, 0, 0, 0, 0, 0, -12, 12, 12, 0}));
  // Two planes (four passes): magnitudes of 4 or more to a multiple of 4, plus 2.
  EXPECT_EQ(decode(4), (std::vector<int32_t>{14, -10, 10, 6, 0, 0, -14, 0, 0, 6, 6, 6, -10, 10, 10, 0}));
}
