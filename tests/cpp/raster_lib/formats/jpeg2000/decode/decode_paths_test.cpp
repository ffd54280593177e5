// GeoJp2::decode_component picks the decoder per codestream: the single-block
// reader only for marked files, the multi-layer path only within its limits,
// the standard packet decoder for everything else; every choice decodes
// OpenJPEG's files to opj_decompress's samples.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../legacy_layout/legacy_fixture.h"
#include "opj_fixture.h"
#include "raster_lib/formats/jpeg2000_core/reader/decode_component.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "support/oracle_skip.h"
#include "support/temp_dir.h"

namespace j2k = kxraster::formats::jpeg2000_core;
using jp2_fixture::ImageSpec;

namespace {

const char* path_name(j2k::DecodePath p) {
  switch (p) {
    case j2k::DecodePath::Standard: return "standard";
    case j2k::DecodePath::SingleBlock: return "single-block";
    case j2k::DecodePath::MultiLayer: return "multi-layer";
  }
  return "?";
}

}  // namespace

TEST(DecodePaths, OpenJpegFilesTakeThePacketDecodersAndMatchTheReference) {
  if (!jp2_fixture::tools_present()) GORVEX_ORACLE_SKIP() << "opj_compress/opj_decompress are not installed";
  gorvex_test::TempDir dir("j2k-paths");
  ASSERT_TRUE(dir.ok());
  const struct {
    const char* name;
    ImageSpec image;
    std::vector<std::string> args;
    j2k::DecodePath path;
    const char* path_line;
  } cases[] = {
      // One layer, no precinct sizes: what the single-block reader would
      // misread if it took every such stream.
      {"single_layer", {40, 30, 1, 8}, {"-n", "3"}, j2k::DecodePath::Standard,
       "[decode_component] -> taking decode_component_proper path\n"},
      {"single_layer_two_components", {40, 30, 2, 8}, {"-n", "2", "-mct", "0"}, j2k::DecodePath::Standard,
       "[decode_component] -> taking decode_component_proper path\n"},
      // Several layers, every subband inside one code-block.
      {"layers", {40, 30, 1, 8}, {"-n", "3", "-r", "20,10,1"}, j2k::DecodePath::MultiLayer,
       "[decode_component] -> taking decode_component_v2 path (multi-layer)\n"},
      // Several layers beyond the multi-layer limits: precincts, tiles.
      {"layers_precincts", {40, 30, 1, 8}, {"-n", "3", "-r", "20,10,1", "-c", "[16,16]"}, j2k::DecodePath::Standard,
       "[decode_component] -> taking decode_component_proper path\n"},
      {"layers_tiles", {40, 30, 1, 8}, {"-n", "2", "-r", "20,1", "-t", "20,20"}, j2k::DecodePath::Standard,
       "[decode_component] -> taking decode_component_proper path\n"},
      {"layers_big_subbands", {150, 90, 1, 8}, {"-n", "1", "-r", "20,1"}, j2k::DecodePath::Standard,
       "[decode_component] -> taking decode_component_proper path\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = jp2_fixture::make_fixture(dir.path(), c.name, c.image, c.args);
    ASSERT_TRUE(f.has_value()) << "opj_compress or opj_decompress failed";
    auto g = j2k::GeoJp2::open(f->codestream);
    ASSERT_TRUE(g.ok()) << g.error().text();
    EXPECT_FALSE(g->legacy_layout);
    EXPECT_EQ(path_name(j2k::choose_decode_path(*g)), std::string(path_name(c.path)));
    const size_t plane = size_t{c.image.width} * c.image.height;
    for (uint16_t comp = 0; comp < c.image.components; ++comp) {
      // The path lines are printed under the component trace only.
      ::setenv("JPEG2000_DEBUG_COMPONENT_META", "", 1);
      testing::internal::CaptureStderr();
      auto got = g->decode_component(comp);
      const std::string err = testing::internal::GetCapturedStderr();
      ::unsetenv("JPEG2000_DEBUG_COMPONENT_META");
      ASSERT_TRUE(got.ok()) << got.error().text();
      const std::vector<int32_t> want(f->reference.begin() + std::ptrdiff_t(comp * plane),
                                      f->reference.begin() + std::ptrdiff_t((comp + 1) * plane));
      EXPECT_EQ(*got, want) << "component " << comp;
      const std::string head = "[decode_component] component=" + std::to_string(comp) +
                               " has_explicit_precincts=" + (g->cod.has_precinct_sizes() ? "true" : "false") +
                               " num_layers=" + std::to_string(g->cod.layers) + " scod=0x0" +
                               std::to_string(g->cod.scod) + "\n" + c.path_line;
      EXPECT_NE(err.find(head), std::string::npos) << err;
    }
  }
}

TEST(DecodePaths, ComponentIndexOutOfRange) {
  legacy_fixture::Spec s;
  s.components = 2;
  auto g = legacy_fixture::open(legacy_fixture::codestream(s, legacy_fixture::payload(s, legacy_fixture::make_planes(s))));
  ASSERT_TRUE(g.ok());
  for (uint16_t c : {2, 65535}) {
    auto r = g->decode_component(c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::ComponentOutOfRange);
    EXPECT_EQ(r.error().first(), c);
    EXPECT_EQ(r.error().second(), 2u);
  }
}

TEST(DecodePaths, ComponentMetaLine) {
  legacy_fixture::Spec s;
  s.components = 2;
  s.bits = 12;
  s.is_signed = true;
  s.mct = 1;
  auto g = legacy_fixture::open(legacy_fixture::codestream(s, legacy_fixture::payload(s, legacy_fixture::make_planes(s))));
  ASSERT_TRUE(g.ok());
  j2k::EnvSnapshot env;
  env.debug_component_meta = true;
  testing::internal::CaptureStderr();
  auto r = j2k::decode_component_with_env(*g, 1, env);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(err.substr(0, err.find('\n') + 1),
            "[decode_component_meta] component=1 bits=12 signed=true image_bits=12 image_signed=true mc_transform=1\n");
}
