#include <gtest/gtest.h>

#include "core/crs/params.h"
#include "core/crs/wkt2.h"
#include "core/drivers/vector/projjson/projjson.h"

namespace {

using gorvex::crs::Params;
using namespace gorvex::drivers::projjson;

// The PROJ string our WKT2 reader gives for the object's WKT2 form.
std::optional<std::string> proj_via_wkt2(std::string_view json) {
  auto wkt = to_wkt2(Json::parse(json));
  if (!wkt) return std::nullopt;
  size_t pos = 0;
  auto node = gorvex::crs::wkt1::node(*wkt, pos);
  if (!node) return std::nullopt;
  auto converted = gorvex::crs::wkt2::to_proj(*node);
  if (!converted) return std::nullopt;
  return converted->proj;
}

// Mount Dillon / Tobago Grid as PROJJSON writers give it: an ellipsoid in
// Clarke's feet, a grid in Clarke's links, units as objects (WKT1's table of
// units has neither).
constexpr std::string_view kTobago = R"j({
  "type": "ProjectedCRS", "name": "Mount Dillon / Tobago Grid",
  "base_crs": {"name": "Mount Dillon",
    "datum": {"type": "GeodeticReferenceFrame", "name": "Mount Dillon",
      "ellipsoid": {"name": "Clarke 1858",
        "semi_major_axis": {"value": 20926348, "unit": {"type": "LinearUnit", "name": "Clarke's foot", "conversion_factor": 0.3047972654}},
        "semi_minor_axis": {"value": 20855233, "unit": {"type": "LinearUnit", "name": "Clarke's foot", "conversion_factor": 0.3047972654}}}},
    "coordinate_system": {"subtype": "ellipsoidal", "axis": [
      {"name": "Geodetic latitude", "abbreviation": "Lat", "direction": "north", "unit": "degree"},
      {"name": "Geodetic longitude", "abbreviation": "Lon", "direction": "east", "unit": "degree"}]}},
  "conversion": {"name": "Tobago Grid", "method": {"name": "Cassini-Soldner"},
    "parameters": [
      {"name": "Latitude of natural origin", "value": 11.2521786111111, "unit": "degree"},
      {"name": "Longitude of natural origin", "value": -60.6860088888889, "unit": "degree"},
      {"name": "False easting", "value": 187500, "unit": {"type": "LinearUnit", "name": "Clarke's link", "conversion_factor": 0.201166195164}},
      {"name": "False northing", "value": 180000, "unit": {"type": "LinearUnit", "name": "Clarke's link", "conversion_factor": 0.201166195164}}]},
  "coordinate_system": {"subtype": "Cartesian", "axis": [
    {"name": "Easting", "abbreviation": "E", "direction": "east", "unit": {"type": "LinearUnit", "name": "Clarke's link", "conversion_factor": 0.201166195164}},
    {"name": "Northing", "abbreviation": "N", "direction": "north", "unit": {"type": "LinearUnit", "name": "Clarke's link", "conversion_factor": 0.201166195164}}]}
})j";

TEST(ProjjsonToWkt2, KeepsUnitsWkt1HasNoNameFor) {
  auto proj = proj_via_wkt2(kTobago);
  ASSERT_TRUE(proj);
  const Params p = Params::parse(*proj);
  EXPECT_EQ(p.str("proj"), "cass");
  EXPECT_NEAR(*p.f64("a"), 20926348 * 0.3047972654, 1e-6);
  EXPECT_NEAR(*p.f64("x_0"), 187500 * 0.201166195164, 1e-6);
  EXPECT_NEAR(*p.f64("to_meter"), 0.201166195164, 1e-15);
}

// A spherical method on an ellipsoid uses a sphere WKT1 cannot state: the
// object is read through WKT2 (+R_A), not as the ellipsoidal method.
TEST(ProjjsonToWkt2, SphericalMethodOnAnEllipsoidIsNotWkt1) {
  constexpr std::string_view kAtlas = R"j({
    "type": "ProjectedCRS", "name": "NAD27 / US National Atlas Equal Area",
    "base_crs": {"name": "NAD27", "datum": {"type": "GeodeticReferenceFrame", "name": "North American Datum 1927",
      "ellipsoid": {"name": "Clarke 1866", "semi_major_axis": 6378206.4, "semi_minor_axis": 6356583.8}},
      "coordinate_system": {"subtype": "ellipsoidal", "axis": [
        {"name": "Geodetic latitude", "abbreviation": "Lat", "direction": "north", "unit": "degree"},
        {"name": "Geodetic longitude", "abbreviation": "Lon", "direction": "east", "unit": "degree"}]}},
    "conversion": {"name": "US National Atlas Equal Area", "method": {"name": "Lambert Azimuthal Equal Area (Spherical)"},
      "parameters": [{"name": "Latitude of natural origin", "value": 45, "unit": "degree"},
                     {"name": "Longitude of natural origin", "value": -100, "unit": "degree"},
                     {"name": "False easting", "value": 0, "unit": "metre"},
                     {"name": "False northing", "value": 0, "unit": "metre"}]},
    "coordinate_system": {"subtype": "Cartesian", "axis": [
      {"name": "Easting", "abbreviation": "X", "direction": "east", "unit": "metre"},
      {"name": "Northing", "abbreviation": "Y", "direction": "north", "unit": "metre"}]}
  })j";
  EXPECT_FALSE(to_wkt1(Json::parse(kAtlas)));
  auto proj = proj_via_wkt2(kAtlas);
  ASSERT_TRUE(proj);
  EXPECT_NE(proj->find("+R_A"), std::string::npos) << *proj;
}

TEST(ProjjsonToWkt2, RefusesObjectsItCannotState) {
  const std::string_view cases[] = {
      R"j({"type": "VerticalCRS", "name": "v"})j",
      R"j({"type": "GeographicCRS", "name": "g", "datum": {"name": "d"}})j",  // no ellipsoid
      R"j({"type": "ProjectedCRS", "name": "p"})j",                           // no base CRS
      // A direction that would break out of its WKT node.
      R"j({"type": "GeographicCRS", "name": "g", "datum": {"name": "d", "ellipsoid": {"name": "e", "radius": 1}},
           "coordinate_system": {"subtype": "ellipsoidal", "axis": [{"name": "a", "direction": "north],X["}]}})j",
  };
  for (std::string_view text : cases) EXPECT_FALSE(to_wkt2(Json::parse(text))) << text;
}

}  // namespace
