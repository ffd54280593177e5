#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/entropy/block_decoder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/block_encoder.h"

namespace ent = kxraster::formats::jpeg2000_core::entropy;
using Bytes = std::vector<uint8_t>;

namespace {

// Wavelet-like data: mostly small values, sparse large ones, some zeros.
std::vector<int32_t> random_block(std::mt19937& rng, size_t n, int max_bits) {
  std::vector<int32_t> v(n);
  std::uniform_int_distribution<int> bits(0, max_bits);
  for (auto& x : v) {
    const int b = rng() % 4 == 0 ? 0 : bits(rng);
    const int64_t m = b == 0 ? 0 : int64_t(rng() % (uint64_t(1) << b));
    x = int32_t(rng() & 1 ? -m : m);
  }
  return v;
}

ent::BlockSwitches quiet() { return ent::BlockSwitches{}; }

}  // namespace

TEST(OwnBlockStream, RoundTripsEveryBlockSizeUpTo64) {
  std::mt19937 rng(60);
  for (uint32_t h = 1; h <= 64; ++h) {
    for (uint32_t w = 1; w <= 64; ++w) {
      const auto coeffs = random_block(rng, size_t(w) * h, 1 + int(rng() % 10));
      const uint32_t planes = ent::block_bit_planes(coeffs);
      auto stream = ent::encode_block(coeffs, w, h, planes);
      ASSERT_TRUE(stream.ok());
      const auto dec = ent::decode_block_with_consumed(*stream, w, h, planes, quiet());
      ASSERT_EQ(dec.coefficients, coeffs) << w << " x " << h;
      ASSERT_TRUE(dec.consumed == stream->size() || dec.consumed + 1 == stream->size())
          << w << " x " << h << ": consumed " << dec.consumed << " of " << stream->size();
    }
  }
}

TEST(OwnBlockStream, CarriesExactlyTheRequestedPlanes) {
  // The reader decodes a fixed count (bit depth plus levels); a block whose
  // values need fewer planes must still come back exactly, leading zero
  // planes included, and values needing more planes are refused.
  std::mt19937 rng(61);
  for (uint32_t planes : {1u, 5u, 13u, 20u, 31u, 32u}) {
    SCOPED_TRACE(planes);
    const int used = std::min<int>(int(planes), 9);
    const auto coeffs = random_block(rng, 40 * 24, used);
    auto stream = ent::encode_block(coeffs, 40, 24, planes);
    ASSERT_TRUE(stream.ok());
    EXPECT_EQ(ent::decode_block_with_consumed(*stream, 40, 24, planes, quiet()).coefficients, coeffs);
  }
  // The same block coded with its own bit length is not what a 13-plane reader expects.
  const auto coeffs = random_block(rng, 16 * 16, 6);
  auto own = ent::encode_block(coeffs, 16, 16, ent::block_bit_planes(coeffs));
  ASSERT_TRUE(own.ok());
  EXPECT_NE(ent::decode_block_with_consumed(*own, 16, 16, 13, quiet()).coefficients, coeffs);

  const std::vector<int32_t> too_big = {0, 3, -8, 1};  // |-8| needs 4 planes
  auto refused = ent::encode_block(too_big, 2, 2, 3);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "Arithmetic overflow: coefficient magnitude 8 does not fit in 3 bit-planes");
  EXPECT_TRUE(ent::encode_block(too_big, 2, 2, 4).ok());
  EXPECT_FALSE(ent::encode_block(too_big, 3, 2, 4).ok());   // size mismatch
  EXPECT_FALSE(ent::encode_block(too_big, 2, 2, 33).ok());  // magnitudes are 32-bit
}

TEST(OwnBlockStream, SmallAndExtremeBlocks) {
  // Empty block: no decisions, the empty codeword.
  auto empty = ent::encode_block({}, 0, 5, 8);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, (Bytes{0xFF, 0x7F}));
  // 2 x 2 zeros: four cleanup zeros in one plane.
  const std::vector<int32_t> zeros(4, 0);
  ASSERT_EQ(ent::block_bit_planes(zeros), 1u);
  auto z = ent::encode_block(zeros, 2, 2, 1);
  ASSERT_TRUE(z.ok());
  EXPECT_EQ(*z, Bytes{0x7F});
  const auto dz = ent::decode_block_with_consumed(Bytes{0x7F}, 2, 2, 1, quiet());
  EXPECT_EQ(dz.coefficients, zeros);
  EXPECT_EQ(dz.consumed, 1u);
  // num_bp 0 and empty blocks decode nothing; consumed is the decoder's start position.
  EXPECT_EQ(ent::decode_block_with_consumed(Bytes{0x12, 0x34}, 3, 1, 0, quiet()).consumed, 1u);
  EXPECT_EQ(ent::decode_block_with_consumed(Bytes{0xFF, 0x90}, 0, 0, 4, quiet()).consumed, 0u);
  EXPECT_EQ(ent::decode_block_with_consumed(Bytes{0xFF, 0x10}, 0, 0, 4, quiet()).consumed, 1u);
  // Empty data codes nothing: zeros, not the decisions of implied 0xFF bytes.
  const auto none = ent::decode_block_with_consumed({}, 2, 2, 3, quiet());
  EXPECT_EQ(none.coefficients, std::vector<int32_t>(4, 0));
  EXPECT_EQ(none.consumed, 0u);
  // The most negative 32-bit value needs all 32 planes.
  const std::vector<int32_t> extreme = {INT32_MIN, 1, INT32_MAX, -1, 0, 7};
  ASSERT_EQ(ent::block_bit_planes(extreme), 32u);
  auto s = ent::encode_block(extreme, 3, 2, 32);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(ent::decode_block_with_consumed(*s, 3, 2, 32, quiet()).coefficients, extreme);
}

TEST(OwnBlockStream, StreamsBackToBackAreWalkedByConsumed) {
  // Consumed may run up to two bytes into the next stream, never further,
  // and never stops short of the codeword's last byte.
  std::mt19937 rng(62);
  for (int trial = 0; trial < 50; ++trial) {
    const auto a = random_block(rng, 12 * 9, 10), b = random_block(rng, 12 * 9, 10);
    auto sa = ent::encode_block(a, 12, 9, 12), sb = ent::encode_block(b, 12, 9, 12);
    ASSERT_TRUE(sa.ok() && sb.ok());
    Bytes joined = *sa;
    joined.insert(joined.end(), sb->begin(), sb->end());
    const auto da = ent::decode_block_with_consumed(joined, 12, 9, 12, quiet());
    EXPECT_LE(da.consumed, sa->size() + 2);
    EXPECT_GE(da.consumed + 1, sa->size());
  }
}

TEST(OwnBlockStream, SampleListLine) {
  ent::BlockSwitches sw;
  sw.sample_list = true;
  sw.sample_max = 3;
  testing::internal::CaptureStderr();
  (void)ent::decode_block_with_consumed(Bytes{0x7F}, 2, 2, 1, sw);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[cl_sig_stream][legacy] w=2 h=2 num_bp=1 samples=[(0, 0, 18, 0), (0, 1, 18, 0), (0, 2, 18, 0)]\n");
  sw.sample_max = 0;
  testing::internal::CaptureStderr();
  (void)ent::decode_block_with_consumed(Bytes{0x7F}, 2, 2, 1, sw);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[cl_sig_stream][legacy] w=2 h=2 num_bp=1 samples=[]\n");
  testing::internal::CaptureStderr();
  (void)ent::decode_block_with_consumed(Bytes{0x7F}, 2, 2, 1, quiet());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
