#include "geotiff_lib/compression/byte_codecs.h"
#include "geotiff_lib/compression/deflate_code_lengths.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <cstring>
#include <random>

namespace {

namespace codec = kxgeotiff::compression;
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

// 1 MiB chunks of float32 samples, as a tile of a raster holds them: the
// encoder picks its tables by what a sample of the chunk's middle finds, so
// chunks whose middle has no matches and whose rest has many, and the
// other way round, must still round-trip and code no worse than the level.
TEST(Codecs, ZstdChunksCodeAsSmallAsTheLevelWhateverTheirMiddleHolds) {
  constexpr size_t kFloats = 1 << 18;
  auto noise = [](std::mt19937& rng, float* out, size_t n) {
    std::normal_distribution<float> d(500.0f, 0.5f);
    for (size_t i = 0; i < n; ++i) out[i] = d(rng);
  };
  struct Case {
    const char* label;
    size_t noisy_begin, noisy_end;  // the noise; the rest repeats a 4 KiB stretch
  };
  const Case cases[] = {
      {"noise throughout", 0, kFloats},
      {"noise only in the middle", kFloats * 7 / 16, kFloats * 9 / 16},
      {"noise but in the middle", 0, kFloats},  // the middle repeats, below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::mt19937 rng(11);
    std::vector<float> v(kFloats);
    noise(rng, v.data(), 1024);
    for (size_t i = 1024; i < kFloats; ++i) v[i] = v[i % 1024];
    noise(rng, v.data() + c.noisy_begin, c.noisy_end - c.noisy_begin);
    if (std::strcmp(c.label, "noise but in the middle") == 0)
      for (size_t i = kFloats * 7 / 16; i < kFloats * 9 / 16; ++i) v[i] = v[i % 1024];
    Bytes in(kFloats * 4);
    std::memcpy(in.data(), v.data(), in.size());
    auto z = codec::zstd_encode(in, 9);
    ASSERT_TRUE(z.ok()) << z.error().message;
    auto back = codec::zstd_decode(*z, in.size());
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, in);
    Bytes plain(ZSTD_compressBound(in.size()));
    const size_t n = ZSTD_compress(plain.data(), plain.size(), in.data(), in.size(), 9);
    ASSERT_FALSE(ZSTD_isError(n));
    EXPECT_LE(z->size(), n + n / 100);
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

// Deflate streams of short literal codes, of nearly uniform bytes and of
// mostly matches go to different inflaters; whatever the stream's shape, a
// damaged or oddly framed stream must give the same answer.
TEST(Codecs, DeflateAnswersAlikeForLiteralAndMatchHeavyStreams) {
  std::mt19937 rng(5);
  Bytes literal_heavy(200000), match_heavy(200000), flat(200000);
  for (size_t i = 0; i < literal_heavy.size(); ++i) {
    literal_heavy[i] = static_cast<uint8_t>(128 + static_cast<int>(rng() % 24) - 12 + (i / 4000) % 3);
    match_heavy[i] = static_cast<uint8_t>((i / 40) % 7 + (i % 5));
    flat[i] = static_cast<uint8_t>(rng() % 3 == 0 ? 128 + rng() % 128 : rng() % 128);
  }
  struct Damage {
    const char* label;
    void (*apply)(Bytes&);
    int room;  // output room relative to the data's size
    bool ok;
    size_t keep;  // bytes expected when ok, 0: all of the data
  };
  const Damage damages[] = {
      {"intact", [](Bytes&) {}, 0, true, 0},
      {"more room than data", [](Bytes&) {}, 1000, true, 0},
      {"less room than data", [](Bytes&) {}, -999, true, 199001},
      {"trailing bytes", [](Bytes& z) { z.insert(z.end(), {1, 2, 3}); }, 0, true, 0},
      // With room to spare, so that the decoder must reach the checksum.
      {"checksum wrong", [](Bytes& z) { z.back() ^= 1; }, 1000, false, 0},
      {"checksum cut off", [](Bytes& z) { z.resize(z.size() - 4); }, 1000, false, 0},
      {"cut in half", [](Bytes& z) { z.resize(z.size() / 2); }, 0, false, 0},
      {"window of 64 KiB", [](Bytes& z) { z[0] = 0x88; z[1] = 0x1C; }, 0, false, 0},  // 0x881C % 31 == 0
      {"preset dictionary", [](Bytes& z) { z[1] = static_cast<uint8_t>((z[1] | 0x20) & 0xE0); z[1] += static_cast<uint8_t>(31 - ((z[0] << 8 | z[1]) % 31)); }, 0, false, 0},
      {"header check wrong", [](Bytes& z) { z[1] ^= 1; }, 0, false, 0},
  };
  for (const Bytes* data : {&literal_heavy, &match_heavy, &flat}) {
    const Bytes z = *codec::zlib_encode(*data, 6);
    const double ratio = static_cast<double>(data->size()) / static_cast<double>(z.size());
    const double code_bits = codec::first_block_mean_code_length(z).value_or(0);
    const char* shape = data == &literal_heavy ? "short codes, " : data == &flat ? "long codes, " : "match-heavy, ";
    // The premise: one stream of each shape.
    if (data == &literal_heavy) ASSERT_TRUE(ratio < 3.0 && code_bits < 5.5) << ratio << " " << code_bits;
    else if (data == &flat) ASSERT_TRUE(ratio < 1.2 && code_bits > 7.0) << ratio << " " << code_bits;
    else ASSERT_GT(ratio, 8.0);
    for (const auto& d : damages) {
      SCOPED_TRACE(std::string(shape) + d.label);
      Bytes in = z;
      d.apply(in);
      auto r = codec::zlib_decode(in, static_cast<size_t>(static_cast<long>(data->size()) + d.room));
      ASSERT_EQ(r.ok(), d.ok);
      if (!d.ok) {
        EXPECT_NE(r.error().message.find("deflate"), std::string::npos) << r.error().message;
        continue;
      }
      const size_t keep = d.keep ? d.keep : data->size();
      EXPECT_EQ(*r, Bytes(data->begin(), data->begin() + static_cast<ptrdiff_t>(keep)));
    }
  }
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
