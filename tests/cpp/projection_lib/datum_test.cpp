#include "projection_lib/datum.h"

#include <gtest/gtest.h>

#include "projection_lib/print.h"

#include <cmath>

#include "projection_lib/grid_shift.h"
#include "projection_lib/oracle.h"
#include "projection_lib/xy.h"

namespace kxprojection {
namespace {

constexpr double kDeg = 0.017453292519943295;

// Horizontal distance in metres between two nearby (lon, lat) points in
// degrees, on a sphere of the WGS 84 radius: enough for centimetre checks.
double metres_apart(double lon1, double lat1, double lon2, double lat2) {
  const double dy = (lat2 - lat1) * kDeg * 6378137;
  const double dx = (lon2 - lon1) * kDeg * 6378137 * std::cos(lat1 * kDeg);
  return std::hypot(dx, dy);
}

Datum datum_of(const char* name, const char* ellipsoid, DatumTransform t) {
  return Datum{t, name, *Ellipsoid::from_name(ellipsoid)};
}

// The parameter sets of the oracle, as PROJ reads its towgs84 values
// (position vector).
Datum oracle_datum(const std::string& name) {
  constexpr auto PV = HelmertConvention::PositionVector;
  if (name == "ed50") {
    return datum_of("ED 50", "International 1924", DatumTransform::three_parameter(-87, -98, -121));
  }
  if (name == "osgb36") {
    return datum_of("OSGB36", "Airy 1830",
                    DatumTransform::helmert7(446.448, -125.157, 542.06, 0.1502, 0.247, 0.8421,
                                             -20.4894, PV));
  }
  return datum_of("DHDN", "Bessel 1841",
                  DatumTransform::helmert7(598.1, 73.7, 418.2, 0.202, 0.045, -2.455, 6.7, PV));
}

TEST(DatumShift, ThreeAndSevenParameterShiftsAgreeWithPyprojToACentimetre) {
  const auto cases = testing::oracle_cases("shift");
  ASSERT_EQ(cases.size(), 24u) << "oracle file missing or incomplete";
  for (const auto& c : cases) {
    const Datum d = oracle_datum(c.words[1]);
    const bool to = c.words[2] == "to";
    const double lon = c.numbers[0], lat = c.numbers[1];
    SCOPED_TRACE(::testing::Message() << c.words[1] << " " << c.words[2] << " " << lon << ", " << lat);
    const auto r = to ? d.to_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, lat * kDeg, lon * kDeg, 0)
                      : d.from_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, lat * kDeg, lon * kDeg, 0);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->grid_used.has_value());
    EXPECT_LT(metres_apart(r->lon / kDeg, r->lat / kDeg, c.numbers[2], c.numbers[3]), 0.01);
  }
}

// The stored datums reproduce the EPSG transformation each set comes from;
// under the opposite rotation convention the Helmert sets miss by metres.
TEST(DatumShift, StoredDatumsFollowTheirEpsgTransformation) {
  const auto cases = testing::oracle_cases("epsgop");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::string name = c.words[1];
    for (char& ch : name) ch = ch == '_' ? ' ' : ch;
    SCOPED_TRACE(name);
    const auto d = datum::known_datum(name);
    ASSERT_TRUE(d.has_value());
    const double lon = c.numbers[1], lat = c.numbers[2];
    const auto r = d->to_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, lat * kDeg, lon * kDeg, 0);
    ASSERT_TRUE(r.ok());
    // OSGB36 keeps the four-decimal Ordnance Survey values, which EPSG
    // rounds; they differ by a few millimetres.
    EXPECT_LT(metres_apart(r->lon / kDeg, r->lat / kDeg, c.numbers[3], c.numbers[4]), 0.01);

    Datum flipped = *d;
    flipped.transform.helmert.convention =
        d->transform.helmert.convention == HelmertConvention::PositionVector
            ? HelmertConvention::CoordinateFrame
            : HelmertConvention::PositionVector;
    const auto w = flipped.to_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, lat * kDeg, lon * kDeg, 0);
    EXPECT_GT(metres_apart(w->lon / kDeg, w->lat / kDeg, c.numbers[3], c.numbers[4]), 1.0);
  }
}

TEST(DatumShift, RotationConventionsTurnOppositeWays) {
  const HelmertParams cf{0, 0, 0, 0, 0, 1, 0, HelmertConvention::CoordinateFrame};
  HelmertParams pv = cf;
  pv.convention = HelmertConvention::PositionVector;
  EXPECT_NEAR(datum::helmert_to_wgs84(cf, 6378137, 0, 0).y, -30.922, 1e-3);
  EXPECT_NEAR(datum::helmert_to_wgs84(pv, 6378137, 0, 0).y, 30.922, 1e-3);
}

TEST(DatumShift, HelmertRoundTripsToAMillimetre) {
  for (const char* name : {"osgb36", "dhdn", "ed50"}) {
    SCOPED_TRACE(name);
    const Datum d = oracle_datum(name);
    const double lat = 52 * kDeg, lon = -1 * kDeg;
    const auto w = d.to_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, lat, lon, 0).value();
    const auto b = d.from_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, w.lat, w.lon, w.h).value();
    EXPECT_LT(metres_apart(b.lon / kDeg, b.lat / kDeg, -1, 52), 1e-3);
    EXPECT_NEAR(b.h, 0, 1e-3);
    // The ECEF pair agrees with the geodetic path.
    const Geocentric c = datum::geodetic_to_ecef(d.ellipsoid, lat, lon, 0);
    const Geocentric cw = d.to_wgs84_ecef(c.x, c.y, c.z).value();
    const Geocentric cb = d.from_wgs84_ecef(cw.x, cw.y, cw.z).value();
    EXPECT_LT(std::hypot(cb.x - c.x, cb.y - c.y, cb.z - c.z), 1e-3);
  }
}

