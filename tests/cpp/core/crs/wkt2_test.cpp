#include "core/crs/wkt2.h"

#include <gtest/gtest.h>

#include <string>

#include "base/number_format.h"
#include "core/crs/params.h"

namespace gorvex::crs::wkt2 {
namespace {

std::optional<std::string> proj_of(std::string_view text) {
  size_t pos = 0;
  auto n = wkt1::node(text, pos);
  if (!n) return std::nullopt;
  auto c = any_to_proj(*n);
  if (!c) return std::nullopt;
  return c->proj;
}

constexpr std::string_view kDeg = R"w(ANGLEUNIT["degree",0.0174532925199433])w";
constexpr std::string_view kGrad = R"w(ANGLEUNIT["grad",0.015707963267949])w";

std::string base(std::string_view primem = R"w(PRIMEM["Greenwich",0,ANGLEUNIT["degree",0.0174532925199433]])w",
                 std::string_view ellipsoid = R"w(ELLIPSOID["GRS 1980",6378137,298.257222101,LENGTHUNIT["metre",1]])w") {
  return std::string(R"w(BASEGEOGCRS["b",DATUM["d",)w") + std::string(ellipsoid) + "]," + std::string(primem) + "]";
}

std::string param(std::string_view name, double value, std::string_view unit) {
  return ",PARAMETER[\"" + std::string(name) + "\"," + kxbase::format_shortest(value) + "," + std::string(unit) + "]";
}

std::string projcrs(std::string_view method, std::string_view params, std::string_view axes,
                    std::string_view geog = {}) {
  return "PROJCRS[\"p\"," + (geog.empty() ? base() : std::string(geog)) + ",CONVERSION[\"c\",METHOD[\"" +
         std::string(method) + "\"]" + std::string(params) + "],CS[Cartesian,2]," + std::string(axes) + "]";
}

constexpr std::string_view kEastNorth =
    R"w(AXIS["easting (E)",east,LENGTHUNIT["metre",1]],AXIS["northing (N)",north,LENGTHUNIT["metre",1]])w";
constexpr std::string_view kSouthWest =
    R"w(AXIS["southing (X)",south,LENGTHUNIT["metre",1]],AXIS["westing (Y)",west,LENGTHUNIT["metre",1]])w";

// Every parameter carries its own unit: grads and a prime meridian in grads
// become degrees, US survey feet become metres and the grid's unit.
TEST(Wkt2Reader, AppliesEachParameterUnit) {
  const std::string ntf = projcrs(
      "Lambert Conic Conformal (1SP)",
      param("Latitude of natural origin", 52, kGrad) + param("Longitude of natural origin", 0, kGrad) +
          param("Scale factor at natural origin", 0.99987742, R"w(SCALEUNIT["unity",1])w") +
          param("False easting", 600000, R"w(LENGTHUNIT["metre",1])w") +
          param("False northing", 2200000, R"w(LENGTHUNIT["metre",1])w"),
      kEastNorth, base(R"w(PRIMEM["Paris",2.5969213,ANGLEUNIT["grad",0.015707963267949]])w"));
  auto proj = proj_of(ntf);
  ASSERT_TRUE(proj);
  const Params p = Params::parse(*proj);
  EXPECT_EQ(p.str("proj"), "lcc");
  EXPECT_NEAR(*p.f64("lat_1"), 46.8, 1e-9);
  EXPECT_NEAR(*p.f64("lat_0"), 46.8, 1e-9);
  EXPECT_NEAR(*p.f64("pm"), 2.33722917, 1e-8);
  EXPECT_NEAR(*p.f64("k_0"), 0.99987742, 1e-12);

  constexpr std::string_view kFtUs = R"w(LENGTHUNIT["US survey foot",0.304800609601219])w";
  const std::string feet = projcrs(
      "Transverse Mercator",
      param("Latitude of natural origin", 0, kDeg) + param("Longitude of natural origin", -81, kDeg) +
          param("Scale factor at natural origin", 0.9996, R"w(SCALEUNIT["unity",1])w") +
          param("False easting", 1640416.6667, kFtUs) + param("False northing", 0, kFtUs),
      R"w(AXIS["x",east,LENGTHUNIT["US survey foot",0.304800609601219]],AXIS["y",north,LENGTHUNIT["US survey foot",0.304800609601219]])w");
  proj = proj_of(feet);
  ASSERT_TRUE(proj);
  const Params q = Params::parse(*proj);
  EXPECT_NEAR(*q.f64("x_0"), 500000.0, 1e-3);
  EXPECT_NEAR(*q.f64("to_meter"), 0.304800609601219, 1e-15);
}

// Methods WKT1 has no name for, and the axes a method or its AXIS nodes give.
TEST(Wkt2Reader, MethodsAndAxesAsTheRegistryStringsGiveThem) {
  const std::string lcc2 = param("Latitude of false origin", 43.3166666666667, kDeg) +
                           param("Longitude of false origin", -84.3333333333333, kDeg) +
                           param("Latitude of 1st standard parallel", 44.1833333333333, kDeg) +
                           param("Latitude of 2nd standard parallel", 45.7, kDeg) +
                           param("Easting at false origin", 2000000, R"w(LENGTHUNIT["metre",1])w") +
                           param("Northing at false origin", 0, R"w(LENGTHUNIT["metre",1])w");
  const std::string natural = param("Latitude of natural origin", 48.0384638888889, kDeg) +
                              param("Longitude of natural origin", 31.8041805555556, kDeg) +
                              param("False easting", 0, R"w(LENGTHUNIT["metre",1])w") +
                              param("False northing", 0, R"w(LENGTHUNIT["metre",1])w");
  const std::string krovak = [](double pseudo) {
    return param("Latitude of projection centre", 49.5, kDeg) + param("Longitude of origin", 24.8333333333333, kDeg) +
           param("Co-latitude of cone axis", 30.2881397527778, kDeg) +
           param("Latitude of pseudo standard parallel", pseudo, kDeg) +
           param("Scale factor on pseudo standard parallel", 0.9999, R"w(SCALEUNIT["unity",1])w");
  }(78.5);
  struct Case {
    std::string text;
    std::vector<std::string_view> has;
    std::vector<std::string_view> lacks;
  };
  const Case cases[] = {
      {projcrs("Lambert Conic Conformal (2SP Michigan)", lcc2 + param("Ellipsoid scaling factor", 1.0000382, R"w(SCALEUNIT["unity",1])w"), kEastNorth),
       {"+proj=lcc", "+k_0=1.0000382"}, {"+axis"}},
      {projcrs("Colombia Urban", natural + param("Projection plane origin height", 100, R"w(LENGTHUNIT["metre",1])w"), kEastNorth),
       {"+proj=col_urban", "+h_0=100"}, {}},
      // The Ferro Cassini grids count southing and westing by their axes.
      {projcrs("Cassini-Soldner", natural, kSouthWest), {"+proj=cass", "+axis=swu"}, {}},
      {projcrs("Hyperbolic Cassini-Soldner", natural, kEastNorth), {"+proj=cass", "+hyperbolic"}, {"+axis"}},
      {projcrs("Lambert Azimuthal Equal Area (Spherical)", natural, kEastNorth), {"+proj=laea", "+R_A"}, {}},
      {projcrs("Krovak Modified", krovak, kSouthWest), {"+proj=mod_krovak", "+axis=swu", "+k=0.9999"}, {}},
      {projcrs("Krovak (North Orientated)", krovak, kEastNorth), {"+proj=krovak"}, {"+axis"}},
      // Polar axes both run along meridians: no turned grid.
      {projcrs("Polar Stereographic (variant B)",
               param("Latitude of standard parallel", 70, kDeg) + param("Longitude of origin", -45, kDeg),
               R"w(AXIS["x",south,MERIDIAN[45,ANGLEUNIT["degree",0.0174532925199433]]],AXIS["y",south,MERIDIAN[135,ANGLEUNIT["degree",0.0174532925199433]]])w"),
       {"+proj=stere", "+lat_0=90", "+lat_ts=70"}, {"+axis"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto proj = proj_of(c.text);
    ASSERT_TRUE(proj);
    for (std::string_view s : c.has) EXPECT_NE(proj->find(s), std::string::npos) << *proj;
    for (std::string_view s : c.lacks) EXPECT_EQ(proj->find(s), std::string::npos) << *proj;
  }
}

TEST(Wkt2Reader, AnswersNoneForWhatItCannotState) {
  const std::string natural = param("Latitude of natural origin", 0, kDeg) + param("Longitude of natural origin", 0, kDeg);
  const std::string krovak_other_parallel =
      param("Latitude of projection centre", 49.5, kDeg) + param("Longitude of origin", 24.8, kDeg) +
      param("Co-latitude of cone axis", 30.28, kDeg) + param("Latitude of pseudo standard parallel", 78, kDeg);
  const std::string cases[] = {
      projcrs("Some Unknown Method", natural, kEastNorth),
      projcrs("Krovak", krovak_other_parallel, kSouthWest),  // the projection fixes it at 78.5
      // Geocentric: a geodetic CRS on a Cartesian system.
      R"w(GEODCRS["g",DATUM["d",ELLIPSOID["GRS 1980",6378137,298.257222101]],CS[Cartesian,3],)w"
      R"w(AXIS["X",geocentricX],AXIS["Y",geocentricY],AXIS["Z",geocentricZ],LENGTHUNIT["metre",1]])w",
      R"w(GEOGCRS["g",DATUM["d"],CS[ellipsoidal,2]])w",  // no ellipsoid
      "PROJCRS[\"p\"," + base() + ",CS[Cartesian,2]," + std::string(kEastNorth) + "]",  // no conversion
  };
  for (const std::string& text : cases) EXPECT_FALSE(proj_of(text)) << text;
}

TEST(Wkt2Reader, GeographicUnitsAndBaseText) {
  const std::string ntf = R"w(GEOGCRS["NTF (Paris)",DATUM["Nouvelle Triangulation Francaise (Paris)",)w"
                          R"w(ELLIPSOID["Clarke 1880 (IGN)",6378249.2,293.466021293627,LENGTHUNIT["metre",1]]],)w"
                          R"w(PRIMEM["Paris",2.5969213,ANGLEUNIT["grad",0.015707963267949]],CS[ellipsoidal,2],)w"
                          R"w(AXIS["latitude",north,ORDER[1],ANGLEUNIT["grad",0.015707963267949]],)w"
                          R"w(AXIS["longitude",east,ORDER[2],ANGLEUNIT["grad",0.015707963267949]]])w";
  auto proj = proj_of(ntf);
  ASSERT_TRUE(proj);
  const Params p = Params::parse(*proj);
  EXPECT_EQ(p.str("proj"), "longlat");
  EXPECT_NEAR(*p.f64("to_deg"), 0.9, 1e-12);
  EXPECT_NEAR(*p.f64("pm"), 2.33722917, 1e-8);

  const std::string projected = projcrs("Transverse Mercator", "", kEastNorth);
  auto geog = base_geographic_text(projected);
  ASSERT_TRUE(geog);
  EXPECT_TRUE(geog->starts_with("GEOGCRS[\"b\",DATUM[\"d\"")) << *geog;
  EXPECT_TRUE(proj_of(*geog));
  EXPECT_FALSE(base_geographic_text(ntf));
}

}  // namespace
}  // namespace gorvex::crs::wkt2
