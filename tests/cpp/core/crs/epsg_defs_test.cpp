// The PROJ strings of the embedded EPSG table through the own definitions:
// every row builds without the fallback, and a sample of rows projects a
// point of its area of use as pyproj projects the same string.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/crs/def.h"
#include "core/crs/epsg.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"
#include "support/test_paths.h"

namespace gorvex::crs {
namespace {

TEST(EpsgDefinitions, EveryRowBuildsWithAnOwnProjection) {
  auto codes = epsg::table().entry_codes();
  std::sort(codes.begin(), codes.end());
  int failed = 0, fallback = 0;
  for (uint32_t code : codes) {
    const epsg::Entry* e = epsg::get(code);
    if (!e) continue;
    auto d = Def::from_proj(e->proj);
    if (!d.ok()) {
      if (++failed < 5) ADD_FAILURE() << code << " " << e->proj << ": " << d.error().text();
      continue;
    }
    if (d->proj && d->proj->debug().rfind("KxProj", 0) == 0 && ++fallback < 5)
      ADD_FAILURE() << code << " goes to the fallback: " << e->proj;
  }
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(fallback, 0);
}

// A point inside the row's area: the centre of its first regional operation.
std::optional<std::array<double, 2>> probe(const epsg::Entry& e) {
  for (const auto& op : e.ops) {
    const auto [w, s, east, n] = op->area;
    if (op->flag_b || (east - w >= 359.0 && n - s >= 179.0)) continue;
    double lon = w <= east ? 0.5 * (w + east) : std::remainder(0.5 * (w + east + 360.0), 360.0);
    return std::array<double, 2>{lon, 0.5 * (s + n)};
  }
  return std::nullopt;
}

TEST(EpsgDefinitions, SampledRowsProjectLikePyproj) {
  auto codes = epsg::table().entry_codes();
  std::sort(codes.begin(), codes.end());
  struct Row {
    uint32_t code;
    std::string proj;
    double lon, lat;
  };
  std::vector<Row> rows;
  for (size_t i = 0; i < codes.size(); i += 5) {
    const epsg::Entry* e = epsg::get(codes[i]);
    if (!e || e->proj.rfind("+proj=longlat", 0) == 0 || e->proj.find("+axis=") != std::string::npos) continue;
    auto p = probe(*e);
    auto d = Def::from_proj(e->proj);
    if (!p || !d.ok()) continue;
    // Operation areas often span more than the CRS's own zone: stay within
    // 1.5 degrees of the central meridian, where every method is meant to serve.
    double cm = (d->lam0 + d->pm) * kRadToDeg;
    double lon = cm + std::clamp(std::remainder((*p)[0] - cm, 360.0), -1.5, 1.5);
    rows.push_back({codes[i], e->proj, lon, (*p)[1]});
  }
  const std::string in = gorvex_test::process_temp_dir() + "/epsg_defs_in.txt";
  const std::string out = gorvex_test::process_temp_dir() + "/epsg_defs_out.txt";
  {
    std::ofstream f(in);
    f.precision(17);
    for (const Row& r : rows) f << "P " << r.proj << "\n" << r.lon << " " << r.lat << "\n";
  }
  const int rc = gorvex_test::run_program_status(
                     {"python3", std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/core/crs/proj_oracle.py", in, out},
                     {.timeout_s = 600, .quiet = true})
                     .exit_code;
  if (rc != 0) GORVEX_ORACLE_SKIP() << "pyproj oracle unavailable";
  std::ifstream f(out);
  int compared = 0, bad = 0;
  for (const Row& r : rows) {
    std::string xs, ys;
    ASSERT_TRUE(f >> xs >> ys);
    double x = std::strtod(xs.c_str(), nullptr), y = std::strtod(ys.c_str(), nullptr);
    auto d = Def::from_proj(r.proj);
    ASSERT_TRUE(d.ok());
    auto p = d->project(r.lon * kDegToRad, r.lat * kDegToRad);
    if (!std::isfinite(x)) continue;
    ++compared;
    double diff = p ? std::hypot((*p)[0] - x, (*p)[1] - y) * d->to_meter : INFINITY;
    if (!(diff <= 1e-3) && ++bad <= 10)
      ADD_FAILURE() << "EPSG:" << r.code << " " << r.proj << " at " << r.lon << "," << r.lat << ": " << diff << " m";
  }
  EXPECT_EQ(bad, 0) << compared << " rows compared";
  EXPECT_GT(compared, 800);
}

}  // namespace
}  // namespace gorvex::crs
