#include "projection_lib/reproject/layer_reproject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "projection_lib/bridges/vector_crs.h"
#include "projection_lib/reproject/geometry_reproject.h"
#include "vector_lib/test_support.h"
#include "support/oracle_skip.h"

namespace kxvector::reproject {
namespace {

using kxprojection::Crs;

Coord xy(double x, double y) { return Coord::xy(x, y); }

Layer layer_in(std::optional<uint32_t> epsg, std::vector<std::optional<Geometry>> geoms) {
  Layer l("roads");
  l.add_field(FieldDef("name", FieldType::Text));
  for (size_t i = 0; i < geoms.size(); ++i) {
    Feature f;
    f.geometry = std::move(geoms[i]);
    f.fid = 10 + i;
    f.attributes = {FieldValue::text("f" + std::to_string(i))};
    l.push(std::move(f));
  }
  if (epsg) l.set_crs_epsg(*epsg);
  return l;
}

std::string message_of(const GeoResult<Layer>& r) {
  if (r.ok()) return "<ok>";
  EXPECT_EQ(r.error().kind(), GeoError::Kind::Projection);
  return r.error().message();
}

TEST(LayerToEpsg, SourceResolutionErrors) {
  const std::string kNoCrs = "layer_to_epsg requires source CRS metadata in layer.crs (EPSG or WKT)";
  Layer none = layer_in(std::nullopt, {Geometry::point(1, 1)});
  EXPECT_EQ(message_of(layer_to_epsg_with_options(none, 3857, {})), kNoCrs);
  // Checked before the target: an unknown target does not change the answer.
  EXPECT_EQ(message_of(layer_to_epsg_with_options(none, 1, {})), kNoCrs);

  Layer blank = none;
  blank.set_crs_wkt(" \t\n\u3000");
  EXPECT_EQ(message_of(layer_to_epsg_with_options(blank, 3857, {})), kNoCrs);

  // A bad code is final even with a usable WKT beside it.
  Layer bad_code = none;
  bad_code.set_crs_wkt(
      "GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
      "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]");
  bad_code.set_crs_epsg(1);
  EXPECT_TRUE(message_of(layer_to_epsg_with_options(bad_code, 3857, {})).starts_with("invalid source EPSG 1: "));
  bad_code.set_crs_epsg(std::nullopt);
  EXPECT_TRUE(layer_to_epsg_with_options(bad_code, 3857, {}).ok());

  Layer bad_wkt = none;
  bad_wkt.set_crs_wkt("PROJCS[oops");
  EXPECT_TRUE(message_of(layer_to_epsg_with_options(bad_wkt, 3857, {})).starts_with("invalid source CRS WKT: "));

  Layer good = layer_in(4326, {Geometry::point(1, 1)});
  EXPECT_TRUE(message_of(layer_to_epsg_with_options(good, 1, {})).starts_with("invalid destination EPSG 1: "));
}

TEST(LayerToEpsg, RejectsBadSegmentLengthEvenWithoutFeatures) {
  const Layer empty = layer_in(4326, {});
  for (double bad : {0.0, -1.0, double(INFINITY), double(NAN)}) {
    ReprojectOptions o;
    o.max_segment_length = bad;
    EXPECT_EQ(message_of(layer_to_epsg_with_options(empty, 3857, o)),
              "max_segment_length must be a positive finite value")
        << bad;
  }
  ReprojectOptions o;
  o.epoch.source_reference_epoch = 2010;  // reference epoch without coordinate epoch
  EXPECT_EQ(message_of(layer_to_epsg_with_options(empty, 3857, o)),
            "invalid epoch transform options: datum transformation error: source/target reference epochs require "
            "coordinate epoch");
  o.max_segment_length = 0;  // the segment check comes first
  EXPECT_EQ(message_of(layer_to_epsg_with_options(empty, 3857, o)), "max_segment_length must be a positive finite value");
  o = {};
  o.epoch.coordinate_epoch = NAN;
  EXPECT_TRUE(message_of(layer_to_epsg_with_options(empty, 3857, o)).starts_with("invalid epoch transform options: "));
}

TEST(ReprojectCoord, RouteChoiceWithEpochAndOperation) {
  const Crs geo = Crs::from_epsg(4326).value();
  const Crs utm = Crs::from_epsg(32633).value();
  const Coord p = xy(15.5, 52.25);
  const Coord fixed = reproject_coord(p, geo, utm, 32633, {}).value();
  for (bool prefer : {false, true}) {
    ReprojectOptions o;
    o.epoch.coordinate_epoch = 2020.5;
    o.prefer_preferred_operation = prefer;
    auto moved = reproject_coord(p, geo, utm, 32633, o);
    ASSERT_TRUE(moved.ok()) << prefer << ": " << moved.error().text();
    EXPECT_NEAR(moved.value().x, fixed.x, 1e-6);
    EXPECT_NEAR(moved.value().y, fixed.y, 1e-6);
    // An operation takes precedence over both epoch routes.
    o.operation = 1;
    auto op = reproject_coord(p, geo, utm, 32633, o);
    ASSERT_FALSE(op.ok());
    ReprojectOptions op_only;
    op_only.operation = 1;
    EXPECT_EQ(op.error().message(), reproject_coord(p, geo, utm, 32633, op_only).error().message());
  }
}

TEST(LayerToEpsg, EmptyLayerAndFeaturesWithoutGeometryKeepTheirShape) {
  Layer in = layer_in(4326, {std::nullopt, Geometry::point(10, 20), std::nullopt});
  in.extent = BBox{0, 0, 1, 1};
  in.geometry_type = GeometryType::Point;
  auto out = layer_to_epsg_with_options(in, 3857, {});
  ASSERT_TRUE(out.ok());
  const Layer& l = out.value();
  EXPECT_EQ(l.name, "roads");
  EXPECT_EQ(l.schema.size(), 1u);
  EXPECT_FALSE(l.extent.has_value());
  EXPECT_EQ(l.geometry_type, GeometryType::Point);
  ASSERT_TRUE(l.crs.has_value());
  EXPECT_EQ(l.crs->epsg, 3857u);
  // The target's catalogue text, never the input's.
  EXPECT_EQ(l.crs->wkt, kxvector::crs::ogc_wkt_from_epsg(3857));
  ASSERT_TRUE(l.crs->wkt.has_value());
  ASSERT_EQ(l.features.size(), 3u);
  EXPECT_FALSE(l.features[0].geometry.has_value());
  EXPECT_EQ(l.features[2].fid, 12u);
  EXPECT_EQ(l.features[1].attributes, in.features[1].attributes);
  // The input is untouched.
  EXPECT_EQ(in.features[1].geometry, Geometry::point(10, 20));

  auto empty = layer_to_epsg_with_options(layer_in(4326, {}), 32633, {});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.value().features.empty());
  EXPECT_EQ(empty.value().crs->epsg, 32633u);
}

TEST(LayerToEpsg, FailurePoliciesOnTheSecondOfThreeFeatures) {
  const Layer in = layer_in(4326, {Geometry::point(1, 1), Geometry::point(NAN, 1), Geometry::point(2, 2)});
  ReprojectOptions o;
  o.failure_policy = FeatureFailurePolicy::Fail;
  EXPECT_EQ(message_of(layer_to_epsg_with_options(in, 3857, o)), "coordinate transform failed: non-finite coordinate");

  o.failure_policy = FeatureFailurePolicy::SkipFeature;
  auto skipped = layer_to_epsg_with_options(in, 3857, o);
  ASSERT_TRUE(skipped.ok());
  ASSERT_EQ(skipped.value().features.size(), 2u);
  EXPECT_EQ(skipped.value().features[0].fid, 10u);
  EXPECT_EQ(skipped.value().features[1].fid, 12u);

  o.failure_policy = FeatureFailurePolicy::DropGeometry;
  auto dropped = layer_to_epsg_with_options(in, 3857, o);
  ASSERT_TRUE(dropped.ok());
  ASSERT_EQ(dropped.value().features.size(), 3u);
  EXPECT_FALSE(dropped.value().features[1].geometry.has_value());
  EXPECT_EQ(dropped.value().features[1].attributes, in.features[1].attributes);
  EXPECT_TRUE(dropped.value().features[2].geometry.has_value());
}

TEST(LayerToEpsg, HugeDensificationFailsTheFeatureInsteadOfHanging) {
  ReprojectOptions o;
  o.max_segment_length = 1e-9;
  const Layer in = layer_in(4326, {Geometry::line_string({xy(0, 0), xy(1e300, 0)}),
                                   Geometry::polygon({xy(0, 0), xy(INFINITY, 0), xy(0, 1)}), Geometry::point(1, 1)});
  EXPECT_TRUE(message_of(layer_to_epsg_with_options(in, 3857, o)).starts_with("densification would exceed "));
  o.failure_policy = FeatureFailurePolicy::DropGeometry;
  auto dropped = layer_to_epsg_with_options(in, 3857, o);
  ASSERT_TRUE(dropped.ok());
  EXPECT_FALSE(dropped.value().features[0].geometry.has_value());
  EXPECT_FALSE(dropped.value().features[1].geometry.has_value());
  EXPECT_TRUE(dropped.value().features[2].geometry.has_value());
}

TEST(LayerToEpsg, LowestFailingFeatureDecidesOnLargeLayers) {
  // Enough features for several pool chunks; two different failures.
  std::vector<std::optional<Geometry>> geoms;
  for (int i = 0; i < 2000; ++i) geoms.push_back(Geometry::point(i % 90, 1));
  geoms[1700] = Geometry::point(NAN, 0);
  geoms[333] = Geometry::polygon({xy(0, 0), xy(1, 1)});
  ReprojectOptions o;
  o.topology_policy = TopologyPolicy::Validate;
  EXPECT_EQ(message_of(layer_to_epsg_with_options(layer_in(4326, geoms), 3857, o)),
            "polygon exterior ring has fewer than 3 vertices");
  o.failure_policy = FeatureFailurePolicy::SkipFeature;
  auto r = layer_to_epsg_with_options(layer_in(4326, geoms), 3857, o);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().features.size(), 1998u);
  for (size_t i = 1; i < r.value().features.size(); ++i)
    ASSERT_LT(r.value().features[i - 1].fid, r.value().features[i].fid);
}

