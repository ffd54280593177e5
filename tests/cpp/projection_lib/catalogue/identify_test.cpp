// Scored identification: every registry candidate finds itself in the exact
// pass, texts without authority are identified by score, ties follow the
// policy, and the normalisations behave as the scoring needs.
#include "projection_lib/epsg/identify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/catalog.h"
#include "projection_lib/epsg/known_codes.h"
#include "projection_lib/epsg/registry.h"
#include "projection_lib/epsg/stored_wkt.h"

namespace kxprojection::epsg {
namespace {

// The exact pass's notion of one definition.
bool same_definition(const CrsCandidate& x, const CrsCandidate& y) {
  return x.label == y.label && x.datum == y.datum && x.ellipsoid_name == y.ellipsoid_name &&
         x.a == y.a && x.f == y.f && std::fabs(x.lon0 - y.lon0) <= 1e-8 &&
         std::fabs(x.lat0 - y.lat0) <= 1e-8 &&
         std::fabs(x.false_easting - y.false_easting) <= 1e-4 &&
         std::fabs(x.false_northing - y.false_northing) <= 1e-4 &&
         std::fabs(x.scale - y.scale) <= 1e-10 && x.utm_zone == y.utm_zone &&
         x.utm_south == y.utm_south;
}

bool names_overlap(const std::string& a, const std::string& b) {
  return !a.empty() && (a.find(b) != std::string::npos || b.find(a) != std::string::npos);
}

TEST(EpsgIdentify, EveryCandidateIsFoundInTheExactPass) {
  const auto& table = crs_candidates();
  ASSERT_GT(table.size(), 2000u);
  std::map<uint32_t, const CrsCandidate*> by_code;
  for (const CrsCandidate& c : table) by_code[c.code] = &c;
  size_t itself = 0, unknown_shift = 0;
  for (const CrsCandidate& c : table) {
    SCOPED_TRACE(c.code);
    const auto crs = build_crs(c.code);
    ASSERT_TRUE(crs);
    const EpsgIdentifyReport r =
        identify_epsg_from_crs_report_internal(*crs, IdentifyPolicy::Lenient, {}, {}, {});
    if (c.datum == "custom" && crs->datum().transform.kind == DatumTransformKind::None) {
      // Built from bare figures: its shift to WGS 84 is unknown, so no code
      // can be shown to be it.
      EXPECT_FALSE(r.best_code);
      ++unknown_shift;
      continue;
    }
    ASSERT_TRUE(r.best_code);
    ASSERT_TRUE(r.threshold_met);
    EXPECT_FALSE(r.ambiguous);
    EXPECT_FALSE(r.from_authority);
    ASSERT_GE(r.candidates.front().total_score, 210);  // exact, and its own name matches
    if (*r.best_code == c.code) {
      ++itself;
      continue;
    }
    // Another code wins only with the same definition, and then either as
    // 4326 (the bonus of WGS 84 geographic definitions) or with an
    // overlapping name and, on equal totals, the larger code.
    const CrsCandidate& best = *by_code.at(*r.best_code);
    EXPECT_TRUE(same_definition(best, c));
    if (best.code == 4326) {
      EXPECT_GT(r.candidates.front().total_score, 210);
      continue;
    }
    EXPECT_TRUE(names_overlap(best.name, c.name)) << best.name << " / " << c.name;
    if (r.candidates.front().total_score == 210) EXPECT_GT(*r.best_code, c.code);
  }
  EXPECT_GT(itself, (table.size() - unknown_shift) * 9 / 10);
  EXPECT_LT(unknown_shift, table.size() / 2);
}

TEST(EpsgIdentify, CandidatesAreTheKnownCodesTheRegistryBuilds) {
  // Codes EPSG never assigned (ETRS89 / UTM zone 1N, 25801) are built but
  // never an identification's answer.
  size_t expected = 0, unassigned = 0;
  for (uint32_t code : known_epsg_codes()) {
    if (!defined_by_epsg(code)) {
      ++unassigned;
      continue;
    }
    expected += build_crs(code) ? 1 : 0;
  }
  EXPECT_EQ(unassigned, 122u);
  EXPECT_EQ(crs_candidates().size(), expected);
  for (size_t i = 1; i < crs_candidates().size(); ++i) {
    ASSERT_LT(crs_candidates()[i - 1].code, crs_candidates()[i].code);
  }
  for (const CrsCandidate& c : crs_candidates()) EXPECT_TRUE(defined_by_epsg(c.code)) << c.code;
}

TEST(EpsgIdentify, EsriGeographicTextIdentifiesAsWgs84) {
  const char* text =
      "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137.0,"
      "298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]]";
  const auto r = identify_epsg_from_wkt_report(text, IdentifyPolicy::Strict);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->best_code, 4326u);
  EXPECT_FALSE(r->from_authority);
}

TEST(EpsgIdentify, GeographicWgs84PrefersTheWgs84Code) {
  const auto crs = build_crs(4326);
  ASSERT_TRUE(crs);
  const auto r = identify_epsg_from_crs_report_internal(*crs, IdentifyPolicy::Strict, {}, {}, {});
  EXPECT_EQ(r.best_code, 4326u);
  EXPECT_EQ(r.candidates.front().total_score, 230);
  EXPECT_EQ(r.candidates.front().name_score, 30);
  EXPECT_EQ(identify_epsg_from_crs(*crs), 4326u);
}

constexpr const char* kUtm33NoAuthority =
    "PROJCS[\"WGS_1984_UTM_Zone_33N\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\","
    "6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],"
    "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",15.0],"
    "PARAMETER[\"Scale_Factor\",0.9996],PARAMETER[\"Latitude_Of_Origin\",0.0],"
    "UNIT[\"Meter\",1.0]]";

