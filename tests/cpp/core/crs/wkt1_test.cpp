#include "core/crs/wkt1.h"
#include "support/small_stack.h"

#include <gtest/gtest.h>

#include <string>

namespace gorvex::crs::wkt1 {
namespace {

std::optional<Node> read(std::string_view text) {
  size_t pos = 0;
  return node(text, pos);
}

std::optional<std::string> proj_of(std::string_view text) {
  auto n = read(text);
  if (!n) return std::nullopt;
  auto c = to_proj(*n);
  if (!c) return std::nullopt;
  return c->proj;
}

const char kWgs84Geogcs[] =
    R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563,AUTHORITY["EPSG","7030"]],)"
    R"(AUTHORITY["EPSG","6326"]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433],AUTHORITY["EPSG","4326"]])";

std::string projcs(std::string_view projection, std::string_view params, std::string_view unit = R"(UNIT["metre",1])",
                   std::string_view geogcs = kWgs84Geogcs) {
  return std::string("PROJCS[\"x\",") + std::string(geogcs) + ",PROJECTION[\"" + std::string(projection) + "\"]" +
         std::string(params) + "," + std::string(unit) + "]";
}

TEST(Wkt1Reader, ReadsArgumentsOfEveryKind) {
  size_t pos = 0;
  auto n = node(R"(  Key_1 ( "a""b" ,1.5e2 ,, EAST , Child[ -inf ]  , x y, "" )trailing)", pos);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->keyword, "Key_1");
  ASSERT_EQ(n->args.size(), 6u);
  EXPECT_EQ(n->args[0].kind, Arg::Kind::Quoted);
  EXPECT_EQ(n->args[0].text, "a\"b");
  EXPECT_EQ(n->args[1].kind, Arg::Kind::Number);
  EXPECT_EQ(n->args[1].number, 150.0);
  EXPECT_EQ(n->args[2].kind, Arg::Kind::Word);
  EXPECT_EQ(n->args[2].text, "EAST");
  ASSERT_NE(n->args[3].as_node(), nullptr);
  EXPECT_EQ(n->args[3].as_node()->keyword, "Child");
  EXPECT_EQ(n->args[3].as_node()->args[0].number, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(n->args[4].kind, Arg::Kind::Word);
  EXPECT_EQ(n->args[4].text, "x y");  // white space inside a bare token does not split it
  EXPECT_EQ(n->args[5].text, "");
  EXPECT_EQ(std::string_view(R"(  Key_1 ( "a""b" ,1.5e2 ,, EAST , Child[ -inf ]  , x y, "" )trailing)").substr(pos),
            "trailing");

  auto adjacent = read(R"(A["x""y"1])");
  ASSERT_TRUE(adjacent);
  ASSERT_EQ(adjacent->args.size(), 2u);
  EXPECT_EQ(adjacent->args[0].text, "x\"y");
  EXPECT_EQ(adjacent->args[1].number, 1.0);
}

TEST(Wkt1Reader, ReplacesInvalidUtf8InQuotedText) {
  auto n = read("A[\"a\xFF" "b\xE2\x82" "c\xC3\xA9\"]");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->args[0].text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xC3\xA9");
}

TEST(Wkt1Reader, AnswersNoneForBrokenTexts) {
  const char* bad[] = {
      "",
      "GEOGCS",
      "GEOGCS \"x\"",
      "A[\"unterminated]",
      "A[1,2",
      "A[B[1]",
      "A[1)",      // mixed brackets
      "A(1]",
      "A[B(1]]",
      "A[1 2[3]]",  // a nested node needs a keyword
  };
  for (const char* text : bad) EXPECT_FALSE(read(text)) << text;
  // A bracket right after a string opens a node with an empty keyword.
  auto empty_keyword = read("A[\"x\"[1]]");
  ASSERT_TRUE(empty_keyword);
  ASSERT_NE(empty_keyword->args[1].as_node(), nullptr);
  EXPECT_EQ(empty_keyword->args[1].as_node()->keyword, "");
}

