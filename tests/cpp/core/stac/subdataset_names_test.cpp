#include "core/stac/subdataset_names.h"

#include <gtest/gtest.h>

namespace {

using gorvex::stac::AssetItem;
using gorvex::stac::Filters;
using gorvex::stac::Groups;

Groups groups(std::initializer_list<std::tuple<std::string, std::string, std::string>> triples) {
  Groups g;
  for (const auto& [c, k, crs] : triples) g[c][k].by_crs[crs].push_back(AssetItem{});
  return g;
}

std::vector<std::pair<std::string, std::string>> names(const Groups& g, const std::string& source,
                                                       const Filters& f = {}) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& s : gorvex::stac::stacit_subdatasets(source, g, f)) out.emplace_back(s.name, s.description);
  return out;
}

TEST(StacSubdatasetNames, OneNamePerMosaic) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(names(groups({{"c1", "B04", "EPSG:1"}, {"c1", "B02", "EPSG:1"}}), "cat.json"),
            (std::vector<P>{{"STACIT:\"cat.json\":asset=B02", "Asset B02 of cat.json"},
                            {"STACIT:\"cat.json\":asset=B04", "Asset B04 of cat.json"}}));
  EXPECT_EQ(names(groups({{"c1", "B04", "EPSG:1"}, {"c2", "B04", "EPSG:1"}}), "src"),
            (std::vector<P>{{"STACIT:\"src\":collection=c1,asset=B04", "Collection c1, Asset B04 of src"},
                            {"STACIT:\"src\":collection=c2,asset=B04", "Collection c2, Asset B04 of src"}}));
  EXPECT_EQ(names(groups({{"c1", "B04", "EPSG:32632"}, {"c1", "B04", "EPSG:32633"}}), "src"),
            (std::vector<P>{{"STACIT:\"src\":asset=B04,crs=EPSG_32632", "Asset B04 of src in CRS EPSG:32632"},
                            {"STACIT:\"src\":asset=B04,crs=EPSG_32633", "Asset B04 of src in CRS EPSG:32633"}}));
  EXPECT_EQ(names(groups({{"", "B04", "EPSG:1"}, {"c1", "B04", "EPSG:1"}}), "s")[0].first,
            "STACIT:\"s\":collection=,asset=B04");
  EXPECT_TRUE(names(Groups{}, "s").empty());
}

TEST(StacSubdatasetNames, NamesParseBackToTheirGroup) {
  const Groups g = groups({{"c1", "B04", "EPSG:32632"}, {"c1", "B04", "EPSG:32633"}, {"c2", "red", "EPSG:4326"}});
  for (const auto& s : gorvex::stac::stacit_subdatasets("https://h/search?a=1:2", g)) {
    SCOPED_TRACE(s.name);
    auto n = gorvex::stac::parse_name(s.name);
    ASSERT_TRUE(n);
    const auto& st = std::get<gorvex::stac::StacitName>(*n);
    EXPECT_EQ(st.source, "https://h/search?a=1:2");
    auto selected = [&](const Filters& f) {
      size_t count = 0;
      for (const auto& [c, keys] : g)
        for (const auto& [k, grp] : keys)
          for (const auto& [crs, items] : grp.by_crs)
            if ((!f.collection || *f.collection == c) && (!f.asset || *f.asset == k) &&
                (!f.crs || gorvex::stac::sanitize_crs(*f.crs) == gorvex::stac::sanitize_crs(crs)))
              ++count;
      return count;
    };
    EXPECT_EQ(selected(st.filters), 1u);
  }
}

TEST(StacSubdatasetNames, FilteredSourcesKeepTheUsersFiltersAndUnparsableNamesAreLeftOut) {
  Filters user;
  user.collection = "c1";
  user.max_items = 20;
  // Filtered to one collection, the names still carry it (and max_items).
  EXPECT_EQ(names(groups({{"c1", "B04", "EPSG:1"}}), "s", user)[0].first,
            "STACIT:\"s\":collection=c1,asset=B04,max_items=20");
  Filters by_crs;
  by_crs.crs = "EPSG:1";
  EXPECT_EQ(names(groups({{"c1", "B04", "EPSG:1"}}), "s", by_crs)[0].first, "STACIT:\"s\":asset=B04,crs=EPSG_1");
  EXPECT_EQ(names(groups({{"c1", "a,b", "EPSG:1"}, {"c1", "x=y", "EPSG:1"}, {"c1", "ok", "EPSG:1"}}), "s").size(), 1u);
  EXPECT_TRUE(names(groups({{"c1", "B04", "EPSG:1"}}), "a\"b").empty());
}

}  // namespace
