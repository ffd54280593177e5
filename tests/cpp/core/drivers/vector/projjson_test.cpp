#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/number_format.h"
#include "core/crs/epsg.h"
#include "core/drivers/vector/projjson/projjson.h"
#include "core/drivers/vector/projjson/wkt_tree.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;
using namespace gorvex::drivers::projjson;

Json parse(std::string_view text) { return Json::parse(text); }

// UTM zone 32N as PROJJSON writers describe it (WGS 84 ensemble base).
constexpr std::string_view kUtm32 = R"j({
  "type": "ProjectedCRS", "name": "WGS 84 / UTM zone 32N",
  "base_crs": {"name": "WGS 84",
    "datum_ensemble": {"name": "World Geodetic System 1984 ensemble",
      "members": [{"name": "World Geodetic System 1984 (Transit)", "id": {"authority": "EPSG", "code": 1166}}],
      "ellipsoid": {"name": "WGS 84", "semi_major_axis": 6378137, "inverse_flattening": 298.257223563},
      "accuracy": "2.0", "id": {"authority": "EPSG", "code": 6326}},
    "coordinate_system": {"subtype": "ellipsoidal", "axis": [
      {"name": "Geodetic latitude", "abbreviation": "Lat", "direction": "north", "unit": "degree"},
      {"name": "Geodetic longitude", "abbreviation": "Lon", "direction": "east", "unit": "degree"}]},
    "id": {"authority": "EPSG", "code": 4326}},
  "conversion": {"name": "UTM zone 32N",
    "method": {"name": "Transverse Mercator", "id": {"authority": "EPSG", "code": 9807}},
    "parameters": [
      {"name": "Latitude of natural origin", "value": 0, "unit": "degree", "id": {"authority": "EPSG", "code": 8801}},
      {"name": "Longitude of natural origin", "value": 9, "unit": "degree", "id": {"authority": "EPSG", "code": 8802}},
      {"name": "Scale factor at natural origin", "value": 0.9996, "unit": "unity", "id": {"authority": "EPSG", "code": 8805}},
      {"name": "False easting", "value": 500000, "unit": "metre", "id": {"authority": "EPSG", "code": 8806}},
      {"name": "False northing", "value": 0, "unit": "metre", "id": {"authority": "EPSG", "code": 8807}}]},
  "coordinate_system": {"subtype": "Cartesian", "axis": [
    {"name": "Easting", "abbreviation": "E", "direction": "east", "unit": "metre"},
    {"name": "Northing", "abbreviation": "N", "direction": "north", "unit": "metre"}]},
  "id": {"authority": "EPSG", "code": 32632}})j";

constexpr std::string_view kUtm32Wkt =
    R"(PROJCS["WGS 84 / UTM zone 32N",GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],)"
    R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4326"]],)"
    R"(PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],)"
    R"(PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],PARAMETER["false_northing",0],)"
    R"(UNIT["metre",1],AXIS["Easting",EAST],AXIS["Northing",NORTH],AUTHORITY["EPSG","32632"]])";

// --- PROJJSON to WKT1 ----------------------------------------------------------

TEST(ProjjsonToWkt1, WritesTheProjectedExampleExactly) { EXPECT_EQ(to_wkt1(parse(kUtm32)), std::string(kUtm32Wkt)); }

