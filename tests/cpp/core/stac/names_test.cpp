#include "core/stac/names.h"

#include <gtest/gtest.h>

namespace {

using gorvex::stac::AssetName;
using gorvex::stac::Filters;
using gorvex::stac::Name;
using gorvex::stac::parse_name;
using gorvex::stac::StacitName;

Filters filters(std::optional<std::string> asset = {}, std::optional<std::string> collection = {},
                std::optional<std::string> crs = {}) {
  Filters f;
  f.asset = std::move(asset);
  f.collection = std::move(collection);
  f.crs = std::move(crs);
  return f;
}

TEST(StacNames, ParsesTheThreeFormsAndRejectsTheRest) {
  struct Case {
    const char* text;
    std::optional<Name> expected;
  };
  const Case cases[] = {
      {"  STACIT:\"s3://b/c.json\":asset=B04, collection=x  ",
       Name(StacitName{"s3://b/c.json", filters("B04", "x")})},
      {"STACIT:https://h/search:asset=B04", Name(StacitName{"https://h/search", filters("B04")})},
      // The last ':' is inside the code and its tail has no '='.
      {"STACIT:https://h/search:crs=EPSG:32633", Name(StacitName{"https://h/search:crs=EPSG:32633", {}})},
      {"STACIT:\"https://h/search\":crs=EPSG:32633", Name(StacitName{"https://h/search", filters({}, {}, "EPSG:32633")})},
      {"STACIT:https://h/x", Name(StacitName{"https://h/x", {}})},
      {"STACIT:C:x=1", Name(StacitName{"C:x=1", {}})},
      {"STACIT:\"a\"b:asset=c", Name(StacitName{"a", {}})},
      {"STACIT:", Name(StacitName{"", {}})},
      {"stacit:", Name(StacitName{"", {}})},
      {"Stacit:x", std::nullopt},
      {"STAC:https://h/item.json:B04", Name(AssetName{"https://h/item.json", "B04"})},
      {"STAC:https://h/item.json", std::nullopt},
      {"STAC:\"/d/x.json\":visual", Name(AssetName{"/d/x.json", "visual"})},
      {"/d/Item.JSON!B04", Name(AssetName{"/d/Item.JSON", "B04"})},
      {"/d/item.json!a/b", std::nullopt},
      {"/d/item.json!", std::nullopt},
      {"/d/x.geojson!red", Name(AssetName{"/d/x.geojson", "red"})},
      // A failing ".json!" tail falls through to ".geojson!".
      {"/d/a.json!x/y.geojson!red", Name(AssetName{"/d/a.json!x/y.geojson", "red"})},
      {"/data/scene.tif", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_name(c.text), c.expected);
  }
}

TEST(StacNames, OptionValues) {
  auto opts = [](std::string_view o) { return std::get<StacitName>(*parse_name("STACIT:\"s\":" + std::string(o))).filters; };
  EXPECT_EQ(opts("max_items=+25").max_items, 25u);
  EXPECT_EQ(opts("max_items=+25,max_items=abc").max_items, std::nullopt);  // the later invalid value wins
  EXPECT_EQ(opts("max_items= 5").max_items, std::nullopt);                  // values are not trimmed
  EXPECT_EQ(opts("max_items=-1").max_items, std::nullopt);
  EXPECT_EQ(opts("max_items=18446744073709551615").max_items, UINT64_MAX);
  EXPECT_EQ(opts("max_items=18446744073709551616").max_items, std::nullopt);
  const Filters f = opts("resolution=highest,Foo=1,=x,asset");
  EXPECT_EQ(f.resolution, "HIGHEST");
  EXPECT_EQ(f.asset, "");  // a key without '=' sets the empty text
  EXPECT_EQ(f.collection, std::nullopt);
  EXPECT_EQ(opts(" ASSET =B04").asset, "B04");  // keys trimmed and lower-cased
}

TEST(StacNames, IsUrl) {
  EXPECT_TRUE(gorvex::stac::is_url("HTTPS://h"));
  EXPECT_TRUE(gorvex::stac::is_url("http://h"));
  EXPECT_FALSE(gorvex::stac::is_url("/vsicurl/https://h"));
  EXPECT_FALSE(gorvex::stac::is_url("s3://b/k"));
  EXPECT_FALSE(gorvex::stac::is_url(""));
}

}  // namespace
