// The stored WKT texts: the embedded data against its recorded checksum, the
// two lookups, the form of the texts, the preparation rewrites and the text
// route of the registry.
#include "projection_lib/epsg/stored_wkt.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/data/epsg_wkt_checksum.h"
#include "projection_lib/epsg/registry.h"
#include "projection_lib/wkt/wkt_builder.h"
#include "projection_lib/wkt/wkt_parser.h"
#include "support/checksum.h"

namespace kxprojection::epsg {
namespace {

using gorvex_test::fnv1a64;

TEST(StoredWkt, EmbeddedDataMatchesTheGeneratorsChecksum) {
  // tools/gen_epsg_wkt.py writes the data and the checksum together; a
  // hand-edited or half-regenerated data file fails here.
  const auto blob = stored_wkt_blob();
  EXPECT_EQ(blob.size(), stored_wkt_data::kSize);
  EXPECT_EQ(fnv1a64(blob), stored_wkt_data::kFnv1a64);
}

TEST(StoredWkt, StoresHoldTheirCodeSets) {
  EXPECT_EQ(legacy_wkt_codes().size(), 197u);
  EXPECT_EQ(generated_wkt_codes().size(), 2728u);
  EXPECT_EQ(generated_wkt_codes().front(), 2000u);
  EXPECT_EQ(generated_wkt_codes().back(), 32766u);
  const std::pair<uint32_t, uint32_t> legacy_runs[] = {
      {2391, 2396}, {2400, 2442}, {2867, 2888}, {2891, 2954}, {4120, 4147},
      {4149, 4151}, {4153, 4166}, {4168, 4176}, {4178, 4185}};
  std::vector<uint32_t> expected;
  for (auto [lo, hi] : legacy_runs) {
    for (uint32_t c = lo; c <= hi; ++c) expected.push_back(c);
  }
  EXPECT_EQ(std::vector<uint32_t>(legacy_wkt_codes().begin(), legacy_wkt_codes().end()), expected);
}

TEST(StoredWkt, LookupsAnswerOnlyTheirCodes) {
  struct Case {
    uint32_t code;
    bool legacy, generated;
  };
  const Case cases[] = {
      {2390, false, false},  // wraps to a slot far above the table
      {4186, false, false},  // slot 1795, one past the last
      {2397, false, false}, {2399, false, false}, {4148, false, false},  // empty slots
      {2391, true, false},  {4185, true, false},  {4168, true, false},
      {2000, false, true},  {32766, false, true}, {22521, false, true}, {9895, false, true},
      {0, false, false},    {4294967295u, false, false}, {32633, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(legacy_parity_wkt(c.code).has_value(), c.legacy);
    EXPECT_EQ(generated_epsg_wkt(c.code).has_value(), c.generated);
  }
  EXPECT_EQ(*legacy_parity_wkt(4168),
            "GEOGCS[\\\"GCS_Accra\\\",DATUM[\\\"D_Accra\\\",SPHEROID[\\\"War_Office\\\",6378300.0,"
            "296.0]],PRIMEM[\\\"Greenwich\\\",0.0],UNIT[\\\"Degree\\\",0.0174532925199433],"
            "AUTHORITY[\\\"EPSG\\\",4168]]");
}

std::string prepared(std::string_view stored) { return prepare_stored_wkt(stored); }

std::string first_quoted_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key + "[\"");
  if (at == std::string::npos) return {};
  const size_t start = at + key.size() + 2;
  return text.substr(start, text.find('"', start) - start);
}

// The form of every text, and the histograms of methods, units and prime
// meridians. Where the EPSG release in proj.db differs from the long-standing
// store, the difference is listed with its reason.
TEST(StoredWkt, TextsHaveTheStoredFormAndHistograms) {
  size_t legacy_bytes = 0, generated_bytes = 0, shortest = SIZE_MAX, longest = 0;
  std::map<std::string, int> legacy_methods, generated_methods, generated_units, meridians;
  int gcs = 0, gauss_kruger_legacy = 0, gauss_kruger_generated = 0, double_stereo = 0, grad = 0;
  for (uint32_t code : legacy_wkt_codes()) {
    const std::string_view t = *legacy_parity_wkt(code);
    legacy_bytes += t.size();
    EXPECT_NE(t.find("\\\""), std::string_view::npos) << code;
    EXPECT_TRUE(t.ends_with("]]")) << code;
    EXPECT_NE(t.find(",AUTHORITY[\\\"EPSG\\\","), std::string_view::npos) << code;
    const std::string p = prepared(t);
    EXPECT_EQ(p.find('\\'), std::string::npos) << code;
    if (t.find("Gauss_Kruger") != std::string_view::npos) ++gauss_kruger_legacy;
    std::string unescaped(t);
    for (size_t i; (i = unescaped.find("\\\"")) != std::string::npos;) unescaped.erase(i, 1);
    legacy_methods[first_quoted_after(unescaped, "PROJECTION")] += 1;
  }
  for (uint32_t code : generated_wkt_codes()) {
    const std::string_view t = *generated_epsg_wkt(code);
    generated_bytes += t.size();
    shortest = std::min(shortest, t.size());
    longest = std::max(longest, t.size());
    EXPECT_EQ(t.find('\\'), std::string_view::npos) << code;
    EXPECT_EQ(t.find("AUTHORITY"), std::string_view::npos) << code;
    EXPECT_TRUE(t.starts_with("PROJCS[")) << code;
    const std::string s(t);
    generated_methods[first_quoted_after(s, "PROJECTION")] += 1;
    if (s.find("Gauss_Kruger") != std::string::npos) ++gauss_kruger_generated;
    if (s.find("Double_Stereographic") != std::string::npos) ++double_stereo;
    if (s.find("UNIT[\"Grad\",0.0157079632679489]") != std::string::npos) ++grad;
    if (s.find("GCS_") != std::string::npos) ++gcs;
    // The linear unit closes the projected node (the vertical node of 9895
    // follows it).
    const size_t vert = s.find(",VERTCS[");
    const std::string projcs = s.substr(0, vert);
    const size_t unit = projcs.rfind("UNIT[\"");
    generated_units[projcs.substr(unit + 6, projcs.rfind(']', projcs.size() - 2) - unit - 6)] += 1;
    meridians[s.substr(s.find("PRIMEM[\"") + 8, s.find(']', s.find("PRIMEM[")) - s.find("PRIMEM[\"") - 8)] += 1;
    for (char ch : t) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << code;
  }
  EXPECT_EQ(generated_bytes, 1243138u);  // 96 bytes fewer than the long-standing 1,243,234
  EXPECT_EQ(shortest, 328u);
  EXPECT_EQ(longest, 623u);
  // Legacy: 82,879 bytes and a longest text of 641 where the long-standing
  // store has 83,368 and 651: the EPSG release words several names shorter
  // (for example the Jakarta meridian of 2934 has one digit fewer).
  EXPECT_EQ(legacy_bytes, 82879u);
  // Legacy Gauss_Kruger: 48 texts (the KKJ zones, South Yemen and the Beijing
  // 1954 zones) where the long-standing store has 55; the release names the
  // method of the other seven Transverse_Mercator, which reads the same after
  // preparation.
  EXPECT_EQ(gauss_kruger_legacy, 48);
  EXPECT_EQ(gauss_kruger_generated, 120);
  EXPECT_EQ(double_stereo, 11);
  EXPECT_EQ(grad, 12);
  EXPECT_EQ(gcs + 197, 2862);
  EXPECT_EQ(legacy_methods[""], 62);
  EXPECT_EQ(legacy_methods["Lambert_Conformal_Conic"], 43);
  EXPECT_EQ(legacy_methods["Double_Stereographic"], 2);
  EXPECT_EQ(legacy_methods["Mercator"], 1);
  const std::map<std::string, int> methods = {
      {"Transverse_Mercator", 1688}, {"Lambert_Conformal_Conic", 699}, {"Gauss_Kruger", 120},
      {"IGAC_Plano_Cartesiano", 32}, {"Cassini", 29}, {"Albers", 21},
      {"Stereographic_South_Pole", 21}, {"Lambert_Conic_Conformal_(West_Orientated)", 15},
      {"Double_Stereographic", 11}, {"Lambert_Azimuthal_Equal_Area", 13},
      {"Hotine_Oblique_Mercator_Azimuth_Natural_Origin", 11}, {"Mercator", 8},
      {"Azimuthal_Equidistant", 8}, {"Polar_Stereographic_Variant_A", 8},
      {"Transverse_Mercator_South_Orientated", 8},
      {"Rectified_Skew_Orthomorphic_Natural_Origin", 6},
      {"Hotine_Oblique_Mercator_Azimuth_Center", 5}, {"Polyconic", 4}, {"Krovak", 3},
      {"Rectified_Skew_Orthomorphic_Center", 3}, {"Bonne_(South_Orientated)", 2},
      {"Equal_Earth", 2}, {"Laborde_Oblique_Mercator", 2}, {"Polar_Stereographic_(variant_C)", 2},
      {"Transverse_Mercator_Zoned_Grid_System", 2}, {"Lambert_Conformal_Conic_2SP_Belgium", 1},
      {"Lambert_Conic_Near-Conformal", 1}, {"New_Zealand_Map_Grid", 1},
      {"Stereographic_North_Pole", 1}, {"Tunisia_Mining_Grid", 1},
      // The release splits the polar "variant A" texts: six of the eight
      // carry the plain stereographic method name.
      {"Stereographic", 6}};
  std::map<std::string, int> expected_methods = methods;
  expected_methods["Polar_Stereographic_Variant_A"] = 2;
  EXPECT_EQ(generated_methods, expected_methods);
  const std::map<std::string, int> units = {
      {"Meter\",1.0", 2122}, {"US survey foot\",0.304800609601219", 494},
      {"foot\",0.3048", 85}, {"German legal metre\",1.0000135965", 8},
      {"Indian yard\",0.914398530744441", 6}, {"Clarke's foot\",0.3047972654", 3},
      {"Clarke's link\",0.201166195164", 2}, {"British yard (Sears 1922)\",0.914398414616029", 2},
      {"link\",0.201168", 1}, {"British chain (Sears 1922 truncated)\",20.116756", 1},
      {"Clarke's yard\",0.9143917962", 1}, {"kilometre\",1000.0", 1},
      {"British chain (Sears 1922)\",20.1167651215526", 1},
      {"British foot (Sears 1922)\",0.304799471538676", 1}};
  EXPECT_EQ(generated_units, units);
  const std::map<std::string, int> pms = {
      {"Greenwich\",0.0", 2687}, {"Ferro\",-17.6666666666667", 11},
      {"Ferro\",-17.66666666666667", 1}, {"Paris\",2.33722917", 11},
      {"Oslo\",10.7229166666667", 8}, {"Lisbon\",-9.13190611111111", 3},
      {"Jakarta\",106.807719444444", 3}, {"Madrid\",-3.687375", 1},
      {"Brussels\",4.367975", 1}, {"Bern\",7.43958333333333", 1},
      {"Paris_RGS\",2.33720833333333", 1}};
  EXPECT_EQ(meridians, pms);
}

TEST(StoredWkt, PreparationRewritesEveryOccurrenceInOrder) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"(GEOGCS[\"A\"])", R"(GEOGCS["A"])"},
      {"Beijing_1954_Gauss_Kruger_CM_75E,PROJECTION[\"Gauss_Kruger\"]",
       "Beijing_1954_Transverse_Mercator_CM_75E,PROJECTION[\"Transverse_Mercator\"]"},
      {"Double_StereographicDouble_Stereographic", "StereographicStereographic"},
      // Backslash-quote first: an escaped name is rewritten after unescaping.
      {R"(\"Gauss_Kruger\")", R"("Transverse_Mercator")"},
      {R"(\\")", R"(\")"},  // pairs are taken from the left, without overlap
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(prepare_stored_wkt(c.in), c.out) << c.in;
}

