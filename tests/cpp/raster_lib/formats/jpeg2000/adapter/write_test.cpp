#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000/jpeg2000.h"
#include "raster_lib/formats/jpeg2000_core/codestream/markers.h"
#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "raster_lib/formats/jpeg2000_core/types/big_endian.h"
#include "raster_lib/raster.h"
#include "raster_lib/registry/raster_registry.h"
#include "support/file_io.h"
#include "support/temp_dir.h"
#include "../writer/single_block_payload.h"

namespace {

namespace core = kxraster::formats::jpeg2000_core;
namespace j2k = kxraster::formats::jpeg2000;
using kxraster::DataType;
using kxraster::Raster;
using kxraster::RasterConfig;
using kxraster::RasterData;
using kxraster::RasterError;

template <class T>
Raster make_raster(size_t cols, size_t rows, size_t bands, std::vector<T> samples) {
  RasterConfig c;
  c.cols = cols;
  c.rows = rows;
  c.bands = bands;
  c.x_min = 500000;
  c.y_min = 4197000;
  c.cell_size = 30;
  c.nodata = -9999;
  c.data_type = kxraster::kDataTypeOf<T>;
  auto r = Raster::from_data_native(std::move(c), RasterData(std::move(samples)));
  EXPECT_TRUE(r.ok());
  return std::move(*r);
}

template <class T>
std::vector<T> ramp(size_t n, int64_t lo, int64_t hi) {
  std::vector<T> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<T>(lo + int64_t((i * 7919) % size_t(hi - lo + 1)));
  return v;
}

j2k::Jpeg2000WriteOptions legacy_options() {
  j2k::Jpeg2000WriteOptions o;
  o.layout = core::CodestreamLayout::LegacySingleBlock;
  return o;
}

j2k::Jpeg2000WriteOptions lossless_legacy() {
  j2k::Jpeg2000WriteOptions o = legacy_options();
  o.compression = core::CompressionMode::lossless();
  return o;
}

// The COM texts of the main header.
std::vector<std::string> comments(const core::GeoJp2& g) {
  std::vector<std::string> out;
  const std::vector<uint8_t>& cs = g.codestream;
  for (size_t p = 2; p + 4 <= cs.size();) {
    const uint16_t code = core::load_be16(cs.data() + p), len = core::load_be16(cs.data() + p + 2);
    if (code == core::marker::kSot) break;
    if (code == core::marker::kCom) out.emplace_back(cs.begin() + p + 6, cs.begin() + p + 2 + len);
    p += 2 + len;
  }
  return out;
}

core::GeoJp2 open_ok(const std::string& path) {
  auto g = core::GeoJp2::open(path);
  EXPECT_TRUE(g.ok()) << g.error().text();
  return g.ok() ? std::move(*g) : core::GeoJp2{};
}

class Jpeg2000Write : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }
  std::string path(const std::string& name) const { return dir_.file(name); }
  size_t entries() const { return std::distance(std::filesystem::directory_iterator(dir_.path()), {}); }
  gorvex_test::TempDir dir_{"jp2-adapter"};
};

TEST_F(Jpeg2000Write, DefaultsForASingleBandRaster) {
  Raster r = make_raster<uint8_t>(256, 100, 1, ramp<uint8_t>(25600, 0, 255));
  r.crs.epsg = 32633;
  const std::string p = path("defaults.jp2");
  auto w = j2k::write_with_options(r, p, legacy_options());
  ASSERT_TRUE(w.ok()) << w.error().text();
  const core::GeoJp2 g = open_ok(p);
  EXPECT_EQ(g.width, 256u);
  EXPECT_EQ(g.height, 100u);
  EXPECT_EQ(g.components, 1);
  EXPECT_EQ(g.cod.transform, 0);  // lossy 9/7
  EXPECT_EQ(g.qcd.values, core::Qcd::scalar_expounded(5, 8, 35.0f).values);
  EXPECT_EQ(g.cod.levels, 5);  // floor(log2 100) = 6, limited to 5
  EXPECT_EQ(g.color_space, core::ColorSpace::Greyscale);
  const std::vector<std::string> com = comments(g);
  ASSERT_FALSE(com.empty());
  EXPECT_EQ(com.back(), "Created by velmora");
  ASSERT_TRUE(g.georeferencing.has_value());
  EXPECT_EQ(g.georeferencing->geo_transform, (std::array<double, 6>{500000, 30, 0, 4200000, 0, -30}));
  EXPECT_EQ(g.georeferencing->nodata, -9999.0);
  EXPECT_EQ(g.georeferencing->epsg, std::optional<uint16_t>(32633));
  EXPECT_EQ(g.georeferencing->model_type, std::optional<uint16_t>(1));
}

