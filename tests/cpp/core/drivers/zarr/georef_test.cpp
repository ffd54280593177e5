#include "core/drivers/zarr/georef.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace gorvex::drivers::zarr {
namespace {

Array yx(uint64_t rows, uint64_t cols) {
  Array a;
  a.shape = {rows, cols};
  a.dimension_names = {"y", "x"};
  return a;
}

std::optional<Transform> transform_of(const std::vector<Json>& sources, const Array& a) {
  return GeoZarr::from_sources(sources, a).transform;
}

TEST(GeoZarr, SpatialTransformAndBboxPrecedence) {
  const Array a = yx(5, 10);
  const Json t = Json::parse(R"({"spatial:transform":[10,0,500,0,-10,900]})");
  EXPECT_EQ(transform_of({t}, a), (Transform{500, 10, 0, 900, 0, -10}));
  Json node = t;
  node["spatial:registration"] = "node";
  EXPECT_EQ(transform_of({node}, a), (Transform{495, 10, 0, 905, 0, -10}));

  const Json bbox = Json::parse(R"({"spatial:bbox":[0,0,100,50],"spatial:dimensions":["y","x"]})");
  EXPECT_EQ(transform_of({bbox}, a), (Transform{0, 10, 0, 50, 0, -10}));
  Json bbox_node = bbox;
  bbox_node["spatial:registration"] = "node";
  const double w = 100.0 / 9, h = 50.0 / 4;
  EXPECT_EQ(transform_of({bbox_node}, a), (Transform{-w / 2, w, 0, 50 + h / 2, 0, -h}));
  // A transform that is skewed, too short or not affine falls back to the bbox.
  for (const char* bad : {R"({"spatial:transform":[10,1,500,0,-10,900]})", R"({"spatial:transform":[10,0,500,0,-10]})",
                          R"({"spatial:transform":[10,0,500,0,-10,900],"spatial:transform_type":"rpc"})"}) {
    Json s = Json::parse(bad);
    s.update(bbox);
    EXPECT_EQ(transform_of({s}, a), (Transform{0, 10, 0, 50, 0, -10})) << bad;
  }
  EXPECT_FALSE(transform_of({Json::parse(R"({"spatial:bbox":[0,0,100,50]})")}, a));
  // The first source holding a key decides it, even with a value of the wrong type.
  const Json text_dims = Json::parse(R"({"spatial:dimensions":"y x"})");
  EXPECT_FALSE(transform_of({text_dims, bbox}, a));
  EXPECT_FALSE(GeoZarr::from_sources({text_dims, bbox}, a).dims);
}

TEST(GeoZarr, ProjKeysAcrossSources) {
  const Array a = yx(1, 1);
  const Json group = Json::parse(R"({"proj:code":"EPSG:4326"})");
  EXPECT_EQ(GeoZarr::from_sources({Json::object(), group}, a).crs->epsg, 4326u);
  // An unparsable "proj:code" on the array does not stop the group's "proj:epsg".
  const Json bad = Json::parse(R"({"proj:code":"not a crs"})");
  EXPECT_EQ(GeoZarr::from_sources({bad, Json::parse(R"({"proj:epsg":32633})")}, a).crs->epsg, 32633u);
  EXPECT_FALSE(proj_crs(bad));
  EXPECT_FALSE(proj_crs(Json::parse(R"({"proj:epsg":4294967296})")));
  EXPECT_EQ(proj_crs(Json::parse(R"({"proj:projjson":{"id":{"authority":"EPSG","code":3857}}})"))->epsg, 3857u);
  // A path is never read as a CRS definition.
  EXPECT_FALSE(proj_crs(Json::parse(R"({"proj:code":"/etc/passwd"})")));
}

class ZarrStoreGeoref : public ::testing::Test {
 protected:
  gorvex_test::TempDir dir_{"zarr-georef"};
  void put(const std::string& rel, const std::string& text) {
    const std::string p = dir_.file(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void coord(const std::string& name, const std::vector<double>& v) {
    put(name + "/.zarray", R"({"dtype":"<f8","shape":[)" + std::to_string(v.size()) + R"(],"chunks":[)" +
                               std::to_string(v.size()) + R"(],"compressor":null})");
    put(name + "/0", std::string(reinterpret_cast<const char*>(v.data()), v.size() * 8));
  }
  Georeferencing run(const std::string& attrs, uint64_t rows, uint64_t cols) {
    LocatedArray l{yx(rows, cols), dir_.path(), std::nullopt};
    l.array.attributes = Json::parse(attrs);
    return complete(l, Axes{1, 0, std::nullopt}, cols, rows, GeoZarr{});
  }
};

TEST_F(ZarrStoreGeoref, GridMappingCoordinatesAndCrsAttribute) {
  put("spatial_ref/.zarray", R"({"dtype":"<i8","shape":[],"chunks":[],"compressor":null})");
  put("spatial_ref/.zattrs", R"({"crs_wkt":"EPSG:4326","GeoTransform":"0 1 0 10 0 -1 "})");
  auto g = run(R"({"grid_mapping":"spatial_ref"})", 2, 3);
  EXPECT_EQ(g.transform, (Transform{0, 1, 0, 10, 0, -1}));
  EXPECT_EQ(g.crs->epsg, 4326u);
  EXPECT_FALSE(run(R"({"grid_mapping":"../spatial_ref"})", 2, 3).transform);

  coord("x", {0.5, 1.5, 2.5});
  coord("y", {9.5, 8.5});
  EXPECT_EQ(run("{}", 2, 3).transform, (Transform{0, 1, 0, 10, 0, -1}));
  coord("y", {8.5, 9.5});
  EXPECT_EQ(run("{}", 2, 3).transform, (Transform{0, 1, 0, 8, 0, 1}));
  EXPECT_FALSE(run("{}", 2, 4).transform);  // a coordinate array of the wrong length is ignored

  EXPECT_EQ(run(R"({"_CRS":{"url":"http://www.opengis.net/def/crs/EPSG/0/4326"}})", 2, 3).crs->epsg, 4326u);
  EXPECT_EQ(run(R"({"_CRS":{"url":"http://x/EPSG/0/abc","projjson":{"id":{"authority":"EPSG","code":3857}}}})", 2, 3)
                .crs->epsg,
            3857u);
  EXPECT_FALSE(run("{}", 2, 3).crs);
}

TEST(ZarrAxes, NamesAndHeuristics) {
  struct Case {
    std::vector<std::string> names;
    std::optional<std::pair<std::string, std::string>> geo;
    size_t rank, x, y;
    std::optional<size_t> band;
  };
  const Case cases[] = {
      {{"time", "lat", "lon"}, std::nullopt, 3, 2, 1, 0},
      {{"band", "y", "x"}, std::make_pair(std::string("y"), std::string("x")), 3, 2, 1, 0},
      {{"LAT", "LON"}, std::nullopt, 2, 1, 0, std::nullopt},
      {{}, std::nullopt, 3, 2, 1, 0},
      {{"lon", "time", "lat"}, std::nullopt, 3, 0, 2, 1},
  };
  for (const auto& c : cases) {
    Array a;
    a.shape.assign(c.rank, 2);
    a.dimension_names = c.names;
    const Axes ax = axes(a, c.geo);
    EXPECT_EQ(ax.x, c.x);
    EXPECT_EQ(ax.y, c.y);
    EXPECT_EQ(ax.band, c.band);
  }
}

TEST(ZarrPaths, StoreRelativeNames) {
  for (const char* ok : {"a", "a/b", "ovr_2x", "a..b", "..."}) EXPECT_TRUE(is_store_relative(ok)) << ok;
  for (const char* bad : {"", "/etc", "..", "../x", "a/../b", "a/.."}) EXPECT_FALSE(is_store_relative(bad)) << bad;
}

}  // namespace
}  // namespace gorvex::drivers::zarr
