#include "raster_lib/formats/common/header_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "support/file_io.h"
#include "support/temp_dir.h"

namespace kxraster::formats::header {
namespace {

TEST(HeaderValues, CountsAcceptOnlyPlainDigits) {
  struct Case {
    std::string_view text;
    std::optional<uint64_t> want;
  };
  const Case cases[] = {
      {"42", 42},    {" +7 ", 7},   {"0", 0},        {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", {}}, {"-0", {}},      {"+", {}},   {"", {}},  {"1 000", {}},
      {"1.0", {}},   {"1e3", {}},   {"0x10", {}},    {"++1", {}},
  };
  for (const Case& c : cases) {
    auto r = parse_usize("ncols", c.text);
    ASSERT_EQ(r.ok(), c.want.has_value()) << c.text;
    if (c.want) {
      EXPECT_EQ(*r, *c.want) << c.text;
    } else {
      EXPECT_EQ(r.error().kind(), RasterError::Kind::ParseError);
      EXPECT_EQ(r.error().field(), "ncols");
      EXPECT_EQ(r.error().value(), c.text);  // as passed, untrimmed
      EXPECT_EQ(r.error().expected(), "positive integer");
    }
  }
}

TEST(HeaderValues, FloatsFollowTheDecimalGrammar) {
  struct Case {
    std::string_view text;
    std::optional<double> want;
  };
  const Case cases[] = {
      {"1.5", 1.5},        {" -2 ", -2},      {"+.5", 0.5},    {"5.", 5},        {"1e3", 1000},
      {"1E-2", 0.01},      {"INF", HUGE_VAL}, {"-Infinity", -HUGE_VAL},            {"1e999", HUGE_VAL},
      {"1e-999", 0},       {"1,5", {}},       {"0x10", {}},    {"", {}},         {"1e", {}},
      {"--1", {}},         {"1 5", {}},       {"nan(1)", {}},
  };
  for (const Case& c : cases) {
    auto r = parse_f64("xllcorner", c.text);
    ASSERT_EQ(r.ok(), c.want.has_value()) << c.text;
    if (c.want) EXPECT_EQ(*r, *c.want) << c.text;
  }
  EXPECT_TRUE(std::isnan(*parse_f64("nodata", "NaN")));
  // Without trimming (split tokens) a padded value is refused; SAGA's wording.
  EXPECT_FALSE(parse_f64("zmin", " 1", {.trim = false}).ok());
  EXPECT_EQ(parse_f64("x", "a", {.float_expected = "float"}).error().expected(), "float");
  EXPECT_EQ(parse_f64("x", "a").error().expected(), "floating-point number");
}

// The exact fast path must round like the general algorithm on every input.
TEST(HeaderValues, FloatFastPathRoundsLikeStrtod) {
  std::mt19937_64 rng(7);
  char buf[64];
  for (int i = 0; i < 200000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 15);
    const int point = static_cast<int>(rng() % (digits + 1));
    std::string s = (rng() & 1) ? "-" : "";
    for (int d = 0; d < digits; ++d) {
      if (d == point && point > 0) s += '.';
      s += static_cast<char>('0' + rng() % 10);
    }
    if (rng() % 4 == 0) {
      std::snprintf(buf, sizeof buf, "e%d", static_cast<int>(rng() % 41) - 20);
      s += buf;
    }
    const std::optional<double> got = to_f64(s);
    ASSERT_TRUE(got.has_value()) << s;
    ASSERT_EQ(*got, std::strtod(s.c_str(), nullptr)) << s;
  }
}

TEST(HeaderValues, WktKeywordLists) {
  EXPECT_TRUE(wkt_like("  projcs[\"x\"]"));
  EXPECT_TRUE(wkt_like("GEODCRS[\"x\"]"));
  EXPECT_FALSE(wkt_like("GEODCRS[\"x\"]", WktKeywords::Short));
  EXPECT_TRUE(wkt_like("VERTCRS[", WktKeywords::Short));
  EXPECT_FALSE(wkt_like("GEOGCRS[\"WGS 84\"]"));
  EXPECT_FALSE(wkt_like("+proj=longlat"));
  EXPECT_FALSE(wkt_like("Projection UTM"));
}

TEST(HeaderValues, PrjSidecarReadWriteAndRemoval) {
  gorvex_test::TempDir dir("prj");
  const std::string grid = dir.file("dem.txt");
  EXPECT_FALSE(read_prj_sidecar(grid));
  dir.write("dem.prj", "  \n\t ");
  EXPECT_FALSE(read_prj_sidecar(grid));  // blank
  dir.write("dem.prj", std::string("PROJCS[\xff]"));
  EXPECT_FALSE(read_prj_sidecar(grid));  // not UTF-8
  dir.write("dem.prj", "\n GEOGCS[\"x\"] \n");
  EXPECT_EQ(read_prj_sidecar(grid), "GEOGCS[\"x\"]");

  Raster r = Raster::create({.cols = 1, .rows = 1});
  r.crs.wkt = "  WKT-TEXT\n";
  EXPECT_EQ(prj_text_for_write(r, {"fmt_prj_text"}), "WKT-TEXT");
  r.metadata = {{"other", "o"}, {"FMT_PRJ_TEXT", " kept "}};
  EXPECT_EQ(prj_text_for_write(r, {"fmt_prj_text"}), "kept");
  r.metadata = {{"fmt_prj_text", "  "}};
  EXPECT_EQ(prj_text_for_write(r, {"fmt_prj_text"}), std::nullopt);  // blank beats the WKT, writes nothing
  // An installed .prj writer makes the text from the CRS record (the form
  // readers of side files name); a text kept from the read still wins.
  install_prj_writer([](const CrsInfo& crs) -> std::optional<std::string> {
    return crs.wkt ? std::optional<std::string>("ESRI-OF-" + *crs.wkt) : std::nullopt;
  });
  r.metadata.clear();
  r.crs.wkt = "W";
  EXPECT_EQ(prj_text_for_write(r, {"fmt_prj_text"}), "ESRI-OF-W");
  r.metadata = {{"fmt_prj_text", "kept"}};
  EXPECT_EQ(prj_text_for_write(r, {"fmt_prj_text"}), "kept");
  install_prj_writer(nullptr);

  ASSERT_TRUE(write_prj_sidecar(grid, std::string("ABC")).ok());
  EXPECT_EQ(gorvex_test::read_file(dir.file("dem.prj")), "ABC");  // no line ending added
  // A dataset written without CRS does not inherit the old side file.
  ASSERT_TRUE(write_prj_sidecar(grid, std::nullopt).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.file("dem.prj")));
  EXPECT_TRUE(write_prj_sidecar(grid, std::nullopt).ok());
}

}  // namespace
}  // namespace kxraster::formats::header
