#include "projection_lib/grid_shift.h"

#include <gtest/gtest.h>

#include "projection_lib/print.h"

#include <cmath>

#include "projection_lib/datum.h"
#include "projection_lib/grid_formats.h"

namespace kxprojection {
namespace {

constexpr double kDeg = 0.017453292519943295;

// A 3 × 2 grid over lon 10..12, lat 50..51 whose longitude shift is the
// node's column index times 10" and latitude shift its row index times 20".
GridShiftGrid ramp_grid(const char* name) {
  GridShiftGrid g;
  g.name = name;
  g.lon_min = 10;
  g.lat_min = 50;
  g.lon_step = 1;
  g.lat_step = 1;
  g.cols = 3;
  g.rows = 2;
  for (size_t j = 0; j < 2; ++j) {
    for (size_t i = 0; i < 3; ++i) g.shifts.push_back({10.0 * i, 20.0 * j});
  }
  return g;
}

TEST(GridShiftGrid, SamplesBilinearlyWithInclusiveEdges) {
  const GridShiftGrid g = ramp_grid("ramp");
  struct Row {
    double lon, lat, slon, slat;
  };
  const Row rows[] = {
      {10, 50, 0, 0},        // south-west node
      {10.5, 50.25, 5, 5},   // inside the first cell
      {12, 51, 20, 20},      // north-east corner: last cell, tx = ty = 1
      {11.75, 50.5, 17.5, 10},
  };
  for (const Row& r : rows) {
    const ShiftPair s = g.sample(r.lon, r.lat).value();
    EXPECT_NEAR(s.lon, r.slon, 1e-12);
    EXPECT_NEAR(s.lat, r.slat, 1e-12);
  }
  const ShiftPair d = g.sample_shift_degrees(10.5, 50.25).value();
  EXPECT_NEAR(d.lon, 5.0 / 3600, 1e-15);
  const auto outside = g.sample(12.000001, 50.5);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().text(),
            "datum transformation error: coordinate (12.000001, 50.5) outside grid 'ramp' extent");
  EXPECT_FALSE(g.sample(11, 49.9).ok());
  // NaN passes the extent test and gives a NaN shift.
  EXPECT_TRUE(std::isnan(g.sample(NAN, 50.5).value().lon));
}

TEST(GridShiftGrid, MalformedGridsAreRefusedAtRegistrationAndSampling) {
  GridShiftGrid short_nodes = ramp_grid("short");
  short_nodes.shifts.pop_back();
  EXPECT_FALSE(grid_shift::register_grid(short_nodes).ok());
  EXPECT_FALSE(short_nodes.sample(10.5, 50.5).ok());
  GridShiftGrid one_col = ramp_grid("onecol");
  one_col.cols = 1;
  one_col.shifts.resize(2);
  EXPECT_FALSE(grid_shift::register_grid(one_col).ok());
  GridShiftGrid bad_step = ramp_grid("badstep");
  bad_step.lon_step = 0;
  EXPECT_FALSE(grid_shift::register_grid(bad_step).ok());
  GridShiftGrid overflow = ramp_grid("overflow");
  overflow.cols = size_t{1} << 63;
  overflow.rows = 4;  // cols × rows wraps to 0 in 64 bits
  overflow.shifts.clear();
  EXPECT_FALSE(grid_shift::register_grid(overflow).ok());
  EXPECT_FALSE(grid_shift::get_grid("short").value().has_value());
}

TEST(DynamicGridShiftGrid, AddsVelocityTimesElapsedYears) {
  DynamicGridShiftGrid g;
  g.name = "dyn";
  g.lon_min = 0;
  g.lat_min = 0;
  g.lon_step = 1;
  g.lat_step = 1;
  g.cols = 2;
  g.rows = 2;
  g.reference_epoch = 2010;
  g.nodes.assign(4, DynamicGridNode{{1, 2}, {0.5, -0.25}});
  const ShiftPair at_ref = g.sample_shift_arcseconds_at_epoch(0.5, 0.5, 2010).value();
  EXPECT_NEAR(at_ref.lon, 1, 1e-12);
  EXPECT_NEAR(at_ref.lat, 2, 1e-12);
  const ShiftPair later = g.sample_shift_arcseconds_at_epoch(0.5, 0.5, 2011).value();
  EXPECT_NEAR(later.lon, 1.5, 1e-12);
  EXPECT_NEAR(later.lat, 1.75, 1e-12);
  for (double bad : {NAN, INFINITY}) {
    // The epoch test comes before the extent test.
    const auto r = g.sample_shift_arcseconds_at_epoch(99, 99, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "epoch must be finite");
  }
}

TEST(GridShiftDatum, RegisteredGridMovesAndInvertsThePoint) {
  GridShiftGrid g;
  g.name = "one-degree-east";
  g.lon_min = -10;
  g.lat_min = 40;
  g.lon_step = 20;
  g.lat_step = 20;
  g.cols = 2;
  g.rows = 2;
  g.shifts.assign(4, ShiftPair{3600, 0});
  ASSERT_TRUE(grid_shift::register_grid(g).ok());
  const Geodetic to = Datum::apply_grid_shift_to_wgs84(g.name, 45 * kDeg, 1 * kDeg, 7).value();
  EXPECT_NEAR(to.lon / kDeg, 2, 1e-12);
  EXPECT_NEAR(to.lat / kDeg, 45, 1e-12);
  EXPECT_EQ(to.h, 7);
  const Geodetic back = Datum::apply_grid_shift_from_wgs84(g.name, to.lat, to.lon, 7).value();
  EXPECT_NEAR(back.lon / kDeg, 1, 1e-12);

  const Datum d{DatumTransform::grid_shift("one-degree-east"), "Gridded", Ellipsoid::wgs84()};
  const auto shifted = d.to_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, 45 * kDeg, 1 * kDeg, 0).value();
  EXPECT_EQ(shifted.grid_used, "one-degree-east");
  // The sampling error of a point outside the grid is a grid failure.
  const auto outside = d.to_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, 10 * kDeg, 1 * kDeg, 0);
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().message(), "coordinate (1, 10) outside grid 'one-degree-east' extent");
  // Registering again under the same name replaces the grid.
  g.shifts.assign(4, ShiftPair{0, 0});
  ASSERT_TRUE(grid_shift::register_grid(g).ok());
  EXPECT_EQ(grid_shift::get_grid("one-degree-east").value()->shifts[0], (ShiftPair{0, 0}));
}

