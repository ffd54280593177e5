#include "core/vector_reproject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace gorvex::vector {
namespace {

kxvector::Layer points(size_t n) {
  kxvector::Layer l("pts");
  for (size_t i = 0; i < n; ++i) {
    kxvector::Feature f;
    f.fid = i;
    f.geometry = kxvector::Geometry::point(kxvector::Coord::xyzm(double(i), 1, 5, 7));
    l.push(std::move(f));
  }
  l.extent = kxvector::BBox{0, 0, 1, 1};
  l.set_crs_epsg(4326);
  return l;
}

TEST(TransformLayer, ReportsTheLowestFailingFeatureWhateverTheTiming) {
  kxbase::ThreadPool pool(4);
  for (int round = 0; round < 5; ++round) {
    auto r = transform_layer_owned(pool, points(400), [](double x, double y) -> Result<std::pair<double, double>> {
      if (x == 250) return kxbase::Err(Error::crs("cannot transform (250, 1)"));
      if (x == 3) {
        // The lower failure arrives late.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return kxbase::Err(Error::crs("cannot transform (3, 1)"));
      }
      return std::pair{x, y};
    }, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::Crs);
    EXPECT_EQ(r.error().text(),
              "coordinate reference system: failed to reproject feature 3 of layer 'pts': "
              "coordinate reference system: cannot transform (3, 1)");
  }
}

TEST(TransformLayer, TransformsXYKeepsZMAndSetsTheTargetCrs) {
  kxbase::ThreadPool pool(3);
  kxvector::Layer l = points(100);
  l.features[5].geometry.reset();
  kxraster::CrsInfo target;
  target.epsg = 3857;
  target.wkt = "PROJCS[\"x\"]";
  auto r = transform_layer_owned(pool, std::move(l), [](double x, double y) -> Result<std::pair<double, double>> {
    return std::pair{x * 2, y + 1};
  }, target);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->features[7].geometry->as<kxvector::Point>().coord, kxvector::Coord::xyzm(14, 2, 5, 7));
  EXPECT_FALSE(r->features[5].geometry);
  EXPECT_FALSE(r->extent);
  EXPECT_EQ(r->crs, (kxvector::LayerCrs{"PROJCS[\"x\"]", 3857}));
}

TEST(ReprojectLayer, NoCrsSameCrsAndMissingTransformer) {
  kxvector::Layer bare("roads");
  auto none = reproject_layer(bare, kxraster::CrsInfo{.epsg = 4326});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "coordinate reference system: layer 'roads' has no CRS to reproject from");

  kxvector::Layer l = points(3);
  auto same = reproject_layer(l, kxraster::CrsInfo{.epsg = 4326});
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->features, l.features);
  EXPECT_EQ(same->extent, l.extent);

  auto other = reproject_layer(l, kxraster::CrsInfo{.epsg = 3857});
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().kind(), Error::Kind::Unsupported);
}

}  // namespace
}  // namespace gorvex::vector