// A transverse Mercator text on a UTM zone's figures matches the registry's
// zone (built as UTM) exactly.
TEST(EpsgIdentify, UtmTextWithoutAuthorityMatchesTheZoneExactly) {
  const auto r = identify_epsg_from_wkt_report(kUtm33NoAuthority, IdentifyPolicy::Lenient);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->from_authority);
  EXPECT_TRUE(r->threshold_met);
  EXPECT_EQ(r->best_code, 32633u);
  EXPECT_FALSE(r->ambiguous);
  ASSERT_FALSE(r->candidates.empty());
  EXPECT_EQ(r->candidates.front().total_score, 200);  // exact
  EXPECT_EQ(r->candidates.front().code, 32633u);
  EXPECT_LE(r->candidates.size(), 5u);
  EXPECT_EQ(identify_epsg_from_wkt_with_policy(kUtm33NoAuthority, IdentifyPolicy::Strict), 32633u);
}

TEST(EpsgIdentify, AuthorityShortcutsAndUnparsableTexts) {
  // The declared code wins over the definition and is not checked.
  const std::string text = std::string(kUtm33NoAuthority).insert(
      std::string(kUtm33NoAuthority).size() - 1, ",AUTHORITY[\"EPSG\",\"32634\"]");
  const auto r = identify_epsg_from_wkt_report(text, IdentifyPolicy::Strict);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->from_authority);
  EXPECT_EQ(r->best_code, 32634u);
  ASSERT_EQ(r->candidates.size(), 1u);
  EXPECT_EQ(r->candidates[0].total_score, 999);
  EXPECT_EQ(identify_epsg_from_wkt_with_policy("PROJCS[\"x\",AUTHORITY[\"EPSG\",\"123456\"]]",
                                               IdentifyPolicy::Lenient),
            123456u);
  for (const char* bad : {"", "not wkt", "PROJCS[\"x\",", "GEOGCS[\"g\",DATUM[[[]]]]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(identify_epsg_from_wkt_report(bad, IdentifyPolicy::Lenient));
    EXPECT_FALSE(identify_epsg_from_wkt_with_policy(bad, IdentifyPolicy::Lenient));
  }
}

// A CRS that matches no candidate exactly: WGS 84 with a central meridian no
// code uses and a name that matches nothing.
Crs odd_crs(ProjectionKind kind, double lon0, const char* name) {
  const Ellipsoid e = Ellipsoid::wgs84();
  const Datum datum = catalog::plain_datum("WGS 84", e);
  ProjectionParams p{.datum = datum, .kind = kind, .ellipsoid = e, .lon0 = lon0, .lat0 = 0,
                     .false_easting = 500000, .false_northing = 10000000, .scale = 0.9996};
  auto crs = Crs::create(name, datum, p);
  EXPECT_TRUE(crs);
  return std::move(*crs);
}

