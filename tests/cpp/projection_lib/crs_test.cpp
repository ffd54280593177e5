#include "projection_lib/crs.h"

#include <gtest/gtest.h>

#include "projection_lib/print.h"

#include <cmath>

#include "projection_lib/operations.h"

namespace kxprojection {
namespace {

ProjectionParams geographic_params(const Datum& d) {
  return ProjectionParams{.datum = d,
                          .kind = ProjectionKind::plain(ProjectionTag::Geographic),
                          .ellipsoid = d.ellipsoid,
                          .lon0 = 0,
                          .lat0 = 0,
                          .false_easting = 0,
                          .false_northing = 0,
                          .scale = 1};
}

Crs geographic(const std::string& name, const Datum& d) {
  return Crs::create(name, d, geographic_params(d)).value();
}

Crs utm(const std::string& name, const Datum& d, double lon0) {
  ProjectionParams p = geographic_params(d);
  p.kind = ProjectionKind::utm(33, false);
  p.lon0 = lon0;
  p.scale = 0.9996;
  p.false_easting = 500000;
  return Crs::create(name, d, p).value();
}

Datum nad83_helmert() {
  return Datum{DatumTransform::helmert7(0.9956, -1.9013, -0.5215, 0.025915, 0.009426, 0.011599,
                                        -0.00062, HelmertConvention::CoordinateFrame),
               "NAD 83", *Ellipsoid::from_name("GRS 80")};
}

TEST(CrsName, ReadsTheLastEpsgSuffix) {
  struct Row {
    const char* name;
    std::optional<uint32_t> code;
  };
  const Row rows[] = {
      {"WGS 84 / UTM zone 33N (EPSG:32633)", 32633},
      {"A (EPSG:1) B (EPSG:2)", 2},
      {"x (EPSG:+4326)", 4326},
      {"x (EPSG:4294967295)", 4294967295u},
      {"x (EPSG: 4326)", std::nullopt},
      {"x (EPSG:-1)", std::nullopt},
      {"x (EPSG:)", std::nullopt},
      {"x (EPSG:+)", std::nullopt},
      {"x (EPSG:4326", std::nullopt},
      {"x (EPSG:4294967296)", std::nullopt},
      {"x (EPSG:12a)", std::nullopt},
      {"WGS 84", std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(crs::epsg_code_from_crs_name(r.name), r.code) << r.name;
  }
}

TEST(Crs, WebMercatorIsTheFixedSphereWithItsCode) {
  const Crs wm = Crs::web_mercator();
  EXPECT_EQ(wm.name(), "WGS 84 / Web Mercator (EPSG:3857)");
  EXPECT_EQ(crs::epsg_code_from_crs_name(wm.name()), 3857u);
  EXPECT_NE(wm.kind(), ProjectionTag::Geographic);
  EXPECT_EQ(wm.datum(), Datum::wgs84());
  const XY xy = wm.forward(180, 0).value();
  EXPECT_NEAR(xy.x, 20037508.342789244, 1e-6);
  EXPECT_NEAR(xy.y, 0, 1e-6);
  const auto far = wm.forward(0, 85.06);
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error().text(),
            "coordinate out of bounds: Web Mercator only valid between ±85.05° latitude");
  EXPECT_EQ(Crs::from_epsg(3857).value().name(), wm.name());
}

TEST(Crs, UnknownEpsgCodeIsNotInTheRegistry) {
  const auto r = Crs::from_epsg(999999);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ProjectionError::Kind::UnsupportedProjection);
  EXPECT_EQ(r.error().message(),
            "EPSG:999999 is not in the built-in registry. See epsg::known_epsg_codes() for "
            "supported codes, or construct a ProjectionParams manually.");
}

TEST(Crs, AreaOfUseIsTheWorldForUncodedGeographicOnly) {
  const auto world = geographic("WGS 84", Datum::wgs84()).area_of_use();
  ASSERT_TRUE(world.has_value());
  EXPECT_EQ(*world, (std::array<double, 4>{-180, -90, 180, 90}));
  EXPECT_FALSE(utm("UTM", Datum::wgs84(), 15).area_of_use().has_value());
}

TEST(Crs, ConstructionErrorsPassThroughUnchanged) {
  ProjectionParams p = geographic_params(Datum::wgs84());
  p.kind = ProjectionKind::one_parallel(ProjectionTag::CentralConic, 0);
  const auto r = Crs::create("bad", Datum::wgs84(), p);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), ProjectionError::invalid_param("lat1", "Central Conic requires |lat1| > 0"));
}

