// The multi-layer decoding path against OpenJPEG: layered opj_compress
// streams within the path's limits decode to opj_decompress's samples, and
// streams beyond them are refused instead of misread.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/reader/multi_layer.h"
#include "raster_lib/formats/jpeg2000_core/reader/open.h"
#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace j2k = kxraster::formats::jpeg2000_core;

namespace {

// A natural-looking w x h image of `components` planes with samples up to maxval.
std::vector<std::vector<int32_t>> make_planes(uint32_t w, uint32_t h, int components, int32_t maxval, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, maxval / 40.0);
  std::vector<std::vector<int32_t>> planes(components, std::vector<int32_t>(size_t(w) * h));
  for (int c = 0; c < components; ++c)
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const double v = maxval * (0.5 + 0.2 * std::sin(x / (4.0 + c)) + 0.15 * std::cos(y / 6.0)) + noise(rng);
        planes[c][size_t(y) * w + x] = int32_t(std::lround(std::clamp(v, 0.0, double(maxval))));
      }
  return planes;
}

// PGM (one plane) or PPM (three), 8 or 16 bits a sample.
std::string netpbm(uint32_t w, uint32_t h, int32_t maxval, const std::vector<std::vector<int32_t>>& planes) {
  std::string s = std::string(planes.size() == 1 ? "P5" : "P6") + "\n" + std::to_string(w) + " " + std::to_string(h) +
                  "\n" + std::to_string(maxval) + "\n";
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (const auto& p : planes) {
      if (maxval > 255) s += char(p[i] >> 8);
      s += char(p[i] & 0xFF);
    }
  return s;
}

