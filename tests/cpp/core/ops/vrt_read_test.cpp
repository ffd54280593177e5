#include "core/ops/vrt_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/ops/toolkit.h"
#include "raster_lib/sample_convert.h"
#include "support/file_io.h"
#include "support/small_stack.h"
#include "support/temp_dir.h"

namespace {

namespace vrt = gorvex::ops::vrt;
using gorvex::Error;
using gorvex::RasterDataset;
using kxraster::DataType;

class VrtRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = gorvex_test::make_temp_dir("vrt-read");
    ASSERT_FALSE(dir_.empty());
  }
  // A GeoTIFF of the values (cols × rows × bands) at (0, 4) with 1-unit pixels.
  std::string tif(const std::string& name, std::vector<double> values, size_t cols, size_t rows, size_t bands,
                  DataType type, std::optional<uint32_t> epsg = std::nullopt) {
    auto r = kxraster::Raster::from_data(
        {.cols = cols, .rows = rows, .bands = bands, .y_min = 4.0 - double(rows), .data_type = type}, values);
    EXPECT_TRUE(r.ok());
    r.value().crs.epsg = epsg;
    if (epsg) r.value().crs.wkt = std::nullopt;
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(gorvex::dataset::write_raster_dataset(RasterDataset{std::move(r).value(), false, {}}, path, {}).ok());
    return path;
  }
  std::string vrt_file(const std::string& name, const std::string& bands, const std::string& extra = "") {
    const std::string path = dir_ + "/" + name;
    gorvex_test::write_file(path, "<VRTDataset rasterXSize=\"4\" rasterYSize=\"2\">" + extra + bands + "</VRTDataset>");
    return path;
  }
  static std::string source(const std::string& kind, const std::string& file, const std::string& inner = "") {
    return "<" + kind + "><SourceFilename relativeToVRT=\"1\">" + file + "</SourceFilename>" + inner + "</" + kind + ">";
  }
  std::string dir_;
};

// Window numbers beyond any raster are refused with an error, not carried
// into integer arithmetic (where 2^64 once wrapped into an all-zero read).
TEST_F(VrtRead, WindowNumbersOutOfRangeAreRefused) {
  tif("a.tif", {1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 1, DataType::U8);
  const std::string band = "<VRTRasterBand dataType=\"Byte\">";
  for (const char* rect : {"SrcRect xOff=\"0\" yOff=\"0\" xSize=\"4\" ySize=\"18446744073709551616\"",
                           "SrcRect xOff=\"-1e300\" yOff=\"0\" xSize=\"4\" ySize=\"2\"",
                           "DstRect xOff=\"0\" yOff=\"0\" xSize=\"inf\" ySize=\"2\""}) {
    const std::string inner = std::string("<") + rect + "/>";
    const std::string path = vrt_file("big.vrt", band + source("SimpleSource", "a.tif", inner) + "</VRTRasterBand>");
    auto r = vrt::read_vrt(path);
    ASSERT_FALSE(r.ok()) << rect;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData) << rect;
    EXPECT_NE(r.error().text().find("is out of range"), std::string::npos) << r.error().text();
  }
  // Large but exact numbers still read: the source lands far outside the grid.
  const std::string path = vrt_file(
      "far.vrt", band +
                     source("SimpleSource", "a.tif",
                            "<SrcRect xOff=\"0\" yOff=\"0\" xSize=\"4\" ySize=\"2\"/>"
                            "<DstRect xOff=\"0\" yOff=\"9007199254740000\" xSize=\"4\" ySize=\"9007199254740000\"/>") +
                     "</VRTRasterBand>");
  auto far = vrt::read_vrt(path);
  ASSERT_TRUE(far.ok()) << far.error().text();
  EXPECT_EQ(*far.value().raster.data.get_if<uint8_t>(), std::vector<uint8_t>(8, 0));
}

