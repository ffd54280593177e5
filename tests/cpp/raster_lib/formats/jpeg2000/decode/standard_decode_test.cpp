#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "opj_fixture.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "raster_lib/formats/jpeg2000_core/reader/packet_decoder.h"
#include "support/oracle_skip.h"
#include "support/temp_dir.h"

namespace j2k = kxraster::formats::jpeg2000_core;
using jp2_fixture::ImageSpec;

namespace {

struct OracleCase {
  const char* name;
  ImageSpec image;
  std::vector<std::string> args;
  int tolerance;  // 0: exact
  const char* ext = ".j2k";
  // Compare with the encoder's input instead: OpenJPEG's decoder converts
  // the colours of JP2 files, which is not this stage's business.
  bool against_original = false;
};

// Decodes every component and compares it with opj_decompress's samples.
void expect_matches_reference(const OracleCase& c, const std::string& dir) {
  SCOPED_TRACE(c.name);
  const auto f = jp2_fixture::make_fixture(dir, c.name, c.image, c.args, c.ext);
  ASSERT_TRUE(f.has_value()) << "opj_compress or opj_decompress failed";
  const size_t plane = size_t{c.image.width} * c.image.height;
  ASSERT_EQ(f->reference.size(), plane * c.image.components);
  auto image = j2k::GeoJp2::open(f->codestream);
  ASSERT_TRUE(image.ok()) << image.error().text();
  const int32_t lo = c.image.is_signed ? -(1 << (c.image.bits - 1)) : 0;
  const int32_t hi = c.image.is_signed ? (1 << (c.image.bits - 1)) - 1 : (1 << c.image.bits) - 1;
  for (uint32_t comp = 0; comp < c.image.components; ++comp) {
    auto got = j2k::decode_component_proper(*image, comp);
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_EQ(got->size(), plane);
    int worst = 0;
    size_t first_bad = plane;
    for (size_t i = 0; i < plane; ++i) {
      const auto& want = c.against_original ? f->original : f->reference;
      // Lossy samples may leave the sample range; the reference is clamped
      // to it (as the component decoding stage does later).
      const int d = std::abs(std::clamp((*got)[i], lo, hi) - want[comp * plane + i]);
      if (d > worst) worst = d;
      if (d > c.tolerance && first_bad == plane) first_bad = i;
    }
    EXPECT_LE(worst, c.tolerance) << "component " << comp << ", first difference at x=" << first_bad % c.image.width
                                  << " y=" << first_bad / c.image.width;
  }
}

}  // namespace

class Jp2StandardDecode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!jp2_fixture::tools_present()) GORVEX_ORACLE_SKIP() << "opj_compress/opj_decompress are not installed";
  }
  gorvex_test::TempDir dir_{"jp2-decode"};
};

// Reversible streams must decode to exactly the reference samples across the
// coding options that shape tier 2: progression orders, tiles (partial and at
// odd origins), precinct sizes, SOP/EPH markers, several layers, component
// counts, bit depths and signedness.
TEST_F(Jp2StandardDecode, LosslessMatchesReference) {
  const std::vector<OracleCase> cases = {
      {"default", {64, 48, 1, 8}, {}, 0},
      {"jp2_boxes", {64, 48, 3, 8}, {"-mct", "0"}, 0, ".jp2", true},
      {"lrcp", {61, 47, 3, 8}, {"-mct", "0", "-p", "LRCP", "-c", "[32,32],[16,16]", "-n", "3"}, 0},
      {"rlcp", {61, 47, 3, 8}, {"-mct", "0", "-p", "RLCP", "-c", "[32,32],[16,16]", "-n", "3"}, 0},
      {"rpcl", {61, 47, 3, 8}, {"-mct", "0", "-p", "RPCL", "-c", "[32,32],[16,16]", "-n", "3"}, 0},
      {"pcrl", {61, 47, 3, 8}, {"-mct", "0", "-p", "PCRL", "-c", "[32,32],[16,16]", "-n", "3"}, 0},
      {"cprl", {61, 47, 3, 8}, {"-mct", "0", "-p", "CPRL", "-c", "[32,32],[16,16]", "-n", "3"}, 0},
      {"tiles", {100, 70, 1, 8}, {"-t", "32,32", "-n", "3"}, 0},
      {"tile_parts", {100, 70, 2, 8}, {"-mct", "0", "-t", "64,64", "-n", "3", "-TP", "R", "-p", "RPCL"}, 0},
      {"odd_tiles", {101, 67, 2, 8}, {"-mct", "0", "-t", "33,17", "-n", "4", "-p", "RPCL", "-c", "[16,16]"}, 0},
      {"precincts", {130, 90, 1, 8}, {"-c", "[64,64],[32,32],[16,16]", "-b", "16,16", "-n", "4"}, 0},
      {"sop_eph", {64, 48, 2, 8}, {"-mct", "0", "-SOP", "-EPH", "-c", "[32,32]", "-t", "40,40"}, 0},
      {"layers", {80, 60, 1, 8}, {"-r", "20,10,1", "-c", "[32,32]"}, 0},
      {"four_components", {40, 30, 4, 8}, {"-mct", "0", "-p", "CPRL", "-n", "4"}, 0},
      {"u12", {50, 40, 1, 12}, {}, 0},
      {"u16", {50, 40, 1, 16}, {"-n", "6"}, 0},
      {"s8", {50, 40, 1, 8, true}, {}, 0},
      {"s12", {50, 40, 2, 12, true}, {"-mct", "0", "-t", "24,24", "-n", "3"}, 0},
      {"s16", {50, 40, 1, 16, true}, {}, 0},
      // Reversible but cut by rate control after any coding pass.
      {"rate_53", {64, 48, 1, 8}, {"-r", "8"}, 0},
      {"rate_layers_53", {80, 60, 2, 8}, {"-mct", "0", "-r", "40,12", "-c", "[32,32]", "-p", "RLCP"}, 0},
      // Large enough for the inverse wavelet's levels to split over the pool.
      {"large", {521, 403, 1, 8}, {"-c", "[128,128]"}, 0},
  };
  for (const OracleCase& c : cases) expect_matches_reference(c, dir_.path());
}