TEST(ReprojectCoord, WrapsLongitudeOnlyForTarget4326) {
  const Crs merc = Crs::web_mercator();
  const Crs geo = Crs::from_epsg(4326).value();
  const double x190 = 190.0 * 6378137.0 * M_PI / 180.0;  // 190° east on the sphere
  ReprojectOptions o;
  o.antimeridian_policy = AntimeridianPolicy::Keep;
  auto kept = reproject_coord(Coord::xyzm(x190, 0, 5, 7), merc, geo, 4326, o);
  ASSERT_TRUE(kept.ok());
  EXPECT_NEAR(kept.value().x, 190.0, 1e-9);
  EXPECT_EQ(kept.value().z, 5.0);
  EXPECT_EQ(kept.value().m, 7.0);
  for (auto p : {AntimeridianPolicy::NormalizeLon180, AntimeridianPolicy::SplitAtAntimeridian}) {
    o.antimeridian_policy = p;
    auto wrapped = reproject_coord(xy(x190, 0), merc, geo, 4326, o);
    ASSERT_TRUE(wrapped.ok());
    EXPECT_NEAR(wrapped.value().x, -170.0, 1e-9);
  }
  // Target 3857: no wrapping whatever the policy.
  auto same = reproject_coord(xy(x190, 0), merc, merc, 3857, o);
  ASSERT_TRUE(same.ok());
  EXPECT_NEAR(same.value().x, x190, 1e-6);
}