TEST_F(Jpeg2000Write, LevelsFromSizeOrOptions) {
  const struct {
    size_t cols, rows;
    std::optional<uint8_t> option;
    uint8_t levels;
  } cases[] = {{1, 1, {}, 0}, {1, 40, {}, 0}, {3, 200, {}, 1}, {64, 64, {}, 5}, {64, 64, 6, 6}, {64, 64, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
    Raster r = make_raster<uint8_t>(c.cols, c.rows, 1, ramp<uint8_t>(c.cols * c.rows, 0, 255));
    j2k::Jpeg2000WriteOptions o = lossless_legacy();
    o.levels = c.option;
    const std::string p = path("levels.jp2");
    auto w = j2k::write_with_options(r, p, o);
    ASSERT_TRUE(w.ok()) << w.error().text();
    const std::vector<uint8_t> file = gorvex_test::read_bytes(p);
    EXPECT_EQ(open_ok(p).cod.levels, c.levels);
    const auto back = jp2_single_block::decode(file);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, std::vector<int32_t>(r.data.get_if<uint8_t>()->begin(), r.data.get_if<uint8_t>()->end()));
  }
}

// A levels option above 15 becomes 15, which the writer then checks against
// the image: the write fails with the writer's text, and nothing is left.
TEST_F(Jpeg2000Write, WriterFailuresAreWrappedAndLeaveNoFile) {
  Raster r = make_raster<uint8_t>(16, 16, 1, ramp<uint8_t>(256, 0, 255));
  j2k::Jpeg2000WriteOptions o = legacy_options();
  o.levels = 200;
  auto w = j2k::write_with_options(r, path("fresh.jp2"), o);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().kind(), RasterError::Kind::Other);
  EXPECT_EQ(w.error().text(),
            "JPEG2000 write error: Unsupported coding parameter: decomp_levels=15 exceeds image-supported maximum 4 "
            "for dimensions 16x16");
  EXPECT_FALSE(std::filesystem::exists(path("fresh.jp2")));

  const std::string old = dir_.write("old.jp2", "keep me");
  o.levels = {};
  o.color_space = core::ColorSpace::Srgb;
  w = j2k::write_with_options(r, old, o);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text(),
            "JPEG2000 write error: Unsupported coding parameter: Srgb color space requires exactly 3 components (got 1)");
  EXPECT_EQ(gorvex_test::read_file(old), "keep me");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(Jpeg2000Write, ColourSpaceFromBandCount) {
  const struct {
    size_t bands;
    DataType type;
    std::optional<core::ColorSpace> option;
    core::ColorSpace expected;
  } cases[] = {{1, DataType::U8, {}, core::ColorSpace::Greyscale},
               {2, DataType::U16, {}, core::ColorSpace::MultiBand},
               {3, DataType::U8, {}, core::ColorSpace::Srgb},
               {4, DataType::U8, {}, core::ColorSpace::MultiBand},
               {3, DataType::I16, core::ColorSpace::YCbCr, core::ColorSpace::YCbCr},
               {3, DataType::U8, core::ColorSpace::MultiBand, core::ColorSpace::MultiBand}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bands) + " bands of " + c.type.name());
    const size_t n = 12 * 10 * c.bands;
    Raster r = c.type == DataType::U8    ? make_raster<uint8_t>(12, 10, c.bands, ramp<uint8_t>(n, 0, 255))
               : c.type == DataType::U16 ? make_raster<uint16_t>(12, 10, c.bands, ramp<uint16_t>(n, 0, 65535))
                                         : make_raster<int16_t>(12, 10, c.bands, ramp<int16_t>(n, -32768, 32767));
    j2k::Jpeg2000WriteOptions o = lossless_legacy();
    o.color_space = c.option;
    const std::string p = path("colour.jp2");
    auto w = j2k::write_with_options(r, p, o);
    ASSERT_TRUE(w.ok()) << w.error().text();
    const core::GeoJp2 g = open_ok(p);
    EXPECT_EQ(g.color_space, c.expected);
    EXPECT_EQ(g.components, c.bands);
    // Band-sequential samples come back interleaved: band b of pixel p at p x bands + b.
    const auto back = jp2_single_block::decode(gorvex_test::read_bytes(p));
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), n);
    const size_t pixels = 120;
    for (size_t b = 0; b < c.bands; ++b)
      for (size_t px = 0; px < pixels; ++px)
        ASSERT_EQ((*back)[px * c.bands + b], r.data.get_f64(b * pixels + px)) << "band " << b << " pixel " << px;
  }
}

