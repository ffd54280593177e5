#include "core/geotiff/geokeys.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/crs/identify.h"
#include "core/crs/spatial_ref.h"
#include "projection_lib/bridges/raster_crs.h"
#include "projection_lib/datum.h"
#include "projection_lib/crs.h"
#include "projection_lib/proj_string/parser.h"

namespace {

using gorvex::geotiff::apply_geokeys;
using gorvex::geotiff::GeoTags;

constexpr uint16_t D = 34736, A = 34737;

// A key directory from (id, location, count, value) entries.
std::vector<uint16_t> dir(std::vector<std::array<uint16_t, 4>> entries) {
  std::vector<uint16_t> k{1, 1, 0, static_cast<uint16_t>(entries.size())};
  for (const auto& e : entries) k.insert(k.end(), e.begin(), e.end());
  return k;
}

GeoTags scan(const std::vector<uint16_t>& keys, std::optional<std::vector<double>> doubles = std::nullopt,
              std::optional<std::string> ascii = std::nullopt) {
  GeoTags t;
  apply_geokeys(t, keys, doubles, ascii);
  return t;
}

TEST(GeoKeys, RasterTypeAndDirectCodes) {
  EXPECT_FALSE(scan({1, 1, 0, 0}).pixel_is_point);
  EXPECT_FALSE(scan({1, 1, 0, 0}).epsg);
  EXPECT_TRUE(scan(dir({{1025, 0, 1, 2}})).pixel_is_point);
  EXPECT_FALSE(scan(dir({{1025, 0, 1, 1}})).pixel_is_point);
  EXPECT_FALSE(scan(dir({{1025, D, 1, 0}}), std::vector<double>{2}).pixel_is_point);
  struct Case {
    const char* label;
    std::vector<uint16_t> keys;
    std::optional<uint32_t> epsg;
  };
  const Case cases[] = {
      {"projected code without model", dir({{3072, 0, 1, 32633}}), 32633},
      {"projected code wins over model", dir({{1024, 0, 1, 2}, {2048, 0, 1, 4326}, {3072, 0, 1, 32633}}), 32633},
      {"geographic", dir({{1024, 0, 1, 2}, {2048, 0, 1, 4326}}), 4326},
      {"geographic user-defined goes on", dir({{1024, 0, 1, 2}, {2048, 0, 1, 32767}}), std::nullopt},
      {"UTM zone code north", dir({{1024, 0, 1, 1}, {3072, 0, 1, 32767}, {3074, 0, 1, 16033}}), 32633},
      {"UTM zone code south", dir({{1024, 0, 1, 1}, {3074, 0, 1, 16133}}), 32733},
      {"UTM zone code on NAD83", dir({{1024, 0, 1, 1}, {2048, 0, 1, 4269}, {3074, 0, 1, 16018}}), 26918},
      {"first entry of a key decides", dir({{1025, D, 1, 9}, {1025, 0, 1, 2}, {3072, 0, 1, 4000}, {3072, 0, 1, 32633}}), 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(scan(c.keys).epsg, c.epsg);
  }
  EXPECT_FALSE(scan(dir({{1025, D, 1, 9}, {1025, 0, 1, 2}})).pixel_is_point);
}

TEST(GeoKeys, ProjectedCitationsIdentifyUtmZonesAndReferences) {
  struct Case {
    std::string citation;
    std::optional<uint32_t> epsg;
  };
  const Case cases[] = {
      {"WGS 84 / UTM zone 33N|", 32633}, {"NAD83 / UTM zone 18N|", 26918},
      {"NAD27 / UTM zone 23N|", std::nullopt}, {"NAD27 / UTM zone 22N|", 26722},
      {"UTM Zone 33, Southern Hemisphere|", 32733}, {"UTM zone 0N|", std::nullopt},
      {"UTM zone 61N|", std::nullopt}, {"EPSG:2193|", 2193}, {"  2193 |ignored", 2193},
      {"urn:ogc:def:crs:EPSG::3857|", 3857},
      {"nzgd2000 / NEW ZEALAND transverse mercator 2000|", 2193},
      {"NZGD2000 / New Zealand Transverse Mercator 200|", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.citation);
    auto keys = dir({{1024, 0, 1, 1}, {1026, A, static_cast<uint16_t>(c.citation.size()), 0}, {3072, 0, 1, 32767}});
    EXPECT_EQ(scan(keys, std::nullopt, c.citation).epsg, c.epsg);
  }
  // A zone code with a NAD83 citation in the south: no code, and no other route is tried.
  const std::string nad = "NAD83 south|";
  auto t = scan(dir({{1024, 0, 1, 1}, {1026, A, 12, 0}, {3074, 0, 1, 16133}}), std::nullopt, nad);
  EXPECT_FALSE(t.epsg);
  EXPECT_FALSE(t.proj);
}

TEST(GeoKeys, UserDefinedProjectedKeysBecomeProjText) {
  struct Case {
    const char* label;
    std::vector<uint16_t> keys;
    std::vector<double> doubles;
    std::optional<std::string> proj;
  };
  const Case cases[] = {
      {"transverse Mercator, shorts accepted",
       dir({{1024, 0, 1, 1}, {3075, 0, 1, 1}, {3080, 0, 1, 9}, {3082, D, 1, 0}, {3092, D, 1, 1}}),
       {500000, 0.9996},
       "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +y_0=0 +datum=WGS84 +units=m +no_defs"},
      {"US survey feet",
       dir({{1024, 0, 1, 1}, {2048, 0, 1, 4267}, {3075, 0, 1, 7}, {3076, 0, 1, 9003}, {3082, D, 1, 0}}),
       {2000000},
       "+proj=merc +lon_0=0 +k=1 +x_0=609601.2192024384 +y_0=0 +datum=NAD27 +units=us-ft +no_defs"},
      {"polar stereographic with a standard parallel",
       dir({{1024, 0, 1, 1}, {3075, 0, 1, 15}, {3078, D, 1, 0}, {3095, D, 1, 1}}),
       {-71, 0},
       "+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs"},
      {"polar stereographic at the pole",
       dir({{1024, 0, 1, 1}, {2050, 0, 1, 6152}, {3075, 0, 1, 15}, {3081, D, 1, 0}, {3080, D, 1, 1}, {3092, D, 1, 2}}),
       {90, -45, 0.994},
       "+proj=stere +lat_0=90 +lon_0=-45 +k=0.994 +x_0=0 +y_0=0 +datum=NAD83 +units=m +no_defs"},
      {"oblique Mercator has no text", dir({{1024, 0, 1, 1}, {3075, 0, 1, 3}}), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(scan(c.keys, c.doubles).proj, c.proj);
  }
}

TEST(GeoKeys, RecordsFromEsriStringsAndUserDefinedKeys) {
  const std::string wkt = "PROJCS[\"NZGD2000 / New Zealand Transverse Mercator 2000\",GEOGCS[\"NZGD2000\"],"
                          "AUTHORITY[\"EPSG\",\"2193\"]]";
  const std::string ascii = "ESRI PE String = " + wkt + "|";
  auto t = scan(dir({{3073, A, static_cast<uint16_t>(ascii.size()), 0}}), std::nullopt, ascii);
  ASSERT_TRUE(t.crs);
  EXPECT_EQ(t.crs->wkt, wkt);
  EXPECT_EQ(t.epsg, 2193u);

  // A user-defined geographic system on a sphere; doubles only in this stage.
  auto g = scan(dir({{1024, 0, 1, 2}, {2048, 0, 1, 32767}, {2057, D, 1, 0}}), std::vector<double>{6371000});
  ASSERT_TRUE(g.crs);
  EXPECT_EQ(g.crs->proj4, "+proj=longlat +R=6371000");
  auto e = scan(dir({{1024, 0, 1, 2}, {2048, 0, 1, 4258}}));
  EXPECT_EQ(e.epsg, 4258u);
  // Oblique Mercator: the natural origin variant and the centre one, with a
  // grid angle of its own.
  auto om = scan(dir({{1024, 0, 1, 1}, {2048, 0, 1, 32767}, {2056, 0, 1, 7019}, {3075, 0, 1, 3}, {3094, D, 1, 0}}),
                  std::vector<double>{30});
  EXPECT_EQ(om.proj,
            "+proj=omerc +no_uoff +lat_0=0 +lonc=0 +alpha=30 +gamma=30 +k=1 +x_0=0 +y_0=0 +ellps=GRS80 +units=m "
            "+no_defs");
  auto centre = scan(dir({{1024, 0, 1, 1}, {2048, 0, 1, 32767}, {2056, 0, 1, 7019}, {3075, 0, 1, 9815},
                          {3094, D, 1, 0}, {3096, D, 1, 1}}),
                     std::vector<double>{30, 29.5});
  EXPECT_EQ(centre.proj,
            "+proj=omerc +lat_0=0 +lonc=0 +alpha=30 +gamma=29.5 +k=1 +x_0=0 +y_0=0 +ellps=GRS80 +units=m +no_defs");
  // Without its azimuth the method is no CRS, and none is guessed.
  auto om_none = scan(dir({{1024, 0, 1, 1}, {2056, 0, 1, 7019}, {3075, 0, 1, 3}}));
  EXPECT_FALSE(om_none.proj);
  EXPECT_FALSE(om_none.crs);
}

TEST(GeoKeys, UserDefinedKeysOfMethodsUnitsAndMeridians) {
  struct Case {
    const char* label;
    std::vector<uint16_t> keys;
    std::vector<double> doubles;
    std::optional<std::string> proj;
  };
  // 2048 = 32767 with the WGS 84 figures, as other writers store a datum
  // without a code.
  const std::array<uint16_t, 4> user{2048, 0, 1, 32767}, a{2057, D, 1, 0}, rf{2059, D, 1, 1};
  const std::string wgs = "+a=6378137 +rf=298.257223563";
  const Case cases[] = {
      {"Paris meridian of a geographic system", dir({{1024, 0, 1, 2}, user, a, rf, {2061, D, 1, 2}}),
       {6378137, 298.257223563, 2.33722917}, "+proj=longlat " + wgs + " +pm=2.33722917"},
      {"prime meridian by its code", dir({{1024, 0, 1, 2}, user, a, rf, {2051, 0, 1, 8903}}),
       {6378137, 298.257223563}, "+proj=longlat " + wgs + " +pm=2.33722917"},
      {"grads", dir({{1024, 0, 1, 2}, user, a, rf, {2054, 0, 1, 9105}}), {6378137, 298.257223563},
       "+proj=longlat " + wgs + " +to_deg=0.9"},
      {"kilometres", dir({{1024, 0, 1, 1}, user, a, rf, {3075, 0, 1, 1}, {3076, 0, 1, 9036}, {3080, D, 1, 2}, {3082, D, 1, 3}}),
       {6378137, 298.257223563, 9, 500}, "+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=500000 +y_0=0 " + wgs + " +units=km +no_defs"},
      {"angles in grads", dir({{1024, 0, 1, 1}, user, a, rf, {2054, 0, 1, 9105}, {3075, 0, 1, 9}, {3081, D, 1, 2}, {3092, D, 1, 3}}),
       {6378137, 298.257223563, 52, 0.99987742},
       "+proj=lcc +lat_1=46.800000000000004 +lat_0=46.800000000000004 +lon_0=0 +k_0=0.99987742 +x_0=0 +y_0=0 " + wgs + " +units=m +no_defs"},
      {"Mercator 2SP", dir({{1024, 0, 1, 1}, user, a, rf, {3075, 0, 1, 7}, {3078, D, 1, 2}, {3080, D, 1, 3}}),
       {6378137, 298.257223563, 30, 10}, "+proj=merc +lat_ts=30 +lon_0=10 +x_0=0 +y_0=0 " + wgs + " +units=m +no_defs"},
      {"polar stereographic B as other writers store it",
       dir({{1024, 0, 1, 1}, user, a, rf, {3075, 0, 1, 15}, {3081, D, 1, 2}, {3092, D, 1, 3}, {3095, D, 1, 4}}),
       {6378137, 298.257223563, 70, 1, -45},
       "+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +x_0=0 +y_0=0 " + wgs + " +units=m +no_defs"},
      {"Cassini-Soldner", dir({{1024, 0, 1, 1}, user, a, rf, {3075, 0, 1, 18}, {3080, D, 1, 2}, {3081, D, 1, 3}}),
       {6378137, 298.257223563, 20, 10}, "+proj=cass +lat_0=10 +lon_0=20 +x_0=0 +y_0=0 " + wgs + " +units=m +no_defs"},
      {"polyconic", dir({{1024, 0, 1, 1}, user, a, rf, {3075, 0, 1, 22}, {3080, D, 1, 2}, {3081, D, 1, 3}}),
       {6378137, 298.257223563, -96, 30}, "+proj=poly +lat_0=30 +lon_0=-96 +x_0=0 +y_0=0 " + wgs + " +units=m +no_defs"},
      {"transverse Mercator south-orientated", dir({{1024, 0, 1, 1}, user, a, rf, {3075, 0, 1, 27}, {3080, D, 1, 2}}),
       {6378137, 298.257223563, 29},
       "+proj=tmerc +lat_0=0 +lon_0=29 +k=1 +axis=wsu +x_0=0 +y_0=0 " + wgs + " +units=m +no_defs"},
      {"cylindrical equal area", dir({{1024, 0, 1, 1}, user, a, rf, {3075, 0, 1, 28}, {3078, D, 1, 2}, {3080, D, 1, 3}}),
       {6378137, 298.257223563, 30, 10}, "+proj=cea +lat_ts=30 +lon_0=10 +x_0=0 +y_0=0 " + wgs + " +units=m +no_defs"},
      {"Laborde", dir({{1024, 0, 1, 1}, user, {2056, 0, 1, 7022}, {3075, 0, 1, 4}, {3088, D, 1, 0}, {3089, D, 1, 1},
                       {3093, D, 1, 2}, {3094, D, 1, 3}}),
       {44.1, -18.9, 0.9995, 18.9},
       "+proj=labrd +lat_0=-18.9 +lon_0=44.1 +azi=18.9 +k=0.9995 +x_0=0 +y_0=0 +ellps=intl +units=m +no_defs"},
      {"a registry datum under a user-defined system", dir({{1024, 0, 1, 1}, user, {2050, 0, 1, 6326}, {3075, 0, 1, 1}}),
       {}, "+proj=tmerc +lat_0=0 +lon_0=0 +k=1 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs"},
      {"UTM zone code on a user-defined datum",
       dir({{1024, 0, 1, 1}, user, {2056, 0, 1, 7043}, {2062, D, 3, 0}, {3074, 0, 1, 16017}}), {0, 0, 1.9},
       "+proj=utm +zone=17 +a=6378135 +rf=298.26 +towgs84=0,0,1.9 +units=m +no_defs"},
      {"an unknown linear unit is no CRS", dir({{1024, 0, 1, 1}, {3075, 0, 1, 1}, {3076, 0, 1, 9999}}), {},
       std::nullopt},
      {"an unknown method is no CRS", dir({{1024, 0, 1, 1}, {3075, 0, 1, 2}}), {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const GeoTags t = scan(c.keys, c.doubles);
    const std::optional<std::string> got = t.proj ? t.proj : t.crs ? t.crs->proj4 : std::nullopt;
    EXPECT_EQ(got, c.proj);
  }
}

TEST(GeoKeys, CrsInfoPrefersCodeThenProjTextThenRecord) {
  GeoTags code;
  code.epsg = 32633;
  code.proj = "+proj=longlat +datum=WGS84";
  auto a = code.crs_info();
  EXPECT_EQ(a, kxraster::crs_info_from_epsg(32633));  // the catalogue's record of the code
  EXPECT_FALSE(a.proj4);

  GeoTags proj;
  proj.proj = "+proj=tmerc +lat_0=0 +lon_0=9 +k=0.9996 +x_0=500000 +y_0=0 +datum=WGS84 +units=m +no_defs";
  auto b = proj.crs_info();
  EXPECT_EQ(b.proj4, proj.proj);
  ASSERT_TRUE(b.wkt);
  EXPECT_EQ(b.wkt->rfind("PROJCS[", 0), 0u);
  EXPECT_FALSE(b.epsg);

  GeoTags init;
  init.proj = "+init=EPSG:4326";
  EXPECT_EQ(init.crs_info().epsg, 4326u);

  GeoTags bad;
  bad.proj = "+proj=nosuchthing";
  EXPECT_TRUE(bad.crs_info().is_empty());

  GeoTags rec;
  rec.crs = kxraster::CrsInfo{std::string("GEOGCS[\"x\"]"), std::nullopt, std::nullopt};
  EXPECT_EQ(rec.crs_info(), *rec.crs);
  EXPECT_TRUE(GeoTags{}.crs_info().is_empty());
}

TEST(GeoKeys, AsciiPiecesAreCutSafely) {
  const std::string text = "caf\xC3\xA9|x|";
  auto keys = dir({{1026, A, 6, 0}, {3073, A, 4, 0}, {2049, A, 5, 40}});
  gorvex::geotiff::GeoKeys view(keys, {}, &text);
  EXPECT_EQ(view.ascii(1026), "caf\xC3\xA9");
  EXPECT_FALSE(view.ascii(3073));  // ends inside the two-byte character
  EXPECT_EQ(view.ascii(2049), "");  // starts beyond the text
}

TEST(GeoKeys, UtmCitationParsing) {
  using gorvex::geotiff::parse_utm_citation;
  EXPECT_EQ(parse_utm_citation("WGS 84 / UTM zone 33N"), std::make_pair(33u, true));
  EXPECT_EQ(parse_utm_citation("utm ZONE  7 south"), std::make_pair(7u, false));
  EXPECT_EQ(parse_utm_citation("UTM zone 12S"), std::make_pair(12u, false));
  EXPECT_FALSE(parse_utm_citation("UTM zone N"));
  EXPECT_FALSE(parse_utm_citation("UTM zone 99999999999"));
  EXPECT_EQ(gorvex::geotiff::leading_digits("0123abc4"), "0123");
}

// Keys written for CRSs of the projection engine.
kxprojection::Crs make_crs(std::string_view datum_name, kxprojection::Ellipsoid e, kxprojection::ProjectionKind kind,
                           double lon0 = 0, double lat0 = 0, double scale = 1) {
  kxprojection::Datum datum{kxprojection::DatumTransform::none(), datum_name, e};
  kxprojection::ProjectionParams p{datum, kind, e, lon0, lat0, 0, 0, scale};
  auto crs = kxprojection::Crs::create("test", datum, p);
  EXPECT_TRUE(crs.ok()) << crs.error().text();
  return std::move(crs).value();
}

TEST(KeysForCrs, UtmGeographicAndUnmappedKinds) {
  using kxprojection::ProjectionKind;
  using kxprojection::ProjectionTag;
  const auto wgs = kxprojection::Ellipsoid::wgs84();
  auto utm = gorvex::geokeys::keys_for_crs(make_crs("WGS 84", wgs, ProjectionKind::utm(33, false), 15, 0, 0.9996),
                                           "WGS 84 / UTM zone 33N");
  ASSERT_TRUE(utm);
  using S = std::vector<std::pair<uint16_t, uint16_t>>;
  using Dv = std::vector<std::pair<uint16_t, double>>;
  EXPECT_EQ(utm->shorts, (S{{2048, 4326}, {1024, 1}, {3072, 32767}, {3074, 32767}, {3075, 1}, {3076, 9001}}));
  EXPECT_EQ(utm->doubles, (Dv{{3081, 0}, {3080, 15}, {3092, 0.9996}, {3082, 500000}, {3083, 0}}));
  ASSERT_EQ(utm->ascii.size(), 1u);
  EXPECT_EQ(utm->ascii[0].second, "WGS 84 / UTM zone 33N");
  for (auto [zone, south, lon, north] : {std::tuple{1, false, -177.0, 0.0}, std::tuple{60, true, 177.0, 10000000.0}}) {
    auto k = gorvex::geokeys::keys_for_crs(
        make_crs("WGS 84", wgs, ProjectionKind::utm(static_cast<uint8_t>(zone), south), lon, 0, 0.9996), "z");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->doubles[1].second, lon);
    EXPECT_EQ(k->doubles[4].second, north);
  }

  auto geo = gorvex::geokeys::keys_for_crs(make_crs("ETRS89", wgs, ProjectionKind::plain(ProjectionTag::Geographic)), "ETRS89");
  ASSERT_TRUE(geo);
  EXPECT_EQ(geo->shorts, (S{{2048, 4258}, {1024, 2}}));
  EXPECT_TRUE(geo->doubles.empty());

  // Another spelling of a datum the catalogue knows, with its figures, is
  // that datum's geographic code.
  auto spelled = gorvex::geokeys::keys_for_crs(
      make_crs("WGS_1984", wgs, ProjectionKind::plain(ProjectionTag::Geographic)), "c");
  ASSERT_TRUE(spelled);
  EXPECT_EQ(spelled->shorts, (S{{2048, 4326}, {1024, 2}}));
  // Unrecognised datums get the ellipsoid; a sphere its minor axis.
  const auto odd = kxprojection::Ellipsoid::from_a_inv_f("odd", 6378000, 300);
  auto custom = gorvex::geokeys::keys_for_crs(make_crs("Custom", odd, ProjectionKind::plain(ProjectionTag::Geographic)), "c");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->shorts, (S{{2048, 32767}, {2050, 32767}, {2054, 9102}, {2056, 32767}, {1024, 2}}));
  // A registry figure under no registry datum: its ellipsoid code, and the
  // datum name readers give it in the geographic citation; never the
  // geographic code of some datum on that figure.
  auto bessel = gorvex::geokeys::keys_for_crs(
      make_crs("Custom", kxprojection::Ellipsoid::from_a_inv_f("Bessel 1841", 6377397.155, 299.1528128),
               ProjectionKind::plain(ProjectionTag::Geographic)),
      "b");
  ASSERT_TRUE(bessel);
  EXPECT_EQ(bessel->shorts, (S{{2048, 32767}, {2050, 32767}, {2054, 9102}, {2056, 7004}, {1024, 2}}));
  ASSERT_EQ(bessel->ascii.size(), 2u);
  EXPECT_EQ(bessel->ascii[1], std::make_pair(uint16_t{2049}, std::string("GCS Name = unknown|Datum = Unknown based on "
                                                                            "Bessel 1841 ellipsoid|Ellipsoid = Bessel "
                                                                            "1841|Primem = Greenwich||")));
  ASSERT_EQ(custom->doubles.size(), 2u);
  EXPECT_EQ(custom->doubles[0], std::make_pair(uint16_t{2057}, 6378000.0));
  EXPECT_EQ(custom->doubles[1].first, 2059);
  EXPECT_NEAR(custom->doubles[1].second, 300, 1e-9);
  auto sphere = gorvex::geokeys::keys_for_crs(
      make_crs("Custom", kxprojection::Ellipsoid::sphere(6371001), ProjectionKind::plain(ProjectionTag::Geographic)), "s");
  ASSERT_TRUE(sphere);
  ASSERT_EQ(sphere->doubles.size(), 2u);
  EXPECT_EQ(sphere->doubles[1], std::make_pair(uint16_t{2058}, 6371001.0));

  EXPECT_FALSE(gorvex::geokeys::keys_for_crs(kxprojection::Crs::web_mercator(), "w"));
}

}  // namespace

namespace {

uint16_t short_of(const gorvex::geokeys::GeoKeyValues& k, uint16_t id) {
  for (const auto& [key, v] : k.shorts)
    if (key == id) return v;
  return 0;
}
double double_of(const gorvex::geokeys::GeoKeyValues& k, uint16_t id) {
  for (const auto& [key, v] : k.doubles)
    if (key == id) return v;
  return NAN;
}

}  // namespace

TEST(KeysForCrs, NamedRealisationsKeepTheirGeographicCode) {
  // NAD83(HARN) shares GRS 1980 and the null shift with NAD 83 and
  // NAD83(2011): only its name tells it, and it is 4152.
  const auto harn = kxprojection::datum::known_datum("NAD83(HARN)");
  ASSERT_TRUE(harn);
  kxprojection::ProjectionParams p{*harn, kxprojection::ProjectionKind::plain(kxprojection::ProjectionTag::TransverseMercator),
                                   harn->ellipsoid, -100, 0, 500000, 0, 0.9996};
  auto crs = kxprojection::Crs::create("tm", *harn, p);
  ASSERT_TRUE(crs.ok());
  auto keys = gorvex::geokeys::keys_for_crs(*crs, "tm");
  ASSERT_TRUE(keys);
  EXPECT_EQ(short_of(*keys, 2048), 4152);
}

TEST(KeysForCrs, UnnamedDatumCitationNamesItAsProjDoes) {
  // PROJ's name for the figure (not the registry's "International 1924") and
  // the shift as +towgs84 gave it: readers compare datums by this name.
  const std::pair<const char*, const char*> rows[] = {
      {"+proj=utm +zone=31 +ellps=intl +towgs84=-87,-98,-121 +units=m",
       "GCS Name = unknown|Datum = Unknown based on International 1924 (Hayford 1909, 1910) ellipsoid using "
       "towgs84=-87,-98,-121|Ellipsoid = International 1924 (Hayford 1909, 1910)|Primem = Greenwich||"},
      {"+proj=utm +zone=23 +south +ellps=aust_SA +units=m",
       "GCS Name = unknown|Datum = Unknown based on Australian Natl & S. Amer. 1969 ellipsoid|Ellipsoid = "
       "Australian Natl & S. Amer. 1969|Primem = Greenwich||"},
  };
  for (const auto& [proj, citation] : rows) {
    auto crs = kxprojection::epsg::from_proj_string(proj);
    ASSERT_TRUE(crs.ok()) << proj;
    auto keys = gorvex::geokeys::keys_for_crs(*crs, "c");
    ASSERT_TRUE(keys) << proj;
    bool found = false;
    for (const auto& [key, text] : keys->ascii) found = found || (key == 2049 && text == citation);
    EXPECT_TRUE(found) << proj;
  }
}

TEST(KeysForCrs, TheTextsOwnUnnamedDatumNameWinsTheCitation) {
  // An ESRI text's "D_Unknown_based_on_..." is the name readers compare.
  auto crs = kxprojection::epsg::from_proj_string("+proj=tmerc +lon_0=9 +x_0=3500000 +ellps=bessel +units=m");
  ASSERT_TRUE(crs.ok());
  auto keys = gorvex::geokeys::keys_for_crs(*crs, "c", false, "D_Unknown_based_on_Bessel_1841_ellipsoid");
  ASSERT_TRUE(keys);
  bool found = false;
  for (const auto& [key, text] : keys->ascii)
    found = found || (key == 2049 && text.starts_with("GCS Name = unknown|Datum = D_Unknown_based_on_Bessel_1841_ellipsoid|"));
  EXPECT_TRUE(found);
}

TEST(KeysForCrs, HotineVariantsAsGivenWithTheirFalseOrigins) {
  auto centre = gorvex::crs::SpatialRef::from_proj4(
      "+proj=omerc +lat_0=46 +lonc=-120 +alpha=30 +gamma=20 +k=0.9996 +x_0=100 +y_0=200 +ellps=WGS84 +units=m");
  auto natural = gorvex::crs::SpatialRef::from_proj4(
      "+proj=omerc +no_uoff +lat_0=46 +lonc=-120 +alpha=30 +gamma=20 +k=0.9996 +x_0=100 +y_0=200 +ellps=WGS84 "
      "+units=m");
  ASSERT_TRUE(centre.ok() && natural.ok());
  EXPECT_FALSE(gorvex::crs::hotine_natural_origin(*centre->proj));
  EXPECT_TRUE(gorvex::crs::hotine_natural_origin(*natural->proj));
  EXPECT_TRUE(gorvex::crs::hotine_natural_origin("PROJCS[\"x\",PROJECTION[\"Hotine_Oblique_Mercator\"]]"));
  EXPECT_TRUE(gorvex::crs::hotine_natural_origin("METHOD[\"Hotine Oblique Mercator (variant A)\",ID[\"EPSG\",9812]]"));
  EXPECT_TRUE(gorvex::crs::hotine_natural_origin("PROJECTION[\"Rectified_Skew_Orthomorphic_Natural_Origin\"]"));
  EXPECT_FALSE(gorvex::crs::hotine_natural_origin("PROJECTION[\"Hotine_Oblique_Mercator_Azimuth_Center\"]"));
  EXPECT_FALSE(gorvex::crs::hotine_natural_origin("PROJECTION[\"Rectified_Skew_Orthomorphic_Center\"]"));
  auto b = gorvex::geokeys::keys_for_crs(centre->to_kxp().value(), "b", false);
  auto a = gorvex::geokeys::keys_for_crs(natural->to_kxp().value(), "a", true);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(short_of(*b, 3075), 9815);
  EXPECT_EQ(short_of(*a, 3075), 3);
  for (const auto* k : {&*a, &*b}) {
    EXPECT_EQ(double_of(*k, 3094), 30);
    EXPECT_EQ(double_of(*k, 3096), 20);
  }
  // Each variant keeps the false origin it was given.
  EXPECT_NEAR(double_of(*b, 3082), 100, 1e-6);
  EXPECT_NEAR(double_of(*b, 3083), 200, 1e-6);
  EXPECT_NEAR(double_of(*a, 3082), 100, 1e-6);
  EXPECT_NEAR(double_of(*a, 3083), 200, 1e-6);
}