TEST(ReprojectCoord, NonFiniteInputAndFailedRoutes) {
  const Crs geo = Crs::from_epsg(4326).value();
  const Crs merc = Crs::web_mercator();
  for (Coord c : {xy(NAN, 0), xy(0, INFINITY), xy(-INFINITY, 0)}) {
    auto r = reproject_coord(c, geo, merc, 3857, {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "coordinate transform failed: non-finite coordinate");
  }
  // The pole has no Mercator image: the route fails, or yields a non-finite value.
  ReprojectOptions o;
  auto pole = reproject_coord(xy(0, 90), geo, merc, 3857, o);
  ASSERT_FALSE(pole.ok());
  const std::string plain = pole.error().message();
  EXPECT_TRUE(plain.starts_with("coordinate transform failed: ")) << plain;
  o.policy_fallback = true;
  auto retried = reproject_coord(xy(0, 90), geo, merc, 3857, o);
  ASSERT_FALSE(retried.ok());
  if (plain != "coordinate transform failed: non-finite output")
    EXPECT_TRUE(retried.error().message().starts_with("coordinate transform failed (epoch-aware route: "))
        << retried.error().message();
  // An unknown operation code fails on the operation route; the fallback rescues it.
  ReprojectOptions op;
  op.operation = 1;
  EXPECT_FALSE(reproject_coord(xy(1, 1), geo, merc, 3857, op).ok());
  op.policy_fallback = true;
  auto rescued = reproject_coord(xy(1, 1), geo, merc, 3857, op);
  ASSERT_TRUE(rescued.ok());
  EXPECT_NEAR(rescued.value().x, 111319.49079327357, 1e-6);
}

TEST(AreaOfUseWarning, CountsSamplesOutsideEachArea) {
  const Crs utm33 = Crs::from_epsg(32633).value();
  const Crs utm10 = Crs::from_epsg(32610).value();
  if (!utm33.area_of_use() || !utm10.area_of_use()) GTEST_SKIP() << "the catalogue has no areas of use for UTM zones";
  const Layer inside = layer_in(32633, {Geometry::point(450000, 5000000), Geometry::point(550000, 5100000)});
  EXPECT_EQ(area_of_use_warning_line(inside, utm33, utm10),
            "kxvector reprojection warning: sampled layer extent appears outside CRS area of use "
            "(src outside: 0/5, dst outside: 5/5)");
  EXPECT_EQ(area_of_use_warning_line(inside, utm33, utm33), std::nullopt);
  // Nothing transforms: nothing is said.
  const Layer nowhere = layer_in(32633, {Geometry::point(1e30, 1e30)});
  EXPECT_EQ(area_of_use_warning_line(nowhere, utm33, utm10), std::nullopt);
  EXPECT_EQ(area_of_use_warning_line(layer_in(32633, {}), utm33, utm10), std::nullopt);

  // The layer operation prints the line once, then goes on unchanged.
  ReprojectOptions o;
  o.area_of_use_warning = true;
  ::testing::internal::CaptureStderr();
  auto warned = layer_with_crs_options_internal(inside, utm33, utm10, 32610, o);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kxvector reprojection warning: sampled layer extent appears outside CRS area of use "
            "(src outside: 0/5, dst outside: 5/5)\n");
  ASSERT_TRUE(warned.ok());
  auto quiet = layer_with_crs_options_internal(inside, utm33, utm10, 32610, {});
  ASSERT_TRUE(quiet.ok());
  EXPECT_EQ(warned.value().features[1].geometry, quiet.value().features[1].geometry);
}