TEST_F(Jpeg2000Write, UnsupportedTypesWriteNothing) {
  const struct {
    Raster raster;
    const char* text;
  } cases[] = {
      {make_raster<int8_t>(4, 4, 1, std::vector<int8_t>(16, -1)), "int8"},
      {make_raster<uint32_t>(4, 4, 1, std::vector<uint32_t>(16, 1)), "uint32"},
      {make_raster<int32_t>(4, 4, 1, std::vector<int32_t>(16, 1)), "int32"},
      {make_raster<uint64_t>(4, 4, 1, std::vector<uint64_t>(16, 1)), "uint64"},
      {make_raster<int64_t>(4, 4, 1, std::vector<int64_t>(16, 1)), "int64"},
  };
  for (const auto& c : cases) {
    auto w = j2k::write_with_options(c.raster, path("x.jp2"), {});
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().kind(), RasterError::Kind::UnsupportedDataType);
    EXPECT_EQ(w.error().message(), std::string("JPEG2000 writer does not currently support ") + c.text + " output");
  }
  EXPECT_EQ(entries(), 0u);
}

TEST_F(Jpeg2000Write, PackedRgbBecomesThreeBytes) {
  Raster r = make_raster<uint32_t>(3, 2, 1, std::vector<uint32_t>(6, 0x102030));
  r.metadata.emplace_back("color_interpretation", "packed_rgb");
  const std::string p = path("packed.jp2");
  auto w = j2k::write_with_options(r, p, lossless_legacy());
  ASSERT_TRUE(w.ok()) << w.error().text();
  const core::GeoJp2 g = open_ok(p);
  EXPECT_EQ(g.components, 3);
  EXPECT_EQ(g.bit_depth, 8);
  EXPECT_FALSE(g.is_signed);
  EXPECT_EQ(g.color_space, core::ColorSpace::Srgb);
  std::vector<int32_t> expected;
  for (int i = 0; i < 6; ++i) expected.insert(expected.end(), {0x30, 0x20, 0x10});
  EXPECT_EQ(jp2_single_block::decode(gorvex_test::read_bytes(p)), expected);
}