TEST(CrsTransform, NoneDatumsOnlyConvert) {
  const Crs a = geographic("A", Datum::wgs84());
  const Crs b = utm("B", Datum::wgs84(), 15);
  const XY direct = b.forward(16.5, 48.2).value();
  const XY via = a.transform_to(b, 16.5, 48.2).value();
  EXPECT_NEAR(via.x, direct.x, 1e-6);
  EXPECT_NEAR(via.y, direct.y, 1e-6);
  const XY back = b.transform_to(a, via.x, via.y).value();
  EXPECT_NEAR(back.x, 16.5, 1e-9);
  EXPECT_NEAR(back.y, 48.2, 1e-9);
}

TEST(CrsTransform, SkipEquivalentDatumsSkipsOnlyBallparkPairs) {
  const Crs wgs = geographic("WGS", Datum::wgs84());
  const Crs nad = geographic("NAD", nad83_helmert());
  const XY skipped = wgs.transform_to_with_policy(nad, TransformPolicy::SkipEquivalentDatums, -100, 40).value();
  EXPECT_EQ(skipped, (XY{-100, 40}));
  const XY strict = wgs.transform_to_with_policy(nad, TransformPolicy::Strict, -100, 40).value();
  EXPECT_GT(std::fabs(strict.x + 100) + std::fabs(strict.y - 40), 1e-7);
  EXPECT_EQ(strict, wgs.transform_to(nad, -100, 40).value());

  const Datum osgb = *datum::known_datum("OSGB36");
  EXPECT_TRUE(crs::datums_are_ballpark_equivalent(osgb, osgb));
  EXPECT_FALSE(crs::datums_are_ballpark_equivalent(osgb, Datum::wgs84()));
  Datum nan_ellipsoid = osgb;
  nan_ellipsoid.ellipsoid.a = NAN;
  EXPECT_FALSE(crs::datums_are_ballpark_equivalent(nan_ellipsoid, nan_ellipsoid));
  for (const char* name : {"NAD83(NSRS2007)", "NAD83(HARN)", "NAD 83"}) {
    const Datum d{DatumTransform::three_parameter(100, 0, 0), name, Ellipsoid::sphere(1)};
    EXPECT_TRUE(crs::datums_are_ballpark_equivalent(d, Datum::wgs84()));
    EXPECT_TRUE(crs::datums_are_ballpark_equivalent(Datum::wgs84(), d));
  }
}

TEST(CrsTransform, GridDatumsFailStrictAndPassUnshiftedWhenIgnored) {
  const Datum gridded{DatumTransform::grid_shift("crs-test-grid"), "Gridded", Ellipsoid::wgs84()};
  const Crs src = geographic("G", gridded);
  const Crs dst = geographic("W", Datum::wgs84());
  for (const auto& [a, b] : {std::pair{&src, &dst}, std::pair{&dst, &src}}) {
    const auto strict = a->transform_to(*b, 5, 45);
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().text(),
              "datum transformation error: grid-shift transform 'crs-test-grid' not registered");
    const auto traced = a->transform_to_with_trace_and_context(*b, TransformPolicy::IgnoreGridFailures,
                                                               std::nullopt, 5, 45);
    ASSERT_TRUE(traced.ok());
    EXPECT_NEAR(traced->first.x, 5, 1e-12);
    EXPECT_NEAR(traced->first.y, 45, 1e-12);
    EXPECT_EQ(traced->second, TransformTrace{});
  }
}

