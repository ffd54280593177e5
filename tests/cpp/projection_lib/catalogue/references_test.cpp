// EPSG codes read from short references and from WKT authority nodes; junk
// and numbers beyond 32 bits give no code, never a wrong one.
#include "projection_lib/epsg/references.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kxprojection::epsg {
namespace {

struct Case {
  const char* text;
  std::optional<uint32_t> code;
};

TEST(EpsgReferences, ShortReferences) {
  const Case cases[] = {
      {"4326", 4326}, {"+4326", 4326}, {"004326", 4326}, {"  4326 \t", 4326},
      {"\u00a04326\u3000", 4326}, {"0", 0}, {"-4326", std::nullopt}, {"+", std::nullopt},
      {"", std::nullopt}, {"   ", std::nullopt}, {"4294967295", 4294967295u},
      {"4294967296", std::nullopt}, {"EPSG:4294967296", std::nullopt},
      {"EPSG:99999999999999999999", std::nullopt}, {"EPSG:4326", 4326}, {"epsg:4326", 4326},
      {"Epsg : 4326", 4326}, {"EPSG::4326", 4326}, {"urn:ogc:def:crs:EPSG::4326", 4326},
      {"EPSG/0/4326", 4326}, {"http://www.opengis.net/def/crs/EPSG/0/4326", 4326},
      {"EPSG:4326 WGS 84", 4326}, {"EPSG:/0//4326", 4326}, {"EPSG:123/4326", 123},
      {"EPSG:12/34", 34}, {"EPSG", std::nullopt}, {"EPSG:", std::nullopt},
      {"EPSG:abc", std::nullopt}, {"EPSG=4326", std::nullopt}, {"EPSG.4326", std::nullopt},
      {"CRS 4326", std::nullopt}, {"EPSG:\u0664\u0663", std::nullopt},
      // A dataset version between authority and code, as pyproj reads it.
      {"urn:ogc:def:crs:EPSG:6.6:4326", 4326}, {"urn:ogc:def:crs:EPSG:6.18.3:32633", 32633},
      {"urn:ogc:def:crs:EPSG:0:4326", 4326}, {"http://www.opengis.net/def/crs/EPSG/8.5/4326", 4326},
      {"http://www.opengis.net/def/crs/EPSG/9.9.1/32633", 32633},
      {"http://www.opengis.net/gml/srs/epsg.xml#4326", 4326},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(epsg_from_srs_reference(c.text), c.code);
  }
}

constexpr const char* kUtm33 =
    "PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\","
    "6378137,298.257223563,AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],"
    "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433],AUTHORITY[\"EPSG\",\"4326\"]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"central_meridian\",15],"
    "UNIT[\"metre\",1],AUTHORITY[\"EPSG\",\"32633\"]]";

TEST(EpsgReferences, WktAuthorities) {
  const std::string compound =
      std::string("COMPD_CS[\"x\",") + kUtm33 +
      ",VERT_CS[\"NAVD88\",VERT_DATUM[\"v\",2005],AUTHORITY[\"EPSG\",\"5703\"]],"
      "AUTHORITY[\"EPSG\",\"9999\"]]";
  const std::string compound_geog =
      "COMPD_CS[\"x\",GEOGCS[\"WGS 84\",DATUM[\"d\",SPHEROID[\"s\",1,2]],"
      "AUTHORITY[\"EPSG\",\"4326\"]],VERT_CS[\"v\",AUTHORITY[\"EPSG\",\"5703\"]]]";
  const std::string compound_bare =
      "COMPD_CS[\"x\",PROJCS[\"p\",GEOGCS[\"g\"]],VERT_CS[\"v\"],AUTHORITY[\"EPSG\",\"7405\"]]";
  const std::string wkt2 =
      "PROJCRS[\"WGS 84 / UTM zone 33N\",BASEGEOGCRS[\"WGS 84\",ID[\"EPSG\",4326]],"
      "ID[\"EPSG\",32633]]";
  const std::string both = "GEOGCS[\"g\",AUTHORITY[\"EPSG\",\"4326\"],ID[\"EPSG\",4258]]";
  // A custom CRS as GDAL and pyproj write it: every part carries its own
  // authority, the CRS none. None of those codes names the CRS.
  const std::string custom_wkt1 =
      "PROJCS[\"custom\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563,"
      "AUTHORITY[\"EPSG\",\"7030\"]],AUTHORITY[\"EPSG\",\"6326\"]],PRIMEM[\"Greenwich\",0],"
      "UNIT[\"degree\",0.0174532925199433,AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]],"
      "PROJECTION[\"Lambert_Conformal_Conic_2SP\"],PARAMETER[\"standard_parallel_1\",33],"
      "UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AXIS[\"Easting\",EAST]]";
  const std::string custom_wkt2 =
      "PROJCRS[\"custom\",BASEGEOGCRS[\"WGS 84\",ID[\"EPSG\",4326]],CONVERSION[\"c\",METHOD[\"m\",ID[\"EPSG\",9802]],"
      "PARAMETER[\"p\",1,ID[\"EPSG\",8821]]],CS[Cartesian,2],AXIS[\"x\",east,LENGTHUNIT[\"metre\",1,ID[\"EPSG\",9001]]]]";
  // A quoted name holding brackets does not move the node boundaries.
  const std::string quoted = "GEOGCS[\"a]b[\",UNIT[\"u\",1,AUTHORITY[\"EPSG\",\"9122\"]],AUTHORITY[\"EPSG\",\"4326\"]]";
  const std::string bound =
      "BOUNDCRS[SOURCECRS[PROJCRS[\"DHDN / 3-degree Gauss-Kruger zone 3\",ID[\"EPSG\",31467]]],"
      "TARGETCRS[GEOGCRS[\"WGS 84\",ID[\"EPSG\",4326]]],ABRIDGEDTRANSFORMATION[\"t\",ID[\"EPSG\",1777]]]";
  const Case cases[] = {
      {kUtm33, 32633},
      {custom_wkt1.c_str(), std::nullopt},
      {custom_wkt2.c_str(), std::nullopt},
      {quoted.c_str(), 4326},
      {bound.c_str(), 31467},
      {wkt2.c_str(), 32633},
      {both.c_str(), 4326},
      {"geogcs[\"g\",authority[\"epsg\",\"4269\"]]", 4269},
      {"GEOGCS[\"g\",AUTHORITY[ \"EPSG\",\"4269\"]]", std::nullopt},
      {compound.c_str(), 32633},
      {compound_geog.c_str(), 4326},
      {compound_bare.c_str(), 7405},
      {"GEOGCS[\"g\",AUTHORITY[\"EPSG\",\"99999999999\"]]", std::nullopt},
      {"GEOGCS[\"g\",AUTHORITY[\"EPSG\",\"x\"]]", std::nullopt},
      {"EPSG:4326", 4326},
      {"EPSG:4326 (WGS 84)", std::nullopt},
      {"GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\"]]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(epsg_from_wkt(c.text), c.code);
  }
}

TEST(EpsgReferences, CompoundPartWithOverflowingCodeFallsBackToTheWholeText) {
  // The PROJCS part's number does not fit; the GEOGCS part has none; the
  // whole text's last authority is the compound's own.
  const std::string text =
      "COMPD_CS[\"x\",PROJCS[\"p\",AUTHORITY[\"EPSG\",\"99999999999\"]],"
      "AUTHORITY[\"EPSG\",\"7405\"]]";
  EXPECT_EQ(epsg_from_wkt(text), 7405u);
}

TEST(EpsgReferences, LeadingDigits) {
  EXPECT_EQ(collect_leading_digits("4326abc"), "4326");
  EXPECT_EQ(collect_leading_digits("x4326"), "");
  EXPECT_EQ(collect_leading_digits("12\u0663"), "12");
  EXPECT_EQ(collect_leading_digits(""), "");
}

}  // namespace
}  // namespace kxprojection::epsg
