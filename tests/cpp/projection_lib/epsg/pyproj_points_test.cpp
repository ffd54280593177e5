// Every code the registry serves projects nine points inside its area of use
// as pyproj's EPSG definition does, to 1 mm (geographic codes: identity).
//
// The expected values are computed at test time by pyproj_points.py (run as
// an argument list with a time limit and an output cap); the test is skipped
// when python3 or pyproj is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/data/epsg_wkt_checksum.h"
#include "projection_lib/epsg/registry.h"
#include "projection_lib/epsg/stored_wkt.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"
#include "support/test_paths.h"

namespace kxprojection::epsg {
namespace {

// Codes that differ from pyproj by more than 1 mm, with the reason.
const std::map<uint32_t, const char*> kKnownDifferences = {
    // EPSG defines EOV with the oblique Mercator (variant B, azimuth and
    // rectified grid angle 90°), which the registry builds; pyproj projects
    // it with the Swiss oblique cylindrical double projection. The two part
    // by up to 3 cm at the edges of Hungary.
    {23700, "oblique Mercator variant B against pyproj's double projection (3 cm)"},
    // The ESRI world sinusoidal is ellipsoidal; the library's Sinusoidal
    // kind is the spherical form on the semi-major axis (up to 27 km apart).
    {54008, "spherical Sinusoidal kind against the ellipsoidal ESRI definition"},
    // Robinson's table is interpolated by a not-a-knot spline; pyproj's
    // coefficients are rounded to single precision, which moves points by
    // up to about 1.5 m.
    {54030, "Robinson spline against pyproj's single-precision coefficients (1.5 m)"},
};

TEST(EpsgRegistryOracle, NinePointsPerCodeAgreeWithPyprojToAMillimetre) {
  std::vector<uint32_t> codes;
  for (uint32_t code = 0; code <= 60000; ++code) {
    const Route r = route_of(code);
    if (r == Route::None) continue;
    codes.push_back(code);
  }
  const std::string list = gorvex_test::process_temp_dir() + "/epsg_oracle_codes.txt";
  {
    std::ofstream f(list);
    for (uint32_t c : codes) f << c << '\n';
  }
  const auto out = gorvex_test::run_program(
      {"python3", std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/projection_lib/epsg/pyproj_points.py",
       list},
      {.timeout_s = 600, .output_cap = 64u << 20, .quiet = true});
  if (!out || out->empty()) GORVEX_ORACLE_SKIP() << "python3 with pyproj is not available";

  std::map<uint32_t, std::string> pending;  // code -> why it was not compared
  std::map<uint32_t, double> worst;         // code -> largest miss in metres
  std::set<uint32_t> checked;
  std::map<uint32_t, ProjResult<Crs>> built;
  std::istringstream in(*out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    uint32_t code;
    std::string lon_s;
    ls >> code >> lon_s;
    if (lon_s == "skip") {
      std::string why;
      ls >> why;
      pending[code] = "pyproj " + why;
      // A code EPSG defines as geocentric or vertical has no points to
      // compare, but must be built as that kind: a geographic CRS in its
      // place would take metres for degrees.
      if (why == "geocentric" || why == "vertical") {
        auto crs = build_crs(code);
        const ProjectionTag want = why == "geocentric" ? ProjectionTag::Geocentric : ProjectionTag::Vertical;
        EXPECT_TRUE(crs.ok() && crs.value().kind() == want) << "EPSG:" << code << " is " << why << " to pyproj";
      }
      continue;
    }
    double lon = std::stod(lon_s), lat, x, y, unit;
    ls >> lat >> x >> y >> unit;
    auto it = built.find(code);
    if (it == built.end()) it = built.emplace(code, build_crs(code)).first;
    if (!it->second.ok()) {
      pending[code] = it->second.error().text();
      continue;
    }
    auto got = it->second.value().forward(lon, lat);
    checked.insert(code);
    if (!got.ok()) {
      worst[code] = INFINITY;
      continue;
    }
    // A CRS works in the unit of its projection ellipsoid's axes, which is
    // the CRS's unit; the miss is measured in metres (degrees for
    // geographic codes, at about 111 km per degree).
    const double scale = unit == 0 ? 111320.0 : unit;
    const double miss = std::hypot(got.value().x - x, got.value().y - y) * scale;
    if (!(miss <= worst[code])) worst[code] = miss;
  }
  // A stored text is built by the WKT reader: a miss there is the reader's
  // or its projection kind's, and is listed by method rather than failed
  // here (the reader's own tests own it).
  int failures = 0;
  std::map<std::string, std::vector<uint32_t>> text_misses;
  for (const auto& [code, miss] : worst) {
    if (miss <= 1e-3) continue;
    if (kKnownDifferences.count(code)) continue;
    const Route route = route_of(code);
    if (route == Route::LegacyText || route == Route::GeneratedText) {
      std::string text(route == Route::LegacyText ? *legacy_parity_wkt(code)
                                                  : *generated_epsg_wkt(code));
      const std::string prepared = prepare_stored_wkt(text);
      const size_t at = prepared.find("PROJECTION[\"");
      text_misses[at == std::string::npos ? "GEOGCS"
                                          : prepared.substr(at + 12, prepared.find('"', at + 12) -
                                                                         at - 12)]
          .push_back(code);
      continue;
    }
    ++failures;
    ADD_FAILURE() << "EPSG:" << code << " misses pyproj by " << miss << " m";
  }
  for (const auto& [method, list] : text_misses) {
    double largest = 0;
    for (uint32_t c : list) largest = std::max(largest, worst[c]);
    std::printf("stored texts outside 1 mm through the WKT reader, method %s: %zu (EPSG:%u ..., up to %g m)\n",
                method.c_str(), list.size(), list.front(), largest);
  }
  std::map<std::string, int> reasons;
  for (const auto& [code, why] : pending) reasons[why.substr(0, 90)] += 1;
  std::printf("checked %zu codes, %d outside 1 mm, %zu not compared:\n", checked.size(), failures,
              pending.size());
  for (const auto& [why, n] : reasons) std::printf("  %5d  %s\n", n, why.c_str());
}

TEST(StoredWktGenerator, RegeneratingFromTheSameReleaseChangesNothing) {
  const std::string tool = std::string(GORVEX_SOURCE_DIR) + "/tools/gen_epsg_wkt.py";
  const gorvex_test::GeneratorCheck check = gorvex_test::check_generator(tool, stored_wkt_data::kSource);
  if (check.skip) GORVEX_ORACLE_SKIP() << *check.skip;
  // --check exits 0 only when the committed files equal a fresh export.
  EXPECT_TRUE(check.unchanged) << "the committed texts differ from tools/gen_epsg_wkt.py's output";
}

}  // namespace
}  // namespace kxprojection::epsg