TEST(Wkt1Reader, CapsNestingDepth) {
  auto nested = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "A[";
    for (int i = 0; i < depth; ++i) s += "]";
    return s;
  };
  EXPECT_TRUE(read(nested(kMaxDepth)));
  EXPECT_FALSE(read(nested(kMaxDepth + 2)));
  EXPECT_FALSE(read(nested(200000)));  // no stack exhaustion
}

TEST(Wkt1Node, AccessorsMatchKeywordsIgnoringCase) {
  auto n = read(R"(X[unit["a",1],UNIT["b","  2.5 "],UNIT["c",word],Unit["d"],ID["EPSG",4326]])");
  ASSERT_TRUE(n);
  ASSERT_NE(n->child("UNIT"), nullptr);
  EXPECT_EQ(n->child("Unit")->args[0].text, "a");
  EXPECT_EQ(n->children("unit").size(), 4u);
  EXPECT_EQ(n->children("UNIT")[1]->num(1), 2.5);
  EXPECT_EQ(n->children("UNIT")[2]->num(1), std::nullopt);
  EXPECT_EQ(n->children("UNIT")[3]->num(1), std::nullopt);
  EXPECT_EQ(n->num(0), std::nullopt);
  EXPECT_EQ(n->child("PRIMEM"), nullptr);
}

TEST(Wkt1Node, EpsgCodeFromAuthorityOrId) {
  struct Case {
    const char* text;
    std::optional<uint32_t> code;
  };
  const Case cases[] = {
      {R"(X[AUTHORITY["EPSG","4326"]])", 4326},
      {R"(X[AUTHORITY["epsg",4326]])", 4326},
      {R"(X[AUTHORITY["EPSG"," 27700 "]])", 27700},
      {R"(X[ID["EPSG",3857]])", 3857},
      {R"(X[AUTHORITY["ESRI","102100"],ID["EPSG",3857]])", std::nullopt},
      {R"(X[AUTHORITY["EPSG"]])", std::nullopt},
      {R"(X[AUTHORITY["EPSG","43x"]])", std::nullopt},
      {R"(X[AUTHORITY["EPSG",word]])", std::nullopt},
      {R"(X[AUTHORITY[EPSG,4326]])", std::nullopt},
      {R"(X[AUTHORITY["EPSG",4326.9]])", 4326},
      {R"(X[AUTHORITY["EPSG",-5]])", 0},
      {R"(X[AUTHORITY["EPSG",1e20]])", 4294967295u},
      {R"(X[AUTHORITY["EPSG","4294967296"]])", std::nullopt},
      {R"(X["no authority"])", std::nullopt},
  };
  for (const Case& c : cases) {
    auto n = read(c.text);
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(n->epsg(), c.code) << c.text;
  }
}

TEST(Wkt1Norm, KeepsLowerCasedAsciiLettersAndDigits) {
  EXPECT_EQ(norm("Transverse_Mercator"), "transversemercator");
  EXPECT_EQ(norm("transverse-mercator"), "transversemercator");
  EXPECT_EQ(norm("Lambert_Conformal_Conic_2SP"), "lambertconformalconic2sp");
  EXPECT_EQ(norm("Polar Stereographic (variant A)"), "polarstereographicvarianta");
  EXPECT_EQ(norm("Kr\xC3\xB3vak"), "krvak");
}

TEST(Wkt1ToProj, UtmZoneExample) {
  const std::string utm = projcs("Transverse_Mercator",
                                 R"(,PARAMETER["latitude_of_origin",0],PARAMETER["central_meridian",15],)"
                                 R"(PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],)"
                                 R"(PARAMETER["false_northing",0])");
  auto n = read(utm);
  ASSERT_TRUE(n);
  auto c = to_proj(*n);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->proj, "+proj=tmerc +lat_0=0 +lon_0=15 +k=0.9996 +x_0=500000 +y_0=0 +to_meter=1 +a=6378137 "
                     "+rf=298.257223563");
  EXPECT_EQ(c->geogcs.keyword, "GEOGCS");
  EXPECT_EQ(c->geogcs.epsg(), 4326u);
}