TEST(StoredWkt, TextRouteBuildsTheTextsOwnNames) {
  struct Case {
    uint32_t code;
    const char* name;
  };
  for (const Case& c : {Case{2391, "Finland_Zone_1"}, Case{4168, "GCS_Accra"},
                        Case{4120, "GCS_Greek"}, Case{2000, "Anguilla_1957_British_West_Indies_Grid"},
                        Case{21453, "Beijing_1954_Transverse_Mercator_CM_75E"},
                        Case{9895, "LUREF_Luxembourg_TM_3D"},
                        Case{22521, "Corrego_Alegre_UTM_Zone_21S"},
                        Case{23028, "ED_1950_UTM_Zone_28N"}, Case{32766, "WGS_1984_TM_36_SE"},
                        // Its authority element names 5329; the name is the text's.
                        Case{2934, "Gunung_Segara_Jakarta_NEIEZ"},
                        Case{2954, "NAD_1983_CSRS_Prince_Edward_Island"}}) {
    SCOPED_TRACE(c.code);
    auto r = build_crs(c.code);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value().name(), c.name);
  }
  auto fin = build_crs(2391);
  const ProjectionParams& p = fin.value().projection().params();
  EXPECT_EQ(p.kind.tag, ProjectionTag::TransverseMercator);
  EXPECT_NEAR(p.lon0, 21, 1e-12);
  EXPECT_EQ(p.false_easting, 1500000);
  EXPECT_EQ(p.scale, 1);
  EXPECT_EQ(p.ellipsoid.a, 6378388);
  auto accra = build_crs(4168);
  EXPECT_EQ(accra.value().kind(), ProjectionTag::Geographic);
  EXPECT_EQ(accra.value().datum().ellipsoid.a, 6378300);
}

TEST(StoredWkt, ReaderErrorsPassThroughUnchanged) {
  for (const char* text : {R"(PROJCS[\"x\")", "GEOGCS[\"x\"]]", "PROJCS[\"x\",PROJECTION[\"No_Such_Method\"]]"}) {
    SCOPED_TRACE(text);
    const std::string prepared = prepare_stored_wkt(text);
    auto r = crs_from_stored_wkt(text);
    ASSERT_FALSE(r.ok());
    WktParser parser(prepared);
    auto root = parser.parse();
    const ProjectionError expected =
        root.ok() ? wkt::build_crs_from_node(root.value()).error() : root.error();
    EXPECT_EQ(r.error(), expected);
  }
}

}  // namespace
}  // namespace kxprojection::epsg
