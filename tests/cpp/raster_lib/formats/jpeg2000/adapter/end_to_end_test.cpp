// Rasters written by the JPEG 2000 adapter, checked from the outside where
// the colour transforms and deep samples make coding hardest: OpenJPEG's
// decoder must give back the samples (exactly for lossless files, closely for
// lossy ones) and our reader must agree with it; the georeferencing box must
// be visible to glymur and its GeoTIFF to tifffile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../writer/opj_decode.h"
#include "raster_lib/formats/jpeg2000/jpeg2000.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "raster_lib/raster.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

namespace j2k = kxraster::formats::jpeg2000;
namespace core = kxraster::formats::jpeg2000_core;
using kxraster::DataType;
using kxraster::Raster;

// Band-sequential integral values in [lo, hi], both ends present: smooth
// shading that differs per band (so the colour transform has chroma to
// carry), texture, a disk and a block with sharp edges, and noise.
std::vector<double> natural(size_t cols, size_t rows, size_t bands, double lo, double hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0.0, 0.008);
  std::vector<double> v;
  v.reserve(cols * rows * bands);
  for (size_t b = 0; b < bands; ++b)
    for (size_t y = 0; y < rows; ++y)
      for (size_t x = 0; x < cols; ++x) {
        const double fx = double(x), fy = double(y);
        double t = 0.45 + 0.25 * std::sin(fx / (17.0 + 4 * b) + b) * std::cos(fy / 29.0) + 0.001 * fx;
        t += 0.05 * std::sin((fx + 2 * fy) / 5.5 + b);
        const double dx = fx - 0.6 * cols, dy = fy - 0.4 * rows;
        if (dx * dx + dy * dy < 0.04 * cols * rows) t = 0.9 - 0.3 * b / bands;
        if (x > cols / 5 && x < cols / 3 && y > rows / 2) t = 0.05 + 0.1 * b / bands;
        t = std::clamp(t + noise(rng), 0.0, 1.0);
        v.push_back(std::round(lo + t * (hi - lo)));
      }
  v.front() = lo;
  v.back() = hi;
  return v;
}

Raster make_raster(size_t cols, size_t rows, size_t bands, DataType type, std::vector<double> values) {
  auto r = Raster::from_data({.cols = cols, .rows = rows, .bands = bands, .x_min = 500000, .y_min = 4197000,
                              .cell_size = 30, .nodata = -9999, .data_type = type},
                             std::move(values));
  EXPECT_TRUE(r.ok());
  return std::move(*r);
}

// opj_decompress's samples of a file, band-sequential; nothing when it fails.
std::optional<std::vector<double>> opj_samples(const std::string& file, const std::string& dir, const std::string& name,
                                               size_t cols, size_t rows, size_t bands) {
  gorvex_test::RunOptions o;
  o.timeout_s = 120;
  o.quiet = true;
  const std::string base = dir + "/" + name;
  if (!gorvex_test::run_program({"opj_decompress", "-i", file, "-o", base + ".pgx"}, o)) return std::nullopt;
  std::vector<double> out;
  for (size_t b = 0; b < bands; ++b) {
    const auto plane = jp2_writer_test::read_pgx(base + "_" + std::to_string(b) + ".pgx", static_cast<uint32_t>(cols),
                                                 static_cast<uint32_t>(rows));
    if (!plane) return std::nullopt;
    out.insert(out.end(), plane->begin(), plane->end());
  }
  return out;
}

double psnr(const std::vector<double>& a, const std::vector<double>& b, double peak) {
  double se = 0;
  for (size_t i = 0; i < a.size(); ++i) se += (a[i] - b[i]) * (a[i] - b[i]);
  return se == 0 ? 99.0 : 10.0 * std::log10(peak * peak / (se / double(a.size())));
}

struct Case {
  const char* name;
  DataType type;
  size_t bands;
  double lo, hi;
  DataType reads_as;
};

class Jp2EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!jp2_writer_test::opj_decompress_present())
      GORVEX_ORACLE_SKIP() << "opj_decompress (OpenJPEG tools) is not installed";
    ASSERT_TRUE(dir_.ok());
  }
  gorvex_test::TempDir dir_{"j2k-e2e"};
};

}  // namespace

// Three-component rasters go through the reversible colour transform, whose
// chroma needs one bit more than the samples; a fourth band turns it off.
// Sizes span several code-blocks and end on partial ones; the large one is
// cut into pieces for the worker pool at every stage.
TEST_F(Jp2EndToEnd, LosslessColourAndDeepSamplesDecodeExactly) {
  const struct {
    Case c;
    size_t cols, rows;
  } cases[] = {
      {{"u16_rgb", DataType::U16, 3, 0, 65535, DataType::U16}, 150, 97},
      {{"i16_rgb", DataType::I16, 3, -32768, 32767, DataType::I16}, 150, 97},
      {{"f32_rgb", DataType::F32, 3, -1048576, 1048575, DataType::I32}, 150, 97},
      {{"u8_four", DataType::U8, 4, 0, 255, DataType::U8}, 150, 97},
      {{"u8_rgb_large", DataType::U8, 3, 0, 255, DataType::U8}, 641, 403},
  };
  for (const auto& [c, cols, rows] : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> values = natural(cols, rows, c.bands, c.lo, c.hi, 11);
    const std::string path = dir_.file(std::string(c.name) + ".jp2");
    j2k::Jpeg2000WriteOptions o;
    o.compression = core::CompressionMode::lossless();
    const auto written = j2k::write_with_options(make_raster(cols, rows, c.bands, c.type, values), path, o);
    ASSERT_TRUE(written.ok()) << written.error().text();

    const auto theirs = opj_samples(path, dir_.path(), c.name, cols, rows, c.bands);
    ASSERT_TRUE(theirs.has_value()) << "opj_decompress could not decode our file";
    EXPECT_EQ(*theirs, values);

    const auto back = j2k::read(path);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->data_type, c.reads_as);
    ASSERT_EQ(back->bands, c.bands);
    EXPECT_EQ(back->data.to_f64_vec(), values);
  }
}

