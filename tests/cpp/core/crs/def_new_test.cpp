#include "core/crs/def_new.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/crs/epsg.h"
#include "core/crs/spatial_ref.h"

namespace gorvex::crs {
namespace {

SpatialRef coded(uint32_t code) {
  SpatialRef r;
  r.epsg = code;
  return r;
}

Def must(const SpatialRef& ref) {
  auto d = def_of(ref);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().text());
  return d.ok() ? std::move(d).value() : Def{};
}

const std::string kNad27Geogcs =
    "GEOGCS[\"NAD27\",DATUM[\"North_American_Datum_1927\",SPHEROID[\"Clarke 1866\",6378206.4,294.978698213898]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4267\"]]";

// The table row's WKT of 4267 with its DATUM given a TOWGS84 node.
std::string nad27_with_shift(const std::string& numbers) {
  std::string t = kNad27Geogcs;
  const size_t at = t.find("]],PRIMEM");
  return t.substr(0, at + 1) + ",TOWGS84[" + numbers + "]" + t.substr(at + 1);
}

TEST(DefOfSpatialRef, TableRowWinsAndItsDatumFactsAreAttached) {
  const epsg::Entry* row = epsg::get(4267);
  ASSERT_NE(row, nullptr);

  SpatialRef with_proj = coded(4267);
  with_proj.proj = "+proj=merc +datum=WGS84";  // ignored: the row wins
  Def d = must(with_proj);
  EXPECT_TRUE(d.is_geographic());
  EXPECT_EQ(d.datum, 6267u);
  EXPECT_EQ(d.geog, 4267u);
  EXPECT_EQ(d.ops, row->ops);

  // The row's own WKT, or one whose TOWGS84 is all zeros, keeps the row's facts.
  for (const std::string& wkt : {row->wkt, nad27_with_shift("0,0,0")}) {
    SpatialRef r = coded(4267);
    r.wkt = wkt;
    Def same = must(r);
    EXPECT_EQ(same.ops, row->ops);
    EXPECT_EQ(same.datum, 6267u);
  }

  // A shift of its own replaces them with one operation and clears the codes.
  for (const char* numbers : {"1,2,3", "-8,160,176,0,0,0,0", "\"1\",2,3"}) {
    SpatialRef r = coded(4267);
    r.wkt = nad27_with_shift(numbers);
    Def shifted = must(r);
    ASSERT_EQ(shifted.ops.size(), 1u) << numbers;
    EXPECT_FALSE(shifted.datum);
    EXPECT_FALSE(shifted.geog);
  }
  // Other counts are no shift.
  SpatialRef five = coded(4267);
  five.wkt = nad27_with_shift("1,2,3,4,5");
  EXPECT_EQ(must(five).ops, row->ops);
}

TEST(DefOfSpatialRef, ProjStringThenWktThenErrors) {
  SpatialRef proj = coded(1);  // a code the table lacks gives way to the string
  proj.proj = "+proj=utm +zone=33 +datum=WGS84";
  Def d = must(proj);
  EXPECT_FALSE(d.is_geographic());

  struct ErrorRow {
    SpatialRef ref;
    const char* message;
  };
  SpatialRef bad_proj;
  bad_proj.proj = "+proj=utm";
  const ErrorRow rows[] = {
      {coded(1), "unknown EPSG code 1"},
      {SpatialRef{}, "the CRS is unknown"},
      {bad_proj, "utm needs +zone"},
  };
  for (const auto& r : rows) {
    auto e = def_of(r.ref);
    ASSERT_FALSE(e.ok()) << r.message;
    EXPECT_EQ(e.error().kind(), Error::Kind::Crs);
    EXPECT_EQ(e.error().message(), r.message);
  }

  SpatialRef junk;
  junk.wkt = "PROJCS[\"x\"";
  auto j = def_of(junk);
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error().kind(), Error::Kind::Crs);
}

TEST(DefOfSpatialRef, WktGeographicPartTakesTheDatumFactsOfItsCode) {
  // NAD27 without TOWGS84, with its authority: the operations of row 4267.
  SpatialRef r;
  r.wkt = kNad27Geogcs;
  Def d = must(r);
  EXPECT_EQ(d.geog, 4267u);
  EXPECT_EQ(d.datum, 6267u);
  EXPECT_EQ(d.ops, epsg::get(4267)->ops);

  // Without an authority the GEOGCS text is identified.
  SpatialRef plain;
  plain.wkt = kNad27Geogcs.substr(0, kNad27Geogcs.find(",AUTHORITY")) + "]";
  Def p = must(plain);
  EXPECT_EQ(p.geog, 4267u);
}

TEST(DefOfSpatialRef, Wkt2TextsReadWithTheirLinearUnitOnTheirBaseDatum) {
  const std::string wkt2 =
      "PROJCRS[\"feet grid\",BASEGEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\","
      "ELLIPSOID[\"WGS 84\",6378137,298.257223563,LENGTHUNIT[\"metre\",1]]],"
      "PRIMEM[\"Greenwich\",0,ANGLEUNIT[\"degree\",0.0174532925199433]]],"
      "CONVERSION[\"tm\",METHOD[\"Transverse Mercator\",ID[\"EPSG\",9807]],"
      "PARAMETER[\"Latitude of natural origin\",0,ANGLEUNIT[\"degree\",0.0174532925199433]],"
      "PARAMETER[\"Longitude of natural origin\",15,ANGLEUNIT[\"degree\",0.0174532925199433]],"
      "PARAMETER[\"Scale factor at natural origin\",0.9996,SCALEUNIT[\"unity\",1]],"
      "PARAMETER[\"False easting\",500000,LENGTHUNIT[\"metre\",1]],"
      "PARAMETER[\"False northing\",0,LENGTHUNIT[\"metre\",1]]],"
      "CS[Cartesian,2],AXIS[\"easting\",east,ORDER[1],LENGTHUNIT[\"foot\",0.3048]],"
      "AXIS[\"northing\",north,ORDER[2],LENGTHUNIT[\"foot\",0.3048]],LENGTHUNIT[\"foot\",0.3048]]";
  SpatialRef r;
  r.wkt = wkt2;
  Def d = must(r);
  ASSERT_FALSE(d.is_geographic());
  EXPECT_DOUBLE_EQ(d.to_meter, 0.3048);
  // The base CRS is WGS 84 by its datum's name.
  EXPECT_EQ(d.geog, 4326u);
  EXPECT_EQ(d.datum, 6326u);
  // The central meridian lands on the false easting, in feet.
  auto xy = d.project(15.0 * kDegToRad, 0.0);
  ASSERT_TRUE(xy);
  EXPECT_NEAR((*xy)[0], 500000.0 / 0.3048, 1e-6);
  EXPECT_NEAR((*xy)[1], 0.0, 1e-6);
  auto back = d.unproject((*xy)[0] + 1000.0, 20000.0);
  ASSERT_TRUE(back);
  auto again = d.project((*back)[0], (*back)[1]);
  ASSERT_TRUE(again);
  EXPECT_NEAR((*again)[0], (*xy)[0] + 1000.0, 1e-6);

  SpatialRef geog;
  geog.wkt =
      "GEOGCRS[\"WGS 84\",DATUM[\"World Geodetic System 1984\",ELLIPSOID[\"WGS 84\",6378137,298.257223563]],"
      "CS[ellipsoidal,2],AXIS[\"lat\",north],AXIS[\"lon\",east],ANGLEUNIT[\"degree\",0.0174532925199433]]";
  EXPECT_TRUE(must(geog).is_geographic());
}

}  // namespace
}  // namespace gorvex::crs