TEST(EpsgIdentify, ZonePointsOfTheScoredPass) {
  // A Utm subject of zone 33 south whose general fields match no candidate
  // exactly (central meridian off by 0.5°) and whose name holds no zone. The
  // scores rank 32733 first, but its figures differ, so no code is answered.
  const Crs subject = odd_crs(ProjectionKind::utm(33, true), 15.5, "Odd");
  const auto r = identify_epsg_from_crs_report_internal(subject, IdentifyPolicy::Lenient, {}, {}, {});
  ASSERT_FALSE(r.candidates.empty());
  EXPECT_LT(r.candidates.front().total_score, 200);
  EXPECT_EQ(r.candidates.front().code, 32733u);
  EXPECT_FALSE(r.best_code);
  EXPECT_EQ(r.candidates.front().zone_score, 30);
  std::map<uint32_t, double> zone;
  for (const auto& c : r.candidates) zone[c.code] = c.zone_score;
  // Other zone-33 south candidates of the WGS 84 family rank next.
  EXPECT_EQ(zone.count(32733), 1u);

  // With the zone in the name the hint adds 20 for zone 33 and 10 for south.
  const Crs named = odd_crs(ProjectionKind::utm(33, true), 15.5, "WGS 84 / UTM zone 33S");
  const auto rn = identify_epsg_from_crs_report_internal(named, IdentifyPolicy::Lenient, {}, {}, {});
  ASSERT_FALSE(rn.candidates.empty());
  EXPECT_EQ(rn.candidates.front().code, 32733u);
  EXPECT_FALSE(rn.best_code);
  EXPECT_EQ(rn.candidates.front().zone_score, 60);
}

TEST(EpsgIdentify, TiesFollowThePolicy) {
  // 2463 and 2699 share one definition and one name. Under a datum name no
  // candidate has, neither matches exactly, both score alike and both have
  // the subject's figures.
  const auto base = build_crs(2463);
  ASSERT_TRUE(base);
  Datum renamed = base->datum();
  renamed.name = "Renamed";
  ProjectionParams p = base->projection().params();
  p.datum = renamed;
  auto crs = Crs::create(base->name(), renamed, p);
  ASSERT_TRUE(crs);
  const auto lenient =
      identify_epsg_from_crs_report_internal(*crs, IdentifyPolicy::Lenient, {}, {}, {});
  ASSERT_GE(lenient.candidates.size(), 2u);
  EXPECT_LT(lenient.candidates[0].total_score, 200);
  EXPECT_TRUE(lenient.threshold_met);
  EXPECT_EQ(lenient.candidates[0].total_score, lenient.candidates[1].total_score);
  EXPECT_TRUE(lenient.ambiguous);
  EXPECT_GT(lenient.candidates[0].code, lenient.candidates[1].code);  // larger code first
  EXPECT_EQ(lenient.best_code, lenient.candidates[0].code);
  const auto strict = identify_epsg_from_crs_report_internal(*crs, IdentifyPolicy::Strict, {}, {}, {});
  EXPECT_TRUE(strict.threshold_met);
  EXPECT_TRUE(strict.ambiguous);
  EXPECT_FALSE(strict.best_code);
  EXPECT_EQ(strict.candidates.size(), lenient.candidates.size());
}

