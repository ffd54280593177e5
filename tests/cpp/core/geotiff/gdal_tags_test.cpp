#include "core/geotiff/gdal_tags.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/geotiff/write_options.h"

namespace {

namespace gw = gorvex::gtiff_write;
using gorvex::geotiff::parse_nodata;

TEST(GdalMetadata, WrittenTextReadsBackAndHasTheFixedShape) {
  const kxraster::Metadata md{{"AREA", "x < y & z"}, {"A", "  b  "}, {"Q", "say \"hi\" it's\nok"}};
  const std::string text = gw::build_gdal_metadata({md[0]});
  // Values escaped twice, as GDAL stores them (and reads them back).
  EXPECT_EQ(text, "<GDALMetadata>\n  <Item name=\"AREA\">x &amp;lt; y &amp;amp; z</Item>\n</GDALMetadata>");
  EXPECT_EQ(gw::parse_gdal_metadata(gw::build_gdal_metadata(md)), md);
  // A name that looks like an attribute is written but skipped on reading.
  EXPECT_TRUE(gw::parse_gdal_metadata(gw::build_gdal_metadata({{"role=x", "1"}})).empty());
}

TEST(GdalMetadata, ReadsOnlyDatasetItems) {
  const std::string text =
      "<GDALMetadata>\n"
      "  <Item name=\"STATISTICS_MEAN\" sample=\"0\" role=\"x\">1</Item>\n"
      "  <Item name=\"D\" domain=\"IMAGERY\">2</Item>\n"
      "  <Item sample=\"0\">3</Item>\n"
      "  <Item>4</Item>\n"
      "  <Item name=\"A\">one</Item>\n"
      "  <Item name=\"A\">two</Item>\n"
      "  <Item name=\"LAST\">tail without close";
  const kxraster::Metadata want{{"A", "one"}, {"A", "two"}, {"LAST", "tail without close"}};
  EXPECT_EQ(gw::parse_gdal_metadata(text), want);
  EXPECT_TRUE(gw::parse_gdal_metadata("<GDALMetadata></GDALMetadata>").empty());
}

TEST(GdalMetadata, BandItemsByRoleAndSample) {
  // As GDAL writes them: attributes in either order, escaped values, items
  // of other domains and unknown roles skipped, bands beyond the image dropped.
  const std::string text =
      "<GDALMetadata>\n"
      "  <Item name=\"product\">sweep</Item>\n"
      "  <Item name=\"unit\" sample=\"0\">K &amp;amp; more</Item>\n"
      "  <Item name=\"OFFSET\" sample=\"0\" role=\"offset\">-273.15</Item>\n"
      "  <Item name=\"SCALE\" sample=\"0\" role=\"scale\">0.01</Item>\n"
      "  <Item name=\"DESCRIPTION\" role=\"description\" sample=\"2\">red &amp;lt;edge&amp;gt;</Item>\n"
      "  <Item name=\"m\" sample=\"0\" role=\"unittype\">metre</Item>\n"
      "  <Item name=\"x\" sample=\"1\" domain=\"IMAGERY\">1</Item>\n"
      "  <Item name=\"SCALE\" sample=\"3\" role=\"scale\">2</Item>\n"
      "  <Item name=\"SCALE\" sample=\"1\" role=\"scale\">not a number</Item>\n"
      "</GDALMetadata>";
  const std::vector<gorvex::BandAttributes> got = gw::parse_gdal_band_items(text, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].scale, 0.01);
  EXPECT_EQ(got[0].offset, -273.15);
  EXPECT_EQ(got[0].metadata, (kxraster::Metadata{{"unit", "K & more"}}));
  EXPECT_TRUE(got[1].empty());  // its scale is no number; its item is of another domain
  EXPECT_EQ(got[2].description, "red <edge>");
  EXPECT_TRUE(gw::parse_gdal_band_items("<GDALMetadata><Item name=\"a\">1</Item></GDALMetadata>", 3).empty());

  // What is written reads back, dataset items apart from band items.
  std::vector<gorvex::BandAttributes> bands(2);
  bands[0] = {0.1, -5e-324, "d \"q\"", {{"k", "v<"}}};
  bands[1].description = "second";
  const kxraster::Metadata md{{"A", "1"}};
  const std::string written = gw::build_gdal_metadata(md, bands);
  EXPECT_EQ(gw::parse_gdal_metadata(written), md);
  EXPECT_EQ(gw::parse_gdal_band_items(written, 2), bands);
  EXPECT_NE(written.find("<Item name=\"SCALE\" sample=\"0\" role=\"scale\">0.1</Item>"), std::string::npos) << written;
}

