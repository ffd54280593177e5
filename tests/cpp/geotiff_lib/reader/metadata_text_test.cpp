#include "geotiff_lib/reader/metadata_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kxgeotiff::metadata_text {
namespace {

// Equal as numbers, NaN equal to NaN.
bool same(std::optional<double> a, std::optional<double> b) {
  if (!a || !b) return !a && !b;
  return (std::isnan(*a) && std::isnan(*b)) || *a == *b;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(MetadataText, ParseNumberAcceptsDecimalsAndNamedValuesOnly) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"1", 1.0},       {"-9999", -9999.0}, {"1.5e-3", 1.5e-3}, {".5", 0.5},       {"3.", 3.0},
      {"+2", 2.0},      {"INF", kInf},      {"-Infinity", -kInf}, {"nAn", kNaN},    {"1e999", kInf},
      {" 1", {}},       {"1 ", {}},         {"0x10", {}},       {"1,000", {}},     {"", {}},
      {"e5", {}},       {"1e", {}},         {"--1", {}},        {"nan(1)", {}},    {"infin", {}},
  };
  for (const auto& [text, expected] : cases) EXPECT_TRUE(same(parse_number(text), expected)) << "'" << text << "'";
}

TEST(MetadataText, NodataTextFindsTheFirstNumberItHolds) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {std::string("-9999\0", 6), -9999.0},
      {" nan ", kNaN},
      {"-inf", -kInf},
      {"\xE2\x80\x83" "42\xC2\xA0", 42.0},  // Unicode spaces around the number
      {"NODATA=0", 0.0},
      {"value; 7|8", 7.0},
      {"none", std::nullopt},
      {std::string("\0\0", 2), std::nullopt},
      {"<GDALMetadata><Item name=\"NODATA\">-32768</Item></GDALMetadata>", -32768.0},
      {"<GDALMetadata><Item name=\"SCALE\">x</Item></GDALMetadata>", std::nullopt},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_TRUE(same(parse_no_data_text(text), expected)) << "'" << text << "'";
}

TEST(MetadataText, NamedNumbersComeFromItemsThenTokens) {
  const std::initializer_list<std::string_view> scale_names = {"scale", "scalefactor", "scale_factor",
                                                               "multiplicative_factor"};
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const std::vector<Case> cases = {
      {"<GDALMetadata><Item name=\"SCALE\" sample=\"0\" role=\"scale\">0.01</Item></GDALMetadata>", 0.01},
      {"<ITEM NAME='scale'> 2.5 </ITEM>", 2.5},
      // The first SCALE item in text order stands for every band.
      {"<Item name=\"SCALE\" sample=\"1\">3</Item><Item name=\"SCALE\" sample=\"0\">4</Item>", 3.0},
      // An item that does not parse is skipped; the next one answers.
      {"<Item name=\"scale\">n/a</Item><Item name=\"scale\">6</Item>", 6.0},
      {"scale=0.01", 0.01},
      {"SCALE:0.01", 0.01},
      {"foo=1, Scale=\"0.25\"", 0.25},
      {"scalex=3", std::nullopt},
      {"scale=", std::nullopt},
      // An item named scale_factor matches only the name scale_factor.
      {"<Item name=\"scale_factor\">8</Item>", 8.0},
      {"<Item name=\"unit\">m</Item>", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_TRUE(same(parse_named_numeric(c.text, scale_names), c.value)) << c.text;
  EXPECT_EQ(parse_named_numeric("<Item name=\"scale_factor\">8</Item>", {"scale"}), std::nullopt);
  // Items of every name are looked for before the tokens of the next name.
  EXPECT_EQ(parse_named_numeric("scale_factor=2 <Item name=\"scalefactor\">5</Item>", scale_names), 5.0);
}

TEST(MetadataText, TokenValuesLoseQuotesAndNuls) {
  EXPECT_EQ(parse_token_value("'1.5'"), 1.5);
  EXPECT_EQ(parse_token_value(std::string("\"2\"\0", 4)), 2.0);
  EXPECT_EQ(parse_token_value("' 3'"), std::nullopt);
}

}  // namespace
}  // namespace kxgeotiff::metadata_text