TEST_F(VrtRead, DrawsSourcesInOrderWithNodataRules) {
  tif("a.tif", {1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 1, DataType::U8, 32632);
  tif("z.tif", {0, 9, 0, 9, 9, 0, 9, NAN}, 4, 2, 1, DataType::F32);
  const std::string band = "<VRTRasterBand dataType=\"Byte\"><NoDataValue>-9999</NoDataValue>";
  // A simple source with NODATA still draws its zeros; a complex one skips them.
  const std::string path = vrt_file(
      "m.vrt",
      band + source("SimpleSource", "a.tif") + source("SimpleSource", "z.tif", "<NODATA>0</NODATA>") +
          "</VRTRasterBand>" + band + source("SimpleSource", "a.tif") +
          source("ComplexSource", dir_ + "/z.tif", "<NODATA>0</NODATA>") + "</VRTRasterBand>" +
          "<VRTRasterBand dataType=\"Float32\"><NoDataValue>-9999</NoDataValue>" + source("SimpleSource", "a.tif") +
          source("ComplexSource", "z.tif", "<NODATA>nan</NODATA>") + "</VRTRasterBand>" +
          "<VRTRasterBand dataType=\"Float32\"><NoDataValue>7</NoDataValue></VRTRasterBand>",
      "<GeoTransform>0, 1, 0, 0, 0, -1</GeoTransform>");
  auto r = vrt::read_vrt(path);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& m = r.value().raster;
  EXPECT_EQ(r.value().driver, gorvex::formats::RasterDriver::VRT);
  // Byte and Float32 bands meet in Float32: no band's values are cut.
  EXPECT_EQ(m.data_type, DataType(DataType::F32));
  EXPECT_EQ(m.bands, 4u);
  EXPECT_EQ(m.crs.epsg, std::optional<uint32_t>(32632));  // from the first source
  EXPECT_EQ(m.x_min, 0);
  EXPECT_EQ(m.y_min, -2);
  // The Byte bands still hold Byte values: NaN drawn into them reads 0.
  const std::vector<float> want = {0, 9, 0, 9, 9, 0, 9, 0,   // simple: everything drawn, NaN -> 0
                                   1, 9, 3, 9, 9, 6, 9, 0,   // complex NODATA 0: zeros skipped
                                   0, 9, 0, 9, 9, 0, 9, 8,   // complex NODATA nan: only NaN skipped
                                   7, 7, 7, 7, 7, 7, 7, 7};  // no sources: the band nodata
  EXPECT_EQ(*m.data.get_if<float>(), want);
  EXPECT_TRUE(r.value().nodata_set);
  EXPECT_EQ(m.nodata, -9999);
}

// A VRT without a geotransform, or with the unit grid writers store in its
// place (rasters georeferenced by GCPs or RPCs), is in pixel space: unit
// cells with row 0 at the top, its own SRS or none, never a source's CRS.
TEST_F(VrtRead, GridlessDocumentsAreInPixelSpace) {
  tif("a.tif", {1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 1, DataType::U8, 32632);
  const std::string bands = "<VRTRasterBand dataType=\"Byte\">" + source("SimpleSource", "a.tif") + "</VRTRasterBand>";
  struct Case {
    const char* extra;
    double x_min, y_min, cell_y;
    std::optional<uint32_t> epsg;
  } cases[] = {
      {"", 0, 0, 1, std::nullopt},
      {"<GeoTransform>0, 1, 0, 0, 0, 1</GeoTransform>", 0, 0, 1, std::nullopt},
      {"<SRS>EPSG:4326</SRS><GeoTransform>0, 1, 0, 0, 0, 1</GeoTransform>", 0, 0, 1, 4326},
      {"<SRS>EPSG:4326</SRS>", 0, 0, 1, 4326},
      // A real grid without an SRS still takes the first source's CRS.
      {"<GeoTransform>10, 2, 0, 20, 0, -0.5</GeoTransform>", 10, 19, 0.5, 32632},
  };
  for (const Case& c : cases) {
    auto r = vrt::read_vrt(vrt_file("g.vrt", bands, c.extra));
    ASSERT_TRUE(r.ok()) << c.extra << ": " << r.error().text();
    const auto& m = r.value().raster;
    EXPECT_EQ(m.x_min, c.x_min) << c.extra;
    EXPECT_EQ(m.y_min, c.y_min) << c.extra;
    EXPECT_EQ(m.cell_size_y, c.cell_y) << c.extra;
    EXPECT_EQ(m.crs.epsg, c.epsg) << c.extra;
    if (!c.epsg) EXPECT_FALSE(m.crs.wkt) << c.extra;
    EXPECT_EQ(*m.data.get_if<uint8_t>(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8})) << c.extra;
  }
}

TEST_F(VrtRead, ScaledSourcesRoundToFloatUnlessTheSourceIsWide) {
  tif("u8.tif", {3, 5, 7, 9, 11, 13, 15, 17}, 4, 2, 1, DataType::U8);
  tif("f64.tif", {3, 5, 7, 9, 11, 13, 15, 17}, 4, 2, 1, DataType::F64);
  const std::string scale = "<ScaleRatio>0.1</ScaleRatio><ScaleOffset>0.3</ScaleOffset>";
  const std::string path =
      vrt_file("s.vrt", "<VRTRasterBand dataType=\"Float64\">" + source("ComplexSource", "u8.tif", scale) +
                            "</VRTRasterBand><VRTRasterBand dataType=\"Float64\">" +
                            source("ComplexSource", "f64.tif", scale) + "</VRTRasterBand>");
  auto r = vrt::read_vrt(path);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& d = *r.value().raster.data.get_if<double>();
  EXPECT_EQ(d[0], double(float(3 * 0.1 + 0.3)));
  EXPECT_EQ(d[8], 3 * 0.1 + 0.3);
}

TEST_F(VrtRead, SourceErrorsNestingAndEncoding) {
  tif("two.tif", std::vector<double>(16, 1), 4, 2, 2, DataType::U8);
  const std::string bad_band = vrt_file(
      "b.vrt", "<VRTRasterBand>" + source("SimpleSource", "two.tif", "<SourceBand>3</SourceBand>") + "</VRTRasterBand>");
  auto r = vrt::read_vrt(bad_band);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData);
  EXPECT_EQ(r.error().text(), "VRT: '" + dir_ + "/two.tif' has no band 3");

  // A document that references itself stops at the nesting limit.
  const std::string self =
      vrt_file("self.vrt", "<VRTRasterBand>" + source("SimpleSource", "self.vrt") + "</VRTRasterBand>");
  auto s = vrt::read_vrt(self);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "VRT: sources nested too deeply");
  // So it does on a thread with a small stack.
  for (size_t bytes : gorvex_test::kSmallStacks) {
    std::string text;
    ASSERT_TRUE(gorvex_test::run_with_stack(bytes, [&] {
      auto r = vrt::read_vrt(self);
      text = r.ok() ? "ok" : r.error().text();
    }));
    EXPECT_EQ(text, "VRT: sources nested too deeply") << bytes;
  }

  // A VRT of a VRT is fine.
  const std::string inner =
      vrt_file("inner.vrt", "<VRTRasterBand>" + source("SimpleSource", "two.tif") + "</VRTRasterBand>");
  const std::string outer =
      vrt_file("outer.vrt", "<VRTRasterBand>" + source("SimpleSource", "inner.vrt") + "</VRTRasterBand>");
  auto o = vrt::read_vrt(outer);
  ASSERT_TRUE(o.ok()) << o.error().text();
  EXPECT_EQ(o.value().raster.data.get_f64(0), 1);

  auto missing = vrt::read_vrt(
      vrt_file("miss.vrt", "<VRTRasterBand>" + source("SimpleSource", "nothere.tif") + "</VRTRasterBand>"));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());

  gorvex_test::write_file(dir_ + "/latin1.vrt", "<VRTDataset rasterXSize=\"1\" rasterYSize=\"1\">\xE9</VRTDataset>");
  auto enc = vrt::read_vrt(dir_ + "/latin1.vrt");
  ASSERT_FALSE(enc.ok());
  EXPECT_EQ(enc.error().kind(), Error::Kind::Io);
  EXPECT_EQ(vrt::read_vrt(dir_ + "/none.vrt").error().kind(), Error::Kind::Io);
}