TEST(EpsgIdentify, CodesWhoseFiguresDifferAreNeverAnswered) {
  // Each subject is a registry CRS with one figure changed: the scores still
  // rank the code first, but it no longer stands for the subject.
  struct Case {
    const char* what;
    uint32_t code;
    void (*change)(ProjectionParams&, Datum&);
  };
  const Case cases[] = {
      {"central meridian", 31467, [](ProjectionParams& p, Datum&) { p.lon0 += 0.01; }},
      {"false easting", 2154, [](ProjectionParams& p, Datum&) { p.false_easting += 1; }},
      {"scale", 32633, [](ProjectionParams& p, Datum&) { p.scale = 0.9997; }},
      {"ellipsoid", 31467, [](ProjectionParams& p, Datum& d) {
         d.ellipsoid = Ellipsoid::from_a_inv_f("other", d.ellipsoid.a + 1, 299.1528128);
         p.ellipsoid = d.ellipsoid;
       }},
      {"datum shift dropped", 31467, [](ProjectionParams&, Datum& d) { d.transform = DatumTransform::none(); }},
      {"datum shift moved", 23032,
       [](ProjectionParams&, Datum& d) { d.transform = DatumTransform::three_parameter(-87, -98, -100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto base = build_crs(c.code);
    ASSERT_TRUE(base);
    EXPECT_TRUE(figures_agree(*base, c.code));
    ProjectionParams p = base->projection().params();
    Datum d = base->datum();
    c.change(p, d);
    p.datum = d;
    auto changed = Crs::create("", d, p);
    ASSERT_TRUE(changed);
    EXPECT_FALSE(figures_agree(*changed, c.code));
    const auto r = identify_epsg_from_crs_report_internal(*changed, IdentifyPolicy::Lenient, {}, {}, {});
    EXPECT_NE(r.best_code, std::optional<uint32_t>(c.code));
    if (r.best_code) EXPECT_TRUE(figures_agree(*changed, *r.best_code));
  }
}

TEST(EpsgIdentify, BelowThresholdGivesNoCode) {
  // A kind no candidate has, on a sphere, far from every origin.
  const Ellipsoid e = Ellipsoid::sphere(1000);
  const Datum datum = catalog::plain_datum("Nowhere", e);
  ProjectionParams p{.datum = datum, .kind = ProjectionKind::plain(ProjectionTag::Hatano),
                     .ellipsoid = e, .lon0 = 77.7, .lat0 = 0, .false_easting = 123,
                     .false_northing = 456, .scale = 3};
  auto crs = Crs::create("", datum, p);
  ASSERT_TRUE(crs);
  const auto r = identify_epsg_from_crs_report_internal(*crs, IdentifyPolicy::Lenient, {}, {}, {});
  EXPECT_LT(r.candidates.front().total_score, 70);
  EXPECT_FALSE(r.best_code);
  EXPECT_FALSE(r.threshold_met);
  EXPECT_FALSE(r.ambiguous);
}

TEST(EpsgIdentify, DatumHintFromTheWholeText) {
  // D_ETRS_1989 with a TOWGS84 node: the hint is "wgs84" (from the node's
  // keyword), and etrs1989 does not contain it, so the subject's datum
  // becomes wgs84 for the scoring.
  const char* text =
      "PROJCS[\"x\",GEOGCS[\"g\",DATUM[\"D_ETRS_1989\",SPHEROID[\"GRS_1980\",6378137.0,"
      "298.257222101],TOWGS84[0,0,0,0,0,0,0]],PRIMEM[\"Greenwich\",0.0],"
      "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Transverse_Mercator\"],"
      "PARAMETER[\"Central_Meridian\",15.5],PARAMETER[\"Scale_Factor\",0.9996],"
      "PARAMETER[\"False_Easting\",500000.0],UNIT[\"Meter\",1.0]]";
  const auto r = identify_epsg_from_wkt_report(text, IdentifyPolicy::Lenient);
  ASSERT_TRUE(r);
  ASSERT_FALSE(r->candidates.empty());
  // A WGS 84 candidate earns the full datum score.
  EXPECT_EQ(r->candidates.front().datum_score, 20);
}

TEST(EpsgIdentify, Normalisations) {
  EXPECT_EQ(normalize_name("WGS 84 / UTM zone 33N"), "wgs84utmzone33n");
  EXPECT_EQ(normalize_name("Réseau_Ä-1"), "rseau1");
  EXPECT_EQ(normalize_datum_name("D_North_American_1983"), "nad83");
  EXPECT_EQ(normalize_datum_name("World Geodetic System 1984"), "wgs84");
  EXPECT_EQ(normalize_datum_name("D"), "d");
  EXPECT_EQ(normalize_datum_name("D_GDA_1994"), "gda94");
  EXPECT_EQ(datum_family("nad83csrsv7"), "nad83csrs");
  EXPECT_EQ(datum_family("osgb36"), std::nullopt);
  EXPECT_EQ(projection_kind_label(ProjectionTag::TransverseMercator), "TransverseMercator");
  const std::pair<const char*, std::optional<UtmZoneHint>> hints[] = {
      {"wgs84utmzone33n", UtmZoneHint{33, false}}, {"wgs84utmzone33s", UtmZoneHint{33, true}},
      {"zone61n", std::nullopt},                  {"zone7s", UtmZoneHint{7, true}},
      {"zone07", UtmZoneHint{7, false}},          {"zone0", std::nullopt},
      {"zone", std::nullopt},                     {"zone99999999999", std::nullopt},
      {"utm33", std::nullopt},
  };
  for (const auto& [text, hint] : hints) {
    SCOPED_TRACE(text);
    EXPECT_EQ(extract_utm_zone_hint(text), hint);
  }
}

}  // namespace
}  // namespace kxprojection::epsg