TEST(Wkt1ToProj, GeographicDatumTokens) {
  struct Case {
    const char* text;
    const char* proj;
  };
  const Case cases[] = {
      {R"(GEOGCS("x",DATUM("d",SPHEROID("s",6378137,298.257223563))))", "+proj=longlat +a=6378137 +rf=298.257223563"},
      {R"(GEOGCS["x",DATUM["d",SPHEROID["s",6371000,0]]])", "+proj=longlat +a=6371000 +b=6371000"},
      {R"(GEOGCS["x",DATUM["d",ELLIPSOID["s","6378137","298.25"]]])", "+proj=longlat +a=6378137 +rf=298.25"},
      {R"w(GEOGCS["NTF (Paris)",DATUM["d",SPHEROID["s",6378249.2,293.4660212936269]],PRIMEM["Paris",2.33722917],)w"
       R"(UNIT["grad",0.015707963267948967]])",
       "+proj=longlat +a=6378249.2 +rf=293.4660212936269 +pm=2.33722917 +to_deg=0.9"},
      {R"(GEOGCS["x",DATUM["d",SPHEROID["s",6378388,297],TOWGS84[-87,-98,-121,0,0,0.5,1.5]]])",
       "+proj=longlat +a=6378388 +rf=297 +towgs84=-87,-98,-121,0,0,0.5,1.5"},
      {R"(GEOGCS["x",DATUM["d",SPHEROID["s",6378388,297],TOWGS84[]]])", "+proj=longlat +a=6378388 +rf=297"},
      {R"(GEOGCS["x",DATUM["d",SPHEROID["s",6378388,297],TOWGS84[1,"2",x,3]],PRIMEM["p",-0.0]])",
       "+proj=longlat +a=6378388 +rf=297 +towgs84=1,2,3"},
      {R"(GEOGCS["x",DATUM["d",SPHEROID["s",1,2]],UNIT["radian",1]])", "+proj=longlat +a=1 +rf=2 +to_deg=57.29577951308232"},
  };
  for (const Case& c : cases) EXPECT_EQ(proj_of(c.text), std::optional<std::string>(c.proj)) << c.text;
}

