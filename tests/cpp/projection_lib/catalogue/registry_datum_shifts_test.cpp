// The registry's own datums move points to WGS 84 as pyproj does with the
// same EPSG operation, and their shifts are the ones the core's EPSG table
// ranks first (the generator reads that table; regenerating changes nothing).
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/catalog.h"
#include "projection_lib/projection_params.h"
#include "support/oracle_skip.h"
#include "support/python_oracle.h"
#include "support/test_paths.h"

namespace kxprojection::epsg {
namespace {

// The core's datum routing matches pyproj to this (degrees).
constexpr double kDegrees = 1e-9;

std::string number(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

Crs geographic_on(const Datum& d) {
  ProjectionParams p{.datum = catalog::custom_datum(d.ellipsoid),
                     .kind = ProjectionKind::plain(ProjectionTag::Geographic),
                     .ellipsoid = d.ellipsoid,
                     .lon0 = 0, .lat0 = 0, .false_easting = 0, .false_northing = 0, .scale = 1};
  auto crs = Crs::create("", d, p);
  EXPECT_TRUE(crs.ok()) << d.name;
  return std::move(crs).value();
}

TEST(RegistryDatumShifts, RegeneratingFromTheCoreTableChangesNothing) {
  const auto out = gorvex_test::run_program(
      {"python3", gorvex_test::source_path("tools/gen_registry_datum_shifts.py"), "--check"},
      {.timeout_s = 300, .output_cap = 4096, .quiet = true});
  if (!out) {
    // Distinguish a stale file from a machine without python3 or zstd.
    if (!gorvex_test::python_can_import("sys")) GORVEX_ORACLE_SKIP() << "python3 is not available";
    FAIL() << "projection_lib/epsg/data/registry_datum_shifts.inc differs from the generator output";
  }
}

TEST(RegistryDatumShifts, PointsReachWgs84AsPyprojMovesThemWithTheSameOperation) {
  const auto datums = catalog::shifted_datums();
  ASSERT_GE(datums.size(), 30u);
  std::vector<std::string> args;
  std::map<uint32_t, std::string_view> key_of;
  for (const auto& [key, code] : datums) {
    const Datum d = catalog::datum(key);
    ASSERT_NE(d.transform.kind, DatumTransformKind::None) << key;
    const HelmertParams& h = d.transform.helmert;
    args.push_back(std::to_string(code) + " " + number(h.tx) + " " + number(h.ty) + " " + number(h.tz) + " " +
                   number(h.rx) + " " + number(h.ry) + " " + number(h.rz) + " " + number(h.ds) + " " +
                   (h.convention == HelmertConvention::PositionVector ? "PV" : "CF"));
    key_of[code] = key;
  }
  const auto out = gorvex_test::run_python_script(
      gorvex_test::source_path("tests/cpp/projection_lib/catalogue/registry_datum_oracle.py"), args,
      {.timeout_s = 300, .output_cap = 1u << 20, .quiet = true});
  if (!out || out->empty()) GORVEX_ORACLE_SKIP() << "python3 with pyproj is not available";

  const auto wgs84 = Crs::from_epsg(4326);
  ASSERT_TRUE(wgs84.ok());
  std::map<uint32_t, int> compared;
  std::istringstream in(*out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    uint32_t code;
    std::string lon_s;
    ls >> code >> lon_s;
    if (lon_s == "none") continue;
    double lon = std::stod(lon_s), lat, want_lon, want_lat;
    ls >> lat >> want_lon >> want_lat;
    const std::string_view key = key_of.at(code);
    const Crs source = geographic_on(catalog::datum(key));
    auto got = source.transform_to(wgs84.value(), lon, lat);
    ASSERT_TRUE(got.ok()) << key;
    EXPECT_NEAR(got.value().x, want_lon, kDegrees) << key << " at " << lon << ", " << lat;
    EXPECT_NEAR(got.value().y, want_lat, kDegrees) << key << " at " << lon << ", " << lat;
    ++compared[code];
  }
  // Every shift stands for an operation pyproj offers.
  for (const auto& [key, code] : datums) EXPECT_EQ(compared[code], 3) << key << " (EPSG:" << code << ")";
}

}  // namespace
}  // namespace kxprojection::epsg