TEST_F(Jpeg2000Write, EpsgCodesBeyondSixteenBitsAreDropped) {
  const struct {
    uint32_t epsg;
    std::optional<uint16_t> written;
    std::optional<uint16_t> model;
  } cases[] = {{100000, {}, 1}, {65536, {}, 1}, {65535, 65535, 1}, {4326, 4326, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.epsg);
    Raster r = make_raster<uint8_t>(4, 4, 1, std::vector<uint8_t>(16, 3));
    r.crs.epsg = c.epsg;
    const std::string p = path("epsg.jp2");
    ASSERT_TRUE(j2k::write_with_options(r, p, legacy_options()).ok());
    const core::GeoJp2 g = open_ok(p);
    ASSERT_TRUE(g.georeferencing.has_value());  // the transform is always written
    EXPECT_EQ(g.georeferencing->epsg, c.written);
    EXPECT_EQ(g.georeferencing->model_type, c.model);
    EXPECT_TRUE(g.georeferencing->geo_transform.has_value());
  }
}

// Float rasters are stored as 32-bit integers: integral values within that
// range are written exactly, anything else is refused before a file exists.
TEST_F(Jpeg2000Write, FloatRastersMustHoldIntegers) {
  const std::string old = dir_.write("old.jp2", "untouched");
  const struct {
    double bad;
    const char* shown;
  } refused[] = {{2.5, "2.5"}, {std::nan(""), "NaN"}, {3e9, "3000000000"}, {-2147483649.0, "-2147483649"},
                 {INFINITY, "inf"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.shown);
    Raster f32 = make_raster<float>(2, 2, 1, {1.0f, static_cast<float>(c.bad), 3.0f, 4.0f});
    Raster f64 = make_raster<double>(2, 2, 1, {1.0, c.bad, 3.0, 4.0});
    for (const Raster* r : {&f32, &f64}) {
      if (r == &f32 && c.bad == -2147483649.0) continue;  // rounds to -2^31 as a float
      for (const std::string& p : {path("fresh.jp2"), old}) {
        auto w = j2k::write_with_options(*r, p, legacy_options());
        ASSERT_FALSE(w.ok());
        EXPECT_EQ(w.error().kind(), RasterError::Kind::UnsupportedDataType);
        EXPECT_NE(w.error().message().find(r->data_type.name()), std::string::npos) << w.error().message();
        EXPECT_NE(w.error().message().find(std::string("value ") + c.shown + " "), std::string::npos)
            << w.error().message();
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(path("fresh.jp2")));
  EXPECT_EQ(gorvex_test::read_file(old), "untouched");
  EXPECT_EQ(entries(), 1u);

  // No wavelet levels: the single-block layout codes 31 bit-planes, so the
  // samples themselves must stay below 2^31 in magnitude.
  const std::vector<int32_t> values{-1073741824, -7, 0, 65536, 1073741760, 12, -1, 5};
  Raster f32 = make_raster<float>(4, 2, 1, std::vector<float>(values.begin(), values.end()));
  Raster f64 = make_raster<double>(4, 2, 1, std::vector<double>(values.begin(), values.end()));
  j2k::Jpeg2000WriteOptions o = lossless_legacy();
  o.levels = 0;
  for (const Raster* r : {&f32, &f64}) {
    SCOPED_TRACE(r->data_type.name());
    const std::string p = path("float.jp2");
    auto w = j2k::write_with_options(*r, p, o);
    ASSERT_TRUE(w.ok()) << w.error().text();
    const core::GeoJp2 g = open_ok(p);
    EXPECT_EQ(g.bit_depth, 32);
    EXPECT_TRUE(g.is_signed);
    EXPECT_EQ(jp2_single_block::decode(gorvex_test::read_bytes(p)), values);
  }
}

TEST_F(Jpeg2000Write, RegistryWritesWithDefaultOptions) {
  Raster r = make_raster<uint8_t>(20, 10, 1, ramp<uint8_t>(200, 0, 255));
  const std::string p = path("registry.jp2");
  auto w = kxraster::write_with_format(r, p, kxraster::RasterFormat::Jpeg2000);
  ASSERT_TRUE(w.ok()) << w.error().text();
  const core::GeoJp2 g = open_ok(p);
  EXPECT_FALSE(g.legacy_layout);
  EXPECT_EQ(g.cod.transform, 0);
  EXPECT_EQ(g.cod.levels, 3);
  EXPECT_EQ(comments(g), std::vector<std::string>{"Created by velmora"});
}

}  // namespace

namespace {

// Whatever the layout, a written raster reads back through the adapter with
// its samples, georeferencing, nodata and EPSG code.
TEST_F(Jpeg2000Write, ReadsBackThroughTheAdapter) {
  const size_t w = 21, h = 17, n = w * h;
  const struct {
    const char* name;
    Raster raster;
    DataType read_type;
  } cases[] = {
      {"u8", make_raster<uint8_t>(w, h, 1, ramp<uint8_t>(n, 0, 255)), DataType::U8},
      {"u8_rgb", make_raster<uint8_t>(w, h, 3, ramp<uint8_t>(3 * n, 0, 255)), DataType::U8},
      {"u16_two", make_raster<uint16_t>(w, h, 2, ramp<uint16_t>(2 * n, 0, 65535)), DataType::U16},
      {"i16", make_raster<int16_t>(w, h, 1, ramp<int16_t>(n, -32768, 32767)), DataType::I16},
      {"f64", make_raster<double>(w, h, 1, ramp<double>(n, -70000, 70000)), DataType::I32},
  };
  for (const core::CodestreamLayout layout : {core::CodestreamLayout::Standard, core::CodestreamLayout::LegacySingleBlock}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (layout == core::CodestreamLayout::Standard ? " standard" : " legacy"));
      Raster r = c.raster;
      r.crs.epsg = 4326;
      r.nodata = -32768;
      j2k::Jpeg2000WriteOptions o;
      o.compression = core::CompressionMode::lossless();
      o.layout = layout;
      const std::string p = path("back.jp2");
      auto written = j2k::write_with_options(r, p, o);
      ASSERT_TRUE(written.ok()) << written.error().text();
      auto back = j2k::read(p);
      ASSERT_TRUE(back.ok()) << back.error().text();
      EXPECT_EQ(back->data_type, c.read_type);
      EXPECT_EQ(back->cols, w);
      EXPECT_EQ(back->rows, h);
      ASSERT_EQ(back->bands, r.bands);
      EXPECT_EQ(back->x_min, r.x_min);
      EXPECT_EQ(back->y_min, r.y_min);
      EXPECT_EQ(back->cell_size_x, r.cell_size_x);
      EXPECT_EQ(back->cell_size_y, r.cell_size_y);
      EXPECT_EQ(back->nodata, -32768);
      EXPECT_EQ(back->crs.epsg, std::optional<uint32_t>(4326));
      for (size_t i = 0; i < r.data.len(); ++i) ASSERT_EQ(back->data.get_f64(i), r.data.get_f64(i)) << "sample " << i;
    }
  }
}

TEST_F(Jpeg2000Write, PackedRgbReadsBackAsThreeBands) {
  Raster r = make_raster<uint32_t>(3, 2, 1, std::vector<uint32_t>(6, 0x102030));
  r.metadata.emplace_back("color_interpretation", "packed_rgb");
  const std::string p = path("packed_back.jp2");
  j2k::Jpeg2000WriteOptions o;
  o.compression = core::CompressionMode::lossless();
  ASSERT_TRUE(j2k::write_with_options(r, p, o).ok());
  auto back = j2k::read(p);
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_EQ(back->data_type, DataType::U8);
  ASSERT_EQ(back->bands, 3u);
  std::string interpretation;
  for (const auto& [k, v] : back->metadata)
    if (k == "color_interpretation") interpretation = v;
  EXPECT_EQ(interpretation, "rgb");
  for (size_t b = 0; b < 3; ++b)
    for (size_t px = 0; px < 6; ++px) EXPECT_EQ(back->data.get_f64(b * 6 + px), 0x30 - 0x10 * double(b));
}

}  // namespace
