#include "core/pointcloud/laz/arithmetic_coder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/pointcloud/laz/integer_compressor.h"

namespace gorvex::pointcloud::laz {
namespace {

// Symbols of several model sizes (with and without the decoder's lookup
// table), bits and raw fields of every width, interleaved, with skewed
// distributions so that carries and renormalisations happen.
TEST(ArithmeticCoder, MixedStreamRoundTrips) {
  std::mt19937 rng(1);
  struct Op {
    int kind;
    uint32_t arg;
    uint64_t value;
  };
  std::vector<Op> ops;
  for (int i = 0; i < 200000; ++i) {
    const int kind = static_cast<int>(rng() % 5);
    switch (kind) {
      case 0: ops.push_back({0, 0, rng() % 3 == 0 ? rng() % 6 : 0}); break;   // 6 symbols
      case 1: ops.push_back({1, 0, rng() % 10 ? 7 : rng() % 516}); break;      // 516 symbols
      case 2: ops.push_back({2, 0, rng() % 7 == 0}); break;                     // bit
      case 3: {
        const uint32_t bits = 1 + rng() % 32;
        ops.push_back({3, bits, bits == 32 ? rng() : rng() & ((1u << bits) - 1)});
        break;
      }
      default: ops.push_back({4, 0, (uint64_t{rng()} << 32) | rng()}); break;
    }
  }
  std::vector<uint8_t> out{0xAB};  // a stream may follow other bytes
  {
    ArithmeticEncoder enc;
    enc.init(&out);
    SymbolModel m6(6, false), m516(516, false);
    BitModel b;
    for (const Op& op : ops) {
      switch (op.kind) {
        case 0: enc.encode_symbol(m6, static_cast<uint32_t>(op.value)); break;
        case 1: enc.encode_symbol(m516, static_cast<uint32_t>(op.value)); break;
        case 2: enc.encode_bit(b, static_cast<uint32_t>(op.value)); break;
        case 3: enc.write_bits(op.arg, static_cast<uint32_t>(op.value)); break;
        default: enc.write_int64(op.value); break;
      }
    }
    enc.done();
  }
  ArithmeticDecoder dec;
  dec.init(std::span<const uint8_t>(out).subspan(1));
  SymbolModel m6(6, true), m516(516, true);
  BitModel b;
  for (size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    uint64_t got;
    switch (op.kind) {
      case 0: got = dec.decode_symbol(m6); break;
      case 1: got = dec.decode_symbol(m516); break;
      case 2: got = dec.decode_bit(b); break;
      case 3: got = dec.read_bits(op.arg); break;
      default: got = dec.read_int64(); break;
    }
    ASSERT_EQ(got, op.value) << "op " << i;
  }
  // The padding makes the decoder end exactly at the end of the stream.
  EXPECT_FALSE(dec.overrun());
  EXPECT_EQ(dec.position(), out.size() - 1);
}

TEST(ArithmeticCoder, DecoderOnGarbageStaysInsideAndFlagsTheEnd) {
  std::vector<uint8_t> junk = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x13};
  ArithmeticDecoder dec;
  dec.init(junk);
  SymbolModel m(300, true);
  for (int i = 0; i < 10000; ++i) {
    const uint32_t s = dec.decode_symbol(m);
    ASSERT_LT(s, 300u);
  }
  EXPECT_TRUE(dec.overrun());
}

struct IcCase {
  uint32_t bits;
  uint32_t contexts;
  std::vector<int32_t> values;
};

class IntegerCompressorRoundTrip : public ::testing::TestWithParam<IcCase> {};

TEST_P(IntegerCompressorRoundTrip, ValuesComeBack) {
  const IcCase& c = GetParam();
  std::vector<uint8_t> out;
  ArithmeticEncoder enc;
  enc.init(&out);
  IntegerCompressor ic(c.bits, c.contexts, false);
  int32_t pred = 0;
  for (size_t i = 0; i < c.values.size(); ++i) {
    ic.compress(enc, pred, c.values[i], static_cast<uint32_t>(i % c.contexts));
    pred = c.values[i];
  }
  enc.done();
  ArithmeticDecoder dec;
  dec.init(out);
  IntegerCompressor id(c.bits, c.contexts, true);
  pred = 0;
  for (size_t i = 0; i < c.values.size(); ++i) {
    int32_t got = id.decompress(dec, pred, static_cast<uint32_t>(i % c.contexts));
    if (c.bits < 32) got = static_cast<int32_t>(static_cast<uint32_t>(got) & ((1u << c.bits) - 1));
    const int32_t want =
        c.bits < 32 ? static_cast<int32_t>(static_cast<uint32_t>(c.values[i]) & ((1u << c.bits) - 1)) : c.values[i];
    ASSERT_EQ(got, want) << i;
    pred = c.values[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, IntegerCompressorRoundTrip,
    ::testing::Values(IcCase{32, 2, {0, 1, -1, INT32_MAX, INT32_MIN, 0, 123456789, -987654321, INT32_MIN, INT32_MAX}},
                      IcCase{16, 4, {0, 65535, 0, 1, 32768, 32767, 65535, 65534, 2, 0}},
                      IcCase{8, 1, {0, 255, 128, 127, 1, 0, 254}},
                      IcCase{32, 9, {5, 5, 6, 4, 1 << 20, -(1 << 20), 1 << 30, 7}}));

}  // namespace
}  // namespace gorvex::pointcloud::laz