TEST(DatumShift, Ed50ExampleMovesAsDocumented) {
  const Datum d = oracle_datum("ed50");
  const auto r = d.to_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, 50 * kDeg, 10 * kDeg, 0).value();
  EXPECT_NEAR(r.lat / kDeg, 49.99920, 1e-5);
  EXPECT_NEAR(r.lon / kDeg, 9.99886, 1e-5);
  EXPECT_NEAR(r.h, 38.76, 0.01);
  const auto back = d.from_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, r.lat, r.lon, r.h).value();
  EXPECT_LT(metres_apart(back.lon / kDeg, back.lat / kDeg, 10, 50), 1e-6);
  EXPECT_NEAR(back.h, 0, 1e-6);
}

TEST(DatumShift, EcefToGeodeticAtThePoles) {
  const Ellipsoid w = Ellipsoid::wgs84();
  for (double sign : {-1.0, 1.0}) {
    const Geodetic g = datum::ecef_to_geodetic(w, 0, 0, sign * (w.b + 10));
    EXPECT_NEAR(g.lat, sign * 90 * kDeg, 1e-15);
    EXPECT_NEAR(g.h, 10, 1e-6);
  }
}

TEST(DatumShift, MolodenskyTracksTheGeocentricShiftAndKeepsPoleLongitude) {
  const Datum three = oracle_datum("ed50");
  const Datum molo = datum_of("ED 50", "International 1924", DatumTransform::molodensky(-87, -98, -121));
  for (const XY ll : {XY{10, 50}, XY{-3.7, 40.4}, XY{23.7, 60.2}}) {
    const auto a = three.to_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, ll.y * kDeg, ll.x * kDeg, 0).value();
    const auto b = molo.to_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, ll.y * kDeg, ll.x * kDeg, 0).value();
    EXPECT_LT(metres_apart(a.lon / kDeg, a.lat / kDeg, b.lon / kDeg, b.lat / kDeg), 0.5);
    EXPECT_NEAR(a.h, b.h, 0.5);
    const auto back = molo.from_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, b.lat, b.lon, b.h).value();
    EXPECT_LT(metres_apart(back.lon / kDeg, back.lat / kDeg, ll.x, ll.y), 0.5);
  }
  const Geodetic pole = datum::molodensky_shift(*Ellipsoid::from_name("International 1924"), 90 * kDeg,
                                                0.3, 0, -87, -98, -121, 0, 0);
  EXPECT_EQ(pole.lon, 0.3);
  // The ECEF path of a Molodensky datum goes through the geodetic shift.
  const Geocentric c = datum::geodetic_to_ecef(molo.ellipsoid, 50 * kDeg, 10 * kDeg, 0);
  const Geocentric cw = molo.to_wgs84_ecef(c.x, c.y, c.z).value();
  const Geocentric ct = three.to_wgs84_ecef(c.x, c.y, c.z).value();
  EXPECT_LT(std::hypot(cw.x - ct.x, cw.y - ct.y, cw.z - ct.z), 1.0);
}

TEST(DatumShift, NoneDatumLeavesEverythingUnchanged) {
  const Datum d = Datum::wgs84();
  const auto to = d.to_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, 0.7, -1.2, 33).value();
  const auto from = d.from_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, 0.7, -1.2, 33).value();
  for (const auto& r : {to, from}) {
    EXPECT_EQ(r.lat, 0.7);
    EXPECT_EQ(r.lon, -1.2);
    EXPECT_EQ(r.h, 33);
    EXPECT_FALSE(r.grid_used.has_value());
  }
  const Geocentric e = d.to_wgs84_ecef(1, 2, 3).value();
  const Geocentric f = d.from_wgs84_ecef(1, 2, 3).value();
  EXPECT_EQ(e.x + e.y * 10 + e.z * 100, 321);
  EXPECT_EQ(f.x + f.y * 10 + f.z * 100, 321);
}

TEST(DatumCatalog, KnowsStoredNamesOnly) {
  const auto osgb = datum::known_datum("OSGB36");
  ASSERT_TRUE(osgb.has_value());
  EXPECT_EQ(osgb->ellipsoid.name, "Airy 1830");
  EXPECT_EQ(osgb->transform.kind, DatumTransformKind::Helmert);
  EXPECT_EQ(osgb->transform.helmert.convention, HelmertConvention::PositionVector);
  EXPECT_EQ(datum::known_datum("Amersfoort")->transform.helmert.convention,
            HelmertConvention::CoordinateFrame);
  EXPECT_EQ(datum::known_datum("ED 50")->transform.kind, DatumTransformKind::ThreeParameter);
  EXPECT_EQ(datum::known_datum("Xian 1980")->ellipsoid.name, "IAU 1976");
  EXPECT_EQ(datum::known_datum("WGS 84"), Datum::wgs84());
  EXPECT_FALSE(datum::known_datum("osgb36").has_value());
  EXPECT_FALSE(datum::known_datum("").has_value());
}

}  // namespace
}  // namespace kxprojection