TEST_F(VrtRead, ConfinedDocumentsOnlyReachRelativeNames) {
  tif("a.tif", {1, 2, 3, 4, 5, 6, 7, 8}, 4, 2, 1, DataType::U8);
  const vrt::SourcePolicy confined{dir_, true};
  for (const std::string name : {dir_ + "/a.tif", std::string("../a.tif"), std::string("sub/../../a.tif"),
                                 std::string("/vsicurl/http://x/a.tif"), std::string("http://x/a.tif")}) {
    const std::string path = vrt_file("c.vrt", "<VRTRasterBand>" + source("SimpleSource", name) + "</VRTRasterBand>");
    auto r = vrt::read_vrt(path, confined);
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData) << name;
  }
  const std::string ok = vrt_file("ok.vrt", "<VRTRasterBand>" + source("SimpleSource", "a.tif") + "</VRTRasterBand>");
  auto r = vrt::read_vrt(ok, confined);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().raster.data.get_f64(7), 8);
}

}  // namespace

namespace {

TEST(VrtMaterialize, HugeGridsAreRefusedBeforeAllocating) {
  auto doc = gorvex::ops::vrt::VrtDataset::from_xml(
      "<VRTDataset rasterXSize=\"4000000000\" rasterYSize=\"4000000000\"><VRTRasterBand/></VRTDataset>");
  ASSERT_TRUE(doc.ok());
  auto r = gorvex::ops::vrt::materialize(doc.value(), std::string());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "VRT: a grid of 4000000000x4000000000 pixels does not fit in memory");
}

}  // namespace