TEST(Wkt1ToProj, MethodsAndParameters) {
  struct Case {
    std::string text;
    const char* proj;
  };
  const std::string tail = " +a=6378137 +rf=298.257223563";
  const Case cases[] = {
      {projcs("Transverse_Mercator", ""), "+proj=tmerc +lat_0=0 +k=1 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Transverse Mercator (South Orientated)", R"(,PARAMETER["central_meridian",-0.0])"),
       "+proj=tmerc +axis=wsu +lat_0=0 +lon_0=-0 +k=1 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Lambert_Conformal_Conic_2SP",
              R"(,PARAMETER["standard_parallel_1",33],PARAMETER["standard_parallel_2",45],)"
              R"(PARAMETER["latitude_of_origin",23],PARAMETER["central_meridian",-96],)"
              R"(PARAMETER["false_easting",2000000],PARAMETER["false_northing",0])",
              R"(UNIT["US survey foot",0.3048006096012192])"),
       "+proj=lcc +lat_1=33 +lat_2=45 +lat_0=23 +lon_0=-96 +x_0=609601.2192024384 +y_0=0 "
       "+to_meter=0.3048006096012192"},
      {projcs("Lambert_Conformal_Conic", R"(,PARAMETER["latitude_of_origin",46.8])"),
       "+proj=lcc +lat_1=46.8 +lat_0=46.8 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Lambert_Conformal_Conic_1SP", R"(,PARAMETER["latitude_of_origin",46.8],PARAMETER["scale_factor",0.99987742])"),
       "+proj=lcc +lat_1=46.8 +lat_0=46.8 +k_0=0.99987742 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Hotine_Oblique_Mercator",
              R"(,PARAMETER["latitude_of_center",4],PARAMETER["longitude_of_center",102.25],)"
              R"(PARAMETER["azimuth",323.0257905],PARAMETER["scale_factor",0.99984])"),
       "+proj=omerc +no_uoff +lat_0=4 +lonc=102.25 +alpha=323.0257905 +gamma=323.0257905 +k=0.99984 +x_0=0 +y_0=0 "
       "+to_meter=1"},
      {projcs("Hotine_Oblique_Mercator_Azimuth_Center",
              R"(,PARAMETER["azimuth",10],PARAMETER["rectified_grid_angle",11])"),
       "+proj=omerc +alpha=10 +gamma=11 +k=1 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Polar_Stereographic", R"(,PARAMETER["latitude_of_origin",-71])"),
       "+proj=stere +lat_0=-90 +lat_ts=-71 +k=1 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Polar_Stereographic", R"(,PARAMETER["latitude_of_origin",90])"),
       "+proj=stere +lat_0=90 +k=1 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Polar_Stereographic", ""), "+proj=stere +lat_0=90 +k=1 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Stereographic_South_Pole", R"(,PARAMETER["standard_parallel_1",-71])"),
       "+proj=stere +lat_0=-90 +lat_ts=-71 +k=1 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Mercator_2SP", R"(,PARAMETER["standard_parallel_1",41],PARAMETER["scale_factor",3])"),
       "+proj=merc +lat_ts=41 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Mercator", ""), "+proj=merc +k=1 +x_0=0 +y_0=0 +to_meter=1"},
      // Krovak counts southing and westing unless its axes or ESRI's mirrored
      // plane say otherwise.
      {projcs("Krovak", ""), "+proj=krovak +k=0.9999 +axis=swu +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Krovak", R"(,PARAMETER["false_easting",5],AXIS["X",SOUTH],AXIS["Y",WEST])"),
       "+proj=krovak +k=0.9999 +axis=swu +x_0=-5 +y_0=0 +to_meter=1"},
      {projcs("Krovak", R"(,PARAMETER["X_Scale",-1],PARAMETER["XY_Plane_Rotation",90])"),
       "+proj=krovak +k=0.9999 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Krovak", R"(,AXIS["Easting",EAST],AXIS["Northing",NORTH])"),
       "+proj=krovak +k=0.9999 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Swiss_Oblique_Cylindrical", R"(,PARAMETER["scale_factor",1])"),
       "+proj=somerc +k_0=1 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Equirectangular", R"(,PARAMETER["standard_parallel_1",0],PARAMETER["latitude_of_origin",0])"),
       "+proj=eqc +lat_ts=0 +lat_0=0 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("New_Zealand_Map_Grid", R"(,PARAMETER["latitude_of_origin",-41])"),
       "+proj=nzmg +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Cylindrical_Equal_Area", R"(,PARAMETER["standard_parallel_1",30])"),
       "+proj=cea +lat_ts=30 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Albers_Conic_Equal_Area", R"(,PARAMETER["standard_parallel_1",29.5],PARAMETER["standard_parallel_2",45.5])"),
       "+proj=aea +lat_1=29.5 +lat_2=45.5 +x_0=0 +y_0=0 +to_meter=1"},
      {projcs("Lambert_Azimuthal_Equal_Area", R"(,PARAMETER["latitude_of_center",52],PARAMETER["longitude_of_center",10])"),
       "+proj=laea +lat_0=52 +lon_0=10 +x_0=0 +y_0=0 +to_meter=1"},
      // An earlier candidate name wins wherever it appears.
      {projcs("Transverse_Mercator",
              R"(,PARAMETER["Longitude of natural origin",9],PARAMETER["Central_Meridian",3],PARAMETER["false_easting",1e-7])"),
       "+proj=tmerc +lat_0=0 +lon_0=3 +k=1 +x_0=0.0000001 +y_0=0 +to_meter=1"},
      // Only the last UNIT of the PROJCS counts; PARAMETER nodes without a quoted name are ignored.
      {projcs("Transverse_Mercator", R"(,UNIT["a",2],PARAMETER[central_meridian,5],PARAMETER["false_easting","7"])",
              R"(UNIT["b",3])"),
       "+proj=tmerc +lat_0=0 +k=1 +x_0=21 +y_0=0 +to_meter=3"},
  };
  for (const Case& c : cases) EXPECT_EQ(proj_of(c.text), std::optional<std::string>(c.proj + tail)) << c.text;

  EXPECT_EQ(proj_of(projcs("Popular Visualisation Pseudo Mercator", R"(,PARAMETER["central_meridian",0])")),
            std::optional<std::string>("+proj=merc +lon_0=0 +x_0=0 +y_0=0 +to_meter=1 +a=6378137 +b=6378137"));
}