// An alpha band is named by an ExtraSamples alpha (1 or 2, the extra
// samples being the last bands) or by an Alpha colour interpretation item.
TEST(GdalMetadata, AlphaBandsFromExtraSamplesAndColourInterpretation) {
  auto alpha_of = [](std::string_view text, std::vector<uint16_t> extra, size_t bands) {
    std::vector<bool> out(bands, false);
    const auto got = gw::band_attributes_of(text, extra, bands);
    for (size_t b = 0; b < got.size() && b < bands; ++b) out[b] = got[b].alpha;
    return out;
  };
  EXPECT_EQ(alpha_of("", {2}, 4), (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(alpha_of("", {1}, 2), (std::vector<bool>{false, true}));
  EXPECT_EQ(alpha_of("", {0, 0, 2}, 4), (std::vector<bool>{false, false, false, true}));
  EXPECT_EQ(alpha_of("", {0}, 4), (std::vector<bool>(4, false)));
  EXPECT_EQ(alpha_of("", {2, 2, 2, 2, 2}, 4), (std::vector<bool>(4, false)));  // more extra samples than bands
  EXPECT_TRUE(gw::band_attributes_of("", {}, 3).empty());
  const std::string interp =
      "<GDALMetadata>\n"
      "  <Item name=\"COLORINTERP\" sample=\"0\" role=\"colorinterp\">Red</Item>\n"
      "  <Item name=\"COLORINTERP\" sample=\"3\" role=\"colorinterp\">Alpha</Item>\n"
      "</GDALMetadata>";
  EXPECT_EQ(alpha_of(interp, {0, 0, 0}, 4), (std::vector<bool>{false, false, false, true}));
  // Alpha is no GDAL_METADATA item: a band with nothing else writes none.
  std::vector<gorvex::BandAttributes> bands(2);
  bands[1].alpha = true;
  EXPECT_FALSE(bands[1].empty());
  EXPECT_FALSE(bands[1].has_items());
}

TEST(GdalNodata, ParsesTheAcceptedFormsOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"-9999", -9999}, {"1e3", 1000}, {".5", 0.5}, {"5.", 5}, {"+2.5E-1", 0.25},
      {"INF", inf}, {"+Inf", inf}, {"-inf", -inf}, {"-Infinity", -inf},
      {"0x10", std::nullopt}, {"1,000", std::nullopt}, {"", std::nullopt}, {".", std::nullopt},
      {"1e", std::nullopt}, {"12abc", std::nullopt}, {" 1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_nodata(c.text), c.want);
  }
  for (const char* nan : {"nan", "NaN", "NAN"}) EXPECT_TRUE(std::isnan(*parse_nodata(nan)));
  auto neg_zero = parse_nodata("-0");
  ASSERT_TRUE(neg_zero);
  EXPECT_TRUE(std::signbit(*neg_zero));
}

TEST(GdalNodata, FormatsShortestPositional) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {-9999, "-9999"}, {255, "255"}, {-0.0, "-0"}, {0.1, "0.1"}, {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"}, {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {std::numeric_limits<double>::infinity(), "inf"}, {-std::numeric_limits<double>::infinity(), "-inf"},
      {double(std::numeric_limits<float>::max()), "340282346638528860000000000000000000000"},
  };
  for (const auto& c : cases) EXPECT_EQ(gw::format_nodata(c.v), c.text);
}

TEST(GdalNodata, SixtyFourBitIntegerBandsGetTheExactInteger) {
  using DT = kxraster::DataType;
  struct Case {
    DT type;
    double v;
    const char* text;
  };
  const Case cases[] = {
      {DT::I64, 1152921504606846976.0, "1152921504606846976"},   // 2^60, shortest "1152921504606847000"
      {DT::I64, -9223372036854775808.0, "-9223372036854775808"},  // the type's minimum
      {DT::U64, 9223372036854775808.0, "9223372036854775808"},    // 2^63
      {DT::U64, 72057594037928192.0, "72057594037928192"},
      {DT::I64, -9999, "-9999"},
      {DT::I64, 9223372036854775808.0, "9223372036854776000"},    // past the type: as any double
      {DT::U64, -1, "-1"},
      {DT::I64, 0.5, "0.5"},
      {DT::I64, std::numeric_limits<double>::quiet_NaN(), "nan"},
      {DT::F64, 1152921504606846976.0, "1152921504606847000"},   // floats keep the shortest text
      {DT::I32, -2147483648.0, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(gw::format_nodata(c.type, c.v), c.text) << c.text;
}

TEST(Compression, ParsesNamesWholeAndCaseInsensitively) {
  using C = gw::Compression;
  struct Case {
    const char* name;
    std::optional<C::Value> want;
    uint16_t code;
  };
  const Case cases[] = {
      {"zip", C::Deflate, 8}, {"Zip", C::Deflate, 8}, {"DEFLATE", C::Deflate, 8}, {"lzw", C::Lzw, 5},
      {"None", C::None, 1}, {"packbits", C::PackBits, 32773}, {"zstd", C::Zstd, 50000},
      {"", std::nullopt, 0}, {" LZW", std::nullopt, 0}, {"LZW ", std::nullopt, 0}, {"DEFLATE1", std::nullopt, 0},
      {"JPEG", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = C::parse(c.name);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->operator C::Value(), *c.want);
      EXPECT_EQ(got->tiff_code(), c.code);
    }
  }
}

}  // namespace