// New Zealand's area of use runs from 160.6°E across the antimeridian to
// 171.2°W: Wellington and Auckland lie inside it (as pyproj's area of use for
// 2193 says too), a point of Australia's MGA zone 55 outside. The MGA box is
// the zone's own band, so a point of zone 55 lies inside zone 55.
TEST(AreaOfUseWarning, BoxesAcrossTheAntimeridianAndZoneBands) {
  const Crs nztm = Crs::from_epsg(2193).value();
  const Crs mga55 = Crs::from_epsg(28355).value();
  const Crs wgs84 = Crs::from_epsg(4326).value();
  const Layer nz = layer_in(2193, {Geometry::point(1748735, 5427916), Geometry::point(1757000, 5920000)});
  EXPECT_EQ(area_of_use_warning_line(nz, nztm, wgs84), std::nullopt);
  EXPECT_EQ(area_of_use_warning_line(nz, nztm, mga55),
            "kxvector reprojection warning: sampled layer extent appears outside CRS area of use "
            "(src outside: 0/5, dst outside: 5/5)");
  const Layer melbourne = layer_in(28355, {Geometry::point(320000, 5810000), Geometry::point(330000, 5820000)});
  EXPECT_EQ(area_of_use_warning_line(melbourne, mga55, wgs84), std::nullopt);
  EXPECT_EQ(area_of_use_warning_line(melbourne, mga55, nztm),
            "kxvector reprojection warning: sampled layer extent appears outside CRS area of use "
            "(src outside: 0/5, dst outside: 5/5)");
}

// pyproj as the oracle: every coordinate of a layer of points, lines and
// polygons, to 1 mm (1e-8 degrees for geographic targets).
const char* kPyprojScript = R"(
import sys
try:
    from pyproj import Transformer
except Exception:
    sys.exit(77)