// The default lossy coding (35 dB) of 16-bit colour (irreversible colour
// transform, steps scaled to the depth) and of four bands (no transform).
// OpenJPEG decodes irreversible data in single precision, whose rounding
// grows with the sample magnitude: on 16-bit samples its results stray a
// unit or two from an exact decoding, so the agreement allowed scales too.
TEST_F(Jp2EndToEnd, DefaultLossyColourIsCloseInBothDecoders) {
  const size_t cols = 211, rows = 130;
  const struct {
    Case c;
    double agreement;
  } cases[] = {
      {{"u16_rgb", DataType::U16, 3, 0, 65535, DataType::U16}, 4.0},
      {{"u8_four", DataType::U8, 4, 0, 255, DataType::U8}, 1.0},
  };
  for (const auto& [c, agreement] : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> values = natural(cols, rows, c.bands, c.lo, c.hi, 21);
    const std::string path = dir_.file(std::string(c.name) + "_lossy.jp2");
    const auto written = j2k::write_with_options(make_raster(cols, rows, c.bands, c.type, values), path, {});
    ASSERT_TRUE(written.ok()) << written.error().text();

    const auto theirs = opj_samples(path, dir_.path(), std::string(c.name) + "_lossy", cols, rows, c.bands);
    ASSERT_TRUE(theirs.has_value()) << "opj_decompress could not decode our file";
    EXPECT_GE(psnr(values, *theirs, c.hi - c.lo), 30.0);

    const auto back = j2k::read(path);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->data_type, c.reads_as);
    const std::vector<double> ours = back->data.to_f64_vec();
    ASSERT_EQ(ours.size(), theirs->size());
    double worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - (*theirs)[i]));
    EXPECT_LE(worst, agreement);
    EXPECT_GE(psnr(values, ours, c.hi - c.lo), 30.0);
  }
}

namespace {

// Lists the "uuid" boxes glymur finds, then reads the GeoJP2 one's payload
// (after its 16-byte UUID) with tifffile and prints its GeoTIFF tags.
constexpr const char* kGeoBoxes = R"(
import io, sys, uuid
import glymur, tifffile
GEOJP2 = uuid.UUID('b14bf8bd-083d-4b43-a5ae-8cd7d5a6ce03')
data = open(sys.argv[1], 'rb').read()
for box in glymur.Jp2k(sys.argv[1]).box:
    if box.box_id != 'uuid':
        continue
    print('uuid', box.uuid)
    if box.uuid != GEOJP2:
        continue
    head = 16 if int.from_bytes(data[box.offset:box.offset + 4], 'big') == 1 else 8
    payload = data[box.offset + head + 16:box.offset + box.length]
    with tifffile.TiffFile(io.BytesIO(payload)) as tif:
        tags = tif.pages[0].tags
        for code in (33550, 33922, 34735, 42113):
            tag = tags.get(code)
            v = 'missing' if tag is None else tag.value
            if isinstance(v, (tuple, list)):
                v = ','.join(repr(float(x)) if tag.dtype == 12 else str(int(x)) for x in v)
            print(code, v)
)";

}  // namespace

TEST(Jp2EndToEndGeo, GeoJp2BoxIsReadableByGlymurAndTifffile) {
  if (!gorvex_test::python_can_import("glymur, tifffile"))
    GORVEX_ORACLE_SKIP() << "python3 with glymur and tifffile is not available";
  gorvex_test::TempDir dir("j2k-geo-e2e");
  ASSERT_TRUE(dir.ok());
  Raster raster = make_raster(40, 100, 1, DataType::U8, natural(40, 100, 1, 0, 255, 3));
  raster.crs.epsg = 32633;
  for (const auto layout : {core::CodestreamLayout::Standard, core::CodestreamLayout::LegacySingleBlock}) {
    SCOPED_TRACE(layout == core::CodestreamLayout::Standard ? "standard" : "legacy");
    const std::string path = dir.file("geo.jp2");
    j2k::Jpeg2000WriteOptions o;
    o.layout = layout;
    const auto written = j2k::write_with_options(raster, path, o);
    ASSERT_TRUE(written.ok()) << written.error().text();

    const auto run = gorvex_test::run_python_code(kGeoBoxes, {path}, {.timeout_s = 60, .output_cap = 1 << 16});
    ASSERT_TRUE(run.ok()) << "glymur/tifffile could not read our file: " << run.out;
    // 30 m cells, north-west corner at (500000, 4197000 + 100 * 30), the
    // projected EPSG code and the nodata text.
    EXPECT_EQ(run.out,
              "uuid b14bf8bd-083d-4b43-a5ae-8cd7d5a6ce03\n"
              "33550 30.0,30.0,0.0\n"
              "33922 0.0,0.0,0.0,500000.0,4200000.0,0.0\n"
              "34735 1,1,0,3,1024,0,1,1,1025,0,1,1,3072,0,1,32633\n"
              "42113 -9999\n");
  }
}