TEST(ProjjsonToWkt1, FillsGeographicDefaultsAndRefusesWhatItCannotWrite) {
  EXPECT_EQ(to_wkt1(parse(R"({"type":"GeographicCRS","datum":{"ellipsoid":{"semi_major_axis":6378137}}})")),
            R"(GEOGCS["unknown",DATUM["unknown",SPHEROID["unknown",6378137,0]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])");
  EXPECT_EQ(to_wkt1(parse(R"({"type":"GeographicCRS","name":"Say \"hi\"","datum":{"name":"my datum",
      "ellipsoid":{"name":"S","semi_major_axis":6370000,"semi_minor_axis":6370000}},
      "prime_meridian":{"name":"Paris","longitude":2.33722917},"ids":[{"authority":"epsg","code":"+4807"}]})")),
            R"(GEOGCS["Say ""hi""",DATUM["my_datum",SPHEROID["S",6370000,0]],PRIMEM["Paris",2.33722917],)"
            R"(UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4807"]])");
  // A table name in other letter case is not the table's.
  EXPECT_EQ(to_wkt1(parse(R"({"type":"GeographicCRS","datum":{"name":"north american datum 1983",
      "ellipsoid":{"semi_major_axis":6378137,"inverse_flattening":298.257222101}}})")),
            R"(GEOGCS["unknown",DATUM["north_american_datum_1983",SPHEROID["unknown",6378137,298.257222101]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])");
  // A sphere given by its radius, as pyproj writes spheres.
  EXPECT_EQ(to_wkt1(parse(R"({"type":"GeographicCRS","datum":{"ellipsoid":{"radius":6371000}}})")),
            R"(GEOGCS["unknown",DATUM["unknown",SPHEROID["unknown",6371000,0]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])");
  for (const char* none : {R"({"type":"GeographicCRS","name":"no datum"})",
                           R"({"type":"GeodeticCRS","datum":{"ellipsoid":{"semi_major_axis":1}}})", R"([1,2])",
                           R"({"type":"geographiccrs","datum":{"ellipsoid":{"semi_major_axis":1}}})"})
    EXPECT_FALSE(to_wkt1(parse(none))) << none;
}

TEST(ProjjsonToWkt1, MatchesMethodsAndScalesParameters) {
  Json crs = parse(kUtm32);
  // Feet: the unit of the first axis sets the factor; metre parameters are divided by it.
  Json feet = parse(R"({"type":"LinearUnit","name":"US survey foot","conversion_factor":0.304800609601219})");
  for (auto& axis : crs["coordinate_system"]["axis"]) axis["unit"] = feet;
  crs["conversion"]["parameters"][3]["value"] = 0.304800609601219 * 1000;
  crs["conversion"]["parameters"][1]["unit"] =
      parse(R"({"type":"AngularUnit","name":"grad","conversion_factor":0.015707963267949})");
  crs["conversion"]["parameters"][1]["value"] = 10;
  crs["conversion"]["parameters"].erase(4);  // a parameter missing is left out
  crs["coordinate_system"]["axis"].erase(1);  // one axis: the fixed pair
  auto wkt = to_wkt1(crs);
  ASSERT_TRUE(wkt);
  // Multiplication before division, as the figures show in their last digits.
  const std::string easting = kxbase::format_shortest((0.304800609601219 * 1000) / 0.304800609601219);
  const std::string meridian = kxbase::format_shortest((0.015707963267949 * 10) / 0.0174532925199433);
  EXPECT_NE(wkt->find("PARAMETER[\"false_easting\"," + easting + "]"), std::string::npos) << *wkt;
  EXPECT_NE(wkt->find("PARAMETER[\"central_meridian\"," + meridian + "]"), std::string::npos) << *wkt;
  EXPECT_EQ(wkt->find("false_northing"), std::string::npos);
  EXPECT_NE(wkt->find(R"(UNIT["US survey foot",0.304800609601219],AXIS["Easting",EAST],AXIS["Northing",NORTH])"),
            std::string::npos);

  // Row order decides: code 9829 with the name of row 1 is row 1.
  crs = parse(kUtm32);
  crs["conversion"]["method"] = parse(R"({"name":"Transverse Mercator","id":{"authority":"EPSG","code":9829}})");
  EXPECT_NE(to_wkt1(crs)->find("PROJECTION[\"Transverse_Mercator\"]"), std::string::npos);
  crs["conversion"]["method"] = parse(R"j({"name":"polar stereographic (variant b)"})j");
  EXPECT_NE(to_wkt1(crs)->find("PROJECTION[\"Polar_Stereographic\"]"), std::string::npos);
  crs["conversion"]["method"] = parse(R"({"name":"x","id":{"code":0}})");
  EXPECT_NE(to_wkt1(crs)->find("PROJECTION[\"Stereographic\"]"), std::string::npos);
  // Unknown methods, a non-array parameter list and a non-numeric value give nothing.
  crs["conversion"]["method"] = parse(R"({"name":"No such method"})");
  EXPECT_FALSE(to_wkt1(crs));
  crs = parse(kUtm32);
  crs["conversion"]["parameters"] = Json::object();
  EXPECT_FALSE(to_wkt1(crs));
  crs = parse(kUtm32);
  crs["conversion"]["parameters"][2]["value"] = "0.9996";
  EXPECT_FALSE(to_wkt1(crs));
}

TEST(ProjjsonToWkt1, KnowsParametersWithoutIdsByTheirEpsgNames) {
  // "id" is optional on a parameter: the same CRS without them, names in
  // other letter case, must give the same text, not one with the
  // parameters dropped (which moved UTM 32N's origin to 0 degrees east).
  Json crs = parse(kUtm32);
  for (auto& p : crs["conversion"]["parameters"]) p.erase("id");
  crs["conversion"]["parameters"][1]["name"] = "LONGITUDE of natural origin";
  EXPECT_EQ(to_wkt1(crs), std::string(kUtm32Wkt));
  // A name that is no EPSG parameter name is still not taken.
  crs["conversion"]["parameters"][1]["name"] = "Longitude";
  EXPECT_EQ(to_wkt1(crs)->find("central_meridian"), std::string::npos);
}

TEST(ProjjsonEpsg, ReadsTheDeclaredCode) {
  struct Case {
    const char* json;
    std::optional<uint32_t> code;
  } cases[] = {
      {R"({"id":{"authority":"EPSG","code":4326}})", 4326},
      {R"({"id":{"authority":"epsg","code":"+4326"}})", 4326},
      {R"({"ids":[{"authority":"EPSG","code":3857},{"authority":"EPSG","code":1}]})", 3857},
      {R"({"ids":[{"authority":"IGNF","code":1},{"authority":"EPSG","code":2}]})", std::nullopt},
      {R"({"id":null,"ids":[{"authority":"EPSG","code":3857}]})", std::nullopt},
      {R"({"id":{"authority":"EPSG","code":"4326 "}})", std::nullopt},
      {R"({"id":{"authority":"EPSG","code":"-5"}})", std::nullopt},
      {R"({"id":{"authority":"EPSG","code":""}})", std::nullopt},
      {R"({"id":{"authority":"EPSG","code":"4294967296"}})", std::nullopt},
      {R"({"id":{"authority":"EPSG","code":4326.5}})", std::nullopt},
      {R"({"id":{"authority":"EPSG","code":-1}})", std::nullopt},
      {R"({"id":{"authority":"EPSGX","code":1}})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(epsg(parse(c.json)), c.code) << c.json;
}

// --- WKT1 to PROJJSON ----------------------------------------------------------

constexpr std::string_view kWgs84Geogcs =
    R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],)"
    R"(AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4326"]])";

std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

TEST(Wkt1ToProjjson, BuildsTheGeographicExample) {
  auto j = from_wkt1(kWgs84Geogcs);
  ASSERT_TRUE(j);
  EXPECT_EQ(keys(*j), (std::vector<std::string>{"$schema", "type", "name", "datum_ensemble", "coordinate_system", "id"}));
  EXPECT_EQ((*j)["$schema"], "https://proj.org/schemas/v0.7/projjson.schema.json");
  const Json& d = (*j)["datum_ensemble"];
  EXPECT_EQ(keys(d), (std::vector<std::string>{"name", "members", "ellipsoid", "accuracy", "id"}));
  EXPECT_EQ(d["name"], "World Geodetic System 1984 ensemble");
  EXPECT_EQ(d["members"].size(), 8u);
  EXPECT_EQ(d["members"][7], parse(R"j({"name":"World Geodetic System 1984 (G2296)","id":{"authority":"EPSG","code":1383}})j"));
  EXPECT_EQ(d["ellipsoid"], parse(R"({"name":"WGS 84","semi_major_axis":6378137.0,"inverse_flattening":298.257223563,
                                      "id":{"authority":"EPSG","code":7030}})"));
  EXPECT_EQ(d["accuracy"], "2.0");
  EXPECT_EQ((*j)["coordinate_system"]["axis"][0]["name"], "Geodetic latitude");
  EXPECT_EQ((*j)["coordinate_system"]["axis"][1]["unit"], "degree");
  EXPECT_EQ((*j)["id"], parse(R"({"authority":"EPSG","code":4326})"));
  EXPECT_TRUE((*j)["id"]["code"].is_number_unsigned());
}

TEST(Wkt1ToProjjson, ReadsTextLeniently) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"\n  " + std::string(kWgs84Geogcs) + " \r\n", true},
      {"\xC2\xA0" + std::string(kWgs84Geogcs), true},  // Unicode white space is trimmed too
      {R"(geogcs("x" DATUM("d",SPHEROID["s",1,2]]))", true},  // any bracket closes, commas optional
      {R"(GEOGCS["x",DATUM["d",SPHEROID["s",1,2]]] GEOGCS["y"])", false},
      {R"(GEOGCS["x",DATUM["d",SPHEROID["s",1,2]])", false},  // unterminated node
      {R"(GEOGCS["x,DATUM["d",SPHEROID["s",1,2]]])", false},
      {R"(GEOGCS["x",DATUM["d",SPHEROID["s",1-2,3]]])", false},
      {R"(GEOGCS["x",DATUM["d",SPHEROID["s",+,3]]])", false},
      {R"(GEOGCS["x",{DATUM["d",SPHEROID["s",1,2]]])", false},
      {R"(GEOGCS "x")", false},
      {R"(GEOCCS["x",DATUM["d",SPHEROID["s",1,2]]])", false},
      {R"(GEOGCRS["x",DATUM["d",SPHEROID["s",1,2]]])", false},
      {R"(GEOGCS["x",DATUM["d",SPHEROID["s",1]]])", false},
      {R"(GEOGCS["x",DATUM["d",SPHEROID["s",1,flat]]])", false},
      {R"(GEOGCS["x",DATUM[SPHEROID["s",1,2]]])", true},  // a node counts as the DATUM's argument
      {R"(GEOGCS["x",DATUM[]])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(from_wkt1(c.text).has_value(), c.ok) << c.text;
  // Nesting is capped instead of recursing without bound.
  std::string deep = "GEOGCS[";
  for (int i = 0; i < 10000; ++i) deep += "A[";
  EXPECT_FALSE(from_wkt1(deep));
}

TEST(Wkt1ToProjjson, TakesDatumsUnitsAndAxesFromTheText) {
  auto geog = [](const std::string& body, std::optional<uint32_t> code = std::nullopt) {
    auto j = from_wkt1("GEOGCS[\"g\"," + body + "]", code);
    EXPECT_TRUE(j) << body;
    return j ? *j : Json();
  };
  Json j = geog(R"(DATUM["D_North_American_1983",SPHEROID["GRS_1980",6378137,298.257222101]])");
  EXPECT_EQ(j["datum"], parse(R"({"type":"GeodeticReferenceFrame","name":"North American Datum 1983",
      "ellipsoid":{"name":"GRS 1980","semi_major_axis":6378137.0,"inverse_flattening":298.257222101},
      "id":{"authority":"EPSG","code":6269}})"));
  j = geog(R"(DATUM["foo",SPHEROID["s",6378137,298.257223563],AUTHORITY["EPSG","6326"]])");
  EXPECT_EQ(j["datum_ensemble"]["name"], "World Geodetic System 1984 ensemble");
  j = geog(R"(DATUM["D_D_My_Datum",SPHEROID["s",6371000,0]])");
  EXPECT_EQ(j["datum"]["name"], "My Datum");
  // ESRI's name for a datum known by its figure alone is read as it stands.
  EXPECT_EQ(geog(R"(DATUM["D_Unknown_based_on_Bessel_1841_ellipsoid",SPHEROID["s",6377397.155,299.1528128]])")
                ["datum"]["name"],
            "D_Unknown_based_on_Bessel_1841_ellipsoid");
  EXPECT_EQ(j["datum"]["ellipsoid"]["semi_minor_axis"], 6371000.0);
  EXPECT_FALSE(j["datum"].contains("id"));
  j = geog(R"(DATUM[5,SPHEROID["s",1,2]],PRIMEM["Paris_M",2.5],UNIT["grad",0.015707963267949,AUTHORITY["EPSG","9105"]])");
  EXPECT_EQ(j["datum"]["name"], "");
  // The prime meridian is the datum's, in degrees as WKT1 gives it.
  EXPECT_EQ(j["datum"]["prime_meridian"], parse(R"({"name":"Paris_M","longitude":2.5})"));
  EXPECT_FALSE(j.contains("prime_meridian"));
  EXPECT_EQ(j["coordinate_system"]["axis"][0]["unit"],
            parse(R"({"type":"AngularUnit","name":"grad","conversion_factor":0.015707963267949,"id":{"authority":"EPSG","code":9105}})"));
  // Axis order: latitude first with a code (given or in the text) or a first AXIS pointing north.
  EXPECT_EQ(geog(R"(DATUM["d",SPHEROID["s",1,2]])")["coordinate_system"]["axis"][0]["abbreviation"], "Lon");
  EXPECT_EQ(geog(R"(DATUM["d",SPHEROID["s",1,2]])", 4326)["coordinate_system"]["axis"][0]["abbreviation"], "Lat");
  EXPECT_EQ(geog(R"(DATUM["d",SPHEROID["s",1,2]],AXIS["Long",EAST],AXIS["Lat",NORTH],AUTHORITY["EPSG","4326"])")
                ["coordinate_system"]["axis"][0]["abbreviation"],
            "Lon");
  EXPECT_EQ(geog(R"(DATUM["d",SPHEROID["s",1,2]],PRIMEM["Greenwich",bare],AXIS["Lat",NORTH])")
                ["coordinate_system"]["axis"][0]["abbreviation"],
            "Lat");

  // Identity: a given code replaces the text's in place; one without AUTHORITY is appended.
  auto with_code = from_wkt1(kWgs84Geogcs, 4979);
  EXPECT_EQ(keys(*with_code).back(), "id");
  EXPECT_EQ((*with_code)["id"]["code"], 4979u);
  auto added = from_wkt1(R"(GEOGCS["g",DATUM["d",SPHEROID["s",1,2]]])", 1234);
  EXPECT_EQ(keys(*added).back(), "id");
}

TEST(Wkt1ToProjjson, ReadsAuthorityCodesAndUnitFactors) {
  struct Case {
    const char* authority;
    std::optional<uint32_t> code;
  } cases[] = {{R"(AUTHORITY["epsg","4326"])", 4326}, {R"(AUTHORITY["EPSG","4326.0"])", 4326},
               {R"(AUTHORITY["EPSG","-5"])", 0},      {R"(AUTHORITY["EPSG",99999999999])", 4294967295u},
               {R"(AUTHORITY["ESRI","102100"])", std::nullopt}, {R"(AUTHORITY["EPSG",code])", std::nullopt},
               {R"(AUTHORITY["EPSG","1"],AUTHORITY["EPSG","2"])", 1}};
  for (const auto& c : cases) {
    auto j = from_wkt1(std::string(R"(GEOGCS["g",DATUM["d",SPHEROID["s",1,2]],)") + c.authority + "]");
    ASSERT_TRUE(j) << c.authority;
    if (c.code) EXPECT_EQ((*j)["id"]["code"], *c.code) << c.authority;
    else EXPECT_FALSE(j->contains("id")) << c.authority;
  }

  auto linear_unit = [](const std::string& unit) {
    auto j = from_wkt1(R"(PROJCS["p",)" + std::string(kWgs84Geogcs) +
                       R"(,PROJECTION["Transverse_Mercator"],PARAMETER["false_easting",1],)" + unit + "]");
    EXPECT_TRUE(j) << unit;
    return j ? (*j)["coordinate_system"]["axis"][0]["unit"] : Json();
  };
  EXPECT_EQ(linear_unit(R"(UNIT["Meter",1])"), "metre");
  EXPECT_EQ(linear_unit(R"(UNIT["Meter",bare])"), "metre");
  EXPECT_EQ(linear_unit(""), "metre");
  Json ussf = parse(R"({"type":"LinearUnit","name":"US survey foot","conversion_factor":0.304800609601219,
                        "id":{"authority":"EPSG","code":9003}})");
  EXPECT_EQ(linear_unit(R"(UNIT["Foot_US",0.304800609601219,AUTHORITY["EPSG","1"]])"), ussf);
  EXPECT_EQ(linear_unit(R"(UNIT["ft",0.3048])")["id"]["code"], 9002u);
}

TEST(Wkt1ToProjjson, BuildsTheProjectedExampleAndReadsItBack) {
  auto j = from_wkt1(R"(PROJCS["WGS 84 / UTM zone 32N",)" + std::string(kWgs84Geogcs) +
                     R"(,PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],)"
                     R"(PARAMETER["central_meridian",9],PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],)"
                     R"(PARAMETER["false_northing",0],UNIT["metre",1],AXIS["Easting",EAST],AXIS["Northing",NORTH],)"
                     R"(AUTHORITY["EPSG","32632"]])");
  ASSERT_TRUE(j);
  EXPECT_EQ(keys(*j), (std::vector<std::string>{"$schema", "type", "name", "base_crs", "conversion",
                                                "coordinate_system", "id"}));
  EXPECT_EQ((*j)["base_crs"]["coordinate_system"]["axis"][0]["abbreviation"], "Lat");
  EXPECT_EQ((*j)["conversion"]["name"], "unnamed (Transverse Mercator)");
  EXPECT_EQ((*j)["conversion"]["method"], parse(R"({"name":"Transverse Mercator","id":{"authority":"EPSG","code":9807}})"));
  EXPECT_EQ((*j)["conversion"]["parameters"][2],
            parse(R"({"name":"Scale factor at natural origin","value":0.9996,"unit":"unity","id":{"authority":"EPSG","code":8805}})"));
  EXPECT_EQ((*j)["coordinate_system"], parse(R"({"subtype":"Cartesian","axis":[
      {"name":"Easting","abbreviation":"E","direction":"east","unit":"metre"},
      {"name":"Northing","abbreviation":"N","direction":"north","unit":"metre"}]})"));
  // And back: the PROJJSON gives the WKT1 it came from, minus the nodes WKT1 writers drop.
  EXPECT_EQ(to_wkt1(*j), std::string(kUtm32Wkt));
}

// The method, its parameter codes and values of a PROJCS body.
struct Conversion {
  std::string method;
  std::vector<std::pair<uint32_t, double>> params;
};
Conversion conversion_of(const std::string& body) {
  auto j = from_wkt1(R"(PROJCS["p",)" + std::string(kWgs84Geogcs) + "," + body + "]");
  if (!j) return {"(none)", {}};
  Conversion c{(*j)["conversion"]["method"]["name"], {}};
  for (const auto& p : (*j)["conversion"]["parameters"]) c.params.emplace_back(p["id"]["code"], p["value"]);
  return c;
}

TEST(Wkt1ToProjjson, ChoosesMethodsAndTheirParameters) {
  using Params = std::vector<std::pair<uint32_t, double>>;
  struct Case {
    std::string body;
    std::string method;
    Params params;
  } cases[] = {
      {R"(PROJECTION["Mercator_1SP"],PARAMETER["central_meridian",0],EXTENSION["PROJ4","+proj=merc +a=6378137 +b=6378137 +k=1"])",
       "Popular Visualisation Pseudo Mercator", {{8801, 0}, {8802, 0}, {8806, 0}, {8807, 0}}},
      {R"(PROJECTION["Mercator_1SP"],EXTENSION["PROJ4","+proj=merc +a=6378137"])", "Mercator (variant A)",
       {{8801, 0}, {8802, 0}, {8805, 1}, {8806, 0}, {8807, 0}}},
      {R"(PROJECTION["Mercator"],PARAMETER["standard_parallel_1",41],PARAMETER["scale_factor",2])", "Mercator (variant B)",
       {{8823, 41}, {8802, 0}, {8806, 0}, {8807, 0}}},
      {R"(PROJECTION["Lambert_Conformal_Conic"],PARAMETER["standard_parallel_1",49],PARAMETER["standard_parallel_2",44],PARAMETER["latitude_of_origin",46.5])",
       "Lambert Conic Conformal (2SP)", {{8821, 46.5}, {8822, 0}, {8823, 49}, {8824, 44}, {8826, 0}, {8827, 0}}},
      {R"(PROJECTION["lambert_conformal_conic"],PARAMETER["standard_parallel_1",49])", "Lambert Conic Conformal (1SP)",
       {{8801, 0}, {8802, 0}, {8805, 1}, {8806, 0}, {8807, 0}}},
      {R"(PROJECTION["Polar_Stereographic"],PARAMETER["latitude_of_origin",-90],PARAMETER["scale_factor",0.994])",
       "Polar Stereographic (variant A)", {{8801, -90}, {8802, 0}, {8805, 0.994}, {8806, 0}, {8807, 0}}},
      {R"(PROJECTION["Polar_Stereographic"],PARAMETER["standard_parallel_1",-71],PARAMETER["latitude_of_origin",-90])",
       "Polar Stereographic (variant B)", {{8832, -71}, {8833, 0}, {8806, 0}, {8807, 0}}},
      {R"(PROJECTION["TRANSVERSE_MERCATOR"],PARAMETER["central_meridian",3],PARAMETER["longitude_of_center",4],PARAMETER["central_meridian",5])",
       "Transverse Mercator", {{8801, 0}, {8802, 3}, {8805, 1}, {8806, 0}, {8807, 0}}},
      {R"(PROJECTION["Hotine_Oblique_Mercator_Azimuth_Center"],PARAMETER["azimuth",30])", "Hotine Oblique Mercator (variant B)",
       {{8811, 0}, {8812, 0}, {8813, 30}, {8814, 0}, {8815, 1}, {8816, 0}, {8817, 0}}},
      {R"(PROJECTION["Sinusoidal"],PARAMETER["longitude_of_center",7])", "Sinusoidal", {{8802, 7}, {8806, 0}, {8807, 0}}},
      {R"(PROJECTION["Transverse Mercator"])", "(none)", {}},
      {R"(PROJECTION[5])", "(none)", {}},
      {R"(PARAMETER["false_easting",1])", "(none)", {}},
  };
  for (const auto& c : cases) {
    auto got = conversion_of(c.body);
    EXPECT_EQ(got.method, c.method) << c.body;
    EXPECT_EQ(got.params, c.params) << c.body;
  }
  auto sinus = from_wkt1(R"(PROJCS["p",)" + std::string(kWgs84Geogcs) + R"(,PROJECTION["Sinusoidal"]])");
  EXPECT_FALSE((*sinus)["conversion"]["method"].contains("id"));
  // No GEOGCS: nothing.
  EXPECT_FALSE(from_wkt1(R"(PROJCS["p",PROJECTION["Sinusoidal"]])"));
}

TEST(Wkt1ToProjjson, PointsPolarAxesAlongTheirMeridians) {
  auto axes = [](const std::string& extra) {
    auto j = from_wkt1(R"(PROJCS["p",)" + std::string(kWgs84Geogcs) +
                       R"(,PROJECTION["Polar_Stereographic"],PARAMETER["latitude_of_origin",-71],)" + extra + "]");
    EXPECT_TRUE(j);
    return j ? (*j)["coordinate_system"]["axis"] : Json();
  };
  auto a = axes(R"(PARAMETER["central_meridian",-45],AXIS["Easting",SOUTH],AXIS["Northing",SOUTH])");
  EXPECT_EQ(a[0]["meridian"]["longitude"], 45.0);
  EXPECT_EQ(a[1]["meridian"]["longitude"], 135.0);
  EXPECT_EQ(a[0]["direction"], "south");
  a = axes(R"(PARAMETER["central_meridian",0])");
  EXPECT_FALSE(a[0].contains("meridian"));
  EXPECT_EQ(a[1]["meridian"]["longitude"], 0.0);
  a = axes(R"(PARAMETER["central_meridian",0],AXIS["Easting",SOUTH],AXIS["Northing",SOUTH])");
  EXPECT_EQ(a[1]["meridian"]["longitude"], 180.0);  // -180 is written as 180
  // A registry text leaves the axes out: its polar grids count from the
  // pole along meridians, as the registry has them (EPSG:3413, EPSG:3031).
  auto coded = [](double lat, double lon0, uint32_t code) {
    auto j = from_wkt1(R"(PROJCS["p",)" + std::string(kWgs84Geogcs) +
                           R"(,PROJECTION["Polar_Stereographic"],PARAMETER["latitude_of_origin",)" +
                           kxbase::format_shortest(lat) + R"(],PARAMETER["central_meridian",)" +
                           kxbase::format_shortest(lon0) + "]]",
                       code);
    EXPECT_TRUE(j);
    return j ? (*j)["coordinate_system"]["axis"] : Json();
  };
  a = coded(70, -45, 3413);
  EXPECT_EQ(a[0]["direction"], "south");
  EXPECT_EQ(a[0]["meridian"]["longitude"], 45.0);
  EXPECT_EQ(a[1]["direction"], "south");
  EXPECT_EQ(a[1]["meridian"]["longitude"], 135.0);
  a = coded(-71, 0, 3031);
  EXPECT_EQ(a[0]["direction"], "north");
  EXPECT_EQ(a[0]["meridian"]["longitude"], 90.0);
  EXPECT_EQ(a[1]["direction"], "north");
  EXPECT_EQ(a[1]["meridian"]["longitude"], 0.0);
  a = axes(R"(AXIS["X",EAST],AXIS["Y",NORTH],AXIS["Z",UP])");
  EXPECT_EQ(a[0]["name"], "Easting");  // three axes: the fixed pair
  a = axes(R"(AXIS["X",EAST],AXIS["Y",NORTH])");
  EXPECT_EQ(a[0]["abbreviation"], "X");
  EXPECT_EQ(a[1]["abbreviation"], "Y");
  auto ussf = from_wkt1(R"(PROJCS["p",)" + std::string(kWgs84Geogcs) +
                        R"(,PROJECTION["Transverse_Mercator"],UNIT["US survey foot",0.3048006096012192]])");
  const Json& unit = (*ussf)["coordinate_system"]["axis"][1]["unit"];
  EXPECT_EQ(unit["name"], "US survey foot");
  EXPECT_EQ((*ussf)["conversion"]["parameters"][3]["unit"], unit);
  EXPECT_EQ((*ussf)["base_crs"]["coordinate_system"]["axis"][0]["abbreviation"], "Lat");
}

TEST(Wkt1ToProjjson, SurvivesDamagedText) {
  // Bytes replaced and texts cut at deterministic random places: each gives
  // an object or none, and what it gives converts back without failing.
  const std::string seed = std::string(kUtm32Wkt);
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&state] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  static constexpr char kBytes[] = "[](),\"_ 0123456789.eE+-ABCxyz\xC3";
  int converted = 0;
  for (int round = 0; round < 2000; ++round) {
    std::string t = seed;
    const int edits = 1 + int(next() % 4);
    for (int k = 0; k < edits; ++k) t[next() % t.size()] = kBytes[next() % (sizeof kBytes - 1)];
    if (next() % 5 == 0) t.resize(next() % t.size());
    if (auto j = from_wkt1(t)) {
      ++converted;
      (void)to_wkt1(*j);
    }
  }
  EXPECT_GT(converted, 0);
}

// --- against pyproj --------------------------------------------------------------

// Runs python3 with `args`; its exit status, with standard output and error
// appended to `out`.
int run_python(const std::vector<std::string>& args, std::string& out) {
  std::vector<std::string> argv = {"python3"};
  argv.insert(argv.end(), args.begin(), args.end());
  gorvex_test::ProgramRun r = gorvex_test::run_program_status(argv, {.timeout_s = 300, .merge_stderr = true});
  out += r.out;
  return r.started ? r.exit_code : 127;
}

TEST(Wkt1ToProjjson, DescribesTheSameCrsAsPyproj) {
  Json cases = Json::array();
  for (uint32_t code : {4326u, 4258u, 32632u, 3035u, 2154u, 3413u, 27700u, 3857u}) {
    const auto* entry = gorvex::crs::epsg::get(code);
    ASSERT_TRUE(entry && !entry->wkt.empty()) << code;
    auto j = from_wkt1(entry->wkt, code);
    ASSERT_TRUE(j) << code;
    Json c = Json::object();
    c["code"] = code;
    c["projjson"] = *j;
    // The way back gives WKT1 that pyproj must read as the same CRS too.
    auto back = to_wkt1(*j);
    EXPECT_TRUE(back.has_value()) << code;
    c["wkt1"] = back.value_or("");
    cases.push_back(c);
  }
  const gorvex_test::TempDir tmp("gorvex-projjson");
  const std::string path = tmp.file("cases.json");
  std::ofstream(path) << cases.dump();
  std::string out;
  const int status =
      run_python({std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/core/drivers/vector/pyproj_projjson_check.py", path}, out);
  if (status == 3 || status == 127) GORVEX_ORACLE_SKIP() << "pyproj is not installed";
  EXPECT_EQ(status, 0) << out;
}

TEST(ProjjsonToWkt1, BoundCrsGivesItsSourceWithTheShiftToWgs84) {
  const std::string source =
      R"({"type":"GeographicCRS","name":"g","datum":{"name":"d","ellipsoid":{"name":"Bessel 1841",)"
      R"("semi_major_axis":6377397.155,"inverse_flattening":299.1528128}}})";
  const std::string target = R"({"type":"GeographicCRS","name":"WGS 84","id":{"authority":"EPSG","code":4326}})";
  const auto param = [](int code, double value, const char* unit) {
    return std::string(R"({"name":"p","value":)") + kxbase::format_shortest(value) + R"(,"unit":)" + unit +
           R"(,"id":{"authority":"EPSG","code":)" + std::to_string(code) + "}}";
  };
  const char* arcsec = R"({"type":"AngularUnit","name":"arc-second","conversion_factor":4.84813681109536e-06})";
  const char* ppm = R"({"type":"ScaleUnit","name":"parts per million","conversion_factor":1e-06})";
  const auto bound = [&](const char* method, int method_code, const std::string& target_json) {
    return parse(R"({"$schema":"https://example.invalid/projjson.schema.json","type":"BoundCRS","source_crs":)" +
                 source + R"(,"target_crs":)" + target_json + R"(,"transformation":{"name":"t","method":{"name":")" +
                 method + R"(","id":{"authority":"EPSG","code":)" + std::to_string(method_code) +
                 R"(}},"parameters":[)" + param(8605, 598.1, "\"metre\"") + "," + param(8606, 73.7, "\"metre\"") + "," +
                 param(8607, 418.2, "\"metre\"") + "," + param(8608, 0.202, arcsec) + "," + param(8609, 0.045, arcsec) +
                 "," + param(8610, -2.455, arcsec) + "," + param(8611, 6.7, ppm) + "]}}");
  };
  // Position vector figures are TOWGS84's own; coordinate frame rotations
  // change sign.
  EXPECT_EQ(to_wkt1(bound("Position Vector transformation (geog2D domain)", 9606, target)),
            R"(GEOGCS["g",DATUM["d",SPHEROID["Bessel 1841",6377397.155,299.1528128],)"
            R"(TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])");
  const auto frame = to_wkt1(bound("Coordinate Frame rotation (geog2D domain)", 9607, target));
  ASSERT_TRUE(frame);
  EXPECT_NE(frame->find("TOWGS84[598.1,73.7,418.2,-0.202,-0.045,2.455,6.7]"), std::string::npos) << *frame;
  // Another hub, or a method TOWGS84 cannot express, gives nothing rather
  // than a CRS without its shift.
  EXPECT_FALSE(to_wkt1(bound("Position Vector transformation (geog2D domain)", 9606,
                             R"({"type":"GeographicCRS","name":"ETRS89","id":{"authority":"EPSG","code":4258}})")));
  EXPECT_FALSE(to_wkt1(bound("NTv2", 9615, target)));
}

// The other way: a text of its own with a TOWGS84 shift is bound to WGS 84 by
// it (position vector, or translations alone), so readers keep the shift;
// it comes back as the same TOWGS84. A coded text carries its registry's
// operations and stays plain.
TEST(Wkt1ToProjjson, ATowgs84ShiftBindsTheCrsToWgs84) {
  const std::string seven =
      R"(PROJCS["unknown",GEOGCS["unknown",DATUM["Unknown based on Bessel 1841 ellipsoid",)"
      R"(SPHEROID["Bessel 1841",6377397.155,299.1528128],TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]],)"
      R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],)"
      R"(PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",9],PARAMETER["scale_factor",1],)"
      R"(PARAMETER["false_easting",3500000],PARAMETER["false_northing",0],UNIT["metre",1]])";
  const auto bound = from_wkt1(seven);
  ASSERT_TRUE(bound);
  EXPECT_EQ((*bound)["type"], "BoundCRS");
  EXPECT_EQ((*bound)["source_crs"]["type"], "ProjectedCRS");
  EXPECT_EQ((*bound)["target_crs"]["id"]["code"], 4326);
  EXPECT_EQ((*bound)["transformation"]["method"]["id"]["code"], 9606);
  ASSERT_EQ((*bound)["transformation"]["parameters"].size(), 7u);
  EXPECT_EQ((*bound)["transformation"]["parameters"][6]["value"], 6.7);
  const auto back = to_wkt1(*bound);
  ASSERT_TRUE(back);
  EXPECT_NE(back->find("TOWGS84[598.1,73.7,418.2,0.202,0.045,-2.455,6.7]"), std::string::npos) << *back;

  const std::string three =
      R"(GEOGCS["ed",DATUM["Unknown based on International 1924 ellipsoid",SPHEROID["International 1924",6378388,297],)"
      R"(TOWGS84[-87,-98,-121,0,0,0,0]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])";
  const auto translated = from_wkt1(three);
  ASSERT_TRUE(translated);
  EXPECT_EQ((*translated)["transformation"]["method"]["id"]["code"], 9603);
  EXPECT_EQ((*translated)["transformation"]["parameters"].size(), 3u);

  const auto coded = from_wkt1(three, 4230);
  ASSERT_TRUE(coded);
  EXPECT_EQ((*coded)["type"], "GeographicCRS");
}

}  // namespace