// Planes of a PGM/PPM as opj_decompress writes it (comment lines allowed).
std::vector<std::vector<int32_t>> read_netpbm(const std::string& bytes) {
  size_t pos = 0;
  auto token = [&]() {
    for (;;) {
      while (pos < bytes.size() && isspace(uint8_t(bytes[pos]))) ++pos;
      if (pos < bytes.size() && bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    const size_t start = pos;
    while (pos < bytes.size() && !isspace(uint8_t(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  const std::string magic = token();
  const size_t w = std::stoul(token()), h = std::stoul(token());
  const long maxval = std::stol(token());
  ++pos;
  const int comps = magic == "P6" ? 3 : 1, bps = maxval > 255 ? 2 : 1;
  std::vector<std::vector<int32_t>> planes(comps, std::vector<int32_t>(w * h));
  for (size_t i = 0; i < w * h; ++i)
    for (int c = 0; c < comps; ++c) {
      int32_t v = uint8_t(bytes.at(pos++));
      if (bps == 2) v = (v << 8) | uint8_t(bytes.at(pos++));
      planes[c][i] = v;
    }
  return planes;
}

struct Fixture {
  bool started = false;  // the oracle programs exist
  bool ok = false;       // ... and both ran
  std::string path;
  std::vector<std::vector<int32_t>> source, opj;
};

// Writes the image, compresses it with opj_compress and the options, and
// decodes it back with opj_decompress.
Fixture opj_fixture(const gorvex_test::TempDir& dir, const std::string& stem, uint32_t w, uint32_t h, int comps,
                    int32_t maxval, const std::vector<std::string>& options) {
  Fixture f;
  f.source = make_planes(w, h, comps, maxval, unsigned(stem.size() * 31 + w));
  const std::string in = dir.write(stem + (comps == 1 ? ".pgm" : ".ppm"), netpbm(w, h, maxval, f.source));
  f.path = dir.file(stem + ".j2k");
  std::vector<std::string> argv = {"opj_compress", "-i", in, "-o", f.path};
  argv.insert(argv.end(), options.begin(), options.end());
  gorvex_test::RunOptions quiet;
  quiet.output_cap = 1 << 16;
  quiet.quiet = true;
  const auto enc = gorvex_test::run_program_status(argv, quiet);
  f.started = enc.started;
  if (!enc.started || !enc.ok()) return f;
  const std::string out = dir.file(stem + "_opj" + (comps == 1 ? ".pgm" : ".ppm"));
  const auto dec = gorvex_test::run_program_status({"opj_decompress", "-i", f.path, "-o", out}, quiet);
  f.started = dec.started;
  if (!dec.started || !dec.ok()) return f;
  f.opj = read_netpbm(gorvex_test::read_file(out));
  f.ok = f.opj.size() == size_t(comps);
  return f;
}

}  // namespace

TEST(MultiLayerPath, LayeredOpjStreamsDecodeLikeOpjDecompress) {
  gorvex_test::TempDir dir("j2k-layers");
  ASSERT_TRUE(dir.ok());
  const struct {
    const char* name;
    uint32_t w, h;
    int comps;
    int32_t maxval;
    std::vector<std::string> options;
    int tolerance;  // 0: also equal to the source image
  } cases[] = {
      {"two layers 32x32", 32, 32, 1, 255, {"-r", "20,1"}, 0},
      {"three layers, rlcp", 32, 32, 1, 255, {"-r", "30,8,1", "-p", "RLCP"}, 0},
      {"rpcl, odd size", 29, 23, 1, 255, {"-r", "10,1", "-p", "RPCL", "-n", "3"}, 0},
      {"pcrl", 30, 17, 1, 255, {"-r", "10,1", "-p", "PCRL", "-n", "4"}, 0},
      {"cprl, three components", 32, 24, 3, 255, {"-r", "15,1", "-p", "CPRL", "-mct", "0", "-n", "4"}, 0},
      {"lrcp, three components", 32, 24, 3, 255, {"-r", "15,4,1", "-mct", "0", "-n", "4"}, 0},
      {"sop and eph", 32, 32, 1, 255, {"-r", "20,1", "-SOP", "-EPH"}, 0},
      {"12-bit", 32, 32, 1, 4095, {"-r", "20,1"}, 0},
      {"16-bit, one level", 16, 16, 1, 65535, {"-r", "4,1", "-n", "2"}, 0},
      {"small code-blocks", 16, 16, 1, 255, {"-r", "6,1", "-b", "8,8", "-n", "2"}, 0},
      {"three pixels wide", 3, 32, 1, 255, {"-r", "5,1", "-n", "2"}, 0},
      {"lossy first layer only", 32, 32, 1, 255, {"-r", "40,20"}, 1},
      {"9/7, two layers", 32, 32, 1, 255, {"-I", "-r", "30,10"}, 1},
      {"9/7, every pass in the last layer", 32, 32, 1, 255, {"-I", "-r", "30,1"}, 1},
      {"9/7, three components, rpcl", 32, 32, 3, 255, {"-I", "-r", "40,12,3", "-p", "RPCL", "-mct", "0"}, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = opj_fixture(dir, "case" + std::to_string(n++), c.w, c.h, c.comps, c.maxval, c.options);
    if (!f.started) GORVEX_ORACLE_SKIP() << "opj_compress/opj_decompress (libopenjp2-tools) is not available";
    ASSERT_TRUE(f.ok) << "opj_compress or opj_decompress failed";
    auto g = j2k::GeoJp2::open(f.path);
    ASSERT_TRUE(g.ok()) << g.error().text();
    ASSERT_GE(g->cod.layers, 2);
    ASSERT_TRUE(j2k::check_multi_layer_limits(*g).ok());
    for (int comp = 0; comp < c.comps; ++comp) {
      auto ours = j2k::decode_component_v2(*g, uint16_t(comp));
      ASSERT_TRUE(ours.ok()) << ours.error().text();
      ASSERT_EQ(ours->size(), f.opj[comp].size());
      int worst = 0;
      for (size_t i = 0; i < ours->size(); ++i) worst = std::max(worst, std::abs((*ours)[i] - f.opj[comp][i]));
      EXPECT_LE(worst, c.tolerance) << "component " << comp;
      if (c.tolerance == 0) {
        EXPECT_EQ(*ours, f.source[comp]) << "component " << comp;
      }
    }
  }
}

TEST(MultiLayerPath, StreamsBeyondItsLimitsAreRefused) {
  gorvex_test::TempDir dir("j2k-layers-refused");
  ASSERT_TRUE(dir.ok());
  const struct {
    const char* name;
    uint32_t w, h;
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {"tiles", 32, 32, {"-r", "10,1", "-t", "16,16", "-n", "3"}, "multi-layer decoding does not support 4 tiles"},
      {"precincts", 32, 32, {"-r", "10,1", "-c", "[32,32]", "-n", "3"}, "multi-layer decoding does not support explicit precinct sizes"},
      {"subband above a code-block", 64, 64, {"-r", "10,1", "-b", "16,16", "-n", "2"},
       "multi-layer decoding does not support a 32x32 subband in 16x16 code-blocks"},
      {"bypass", 32, 32, {"-r", "10,1", "-M", "1"}, "multi-layer decoding does not support code-block style 0x01"},
      {"tile-parts", 32, 32, {"-r", "10,1", "-TP", "R"}, "multi-layer decoding does not support 12 tile-parts"},
      {"poc", 32, 32, {"-r", "10,1", "-POC", "T1=0,0,1,2,1,LRCP/T1=1,0,6,2,1,LRCP"},
       "multi-layer decoding does not support POC segments"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = opj_fixture(dir, "refused" + std::to_string(n++), c.w, c.h, 1, 255, c.options);
    if (!f.started) GORVEX_ORACLE_SKIP() << "opj_compress/opj_decompress (libopenjp2-tools) is not available";
    ASSERT_TRUE(f.ok) << "opj_compress or opj_decompress failed";
    auto g = j2k::GeoJp2::open(f.path);
    ASSERT_TRUE(g.ok()) << g.error().text();
    auto r = j2k::decode_component_v2(*g, 0);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), std::string("Invalid codestream at offset 0: ") + c.message);
  }
}
