// PROJ strings read back against pyproj on the same text: projection of
// sample points to a millimetre, and the declared datum shift to WGS 84.
#include <gtest/gtest.h>

#include "projection_lib/print.h"

#include "projection_lib/proj_string/parser.h"
#include "projection_lib/proj_string/text_oracle.h"

namespace kxprojection {
namespace {

using testing::TextCase;
using testing::waiting_for_kind;

std::string case_name(const ::testing::TestParamInfo<TextCase>& info) { return info.param.id; }

class ProjStringProjects : public ::testing::TestWithParam<TextCase> {};

TEST_P(ProjStringProjects, AgreesWithPyprojToAMillimetreAndRoundTrips) {
  const TextCase& c = GetParam();
  SCOPED_TRACE(c.text);
  auto crs = proj_string::parse_proj_string(c.text);
  if (!crs.ok() && waiting_for_kind(crs.error())) GTEST_SKIP() << "waiting: " << crs.error().text();
  ASSERT_TRUE(crs.ok()) << crs.error().text();
  testing::expect_projects_like_pyproj(*crs, c);
}

INSTANTIATE_TEST_SUITE_P(Pyproj, ProjStringProjects,
                         ::testing::ValuesIn(testing::text_cases("project", "proj")), case_name);

class ProjStringProjectsForward : public ::testing::TestWithParam<TextCase> {};

// Points pyproj projects but whose inverse is not unique or too
// ill-conditioned to round-trip: the poles of the flat-polar and
// cylindrical world projections.
TEST_P(ProjStringProjectsForward, AgreesWithPyprojToAMillimetre) {
  const TextCase& c = GetParam();
  SCOPED_TRACE(c.text);
  auto crs = proj_string::parse_proj_string(c.text);
  ASSERT_TRUE(crs.ok()) << crs.error().text();
  for (const auto& p : c.points) {
    SCOPED_TRACE(::testing::Message() << p[0] << ", " << p[1]);
    const auto xy = crs->forward(p[0], p[1]);
    ASSERT_TRUE(xy.ok()) << xy.error().text();
    EXPECT_NEAR(xy->x, p[2], 1e-3);
    EXPECT_NEAR(xy->y, p[3], 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Pyproj, ProjStringProjectsForward,
                         ::testing::ValuesIn(testing::text_cases("forward", "proj")), case_name);

class ProjStringShifts : public ::testing::TestWithParam<TextCase> {};

// The shift the text declares (+datum or +towgs84) takes points to WGS 84
// where pyproj takes them, within about a millimetre.
TEST_P(ProjStringShifts, ShiftToWgs84AgreesWithPyproj) {
  const TextCase& c = GetParam();
  SCOPED_TRACE(c.text);
  const Crs crs = proj_string::parse_proj_string(c.text).value();
  const Crs wgs84 = proj_string::parse_proj_string("+proj=longlat +datum=WGS84").value();
  testing::expect_shifts_like_pyproj(crs, wgs84, c);
}

INSTANTIATE_TEST_SUITE_P(Pyproj, ProjStringShifts,
                         ::testing::ValuesIn(testing::text_cases("towgs84", "proj")), case_name);

TEST(ProjStringOracle, HoldsTheExpectedCases) {
  EXPECT_GE(testing::text_cases("project", "proj").size(), 30u) << "oracle file missing or incomplete";
}

}  // namespace
}  // namespace kxprojection