// Every grid variant with nothing registered: the exact message under the
// strict policy, the unshifted input with no grid when failures are ignored.
TEST(GridShiftDatum, UnregisteredGridsFailOrPassUnshiftedByPolicy) {
  const TransformEpochContext ctx{std::nullopt, std::nullopt, 2020.5};
  struct Row {
    DatumTransform transform;
    bool with_context;
    const char* message;
  };
  const Row rows[] = {
      {DatumTransform::grid_shift("nogrid"), false, "grid-shift transform 'nogrid' not registered"},
      {DatumTransform::ntv2_hierarchy("nohier"), false,
       "NTv2 hierarchy dataset 'nohier' has no matching subgrid for (-75.5, 45)"},
      {DatumTransform::dynamic_grid_shift("nodyn"), false,
       "dynamic grid-shift transform 'nodyn' requires TransformEpochContext"},
      {DatumTransform::dynamic_grid_shift("nodyn"), true,
       "dynamic grid-shift transform 'nodyn' not registered"},
      {DatumTransform::dynamic_hierarchy("nodynhier"), true,
       "dynamic hierarchy dataset 'nodynhier' has no matching subgrid for (-75.5, 45)"},
  };
  const double lat = 45 * kDeg, lon = -75.5 * kDeg;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.message);
    const Datum d{r.transform, "Gridded", *Ellipsoid::from_name("GRS 80")};
    const std::optional<TransformEpochContext> c = r.with_context ? std::optional(ctx) : std::nullopt;
    for (bool to : {true, false}) {
      const auto strict = to ? d.to_wgs84_geodetic_with_policy_and_trace(false, c, lat, lon, 3)
                             : d.from_wgs84_geodetic_with_policy_and_trace(false, c, lat, lon, 3);
      ASSERT_FALSE(strict.ok());
      EXPECT_EQ(strict.error().kind(), ProjectionError::Kind::DatumError);
      EXPECT_EQ(strict.error().message(), r.message);
      const auto lenient = to ? d.to_wgs84_geodetic_with_policy_and_trace(true, c, lat, lon, 3)
                              : d.from_wgs84_geodetic_with_policy_and_trace(true, c, lat, lon, 3);
      ASSERT_TRUE(lenient.ok());
      EXPECT_EQ(lenient->lat, lat);
      EXPECT_EQ(lenient->lon, lon);
      EXPECT_EQ(lenient->h, 3);
      EXPECT_FALSE(lenient->grid_used.has_value());
    }
    const auto ecef = d.to_wgs84_ecef(1, 2, 3);
    ASSERT_FALSE(ecef.ok());
    EXPECT_EQ(ecef.error().message(),
              "grid-shift transform '" + std::string(r.transform.grid) + "' not implemented");
    EXPECT_FALSE(d.from_wgs84_ecef(1, 2, 3).ok());
  }
}