namespace {

// Bands assembled in their own type hold what assembling in 64-bit values and
// converting at the end gives: the same document read as Float64, converted
// sample by sample. The sources cover the typed passes (copy, nearest,
// average, kernels), masks, a scaled source and a pass without a typed form
// (mode), in orders that switch a band to 64-bit values part way.
TEST_F(VrtRead, BandsAssembledInTheirTypeEqualTheConverted64BitBands) {
  const size_t sw = 37, sh = 29;
  std::vector<double> values(sw * sh);
  for (size_t i = 0; i < values.size(); ++i) values[i] = std::fmod(double(i) * 7.3, 301.0) - 40.25;
  for (size_t i = 0; i < values.size(); i += 13) values[i] = -5;
  tif("f.tif", values, sw, sh, 1, DataType::F32);
  std::vector<double> small(values.begin(), values.begin() + 12 * 9);
  for (double& v : small) v = std::floor(std::fabs(v));
  tif("u.tif", small, 12, 9, 1, DataType::U16);
  auto src = [](const std::string& kind, const std::string& file, const std::string& attrs, const std::string& inner) {
    return "<" + kind + attrs + "><SourceFilename relativeToVRT=\"1\">" + file + "</SourceFilename>" + inner + "</" + kind + ">";
  };
  auto rects = [](const std::string& s, const std::string& d) {
    return "<SrcRect " + s + "/><DstRect " + d + "/>";
  };
  const std::string bands[] = {
      // Typed passes only.
      src("SimpleSource", "f.tif", " resampling=\"average\"",
          rects("xOff=\"0\" yOff=\"0\" xSize=\"37\" ySize=\"29\"", "xOff=\"0\" yOff=\"0\" xSize=\"23\" ySize=\"17\"")) +
          src("ComplexSource", "u.tif", "", rects("xOff=\"1\" yOff=\"1\" xSize=\"8\" ySize=\"6\"",
                                                   "xOff=\"3\" yOff=\"2\" xSize=\"8\" ySize=\"6\"") +
                                                 "<NODATA>0</NODATA>") +
          src("SimpleSource", "f.tif", " resampling=\"cubic\"",
              rects("xOff=\"2.5\" yOff=\"1.25\" xSize=\"20\" ySize=\"14\"",
                    "xOff=\"10\" yOff=\"6\" xSize=\"13\" ySize=\"11\"")),
      // Typed, then scaled, then typed again over it.
      src("SimpleSource", "f.tif", "", rects("xOff=\"4\" yOff=\"2\" xSize=\"23\" ySize=\"17\"",
                                             "xOff=\"0\" yOff=\"0\" xSize=\"23\" ySize=\"17\"")) +
          src("ComplexSource", "f.tif", "",
              rects("xOff=\"0\" yOff=\"0\" xSize=\"37\" ySize=\"29\"", "xOff=\"5\" yOff=\"3\" xSize=\"12\" ySize=\"9\"") +
                  "<ScaleRatio>0.37</ScaleRatio><ScaleOffset>-3.5</ScaleOffset>") +
          src("ComplexSource", "f.tif", " resampling=\"bilinear\"",
              rects("xOff=\"0\" yOff=\"0\" xSize=\"37\" ySize=\"29\"", "xOff=\"8\" yOff=\"7\" xSize=\"30\" ySize=\"25\"")),
      // A pass without a typed form, a masked average after it.
      src("SimpleSource", "f.tif", " resampling=\"mode\"",
          rects("xOff=\"0\" yOff=\"0\" xSize=\"37\" ySize=\"29\"", "xOff=\"0\" yOff=\"0\" xSize=\"23\" ySize=\"17\"")) +
          src("ComplexSource", "f.tif", " resampling=\"average\"",
              rects("xOff=\"3\" yOff=\"3\" xSize=\"30\" ySize=\"20\"", "xOff=\"2\" yOff=\"4\" xSize=\"11\" ySize=\"9\"") +
                  "<NODATA>-5</NODATA>"),
  };
  auto doc = [&](const std::string& type) {
    std::string d = "<VRTDataset rasterXSize=\"23\" rasterYSize=\"17\">";
    for (const std::string& b : bands)
      d += "<VRTRasterBand dataType=\"" + type + "\"><NoDataValue>-77.75</NoDataValue>" + b + "</VRTRasterBand>";
    return d + "</VRTDataset>";
  };
  gorvex_test::write_file(dir_ + "/wide.vrt", doc("Float64"));
  auto wide = vrt::read_vrt(dir_ + "/wide.vrt");
  ASSERT_TRUE(wide.ok()) << wide.error().text();
  const std::vector<double>& w = *wide.value().raster.data.get_if<double>();
  for (const char* type : {"Byte", "Int16", "UInt16", "Int32", "Float32"}) {
    SCOPED_TRACE(type);
    gorvex_test::write_file(dir_ + "/typed.vrt", doc(type));
    auto typed = vrt::read_vrt(dir_ + "/typed.vrt");
    ASSERT_TRUE(typed.ok()) << typed.error().text();
    const kxraster::RasterData& got = typed.value().raster.data;
    ASSERT_EQ(got.len(), w.size());
    const DataType t = got.data_type();
    got.visit([&](const auto& v) {
      using T = typename std::decay_t<decltype(v)>::value_type;
      for (size_t i = 0; i < w.size(); ++i) {
        const T want = kxraster::sample_from_f64<T>(gorvex::ops::convert_value(w[i], t));
        ASSERT_EQ(std::memcmp(&want, &v[i], sizeof(T)), 0) << i;
      }
    });
  }
}

}  // namespace
