#include "core/geotiff/codecs.h"

#include <gtest/gtest.h>

#include <random>

namespace {

namespace codec = gorvex::geotiff::codec;
using Bytes = std::vector<uint8_t>;

TEST(PackBits, EncodesRunsAndLiteralsAsPrescribed) {
  const uint8_t A = 0x41, B = 0x42;
  struct Case {
    const char* label;
    Bytes in, out;
  };
  Bytes b130(130, A), out130{0x81, A, 0x01, A, A};
  const Case cases[] = {
      {"five equal bytes", Bytes(5, A), {0xFC, A}},
      {"a pair stays literal", {A, A, B}, {0x02, A, A, B}},
      {"130 equal bytes", b130, out130},
      {"single byte", {A}, {0x00, A}},
      {"empty", {}, {}},
      {"literal up to a run", {B, A, A, A}, {0x00, B, 0xFE, A}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(codec::packbits_encode(c.in), c.out);
    auto back = codec::packbits_decode(c.out, c.in.size());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.in);
  }
}

// Mixed data: long runs, random stretches, short repeats.
Bytes mixed(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes v(n);
  for (size_t i = 0; i < n;) {
    const size_t len = 1 + rng() % 300;
    const int mode = rng() % 3;
    const uint8_t b = static_cast<uint8_t>(rng());
    for (size_t k = 0; k < len && i < n; ++k, ++i)
      v[i] = mode == 0 ? b : mode == 1 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>(k % 4);
  }
  return v;
}

TEST(Codecs, EveryCodecRoundTripsMixedData) {
  // Sizes chosen to cross the LZW table reset (4094 codes) many times.
  for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{255}, size_t{5000}, size_t{300000}}) {
    SCOPED_TRACE(n);
    const Bytes in = mixed(n, static_cast<uint32_t>(n));
    auto lzw = codec::lzw_decode(codec::lzw_encode(in), in.size());
    ASSERT_TRUE(lzw.ok()) << lzw.error().message;
    EXPECT_EQ(*lzw, in);
    auto pb = codec::packbits_decode(codec::packbits_encode(in), in.size());
    ASSERT_TRUE(pb.ok());
    EXPECT_EQ(*pb, in);
    EXPECT_LE(codec::packbits_encode(in).size(), n + n / 128 + 1);
    auto z = codec::zlib_encode(in, 6);
    ASSERT_TRUE(z.ok());
    ASSERT_GE(z->size(), 2u);
    EXPECT_EQ((*z)[0] & 0x0F, 8);  // a zlib header (deflate method)
    auto zd = codec::zlib_decode(*z, in.size());
    ASSERT_TRUE(zd.ok());
    EXPECT_EQ(*zd, in);
    auto zs = codec::zstd_encode(in, 9);
    ASSERT_TRUE(zs.ok());
    auto zsd = codec::zstd_decode(*zs, in.size());
    ASSERT_TRUE(zsd.ok());
    EXPECT_EQ(*zsd, in);
  }
}

TEST(Codecs, DecodersNeverProduceMoreThanAsked) {
  const Bytes in(100000, 7);
  auto lzw = codec::lzw_decode(codec::lzw_encode(in), 1000);
  auto pb = codec::packbits_decode(codec::packbits_encode(in), 1000);
  auto z = codec::zlib_decode(*codec::zlib_encode(in, 6), 1000);
  auto zs = codec::zstd_decode(*codec::zstd_encode(in, 9), 1000);
  for (auto* r : {&lzw, &pb, &z, &zs}) {
    ASSERT_TRUE(r->ok()) << r->error().message;
    EXPECT_EQ((*r)->size(), 1000u);
  }
}

TEST(Codecs, OutputCutAnywhereIsThePrefixOfTheData) {
  // Every cut point of a stream with short and long strings, repeats of the
  // previous string (a code defined by its own use) and table resets: the
  // decoders stop exactly at the cut and agree with the data up to it.
  const Bytes in = mixed(12000, 11);
  const Bytes lzw = codec::lzw_encode(in);
  const Bytes zs = *codec::zstd_encode(in, 3);
  for (size_t cut = 0; cut <= in.size(); cut += (cut < 64 ? 1 : 97)) {
    SCOPED_TRACE(cut);
    const Bytes want(in.begin(), in.begin() + static_cast<ptrdiff_t>(cut));
    auto l = codec::lzw_decode(lzw, cut);
    ASSERT_TRUE(l.ok()) << l.error().message;
    ASSERT_EQ(*l, want);
    auto z = codec::zstd_decode(zs, cut);
    ASSERT_TRUE(z.ok()) << z.error().message;
    ASSERT_EQ(*z, want);
  }
  // A run of one byte is coded almost entirely with codes defined by their
  // own use.
  const Bytes run(70000, 0x5A);
  auto r = codec::lzw_decode(codec::lzw_encode(run), run.size());
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, run);
}

TEST(Codecs, ZstandardDecodesTheFirstFrameOnly) {
  const Bytes a = mixed(5000, 1), b = mixed(3000, 2);
  Bytes two = *codec::zstd_encode(a, 3);
  const Bytes second = *codec::zstd_encode(b, 3);
  two.insert(two.end(), second.begin(), second.end());
  auto r = codec::zstd_decode(two, a.size() + b.size());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, a);
}

TEST(Codecs, CorruptStreamsAreErrors) {
  // LZW: the first code after Clear (9 bits: 1 0000 0000) then code 300,
  // which is not defined yet.
  const Bytes bad_lzw{0x80, 0x4B, 0x00, 0x00};
  EXPECT_FALSE(codec::lzw_decode(bad_lzw, 100).ok());
  EXPECT_FALSE(codec::packbits_decode(Bytes{0x05, 1, 2}, 100).ok());  // literal cut short
  EXPECT_FALSE(codec::packbits_decode(Bytes{0xFE}, 100).ok());        // run without its byte
  const Bytes in = mixed(10000, 3);
  auto z = *codec::zlib_encode(in, 6);
  z.resize(z.size() / 2);
  EXPECT_FALSE(codec::zlib_decode(z, in.size()).ok());
  auto zs = *codec::zstd_encode(in, 9);
  zs.resize(zs.size() / 2);
  EXPECT_FALSE(codec::zstd_decode(zs, in.size()).ok());
  EXPECT_FALSE(codec::zstd_decode(Bytes{1, 2, 3, 4, 5, 6, 7, 8}, 10).ok());
}

}  // namespace
