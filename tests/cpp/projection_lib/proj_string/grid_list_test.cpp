#include "projection_lib/proj_string/grid_list.h"

#include <gtest/gtest.h>

#include "projection_lib/print.h"

#include <string>

#include "projection_lib/grid_shift.h"
#include "projection_lib/proj_string/parser.h"
#include "projection_lib/transform.h"

namespace kxprojection::proj_string {
namespace {

// A uniform grid over lon [lon_min, lon_min + 20], lat [40, 60] shifting
// every point by (lon_shift, lat_shift) arc-seconds. Names are unique to
// this file: the registry is shared by the whole test executable.
void register_uniform(const char* name, double lon_min, double lon_shift, double lat_shift) {
  GridShiftGrid g;
  g.name = name;
  g.lon_min = lon_min;
  g.lat_min = 40;
  g.lon_step = 20;
  g.lat_step = 20;
  g.cols = 2;
  g.rows = 2;
  g.shifts.assign(4, ShiftPair{lon_shift, lat_shift});
  ASSERT_TRUE(grid_shift::register_grid(g).ok());
}

class NadgridsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One degree east and half a degree north over lon -10..10.
    register_uniform("nadg-east", -10, 3600, 1800);
    // One degree west over lon 0..20, overlapping the first.
    register_uniform("nadg-west", 0, -3600, 0);
  }

  static Crs crs(const std::string& text) {
    auto r = parse_proj_string(text);
    EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().text());
    return std::move(r).value();
  }

  static Crs wgs84() { return crs("+proj=longlat +datum=WGS84"); }
};

TEST_F(NadgridsTest, RegisteredGridShiftsPointsBothWays) {
  for (const char* list : {"nadg-east", "@nadg-east", "@nadg-absent,nadg-east", "nadg-east,@null"}) {
    SCOPED_TRACE(list);
    const Crs gridded = crs(std::string("+proj=longlat +ellps=WGS84 +nadgrids=") + list);
    EXPECT_EQ(gridded.datum().transform, DatumTransform::grid_shift("nadg-east"));

    const XY to = gridded.transform_to(wgs84(), 1, 45).value();
    EXPECT_NEAR(to.x, 2, 1e-12);
    EXPECT_NEAR(to.y, 45.5, 1e-12);
    const XY back = wgs84().transform_to(gridded, 2, 45.5).value();
    EXPECT_NEAR(back.x, 1, 1e-9);
    EXPECT_NEAR(back.y, 45, 1e-9);
  }
}

TEST_F(NadgridsTest, ProjectedCrsShiftsBeforeProjecting) {
  // The projected coordinates of (1°, 45°) on the gridded datum are those
  // of (2°, 45.5°) on WGS 84 with the same projection.
  const Crs gridded = crs("+proj=utm +zone=31 +ellps=WGS84 +nadgrids=nadg-east");
  const Crs plain = crs("+proj=utm +zone=31 +datum=WGS84");
  const XY xy = gridded.forward(1, 45).value();
  const XY expected = plain.forward(2, 45.5).value();
  const XY got = gridded.transform_to(plain, xy.x, xy.y).value();
  EXPECT_NEAR(got.x, expected.x, 1e-6);
  EXPECT_NEAR(got.y, expected.y, 1e-6);
}

TEST_F(NadgridsTest, MissingRequiredGridFailsByNameUnlessFailuresAreIgnored) {
  for (const char* list : {"nadg-absent", "nadg-absent,@nadg-east", "@nadg-east,nadg-absent"}) {
    SCOPED_TRACE(list);
    const Crs gridded = crs(std::string("+proj=longlat +ellps=WGS84 +nadgrids=") + list);
    for (const auto& r : {gridded.transform_to(wgs84(), 1, 45), wgs84().transform_to(gridded, 1, 45)}) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind(), ProjectionError::Kind::DatumError);
      EXPECT_EQ(r.error().message(), "grid-shift transform 'nadg-absent' not registered");
    }
    const XY kept =
        gridded.transform_to_with_policy(wgs84(), TransformPolicy::IgnoreGridFailures, 1, 45).value();
    EXPECT_EQ(kept.x, 1);
    EXPECT_EQ(kept.y, 45);
  }
}

struct UnshiftedCase {
  const char* text;
  DatumTransformKind kind;
};