// The irreversible 9/7 path, complete or cut by rate control: within one
// grey level of the reference.
TEST_F(Jp2StandardDecode, IrreversibleWithinOne) {
  const std::vector<OracleCase> cases = {
      {"i97", {64, 48, 1, 8}, {"-I"}, 1},
      {"i97_tiles", {90, 70, 3, 8}, {"-I", "-mct", "0", "-t", "33,31", "-n", "4", "-p", "PCRL", "-c", "[32,32],[16,16]"}, 1},
      {"i97_u12", {50, 40, 1, 12}, {"-I", "-n", "3"}, 1},
      {"i97_large", {517, 389, 1, 8}, {"-I", "-t", "411,389"}, 1},
      // Rate control cuts code-blocks after any pass.
      {"rate_97", {64, 48, 1, 8}, {"-I", "-r", "8"}, 1},
      {"rate_layers_97", {96, 64, 2, 8}, {"-I", "-mct", "0", "-r", "30,10", "-c", "[32,32]"}, 1},
  };
  for (const OracleCase& c : cases) expect_matches_reference(c, dir_.path());
}

// Decoder-choice switches that act on the detail bands and on the inverse
// transform: each moves the samples away from the reference.
TEST_F(Jp2StandardDecode, DetailBandSwitchesChangeTheSamples) {
  const ImageSpec spec{64, 48, 1, 8};
  const auto f = jp2_fixture::make_fixture(dir_.path(), "switches", spec, {"-n", "3"});
  ASSERT_TRUE(f.has_value());
  auto image = j2k::GeoJp2::open(f->codestream);
  ASSERT_TRUE(image.ok());
  const struct { const char* name; void (*set)(j2k::EnvSnapshot&); bool same; } cases[] = {
      {"none", [](j2k::EnvSnapshot&) {}, true},
      {"HL and LH swapped", [](j2k::EnvSnapshot& e) { e.swap_hl_lh_kind = true; }, false},
      {"legacy decoder for detail bands", [](j2k::EnvSnapshot& e) { e.diff_force_legacy_t1_hf = true; }, false},
      {"legacy inverse wavelet", [](j2k::EnvSnapshot& e) { e.force_legacy_idwt = true; }, false},
      {"precinct order switches", [](j2k::EnvSnapshot& e) {
         e.force_x_major_precinct_order = true; e.force_component_first_precinct_order = true; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    j2k::EnvSnapshot env;
    c.set(env);
    testing::internal::CaptureStderr();
    auto got = j2k::decode_component_proper(*image, 0, env);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got == f->reference, c.same);
  }
}

// Random damage to a stream with wavelet levels, precincts of several
// code-blocks, tiles, layers and SOP/EPH markers: every variant decodes or is
// refused cleanly.
TEST_F(Jp2StandardDecode, DamagedStreamsDecodeOrFailCleanly) {
  const ImageSpec spec{70, 50, 2, 8};
  const auto f = jp2_fixture::make_fixture(dir_.path(), "damaged", spec,
                                           {"-mct", "0", "-n", "3", "-t", "40,40", "-c", "[16,16]", "-b", "8,8", "-r",
                                            "10,4,1", "-SOP", "-EPH", "-p", "PCRL"});
  ASSERT_TRUE(f.has_value());
  const std::vector<uint8_t> whole = gorvex_test::read_bytes(f->codestream);
  std::mt19937 rng(61);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = whole;
    const int flips = 1 + round % 4;
    for (int k = 0; k < flips; ++k) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
    if (round % 5 == 0) bytes.resize(rng() % bytes.size());
    auto image = j2k::build_from_codestream(std::move(bytes), std::nullopt, std::nullopt, std::nullopt);
    if (!image.ok()) continue;
    for (uint64_t c = 0; c < image->siz.components.size() && c < 2; ++c) {
      auto r = j2k::decode_component_proper(*image, c);
      if (r.ok()) EXPECT_EQ(r->size(), uint64_t{image->siz.xsiz - image->siz.xosiz} * (image->siz.ysiz - image->siz.yosiz));
    }
  }
  testing::internal::GetCapturedStderr();
}
