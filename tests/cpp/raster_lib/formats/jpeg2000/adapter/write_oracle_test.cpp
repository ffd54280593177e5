// Files written by the raster adapter in its default (standard) layout,
// decoded by OpenJPEG's opj_decompress as the independent reader, and read
// back by our own reader.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000/jpeg2000.h"
#include "raster_lib/raster.h"
#include "support/file_io.h"
#include "support/oracle_skip.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace {

namespace core = kxraster::formats::jpeg2000_core;
namespace j2k = kxraster::formats::jpeg2000;
using kxraster::DataType;
using kxraster::Raster;
using kxraster::RasterConfig;
using kxraster::RasterData;

bool opj_present() {
  gorvex_test::RunOptions o;
  o.timeout_s = 30;
  o.quiet = true;
  return gorvex_test::run_program_status({"opj_decompress", "-h"}, o).started;
}

// One PGX component file: "PG ML|LM +|- bits width height\n", then samples of
// 1, 2 or 4 bytes in the stated byte order.
std::optional<std::vector<int64_t>> read_pgx(const std::string& path) {
  const std::vector<uint8_t> bytes = gorvex_test::read_bytes(path);
  const auto eol = std::find(bytes.begin(), bytes.end(), uint8_t{'\n'});
  if (eol == bytes.end()) return std::nullopt;
  std::istringstream head(std::string(bytes.begin(), eol));
  std::string pg, order, sign;
  int bits = 0;
  size_t w = 0, h = 0;
  head >> pg >> order >> sign >> bits >> w >> h;
  if (pg != "PG" || bits <= 0 || bits > 32) return std::nullopt;
  const bool is_signed = sign == "-";
  const size_t width = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
  const uint8_t* p = &*eol + 1;
  if (size_t(bytes.end() - eol - 1) < w * h * width) return std::nullopt;
  std::vector<int64_t> out(w * h);
  for (size_t i = 0; i < w * h; ++i, p += width) {
    uint64_t u = 0;
    for (size_t k = 0; k < width; ++k) u |= uint64_t{p[order == "ML" ? k : width - 1 - k]} << (8 * (width - 1 - k));
    int64_t v = static_cast<int64_t>(u);
    if (is_signed && width < 8 && (u >> (8 * width - 1)) & 1) v -= int64_t{1} << (8 * width);
    out[i] = v;
  }
  return out;
}

// opj_decompress's samples, band after band; none when it failed.
std::optional<std::vector<std::vector<int64_t>>> opj_decode(const std::string& file, const std::string& dir,
                                                            size_t bands) {
  gorvex_test::RunOptions o;
  o.timeout_s = 120;
  o.quiet = true;
  const std::string out = dir + "/opj.pgx";
  if (!gorvex_test::run_program({"opj_decompress", "-i", file, "-o", out}, o)) return std::nullopt;
  std::vector<std::vector<int64_t>> planes;
  for (size_t b = 0; b < bands; ++b) {
    auto plane = read_pgx(dir + "/opj_" + std::to_string(b) + ".pgx");
    if (!plane) return std::nullopt;
    planes.push_back(std::move(*plane));
  }
  return planes;
}

template <class T>
Raster make_raster(size_t cols, size_t rows, size_t bands, std::vector<T> samples) {
  RasterConfig c;
  c.cols = cols;
  c.rows = rows;
  c.bands = bands;
  c.cell_size = 10;
  c.nodata = 0;
  c.data_type = kxraster::kDataTypeOf<T>;
  auto r = Raster::from_data_native(std::move(c), RasterData(std::move(samples)));
  EXPECT_TRUE(r.ok());
  return std::move(*r);
}

// Smooth shapes, edges and a little noise: what a photograph or a terrain
// model looks like to a wavelet coder. Values in [lo, hi].
template <class T>
std::vector<T> natural(size_t cols, size_t rows, size_t bands, double lo, double hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, (hi - lo) / 120);
  std::vector<T> out(cols * rows * bands);
  for (size_t b = 0; b < bands; ++b)
    for (size_t y = 0; y < rows; ++y)
      for (size_t x = 0; x < cols; ++x) {
        double v = 0.5 + 0.25 * std::sin(x / (9.0 + 3 * b)) * std::cos(y / 13.0) + 0.15 * std::sin((x + 2.0 * y) / 29.0);
        if ((x - cols / 3.0) * (x - cols / 3.0) + (y - rows / 2.0) * (y - rows / 2.0) < cols * rows / 16.0) v += 0.1;
        v = lo + (hi - lo) * v + noise(rng);
        out[b * cols * rows + y * cols + x] = static_cast<T>(std::round(std::clamp(v, lo, hi)));
      }
  return out;
}