TEST_F(NadgridsTest, OptionalMissingGridsAndNullLeaveTheOtherKeysOrNoShift) {
  const UnshiftedCase cases[] = {
      {"+proj=longlat +ellps=WGS84 +nadgrids=@nadg-absent", DatumTransformKind::None},
      {"+proj=longlat +ellps=WGS84 +nadgrids=@nadg-absent,@nadg-absent2", DatumTransformKind::None},
      {"+proj=longlat +ellps=WGS84 +nadgrids=@null", DatumTransformKind::None},
      // Nothing after the world-covering null grid is reached.
      {"+proj=longlat +ellps=WGS84 +nadgrids=@null,nadg-absent,nadg-east", DatumTransformKind::None},
      {"+proj=longlat +ellps=WGS84 +nadgrids=", DatumTransformKind::None},
      {"+proj=longlat +ellps=WGS84 +nadgrids", DatumTransformKind::None},
      {"+proj=longlat +ellps=WGS84 +nadgrids=@,, ,", DatumTransformKind::None},
      // The null grid is an explicit statement of no shift.
      {"+proj=longlat +ellps=WGS84 +towgs84=1,2,3 +nadgrids=@null", DatumTransformKind::None},
      // Absent optional grids keep the shift the rest of the text gives.
      {"+proj=longlat +datum=NAD27 +nadgrids=@nadg-absent", DatumTransformKind::ThreeParameter},
      {"+proj=longlat +towgs84=1,2,3,4,5,6,7 +nadgrids=@nadg-absent", DatumTransformKind::Helmert},
  };
  for (const UnshiftedCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Crs parsed = crs(c.text);
    EXPECT_EQ(parsed.datum().transform.kind, c.kind);
    if (c.kind == DatumTransformKind::None) {
      const XY p = parsed.transform_to(wgs84(), 1, 45).value();
      EXPECT_NEAR(p.x, 1, 1e-12);
      EXPECT_NEAR(p.y, 45, 1e-12);
    }
  }
  // The named datum keeps its name and ellipsoid under a grid shift.
  const Crs nad27 = crs("+proj=longlat +datum=NAD27 +nadgrids=nadg-east");
  EXPECT_EQ(nad27.datum().name, "NAD 27");
  EXPECT_EQ(nad27.datum().ellipsoid.name, "Clarke 1866");
  EXPECT_EQ(nad27.datum().transform, DatumTransform::grid_shift("nadg-east"));
}

TEST_F(NadgridsTest, EachPointTakesTheFirstListedGridCoveringIt) {
  const Crs gridded = crs("+proj=longlat +ellps=WGS84 +nadgrids=@nadg-east,@nadg-absent,nadg-west");
  EXPECT_EQ(gridded.datum().transform.kind, DatumTransformKind::Ntv2Hierarchy);
  struct Row {
    double lon, lat, to_lon, to_lat;
  };
  const Row rows[] = {
      {-5, 45, -4, 45.5},  // only the first grid
      {5, 45, 6, 45.5},    // both: the first listed wins
      {15, 45, 14, 45},    // only the second grid
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.lon);
    const XY to = gridded.transform_to(wgs84(), r.lon, r.lat).value();
    EXPECT_NEAR(to.x, r.to_lon, 1e-12);
    EXPECT_NEAR(to.y, r.to_lat, 1e-12);
    const XY back = wgs84().transform_to(gridded, r.to_lon, r.to_lat).value();
    EXPECT_NEAR(back.x, r.lon, 1e-9);
    EXPECT_NEAR(back.y, r.lat, 1e-9);
  }
  const auto outside = gridded.transform_to(wgs84(), 30, 45);
  ASSERT_FALSE(outside.ok());
  // The point is written back from radians, so only its text's start is fixed.
  EXPECT_EQ(outside.error().message().rfind(
                "NTv2 hierarchy dataset 'nadgrids:nadg-east,nadg-west' has no matching subgrid for (", 0),
            0u)
      << outside.error().message();

  // The order of the list decides where the grids overlap.
  const Crs reversed = crs("+proj=longlat +ellps=WGS84 +nadgrids=nadg-west,nadg-east");
  const XY to = reversed.transform_to(wgs84(), 5, 45).value();
  EXPECT_NEAR(to.x, 4, 1e-12);
  EXPECT_NEAR(to.y, 45, 1e-12);
}

TEST(NadgridsNames, InternedNamesAreStableAndBounded) {
  const std::string name = "nadg-interned";
  const std::string_view first = intern_grid_name(name).value();
  const std::string_view again = intern_grid_name(std::string(name)).value();
  EXPECT_EQ(first, "nadg-interned");
  EXPECT_EQ(first.data(), again.data());

  const std::string long_name(kMaxGridNameBytes + 1, 'g');
  const auto r = parse_definition("+proj=longlat +nadgrids=@" + long_name);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), ProjectionError::Kind::InvalidParameter);
  EXPECT_EQ(r.error().message(), "nadgrids");
}

}  // namespace
}  // namespace kxprojection::proj_string
