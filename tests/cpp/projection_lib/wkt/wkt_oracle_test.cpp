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

std::string case_name(const ::testing::TestParamInfo<TextCase>& info) { return info.param.id; }

bool waiting_for_kind(const ProjectionError& e) {
  return e.kind() == ProjectionError::Kind::UnsupportedProjection &&
         e.message().find("is not implemented") != std::string::npos;
}

class WktProjects : public ::testing::TestWithParam<TextCase> {};

TEST_P(WktProjects, AgreesWithPyprojToAMillimetreAndRoundTrips) {
  const TextCase& c = GetParam();
  SCOPED_TRACE(c.text);
  auto crs = epsg::from_wkt(c.text);
  if (!crs.ok() && waiting_for_kind(crs.error())) GTEST_SKIP() << "waiting: " << crs.error().text();
  ASSERT_TRUE(crs.ok()) << crs.error().text();
  for (const auto& p : c.points) {
    SCOPED_TRACE(::testing::Message() << p[0] << ", " << p[1]);
    const auto xy = crs->forward(p[0], p[1]);
    ASSERT_TRUE(xy.ok()) << xy.error().text();
    EXPECT_NEAR(xy->x, p[2], 1e-3);
    EXPECT_NEAR(xy->y, p[3], 1e-3);
    const auto back = crs->inverse(xy->x, xy->y);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_NEAR(back->x, p[0], 1e-8);
    EXPECT_NEAR(back->y, p[1], 1e-8);
  }
}

INSTANTIATE_TEST_SUITE_P(Pyproj, WktProjects,
                         ::testing::ValuesIn(testing::text_cases("project", "wkt")), case_name);

class WktShifts : public ::testing::TestWithParam<TextCase> {};

// A TOWGS84 node gives the datum its shift.
TEST_P(WktShifts, DeclaredShiftToWgs84AgreesWithPyproj) {
  const TextCase& c = GetParam();
  SCOPED_TRACE(c.text);
  const Crs crs = epsg::from_wkt(c.text).value();
  const Crs wgs84 = proj_string::parse_proj_string("+proj=longlat +datum=WGS84").value();
  for (const auto& p : c.points) {
    SCOPED_TRACE(::testing::Message() << p[0] << ", " << p[1]);
    const auto ll = crs.transform_to(wgs84, p[0], p[1]);
    ASSERT_TRUE(ll.ok()) << ll.error().text();
    EXPECT_NEAR(ll->x, p[2], 1e-8);
    EXPECT_NEAR(ll->y, p[3], 1e-8);
  }
}

INSTANTIATE_TEST_SUITE_P(Pyproj, WktShifts,
                         ::testing::ValuesIn(testing::text_cases("towgs84", "wkt")), case_name);

TEST(WktOracle, HoldsTheExpectedCases) {
  EXPECT_GE(testing::text_cases("project", "wkt").size(), 30u) << "oracle file missing or incomplete";
}

}  // namespace
}  // namespace kxprojection