src, dst = sys.argv[1], sys.argv[2]
vals = [float(v) for v in sys.argv[3:]]
t = Transformer.from_crs(src, dst, always_xy=True)
for i in range(0, len(vals), 2):
    x, y = t.transform(vals[i], vals[i + 1])
    print(repr(x), repr(y))
)";

TEST(LayerToEpsg, AgreesWithPyprojPerCoordinate) {
  struct Row {
    uint32_t src, dst;
    std::vector<std::optional<Geometry>> geoms;
    double tolerance;
  };
  const std::vector<std::optional<Geometry>> lonlat = {
      Geometry::point(15.5, 52.25),
      Geometry::line_string({xy(13, 48), xy(16.5, 50.1), xy(17.9, 55)}),
      Geometry::polygon({xy(12.5, 45), xy(17.5, 45), xy(17.5, 47), xy(12.5, 47), xy(12.5, 45)},
                        {{xy(14, 45.5), xy(14, 46), xy(15, 46), xy(14, 45.5)}}),
      MultiPoint{{xy(14.1, 40), xy(16.2, 60.5)}},
  };
  const std::vector<std::optional<Geometry>> utm = {
      Geometry::point(500000, 5800000),
      Geometry::line_string({xy(300000, 5000000), xy(700000, 6000000)}),
      Geometry::polygon({xy(400000, 4000000), xy(600000, 4000000), xy(600000, 4500000), xy(400000, 4000000)}),
  };
  const Row rows[] = {
      {4326, 3857, lonlat, 1e-3},
      {4326, 32633, lonlat, 1e-3},
      {32633, 4326, utm, 1e-8},
      {32633, 3857, utm, 1e-3},
      {3857, 4326, {Geometry::point(1669792.36, 6800125.45), Geometry::line_string({xy(-2e7, -1e7), xy(2e7, 1e7)})}, 1e-8},
  };
  for (const Row& row : rows) {
    ReprojectOptions o;
    o.max_segment_length = row.src == 4326 ? 0.7 : 90000.0;
    auto out = layer_to_epsg_with_options(layer_in(row.src, row.geoms), row.dst, o);
    ASSERT_TRUE(out.ok()) << row.src << "->" << row.dst << ": " << out.error().text();
    // The densified input, coordinate for coordinate, goes to pyproj.
    std::vector<std::string> args{"EPSG:" + std::to_string(row.src), "EPSG:" + std::to_string(row.dst)};
    std::vector<const Coord*> ours;
    for (size_t i = 0; i < row.geoms.size(); ++i) {
      const Geometry& g = *row.geoms[i];
      Geometry dense = g;
      if (g.is<LineString>()) dense = Geometry::line_string(densify_coords(g.as<LineString>().coords, o.max_segment_length).value());
      if (g.is<Polygon>()) {
        Polygon p;
        p.exterior = densify_ring_coords(g.as<Polygon>().exterior, o.max_segment_length).value();
        for (const Ring& r : g.as<Polygon>().interiors) p.interiors.push_back(densify_ring_coords(r, o.max_segment_length).value());
        dense = p;
      }
      dense.for_each_coord([&](const Coord& c) {
        std::ostringstream sx, sy;
        sx.precision(17);
        sy.precision(17);
        sx << c.x;
        sy << c.y;
        args.push_back(sx.str());
        args.push_back(sy.str());
      });
      for (const Coord* c : out.value().features[i].geometry->all_coords()) ours.push_back(c);
    }
    auto run = kxvector::testing::run_python(kPyprojScript, args);
    if (!run || run->exit_code == kxvector::testing::kOracleMissing) GORVEX_ORACLE_SKIP() << "python3 with pyproj is not available";
    ASSERT_EQ(run->exit_code, 0) << run->out;
    std::istringstream lines(run->out);
    size_t k = 0;
    double ex, ey;
    while (lines >> ex >> ey) {
      ASSERT_LT(k, ours.size());
      EXPECT_NEAR(ours[k]->x, ex, row.tolerance) << row.src << "->" << row.dst << " #" << k;
      EXPECT_NEAR(ours[k]->y, ey, row.tolerance) << row.src << "->" << row.dst << " #" << k;
      ++k;
    }
    EXPECT_EQ(k, ours.size()) << row.src << "->" << row.dst;
    EXPECT_GT(k, row.geoms.size());  // densification added points
  }
}

}  // namespace
}  // namespace kxvector::reproject