TEST(Wkt1ToProj, GradUnitsScaleProjectedAngles) {
  const std::string geogcs =
      R"w(GEOGCS["NTF (Paris)",DATUM["d",SPHEROID["s",6378249.2,293.4660212936269]],PRIMEM["Paris",2.33722917],)w"
      R"(UNIT["grad",0.01570796326794897]])";
  auto p = proj_of(projcs("Lambert_Conformal_Conic_1SP",
                          R"(,PARAMETER["latitude_of_origin",52],PARAMETER["central_meridian",0],)"
                          R"(PARAMETER["scale_factor",0.99987742],PARAMETER["false_easting",600000])",
                          R"(UNIT["metre",1])", geogcs));
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "+proj=lcc +lat_1=46.800000000000004 +lat_0=46.800000000000004 +lon_0=0 +k_0=0.99987742 "
                "+x_0=600000 +y_0=0 +to_meter=1 +a=6378249.2 +rf=293.4660212936269 +pm=2.33722917");
}

TEST(Wkt1ToProj, AnswersNoneForWhatItCannotConvert) {
  const char* bad[] = {
      R"(PROJCRS["x",BASEGEOGCRS["y",DATUM["d",ELLIPSOID["s",6378137,298.257223563]]]])",
      R"(GEOCCS["x",DATUM["d",SPHEROID["s",6378137,298.257223563]]])",
      R"(PROJCS["x",PROJECTION["Transverse_Mercator"]])",
      R"(GEOGCS["x",SPHEROID["s",6378137,298.257223563]])",
      R"(GEOGCS["x",DATUM["d"]])",
      R"(GEOGCS["x",DATUM["d",SPHEROID["s",6378137]]])",
      R"(GEOGCS["x",DATUM["d",SPHEROID["s",abc,298]]])",
  };
  for (const char* text : bad) EXPECT_FALSE(proj_of(text)) << text;
  EXPECT_FALSE(proj_of(projcs("Robinson", "")));
  EXPECT_FALSE(proj_of("PROJCS[\"x\"," + std::string(kWgs84Geogcs) + ",PROJECTION[Transverse_Mercator]]"));
  EXPECT_FALSE(proj_of("PROJCS[\"x\"," + std::string(kWgs84Geogcs) + "]"));
}

TEST(Wkt1Reader, CapsNestingDepthOnSmallThreadStacks) {
  const auto outcome = [](size_t depth) -> std::string {
    std::string s;
    for (size_t i = 0; i < depth; ++i) s += "A[";
    for (size_t i = 0; i < depth; ++i) s += "]";
    return read(s) ? "ok" : "refused";
  };
  // The reader takes one level more than kMaxDepth.
  gorvex_test::expect_cap_holds_on_small_stacks(kMaxDepth + 1, outcome, "refused");
}

}  // namespace
}  // namespace gorvex::crs::wkt1
