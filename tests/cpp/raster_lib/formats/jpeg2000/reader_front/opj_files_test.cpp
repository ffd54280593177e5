// Files written by OpenJPEG's opj_compress open with the header values its
// options ask for, and their tile-parts list completely.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/reader/open.h"
#include "support/oracle_skip.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace j2k = kxraster::formats::jpeg2000_core;

namespace {

// A 40 x 30 PGM (one component) or PPM (three), 8-bit.
std::string netpbm(int components) {
  std::string s = std::string(components == 1 ? "P5" : "P6") + "\n40 30\n255\n";
  for (int i = 0; i < 40 * 30 * components; ++i) s += static_cast<char>((i * 7 + i / 40) & 0xFF);
  return s;
}

}  // namespace

TEST(OpjFiles, HeadersAndTilePartsOfOpjCompressOutput) {
  gorvex_test::TempDir dir("j2k-opj");
  ASSERT_TRUE(dir.ok());
  const struct {
    const char* name;
    int components;
    const char* ext;
    std::vector<std::string> options;
    j2k::ProgressionOrder progression;
    uint16_t layers;
    uint8_t levels, xcb, transform;
    bool precincts;
    size_t tile_parts;
  } cases[] = {
      {"default jp2", 1, "jp2", {"-n", "3"}, j2k::ProgressionOrder::Lrcp, 1, 2, 4, 1, false, 1},
      {"tiled rpcl j2k", 3, "j2k", {"-n", "2", "-t", "16,16", "-p", "RPCL", "-r", "4,2,1", "-b", "16,16"},
       j2k::ProgressionOrder::Rpcl, 3, 1, 2, 1, false, 6},
      {"precincts, sop, eph, 9/7", 3, "jp2",
       {"-n", "3", "-c", "[16,16],[16,16],[16,16]", "-SOP", "-EPH", "-I", "-mct", "0"}, j2k::ProgressionOrder::Lrcp, 1, 2,
       4, 0, true, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string stem = "case" + std::to_string(n++);
    const std::string in = dir.write(stem + (c.components == 1 ? ".pgm" : ".ppm"), netpbm(c.components));
    const std::string out = dir.file(stem + "." + c.ext);
    std::vector<std::string> argv = {"opj_compress", "-i", in, "-o", out};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    const auto run = gorvex_test::run_program_status(argv, {.timeout_s = 60, .output_cap = 1 << 16, .quiet = true});
    if (!run.started) GORVEX_ORACLE_SKIP() << "opj_compress (libopenjp2-tools) is not available";
    ASSERT_TRUE(run.ok()) << c.name << ": opj_compress failed";
    auto g = j2k::GeoJp2::open(out);
    ASSERT_TRUE(g.ok()) << c.name << ": " << g.error().text();
    EXPECT_EQ(g->width, 40u) << c.name;
    EXPECT_EQ(g->height, 30u) << c.name;
    EXPECT_EQ(g->components, c.components) << c.name;
    EXPECT_EQ(g->bit_depth, 8) << c.name;
    EXPECT_FALSE(g->is_signed) << c.name;
    EXPECT_EQ(g->cod.progression, c.progression) << c.name;
    EXPECT_EQ(g->cod.layers, c.layers) << c.name;
    EXPECT_EQ(g->cod.levels, c.levels) << c.name;
    EXPECT_EQ(g->cod.xcb, c.xcb) << c.name;
    EXPECT_EQ(g->cod.transform, c.transform) << c.name;
    EXPECT_EQ(g->cod.has_precinct_sizes(), c.precincts) << c.name;
    if (c.precincts) EXPECT_EQ(g->cod.precincts, std::vector<uint8_t>(c.levels + 1, 0x44)) << c.name;
    EXPECT_EQ(g->qcd.values.size(), 3u * c.levels + 1) << c.name;
    EXPECT_EQ(g->qcd.style(), c.transform == 1 ? 0 : 2) << c.name;
    auto parts = g->parse_tile_parts();
    ASSERT_TRUE(parts.ok()) << c.name << ": " << parts.error().text();
    ASSERT_EQ(parts->size(), c.tile_parts) << c.name;
    for (size_t i = 0; i < parts->size(); ++i) {
      EXPECT_EQ((*parts)[i].tile_index, i) << c.name;
      EXPECT_LT((*parts)[i].data_start, (*parts)[i].data_end) << c.name;
    }
    EXPECT_EQ(parts->back().data_end, g->codestream.size() - 2) << c.name;  // EOC follows
  }
}