TEST(GridShiftDatum, DynamicHierarchyWithoutContextNamesTheDataset) {
  ASSERT_TRUE(grid_formats::register_dynamic_hierarchy(
                  "dynh", {{"dyn-grid", "ROOT", std::nullopt, -80, -70, 40, 50, 1}})
                  .ok());
  const Datum d{DatumTransform::dynamic_hierarchy("dynh"), "Gridded", Ellipsoid::wgs84()};
  const auto r = d.to_wgs84_geodetic_with_policy_and_trace(false, std::nullopt, 45 * kDeg, -75 * kDeg, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "dynamic hierarchy dataset 'dynh' requires TransformEpochContext");
}

TEST(GridHierarchy, ResolvesTheMostSpecificSubgrid) {
  std::vector<Ntv2HierarchyEntry> entries = {
      {"root-b", "RB", std::nullopt, 0, 10, 0, 10, 2},
      {"root-a", "RA", std::nullopt, 0, 10, 0, 10, 1},
      {"child-a", "CA", "RA", 2, 5, 2, 5, 5},
      {"grandchild", "GA", "CA", 3, 4, 3, 4, 0},
      {"child-a2", "CA2", "RA", 2, 5, 2, 5, 5},  // tie: the earlier entry wins
      {"orphan", "OR", "RX", 20, 30, 20, 30, 3},
      {"orphan-low", "OL", "RX", 20, 30, 20, 30, 1},
  };
  ASSERT_TRUE(grid_formats::register_ntv2_hierarchy("tree", entries).ok());
  struct Row {
    double lon, lat;
    std::optional<std::string> grid;
  };
  const Row rows[] = {
      {1, 1, "root-a"},
      {2.5, 2.5, "child-a"},
      {3.5, 3.5, "grandchild"},
      {25, 25, "orphan-low"},  // outside every root: smallest precedence covering it
      {50, 50, std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(grid_formats::resolve_ntv2_hierarchy_grid("tree", r.lon, r.lat).value(), r.grid);
  }
  EXPECT_EQ(grid_formats::resolve_ntv2_hierarchy_grid("absent", 1, 1).value(), std::nullopt);
}

TEST(GridHierarchy, RefusesParentCycles) {
  std::vector<Ntv2HierarchyEntry> cyclic = {
      {"a", "A", "B", 0, 1, 0, 1, 0},
      {"b", "B", "A", 0, 1, 0, 1, 0},
  };
  EXPECT_FALSE(grid_formats::register_ntv2_hierarchy("cyclic", cyclic).ok());
  std::vector<Ntv2HierarchyEntry> self = {{"a", "A", "A", 0, 1, 0, 1, 0}};
  EXPECT_FALSE(grid_formats::register_dynamic_hierarchy("self", self).ok());
}

TEST(EpochTransformOptions, ValidatesInOrderAndBuildsContext) {
  struct Row {
    EpochTransformOptions options;
    const char* error;  // nullptr: valid
  };
  const Row rows[] = {
      {{NAN, INFINITY, std::nullopt}, "coordinate epoch must be finite"},
      {{2020.0, NAN, std::nullopt}, "source reference epoch must be finite"},
      {{2020.0, 2010.0, -INFINITY}, "target reference epoch must be finite"},
      {{std::nullopt, 2010.0, std::nullopt}, "source/target reference epochs require coordinate epoch"},
      {{std::nullopt, std::nullopt, 2010.0}, "source/target reference epochs require coordinate epoch"},
      {{2020.0, 2010.0, 2015.0}, nullptr},
      {{}, nullptr},
  };
  for (const Row& r : rows) {
    const auto v = r.options.validate();
    const auto c = r.options.build_context();
    if (r.error != nullptr) {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().message(), r.error);
      EXPECT_EQ(c.error().message(), r.error);
    } else {
      EXPECT_TRUE(v.ok());
      ASSERT_TRUE(c.ok());
    }
  }
  EXPECT_FALSE(EpochTransformOptions{}.build_context().value().has_value());
  const auto ctx = EpochTransformOptions{2020.0, 2010.0, std::nullopt}.build_context().value();
  ASSERT_TRUE(ctx.has_value());
  EXPECT_EQ(ctx->coordinate_epoch, 2020.0);
  EXPECT_EQ(ctx->source_reference_epoch, 2010.0);
  EXPECT_FALSE(ctx->target_reference_epoch.has_value());
}

}  // namespace
}  // namespace kxprojection
