#include "core/vector_reproject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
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
    }, crs::SpatialRef{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::Crs);
    EXPECT_EQ(r.error().text(),
              "coordinate reference system: failed to reproject feature 3 of layer 'pts': "
              "cannot transform (3, 1)");
  }
}

TEST(TransformLayer, TransformsXYKeepsZMAndSetsTheTargetCrs) {
  kxbase::ThreadPool pool(3);
  kxvector::Layer l = points(100);
  l.features[5].geometry.reset();
  crs::SpatialRef target;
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

crs::SpatialRef epsg(uint32_t code) {
  auto r = crs::SpatialRef::from_epsg(code);
  EXPECT_TRUE(r.ok());
  return r.value();
}

TEST(ReprojectLayer, NoCrsAndSameCrs) {
  kxvector::Layer bare("roads");
  auto none = reproject_layer(bare, epsg(4326));
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "coordinate reference system: layer 'roads' has no CRS to reproject from");

  // Same code, and a WKT-only record identified as the target's code: the
  // layer comes back untouched, extent included.
  kxvector::Layer l = points(3);
  auto same = reproject_layer(l, epsg(4326));
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(same->features, l.features);
  EXPECT_EQ(same->extent, l.extent);

  kxvector::Layer wkt_only = points(3);
  wkt_only.set_crs_epsg(std::nullopt);
  wkt_only.set_crs_wkt(epsg(4326).wkt);
  auto identified = reproject_layer(wkt_only, epsg(4326));
  ASSERT_TRUE(identified.ok());
  EXPECT_EQ(identified->extent, l.extent);
}

TEST(ReprojectLayer, TransformsEveryCoordinateAndTakesTheTargetCrs) {
  kxvector::Layer l("lines");
  l.set_crs_epsg(4326);
  kxvector::Feature f;
  f.geometry = kxvector::Geometry::line_string({kxvector::Coord::xyz(0, 0, 12), kxvector::Coord::xy(15, 45)});
  l.push(std::move(f));
  l.push(kxvector::Feature{});
  auto r = reproject_layer(l, epsg(3857));
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Spherical Mercator on the WGS 84 semi-major axis.
  const double a = 6378137.0, d = M_PI / 180;
  const auto& line = r->features[0].geometry->as<kxvector::LineString>().coords;
  EXPECT_NEAR(line[0].x, 0, 1e-6);
  EXPECT_NEAR(line[0].y, 0, 1e-6);
  EXPECT_EQ(line[0].z, 12);
  EXPECT_NEAR(line[1].x, a * 15 * d, 1e-6);
  EXPECT_NEAR(line[1].y, a * std::log(std::tan(M_PI / 4 + 45 * d / 2)), 1e-6);
  EXPECT_FALSE(r->features[1].geometry);
  ASSERT_TRUE(r->crs);
  EXPECT_EQ(r->crs->epsg, 3857u);
  EXPECT_EQ(r->crs->wkt, epsg(3857).to_wkt());
}

TEST(ReprojectLayer, APointThatCannotBeTransformedFailsNamingTheLowestFeature) {
  kxvector::Layer l = points(400);
  for (size_t bad : {250, 3}) l.features[bad].geometry = kxvector::Geometry::point(kxvector::Coord::xy(1, 100));
  l.features[7].geometry = kxvector::Geometry::point(kxvector::Coord::xy(std::nan(""), 10));
  auto r = reproject_layer(l, epsg(32633));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::Crs);
  EXPECT_EQ(r.error().message(),
            "failed to reproject feature 3 of layer 'pts': point (1, 100) has no finite position in the target CRS");
}

TEST(ReprojectLayer, KeepModeMakesAnUntransformablePointInfinityAndSparesTheRest) {
  kxvector::Layer l = points(400);
  for (size_t bad : {250, 3}) l.features[bad].geometry = kxvector::Geometry::point(kxvector::Coord::xy(1, 100));
  l.features[7].geometry = kxvector::Geometry::point(kxvector::Coord::xy(std::nan(""), 10));
  auto r = reproject_layer(l, epsg(32633), NonFinite::Keep);
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r->features.size(), 400u);
  for (size_t i = 0; i < 400; ++i) {
    const kxvector::Coord& c = r->features[i].geometry->as<kxvector::Point>().coord;
    if (i == 3 || i == 250) {
      EXPECT_TRUE(std::isinf(c.x) && std::isinf(c.y)) << i;
    } else if (i == 7) {
      EXPECT_TRUE(std::isnan(c.x) && std::isnan(c.y));
    } else if (i < 60) {  // near the zone's meridian
      EXPECT_TRUE(std::isfinite(c.x) && std::isfinite(c.y)) << i;
    }
  }
  EXPECT_EQ(r->crs->epsg, 32633u);
}

TEST(ReprojectLayer, ANonFiniteInputVertexIsKeptAsItIs) {
  kxvector::Layer l = points(20);
  l.features[7].geometry = kxvector::Geometry::point(kxvector::Coord::xy(std::nan(""), 10));
  auto r = reproject_layer(l, epsg(32633));
  ASSERT_TRUE(r.ok()) << r.error().text();
  const kxvector::Coord& c = r->features[7].geometry->as<kxvector::Point>().coord;
  EXPECT_TRUE(std::isnan(c.x));
}

}  // namespace
}  // namespace gorvex::vector