TEST(CrsTransform, OnlyTheCoordinateEpochOfAContextMatters) {
  const Crs a = geographic("A", nad83_helmert());
  const Crs b = geographic("B", Datum::wgs84());
  const TransformEpochContext c1{2000.0, 2005.0, 2020.0};
  const TransformEpochContext c2{1990.0, std::nullopt, 2020.0};
  EXPECT_EQ(a.transform_to_with_context(b, c1, 10, 20).value(),
            a.transform_to_with_context(b, c2, 10, 20).value());
}

TEST(CrsTransform, RegisteredOperationsCheckBothCodes) {
  const Crs src = geographic("Src (EPSG:4001)", Datum::wgs84());
  const Crs dst = geographic("Dst (EPSG:4002)", Datum::wgs84());
  const auto missing = src.transform_to_with_operation(dst, 987654, std::nullopt, 1, 2);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "coordinate operation 987654 is not registered");

  ASSERT_TRUE(operations::register_coordinate_operation({987001, 4001, 4002, 7, 0}).ok());
  EXPECT_TRUE(src.transform_to_with_operation(dst, 987001, std::nullopt, 1, 2).ok());
  const auto wrong_source = dst.transform_to_with_operation(dst, 987001, std::nullopt, 1, 2);
  EXPECT_EQ(wrong_source.error().message(),
            "operation 987001 source CRS mismatch: expected 4001, got 4002");
  const auto wrong_target = src.transform_to_with_operation(src, 987001, std::nullopt, 1, 2);
  EXPECT_EQ(wrong_target.error().message(),
            "operation 987001 target CRS mismatch: expected 4002, got 4001");
  // A name without a code passes its check.
  const Crs plain = geographic("Plain", Datum::wgs84());
  EXPECT_TRUE(plain.transform_to_with_operation(plain, 987001, std::nullopt, 1, 2).ok());
  // A second registration under the same code replaces the first.
  ASSERT_TRUE(operations::register_coordinate_operation({987001, 4002, 4001, 1, 1}).ok());
  EXPECT_EQ(operations::get_coordinate_operation(987001).value()->source_epsg, 4002u);
}

TEST(CrsTransform, PreferredOperationRegistersTheCsrsRealisationStep) {
  const Datum csrs = *datum::known_datum("NAD83 (CSRS)");
  const Crs a = utm("NAD83(CSRS) / UTM zone 10N (EPSG:22210)", csrs, -123);
  const Crs b = utm("NAD83(CSRS)v3 / UTM zone 10N (EPSG:22310)", csrs, -123);
  const XY got = a.transform_to_with_preferred_operation(b, std::nullopt, 490000, 5450000).value();
  EXPECT_EQ(got, a.transform_to_with_context(b, std::nullopt, 490000, 5450000).value());
  const auto op = operations::get_coordinate_operation(10715).value();
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(*op, (CoordinateOperationDef{10715, 22210, 22310, 2, 1}));
  EXPECT_TRUE(a.transform_to_with_operation(b, 10715, std::nullopt, 490000, 5450000).ok());
  const Crs other = utm("x (EPSG:22211)", csrs, -123);
  EXPECT_EQ(other.transform_to_with_operation(b, 10715, std::nullopt, 490000, 5450000).error().message(),
            "operation 10715 source CRS mismatch: expected 22210, got 22211");
  // Without codes nothing is registered and the plain transform runs.
  const Crs c = utm("no code", csrs, -123);
  EXPECT_EQ(c.transform_to_with_preferred_operation(c, std::nullopt, 490000, 5450000).value(),
            c.transform_to_with_context(c, std::nullopt, 490000, 5450000).value());
}

}  // namespace
}  // namespace kxprojection
