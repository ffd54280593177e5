// Damaged codestreams, decoded all the way: every mutation of a valid stream
// must end in the full sample list or a clear error from read_all_components,
// never in a crash, a hang or a wrong-sized result. Covers the three decoding
// paths: standard packets (from the writer), the single-block layout and
// several quality layers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../legacy_layout/legacy_fixture.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "raster_lib/formats/jpeg2000_core/writer/geo_jp2_writer.h"
#include "raster_lib/formats/jpeg2000_core/writer/standard_codestream.h"
#include "opj_fixture.h"
#include "support/fuzz_mutation.h"
#include "support/file_io.h"

namespace j2k = kxraster::formats::jpeg2000_core;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes standard_stream(uint16_t components, bool lossless, uint8_t bits, bool is_signed) {
  j2k::GeoJp2Writer w;
  w.width = 37;
  w.height = 29;
  w.components = components;
  w.bit_depth = bits;
  w.is_signed = is_signed;
  w.decomp_levels = 3;
  w.color_space = components == 3 ? j2k::ColorSpace::Srgb : j2k::ColorSpace::MultiBand;
  w.compression = lossless ? j2k::CompressionMode::lossless() : j2k::CompressionMode::lossy(30.0f);
  w.comment = "damaged decode";
  std::vector<int32_t> samples(size_t{w.width} * w.height * components);
  const int32_t lo = is_signed ? -(1 << (bits - 1)) : 0;
  const int32_t span = 1 << bits;
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = lo + static_cast<int32_t>((i * 7919 + (i / 37) * 31) % static_cast<size_t>(span));
  auto cs = j2k::encode_standard_codestream(w, samples);
  EXPECT_TRUE(cs.ok()) << (cs.ok() ? "" : cs.error().text());
  return cs.ok() ? *cs : Bytes{};
}

Bytes legacy_stream(uint16_t components) {
  legacy_fixture::Spec s;
  s.components = components;
  s.levels = 2;
  return legacy_fixture::codestream(s, legacy_fixture::payload(s, legacy_fixture::make_planes(s)));
}

// Decodes the bytes; true when they decoded. A decoded image always has
// exactly width x height x components samples.
bool exercise(const Bytes& bytes) {
  auto image = j2k::GeoJp2::from_file_bytes(bytes);
  if (!image.ok()) return false;
  auto samples = image->read_all_components();
  if (!samples.ok()) {
    EXPECT_FALSE(samples.error().text().empty());
    return false;
  }
  EXPECT_EQ(samples->size(), uint64_t{image->width} * image->height * image->components);
  return true;
}

void mutate_and_decode(const Bytes& seed, uint64_t rng_seed, int rounds) {
  ASSERT_FALSE(seed.empty());
  ASSERT_TRUE(exercise(seed));
  // Every cut of the stream's tail half, where the packet data lies.
  for (size_t n = seed.size() / 2; n < seed.size(); n += 3) exercise(Bytes(seed.begin(), seed.begin() + n));
  const std::string text(seed.begin(), seed.end());
  static constexpr char kBytes[] = {'\x00', '\x01', '\x7f', '\x80', '\xff', '\x90', '\x93', '\xd9', '\x52', '\x5c'};
  gorvex_test::Mutation m{std::string_view(kBytes, sizeof kBytes), 4, 8, {2, 1, 6, 1}};
  gorvex_test::Rng rng{rng_seed};
  for (int i = 0; i < rounds; ++i) {
    const std::string bad = gorvex_test::mutate(text, rng, m);
    exercise(Bytes(bad.begin(), bad.end()));
  }
}

}  // namespace

TEST(DamagedDecode, MutatedStreamsOfEveryPathFailCleanly) {
  struct Case {
    const char* name;
    Bytes seed;
  };
  const std::vector<Case> cases = {
      {"standard lossless grey", standard_stream(1, true, 8, false)},
      {"standard lossless rgb", standard_stream(3, true, 8, false)},
      {"standard lossy rgb", standard_stream(3, false, 8, false)},
      {"standard lossless signed 16", standard_stream(2, true, 16, true)},
      {"single-block one component", legacy_stream(1)},
      {"single-block three components", legacy_stream(3)},
  };
  // The decoders' trace lines would fill the log; they are checked elsewhere.
  testing::internal::CaptureStderr();
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mutate_and_decode(c.seed, seed++, 400);
  }
  testing::internal::GetCapturedStderr();
}

// Streams of another encoder: several quality layers (the multi-layer path),
// precincts with SOP/EPH markers, and tiles (the standard packet decoder).
TEST(DamagedDecode, MutatedOpenJpegStreamsFailCleanly) {
  if (!jp2_fixture::tools_present()) GTEST_SKIP() << "opj_compress / opj_decompress not installed";
  gorvex_test::TempDir dir("damaged_decode");
  jp2_fixture::ImageSpec spec;
  spec.width = 40;
  spec.height = 33;
  spec.components = 3;
  const std::vector<std::pair<const char*, std::vector<std::string>>> encodings = {
      {"layers", {"-n", "3", "-r", "20,5,1"}},
      {"precincts", {"-n", "3", "-c", "[16,16],[16,16],[16,16]", "-SOP", "-EPH", "-p", "RPCL"}},
      {"tiles", {"-n", "2", "-t", "16,16", "-I"}},
  };
  testing::internal::CaptureStderr();
  uint64_t seed = 0xD1B54A32D192ED03ull;
  for (const auto& [name, args] : encodings) {
    SCOPED_TRACE(name);
    const auto f = jp2_fixture::make_fixture(dir.path(), name, spec, args);
    if (!f) {
      ADD_FAILURE() << "opj_compress failed for " << name;
      continue;
    }
    mutate_and_decode(gorvex_test::read_bytes(f->codestream), seed++, 300);
  }
  testing::internal::GetCapturedStderr();
}
