#include "core/tiles/write_options.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace gorvex::tiles {
namespace {

TEST(TileWriteOptions, AppliesKeys) {
  struct Case {
    std::string key, value;
    std::function<bool(const TileWriteOptions&)> check;
  };
  const std::vector<Case> cases = {
      {"quality", "90", [](auto& o) { return o.quality == 90; }},
      {"Quality", "250", [](auto& o) { return o.quality == 100; }},
      {"QUALITY", "0.5", [](auto& o) { return o.quality == 1; }},
      {"maxzoom", " 14 ", [](auto& o) { return o.maxzoom == 14; }},
      {"MINZOOM", "+03", [](auto& o) { return o.minzoom == 3; }},
      {"EXTENT", "0.5", [](auto& o) { return o.extent == 1; }},
      {"EXTENT", "nan", [](auto& o) { return o.extent == 1; }},
      {"BUFFER", "-10", [](auto& o) { return o.buffer == 0; }},
      {"MAX_SIZE", "1e30", [](auto& o) { return o.max_size == UINT64_MAX; }},
      {"MAX_FEATURES", "12.9", [](auto& o) { return o.max_features == 12; }},
      {"SIMPLIFICATION", "-Infinity", [](auto& o) { return o.simplification == -INFINITY; }},
      {"SIMPLIFICATION_MAX_ZOOM", "2.5", [](auto& o) { return o.simplification_max_zoom == 2.5; }},
      {"tile_format", "webp", [](auto& o) { return o.tile_format == "WEBP"; }},
      {"zoom_level_strategy", "lower", [](auto& o) { return o.zoom_level_strategy == "LOWER"; }},
      {"type", "baselayer", [](auto& o) { return o.type == "baselayer"; }},
      {"NAME", " n ", [](auto& o) { return o.name == " n "; }},
      {"description", "d", [](auto& o) { return o.description == "d"; }},
      {"resampling", "cubic", [](auto& o) { return o.resampling == "cubic"; }},
      {"COMPRESS", "anything", [](auto& o) { return o == TileWriteOptions::defaults(); }},
      {"write_bounds", "x", [](auto& o) { return o == TileWriteOptions::defaults(); }},
  };
  for (const auto& c : cases) {
    TileWriteOptions o;
    auto r = o.set(c.key, c.value);
    ASSERT_TRUE(r.ok()) << c.key << ": " << r.error();
    EXPECT_TRUE(*r) << c.key;
    EXPECT_TRUE(c.check(o)) << c.key << "=" << c.value;
  }
}

TEST(TileWriteOptions, RefusesValuesAndIgnoresOtherKeys) {
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> errors = {
      {{"QUALITY", "abc"}, "invalid value 'abc' for QUALITY"},
      {{"quality", " nan"}, "invalid value ' nan' for quality"},
      {{"Extent", "0x10"}, "invalid value '0x10' for Extent"},
      {{"maxzoom", "31"}, "invalid zoom level '31'"},
      {{"maxzoom", "-1"}, "invalid zoom level '-1'"},
      {{"MINZOOM", "+"}, "invalid zoom level '+'"},
      {{"MINZOOM", ""}, "invalid zoom level ''"},
  };
  for (const auto& [kv, want] : errors) {
    TileWriteOptions o;
    auto r = o.set(kv.first, kv.second);
    ASSERT_FALSE(r.ok()) << kv.first;
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(r.error().text(), want);
    EXPECT_EQ(o, TileWriteOptions::defaults());
  }
  for (const std::string key : {"LEVEL", " QUALITY", "QUALITY "}) {
    TileWriteOptions o;
    EXPECT_FALSE(*o.set(key, "5")) << key;
    EXPECT_EQ(o, TileWriteOptions::defaults());
  }
}

}  // namespace
}  // namespace gorvex::tiles
