#include "core/stac/grouping.h"

#include <gtest/gtest.h>

namespace {

using gorvex::stac::Filters;
using gorvex::stac::group_assets;
using gorvex::stac::Items;
using gorvex::stac::Json;

constexpr const char* kProj = "https://stac-extensions.github.io/projection/v1.1.0/schema.json";

// An item of one asset "B04" whose proj: fields are `fields` (merged into the
// asset), in collection c1.
Json item(Json asset_fields, Json props = Json::object(), Json extensions = Json::array({kProj})) {
  Json asset = {{"href", "B04.tif"}};
  for (auto it = asset_fields.begin(); it != asset_fields.end(); ++it) asset[it.key()] = it.value();
  props["datetime"] = "2021-01-01T00:00:00Z";
  return {{"type", "Feature"}, {"stac_version", "1.0.0"}, {"stac_extensions", extensions}, {"collection", "c1"},
          {"properties", props}, {"assets", {{"B04", asset}}}};
}

const Json kPlaced = {{"proj:epsg", 32633}, {"proj:bbox", {0, 0, 100, 100}}, {"proj:shape", {10, 10}}};

size_t count(const Json& it, const Filters& f = {}) {
  return gorvex::stac::mosaic_count(group_assets(Items{{it, "/d/item.json"}}, f));
}

TEST(StacGrouping, WhichAssetsAreUsed) {
  auto with = [](Json extra) {
    Json a = kPlaced;
    for (auto it = extra.begin(); it != extra.end(); ++it) a[it.key()] = it.value();
    return a;
  };
  struct Case {
    const char* what;
    Json item;
    size_t mosaics;
  };
  const Case cases[] = {
      {"placed", item(kPlaced), 1},
      {"extension named 'projection' only", item(kPlaced, Json::object(), Json::array({"projection"})), 0},
      {"extension 'proj'", item(kPlaced, Json::object(), Json::array({"proj"})), 1},
      {"roles data and thumbnail", item(with({{"roles", {"data", "thumbnail"}}})), 0},
      {"role overview only", item(with({{"roles", {"overview"}}})), 1},
      {"type text/html", item(with({{"type", "text/html"}})), 1},
      {"type application/json", item(with({{"type", "application/json"}})), 0},
      {"no CRS", item({{"proj:bbox", {0, 0, 1, 1}}, {"proj:shape", {1, 1}}}), 0},
      {"transform not north-up", item(with({{"proj:transform", {10, 1, 0, 0, -10, 100}}})), 0},
      {"five-number transform ignored", item(with({{"proj:transform", {10, 1, 0, 0, -10}}})), 1},
      {"zero height", item({{"proj:epsg", 32633}, {"proj:bbox", {0, 0, 1, 1}}, {"proj:shape", {0, 100}}}), 0},
      {"bbox with a string", item({{"proj:epsg", 32633}, {"proj:bbox", {0, 0, "x", 10, 10}}, {"proj:shape", {1, 1}}}), 1},
      {"bbox and transform agree",
       item({{"proj:epsg", 32633}, {"proj:bbox", {500000, 4000000, 510000, 4010000}},
             {"proj:transform", {10, 0, 500000, 0, -10, 4010000}}}),
       1},
      {"bbox and transform disagree",
       item({{"proj:epsg", 32633}, {"proj:bbox", {500000, 4000000, 510000, 4010000}},
             {"proj:transform", {10, 0, 500005, 0, -10, 4010000}}}),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(count(c.item), c.mosaics);
  }
}

TEST(StacGrouping, CrsTextAndPlacement) {
  // The item's proj:epsg applies when the asset's proj:code is null; an
  // asset's proj:epsg null hides the item's and goes on to proj:wkt2.
  Json a = item({{"proj:code", nullptr}, {"proj:bbox", {0, 0, 1, 1}}, {"proj:shape", {1, 1}}},
                {{"proj:epsg", 32633}});
  auto g = group_assets(Items{{a, "/d/item.json"}}, {});
  ASSERT_EQ(g.at("c1").at("B04").by_crs.count("EPSG:32633"), 1u);
  Json b = item({{"proj:epsg", nullptr}, {"proj:wkt2", "WKT"}, {"proj:bbox", {0, 0, 1, 1}}, {"proj:shape", {1, 1}}},
                {{"proj:epsg", 32633}});
  EXPECT_EQ(group_assets(Items{{b, "/d/item.json"}}, {}).at("c1").at("B04").by_crs.count("WKT"), 1u);
  Json c = item({{"proj:code", 4326}, {"proj:epsg", 32634}, {"proj:bbox", {0, 0, 1, 1}}, {"proj:shape", {1, 1}}});
  EXPECT_EQ(group_assets(Items{{c, "/d/item.json"}}, {}).at("c1").at("B04").by_crs.count("EPSG:32634"), 1u);

  Json t = item({{"proj:epsg", 32633}, {"proj:bbox", {500000, 4000000, 510000, 4010000}},
                 {"proj:transform", {10, 0, 500000, 0, -10, 4010000}}});
  const auto tg = group_assets(Items{{t, "/d/sub/item.json"}}, {});
  const auto& placed = tg.at("c1").at("B04").by_crs.at("EPSG:32633");
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].width, 1000u);
  EXPECT_EQ(placed[0].height, 1000u);
  EXPECT_EQ(placed[0].href, "/d/sub/B04.tif");
  EXPECT_EQ(placed[0].datetime, "2021-01-01T00:00:00Z");
  Json frac = item({{"proj:epsg", 1}, {"proj:bbox", {0, 0, 1, 1}}, {"proj:shape", {10.9, 20.7}}});
  const auto fg = group_assets(Items{{frac, "/d/i.json"}}, {});
  const auto& f = fg.at("c1").at("B04").by_crs.at("EPSG:1")[0];
  EXPECT_EQ(f.height, 10u);
  EXPECT_EQ(f.width, 20u);
}

