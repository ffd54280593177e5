#include "raster_lib/formats/jpeg2000_core/reader/packet_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/reader/tag_tree.h"

namespace rd = kxraster::formats::jpeg2000_core;

namespace {

// All bits until the reader runs out, as a '0'/'1' string, and where it stopped.
std::string drain(const std::vector<uint8_t>& bytes, uint64_t* end_pos = nullptr) {
  rd::HeaderBitReader r(bytes.data(), bytes.size());
  std::string bits;
  while (auto b = r.read_bit()) bits += char('0' + *b);
  if (end_pos) *end_pos = r.bit_position();
  return bits;
}

// Packs a '0'/'1' string the way an encoder would: after every 0xFF byte the
// next byte carries only seven bits (its high bit is a stuffed zero).
std::vector<uint8_t> pack(const std::string& bits) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < bits.size()) {
    const bool after_ff = !out.empty() && out.back() == 0xFF;
    const int width = after_ff ? 7 : 8;
    uint8_t byte = 0;
    for (int k = 0; k < width; ++k) byte = uint8_t(byte << 1 | (i < bits.size() && bits[i++] == '1'));
    out.push_back(byte);
  }
  return out;
}

}  // namespace

TEST(Jp2PacketHeader, BitReaderStuffing) {
  const struct { std::vector<uint8_t> bytes; std::string bits; uint64_t end; } cases[] = {
      {{0xA5}, "10100101", 8},
      {{0xFF, 0x80}, "1111111", 9},            // the eighth bit meets a marker: out of data past the stuffed bit
      {{0xFF, 0x7F}, "111111111111111", 16},   // eight ones, then the seven bits after the stuffed zero
      {{0xFF}, "1111111", 8},                  // last bit of a final 0xFF: out of data, position moved by one
      {{0x12, 0xFF, 0x00, 0x80}, "00010010" "11111111" "0000000" "10000000", 32},
      {{}, "", 0},
  };
  for (const auto& c : cases) {
    uint64_t end = 0;
    EXPECT_EQ(drain(c.bytes, &end), c.bits);
    EXPECT_EQ(end, c.end);
  }
}

TEST(Jp2PacketHeader, CodingPassCodewords) {
  const struct { std::string bits; int passes; } cases[] = {
      {"0", 1}, {"10", 2}, {"1100", 3}, {"1101", 4}, {"1110", 5},
      {"111100000", 6}, {"111111110", 36},
      {"1111111110000000", 37}, {"1111111111111111", 164}, {"1111111110100101", 37 + 37},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const std::vector<uint8_t> bytes = pack(c.bits);
    rd::HeaderBitReader r(bytes.data(), bytes.size());
    const auto n = rd::hdr_decode_num_classic_coding_passes(r);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, c.passes);
  }
  // 0xF0: 1111 then the five-bit field runs past the end.
  const std::vector<uint8_t> short_field{0xF0};
  rd::HeaderBitReader r(short_field.data(), short_field.size());
  EXPECT_FALSE(rd::hdr_decode_num_classic_coding_passes(r).has_value());
}

TEST(Jp2TagTree, Levels) {
  const rd::TagTree t(5, 3);
  ASSERT_EQ(t.level_count(), 4u);
  const uint64_t w[] = {1, 2, 3, 5}, h[] = {1, 1, 2, 3}, off[] = {0, 1, 3, 9};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(t.level_width(i), w[i]);
    EXPECT_EQ(t.level_height(i), h[i]);
    EXPECT_EQ(t.level_offset(i), off[i]);
  }
  EXPECT_EQ(t.node_count(), 24u);
  EXPECT_EQ(rd::TagTree(1, 1).level_count(), 1u);
}

// Reading values back by raising the threshold until the leaf answers below,
// as the zero bit-plane count is read.
TEST(Jp2TagTree, ReadsEncodedValues) {
  // 2 x 1 tree, leaves 3 and 5, root 3: the first leaf costs 0001 (root)
  // then 1 (leaf known at 3); the second leaf 001 (two more zeros, then known).
  const std::vector<uint8_t> bytes = pack("00011" "001");
  rd::HeaderBitReader r(bytes.data(), bytes.size());
  rd::TagTree t(2, 1);
  auto value_of = [&](uint64_t x) {
    for (uint32_t thr = 1; thr < 40; ++thr) {
      const auto a = t.read_threshold(x, 0, thr, r);
      if (a == rd::TagTreeAnswer::OutOfData) return -1;
      if (a == rd::TagTreeAnswer::Below) return int(thr) - 1;
    }
    return -2;
  };
  EXPECT_EQ(value_of(0), 3);
  EXPECT_EQ(value_of(1), 5);
  EXPECT_EQ(r.bit_position(), 8u);

  // Threshold 0 answers "not below" without reading.
  rd::HeaderBitReader none(nullptr, 0);
  rd::TagTree fresh(3, 3);
  EXPECT_EQ(fresh.read_threshold(2, 2, 0, none), rd::TagTreeAnswer::NotBelow);
  EXPECT_EQ(none.bit_position(), 0u);
  // Running out of data mid-node keeps the value reached: 0 then end.
  const std::vector<uint8_t> one_zero{0x00};
  rd::HeaderBitReader rz(one_zero.data(), 1);
  rd::TagTree t1(1, 1);
  EXPECT_EQ(t1.read_threshold(0, 0, 1, rz), rd::TagTreeAnswer::NotBelow);   // one 0 bit: value >= 1
  EXPECT_EQ(t1.read_threshold(0, 0, 20, rz), rd::TagTreeAnswer::OutOfData);  // seven more zeros, then the end
}

// An inclusion tree over a 3 x 2 precinct read layer by layer: parents decoded
// for one leaf are shared by its neighbours and never read twice.
TEST(Jp2TagTree, InclusionSequence) {
  // Threshold 1 (layer 0): the root's "0" puts every leaf at 1 or more, so
  // all six answer not below after that single bit.
  const std::vector<uint8_t> bytes = pack("0" "1" "1" "0" "1");
  rd::HeaderBitReader r(bytes.data(), bytes.size());
  rd::TagTree t(3, 2);
  for (uint64_t y = 0; y < 2; ++y)
    for (uint64_t x = 0; x < 3; ++x) EXPECT_EQ(t.read_threshold(x, y, 1, r), rd::TagTreeAnswer::NotBelow);
  EXPECT_EQ(r.bit_position(), 1u);
  // Layer 1 (threshold 2), leaf (0,0): root known at 1 ("1"), level-1 node
  // (covering columns 0-1) known at 1 ("1"), leaf: one zero -> not below.
  EXPECT_EQ(t.read_threshold(0, 0, 2, r), rd::TagTreeAnswer::NotBelow);
  EXPECT_EQ(r.bit_position(), 4u);
  // Leaf (1,0) shares the known parents; its own bit "1" makes it 1: below.
  EXPECT_EQ(t.read_threshold(1, 0, 2, r), rd::TagTreeAnswer::Below);
  EXPECT_EQ(r.bit_position(), 5u);
}
