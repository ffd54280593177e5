// WKT1 (OGC and ESRI flavours) and WKT2 texts, as pyproj writes them, read
// back against pyproj on the same text.
#include <gtest/gtest.h>

#include "projection_lib/print.h"

#include "projection_lib/proj_string/parser.h"
#include "projection_lib/proj_string/text_oracle.h"
#include "projection_lib/wkt/wkt_builder.h"

namespace kxprojection {
namespace {

using testing::TextCase;
using testing::waiting_for_kind;

std::string case_name(const ::testing::TestParamInfo<TextCase>& info) { return info.param.id; }

// The builder itself, not a registry entry the text may declare.
ProjResult<Crs> build(const std::string& text) {
  KX_ASSIGN_OR_RETURN(WktNode root, WktParser(text).parse());
  return wkt::build_crs_from_node(root);
}

class WktProjects : public ::testing::TestWithParam<TextCase> {};

TEST_P(WktProjects, AgreesWithPyprojToAMillimetreAndRoundTrips) {
  const TextCase& c = GetParam();
  SCOPED_TRACE(c.text);
  auto crs = build(c.text);
  if (!crs.ok() && waiting_for_kind(crs.error())) GTEST_SKIP() << "waiting: " << crs.error().text();
  ASSERT_TRUE(crs.ok()) << crs.error().text();
  testing::expect_projects_like_pyproj(*crs, c);
}

INSTANTIATE_TEST_SUITE_P(Pyproj, WktProjects,
                         ::testing::ValuesIn(testing::text_cases("project", "wkt")), case_name);

class WktShifts : public ::testing::TestWithParam<TextCase> {};

// A TOWGS84 node gives the datum its shift.
TEST_P(WktShifts, DeclaredShiftToWgs84AgreesWithPyproj) {
  const TextCase& c = GetParam();
  SCOPED_TRACE(c.text);
  const Crs crs = build(c.text).value();
  const Crs wgs84 = proj_string::parse_proj_string("+proj=longlat +datum=WGS84").value();
  testing::expect_shifts_like_pyproj(crs, wgs84, c);
}

INSTANTIATE_TEST_SUITE_P(Pyproj, WktShifts,
                         ::testing::ValuesIn(testing::text_cases("towgs84", "wkt")), case_name);

TEST(WktOracle, HoldsTheExpectedCases) {
  EXPECT_GE(testing::text_cases("project", "wkt").size(), 30u) << "oracle file missing or incomplete";
}

}  // namespace
}  // namespace kxprojection

namespace kxprojection {
namespace {

// Every flavour of one EPSG code's WKT (OGC WKT1, ESRI WKT1, WKT2) names
// its datum differently; all must resolve to the same datum and shift.
TEST(WktOracle, AllFlavoursOfACodeResolveToTheSameDatum) {
  const std::pair<const char*, const char*> expected[] = {
      {"epsg32633", "WGS 84"},     {"epsg26918", "NAD 83"},  {"epsg25832", "ETRS 89"},
      {"epsg5070", "NAD 83"},      {"epsg3577", "GDA94"},    {"epsg2263", "NAD 83"},
      {"epsg27700", "OSGB36"},     {"epsg31467", "DHDN"},    {"epsg28992", "Amersfoort"},
      {"epsg2056", "CH1903+"},     {"epsg21781", "CH1903"},  {"epsg5514", "S-JTSK"},
      {"epsg3035", "ETRS 89"},     {"epsg2236", "NAD 83"},   {"epsg27572", "Custom"},
  };
  const auto cases = testing::text_cases("project", "wkt");
  for (const auto& [code, name] : expected) {
    int seen = 0;
    for (const TextCase& c : cases) {
      if (c.id.rfind(std::string(code) + "_", 0) != 0) continue;
      SCOPED_TRACE(c.id);
      ++seen;
      const Crs crs = build(c.text).value();
      EXPECT_EQ(crs.datum().name, name);
      if (std::string(name) != "Custom") {
        EXPECT_EQ(crs.datum().transform, datum::known_datum(name)->transform);
        EXPECT_EQ(crs.datum().ellipsoid, datum::known_datum(name)->ellipsoid);
      }
    }
    EXPECT_EQ(seen, 3) << code;
  }
}

}  // namespace
}  // namespace kxprojection

namespace kxprojection {
namespace {

// Damaged texts (truncated, bytes dropped, doubled or replaced by syntax
// characters) give a value or an error, never a crash or a hang.
TEST(WktOracle, DamagedTextsFailCleanlyOrBuild) {
  std::vector<std::string> seeds;
  for (const auto& flavour : {"wkt", "proj"}) {
    for (const TextCase& c : testing::text_cases("project", flavour)) seeds.push_back(c.text);
  }
  ASSERT_FALSE(seeds.empty());
  const std::string alphabet = "[]()\",.-+e0 _=dr'";
  uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&state](uint64_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return (state >> 33) % bound;
  };
  int built = 0, refused = 0;
  for (const std::string& seed : seeds) {
    for (int i = 0; i < 40; ++i) {
      std::string t = seed;
      for (int edits = 1 + static_cast<int>(next(3)); edits > 0 && !t.empty(); --edits) {
        const size_t at = next(t.size());
        switch (next(4)) {
          case 0: t.resize(at); break;
          case 1: t.erase(at, 1); break;
          case 2: t.insert(at, 1, t[at]); break;
          default: t[at] = alphabet[next(alphabet.size())]; break;
        }
      }
      const bool is_wkt = seed.find('[') != std::string::npos;
      const ProjResult<Crs> r = is_wkt ? epsg::from_wkt(t) : proj_string::parse_proj_string(t);
      if (r.ok()) {
        ++built;
        (void)r->forward(10, 45);
      } else {
        ++refused;
        EXPECT_FALSE(r.error().text().empty());
      }
    }
  }
  EXPECT_GT(built, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kxprojection