TEST(StacGrouping, GroupsAndFilters) {
  Json z33 = item(kPlaced);
  Json z34 = item({{"proj:epsg", 32634}, {"proj:bbox", {0, 0, 100, 100}}, {"proj:shape", {10, 10}}});
  Json none = z33;
  none.erase("collection");
  const Items items{{z33, "/d/a.json"}, {z34, "/d/b.json"}, {none, "/d/c.json"}};
  auto g = group_assets(items, {});
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g.begin()->first, "");  // no collection sorts first
  EXPECT_EQ(g.at("c1").at("B04").by_crs.size(), 2u);
  EXPECT_EQ(gorvex::stac::mosaic_count(g), 3u);
  Filters f;
  f.collection = "c1";
  f.crs = "epsg:32634";  // compared after sanitising: case matters
  EXPECT_EQ(gorvex::stac::mosaic_count(group_assets(items, f)), 0u);
  f.crs = "EPSG_32634";
  EXPECT_EQ(gorvex::stac::mosaic_count(group_assets(items, f)), 1u);
  f.asset = "B02";
  EXPECT_EQ(gorvex::stac::mosaic_count(group_assets(items, f)), 0u);
}

TEST(StacGrouping, SanitizeCrs) {
  EXPECT_EQ(gorvex::stac::sanitize_crs("EPSG:32633"), "EPSG_32633");
  EXPECT_EQ(gorvex::stac::sanitize_crs("EPSG:32633:"), "EPSG_32633");
  EXPECT_EQ(gorvex::stac::sanitize_crs(":x"), "_x");
  EXPECT_EQ(gorvex::stac::sanitize_crs("+proj=utm +zone=33"), "_proj_utm_zone_33");
  EXPECT_EQ(gorvex::stac::sanitize_crs("a\xc3\xa9\xc3\xa9z"), "a_z");
  EXPECT_EQ(gorvex::stac::sanitize_crs(""), "");
}

TEST(StacGrouping, CrsOf) {
  EXPECT_EQ(gorvex::stac::crs_of(R"({"type":"ProjectedCRS","id":{"authority":"EPSG","code":32633}})").epsg, 32633u);
  EXPECT_EQ(gorvex::stac::crs_of("EPSG:32633").epsg, 32633u);
  const auto none = gorvex::stac::crs_of("not a crs at all");
  EXPECT_FALSE(none.wkt || none.proj || none.epsg);
  // A CRS text is never read as a file name.
  const auto path = gorvex::stac::crs_of("/etc/hostname");
  EXPECT_FALSE(path.wkt || path.proj || path.epsg);
}

}  // namespace