class Jpeg2000WriteOracle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!opj_present()) GORVEX_ORACLE_SKIP() << "opj_decompress (OpenJPEG tools) is not installed";
    ASSERT_TRUE(dir_.ok());
  }
  gorvex_test::TempDir dir_{"jp2-write-oracle"};
};

struct LosslessCase {
  const char* name;
  Raster raster;
  DataType read_type;
};

TEST_F(Jpeg2000WriteOracle, LosslessFilesDecodeExactlyEverywhere) {
  const size_t w = 83, h = 61;
  // Integral floats beyond 16 bits: stored as signed samples of 20 bits.
  const std::vector<float> f32 = natural<float>(w, h, 1, -300000, 300000, 5);
  LosslessCase cases[] = {
      {"u8_grey", make_raster<uint8_t>(w, h, 1, natural<uint8_t>(w, h, 1, 0, 255, 1)), DataType::U8},
      {"u8_rgb", make_raster<uint8_t>(w, h, 3, natural<uint8_t>(w, h, 3, 0, 255, 2)), DataType::U8},
      {"u16", make_raster<uint16_t>(w, h, 1, natural<uint16_t>(w, h, 1, 0, 65535, 3)), DataType::U16},
      {"i16", make_raster<int16_t>(w, h, 1, natural<int16_t>(w, h, 1, -32768, 32767, 4)), DataType::I16},
      {"f32_integral", make_raster<float>(w, h, 1, f32), DataType::I32},
      {"f64_small", make_raster<double>(w, h, 1, natural<double>(w, h, 1, -5, 90, 6)), DataType::I32},
  };
  for (LosslessCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.file(std::string(c.name) + ".jp2");
    j2k::Jpeg2000WriteOptions o;
    o.compression = core::CompressionMode::lossless();
    auto written = j2k::write_with_options(c.raster, path, o);
    ASSERT_TRUE(written.ok()) << written.error().text();

    const std::string sub = gorvex_test::make_temp_dir(c.name, dir_.path());
    auto opj = opj_decode(path, sub, c.raster.bands);
    ASSERT_TRUE(opj.has_value()) << "opj_decompress could not decode " << path;
    const size_t n = w * h;
    for (size_t b = 0; b < c.raster.bands; ++b) {
      ASSERT_EQ((*opj)[b].size(), n);
      for (size_t p = 0; p < n; ++p)
        ASSERT_EQ(double((*opj)[b][p]), c.raster.data.get_f64(b * n + p)) << "band " << b << " pixel " << p;
    }

    auto back = j2k::read(path);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(back->data_type, c.read_type);
    ASSERT_EQ(back->bands, c.raster.bands);
    ASSERT_EQ(back->data.len(), c.raster.data.len());
    for (size_t i = 0; i < c.raster.data.len(); ++i)
      ASSERT_EQ(back->data.get_f64(i), c.raster.data.get_f64(i)) << "sample " << i;
  }
}

// The default options (lossy, 35 dB): opj_decompress sees at least 30 dB,
// and our reader gives its samples within one unit.
TEST_F(Jpeg2000WriteOracle, DefaultLossyQuality) {
  for (size_t bands : {1, 3}) {
    SCOPED_TRACE(bands);
    const size_t w = 256, h = 192, n = w * h;
    const Raster r = make_raster<uint8_t>(w, h, bands, natural<uint8_t>(w, h, bands, 0, 255, 9));
    const std::string path = dir_.file("lossy" + std::to_string(bands) + ".jp2");
    auto written = j2k::write_with_options(r, path, {});
    ASSERT_TRUE(written.ok()) << written.error().text();
    const std::string sub = gorvex_test::make_temp_dir("lossy", dir_.path());
    auto opj = opj_decode(path, sub, bands);
    ASSERT_TRUE(opj.has_value());
    auto back = j2k::read(path);
    ASSERT_TRUE(back.ok()) << back.error().text();
    ASSERT_EQ(back->data.len(), n * bands);
    double se = 0;
    int64_t worst = 0;
    for (size_t b = 0; b < bands; ++b)
      for (size_t p = 0; p < n; ++p) {
        const double d = double((*opj)[b][p]) - r.data.get_f64(b * n + p);
        se += d * d;
        worst = std::max<int64_t>(worst, std::llabs((*opj)[b][p] - int64_t(back->data.get_f64(b * n + p))));
      }
    const double psnr = 10 * std::log10(255.0 * 255.0 / (se / double(n * bands)));
    EXPECT_GE(psnr, 30.0);
    EXPECT_LE(worst, 1);
  }
}

}  // namespace
