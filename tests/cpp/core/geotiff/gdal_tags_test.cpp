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
  EXPECT_EQ(text, "<GDALMetadata>\n  <Item name=\"AREA\">x &lt; y &amp; z</Item>\n</GDALMetadata>");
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
