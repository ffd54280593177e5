// Reads the per-kind oracle written by data/gen_kinds_oracle.py and builds
// the parameter records the projection tests use.
#pragma once

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "projection_lib/projection.h"
#include "support/test_paths.h"

namespace kxprojection::testing {

struct OraclePoint {
  double lon, lat, x, y;
};

// Every row of the oracle file by its name; empty when the file is missing.
inline const std::map<std::string, std::vector<OraclePoint>>& kinds_oracle() {
  static const auto rows = [] {
    std::map<std::string, std::vector<OraclePoint>> out;
    std::ifstream in(std::string(GORVEX_SOURCE_DIR) +
                     "/tests/cpp/projection_lib/projections/data/kinds_oracle.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ss(line);
      std::string name;
      OraclePoint p{};
      if (ss >> name >> p.lon >> p.lat >> p.x >> p.y) out[name].push_back(p);
    }
    return out;
  }();
  return rows;
}

inline constexpr double kTestSphere = 6371000.0;

inline ProjectionParams make_params(ProjectionKind kind, const Ellipsoid& ell, double lon0, double lat0,
                                    double scale = 1, double fe = 0, double fn = 0) {
  return ProjectionParams{.datum = Datum::wgs84(),
                          .kind = kind,
                          .ellipsoid = ell,
                          .lon0 = lon0,
                          .lat0 = lat0,
                          .false_easting = fe,
                          .false_northing = fn,
                          .scale = scale};
}

inline ProjectionParams sphere_params(ProjectionKind kind, double lon0, double lat0 = 0, double scale = 1,
                                      double fe = 0, double fn = 0) {
  return make_params(kind, Ellipsoid::sphere(kTestSphere), lon0, lat0, scale, fe, fn);
}

inline ProjectionParams wgs84_params(ProjectionKind kind, double lon0, double lat0 = 0, double scale = 1,
                                     double fe = 0, double fn = 0) {
  return make_params(kind, Ellipsoid::wgs84(), lon0, lat0, scale, fe, fn);
}

inline ProjectionKind plain(ProjectionTag tag) { return ProjectionKind::plain(tag); }

}  // namespace kxprojection::testing
