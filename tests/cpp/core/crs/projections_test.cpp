// Every own projection against pyproj's projection of the same PROJ string:
// 1,000 random points per case inside the projection's domain agree to 1 mm,
// and unproject(project(p)) returns p within 1e-10 rad.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/crs/def.h"
#include "core/crs/proj.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"
#include "support/test_paths.h"

namespace gorvex::crs {
namespace {

struct Case {
  const char* proj;
  double lon_min, lat_min, lon_max, lat_max;  // degrees
  double max_distance_deg = 0.0;              // > 0: only points within this arc of (lon_c, lat_c)
  double lon_c = 0.0, lat_c = 0.0;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> c = {
      {"+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 +ellps=airy", -12, 45, 8, 62},
      {"+proj=tmerc +lon_0=0 +ellps=WGS84", -60, -85, 60, 85},
      {"+proj=etmerc +lat_0=10 +lon_0=12 +k=0.9999 +x_0=100 +y_0=200 +ellps=GRS80 +units=us-ft", 2, -30, 22, 60},
      {"+proj=tmerc +lat_0=30 +lon_0=0 +k=0.999 +R=6371000", -40, -60, 40, 80},
      {"+proj=utm +zone=33 +ellps=WGS84", 9, -80, 21, 84},
      {"+proj=utm +zone=59 +south +ellps=intl", 165, -80, 177, 0},
      {"+proj=lcc +lat_1=49 +lat_2=44 +lat_0=46.5 +lon_0=3 +x_0=700000 +y_0=6600000 +ellps=GRS80", -5, 41, 10, 52},
      {"+proj=lcc +lat_1=18 +lat_0=18 +lon_0=-77 +k_0=1.01 +x_0=250000 +y_0=150000 +ellps=clrk66", -80, 16, -74, 20},
      {"+proj=lcc +lat_1=-20 +lat_2=-40 +lat_0=-30 +lon_0=140 +ellps=GRS80", 100, -70, 180, -5},
      {"+proj=lcc +lat_1=33 +lat_2=45 +lon_0=-96 +R=6370997", -130, 10, -60, 70},
      {"+proj=merc +lon_0=10 +k=0.999 +ellps=WGS84 +x_0=100000", -180, -85, 180, 85},
      {"+proj=merc +lat_ts=-41 +lon_0=100 +ellps=WGS84", -180, -85, 180, 85},
      {"+proj=merc +lon_0=0 +R=6378137", -180, -85, 180, 85},
      {"+proj=webmerc +lon_0=10 +x_0=1000 +y_0=-500 +ellps=WGS84", -165, -85, 180, 85},
      // About a rotated pole: (30, 45) lies on the rotated equator at 20.
      {"+proj=ob_tran +o_proj=eqc +o_lat_p=45 +o_lon_p=20 +lon_0=30 +x_0=1000 +ellps=WGS84", -30, 0, 90, 89, 40, 30,
       45},
      {"+proj=ob_tran +o_proj=tmerc +o_lat_p=45 +o_lon_p=0 +lon_0=30 +R=6371000", -30, 0, 90, 89, 30, 30, 45},
      {"+proj=gstmerc +lat_0=-21.11666666666667 +lon_0=55.53333333333333 +k_0=1 +x_0=160000 +y_0=50000 "
       "+ellps=intl",
       54.5, -22, 56.5, -20},
      {"+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +x_0=10 +y_0=20 +ellps=WGS84", -180, 30, 180, 89.99},
      {"+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +ellps=WGS84", -180, -89.99, 180, -30},
      {"+proj=stere +lat_0=90 +lon_0=10 +k=0.994 +ellps=intl", -180, 20, 180, 89.99},
      {"+proj=stere +lat_0=52 +lon_0=5 +k=0.9999 +ellps=bessel", -10, 35, 20, 70},
      {"+proj=stere +lat_0=0 +lon_0=-30 +ellps=WGS84", -100, -70, 40, 70},
      {"+proj=stere +lat_0=40 +lon_0=20 +k=0.9 +R=6371000", -40, -10, 80, 89},
      {"+proj=stere +lat_0=90 +lat_ts=60 +lon_0=20 +R=6371000", -180, 0, 180, 89.99},
      {"+proj=ups +ellps=WGS84", -180, 60, 180, 89.99},
      {"+proj=ups +south +ellps=WGS84", -180, -89.99, 180, -60},
      {"+proj=sterea +lat_0=52.15616055555555 +lon_0=5.38763888888889 +k=0.9999079 +x_0=155000 +y_0=463000 "
       "+ellps=bessel",
       -5, 40, 15, 62},
      {"+proj=sterea +lat_0=-35 +lon_0=150 +k=0.9999 +ellps=GRS80", 130, -60, 170, -10},
      {"+proj=aea +lat_1=29.5 +lat_2=45.5 +lat_0=23 +lon_0=-96 +x_0=10 +y_0=20 +ellps=GRS80", -160, 0, -40, 80},
      {"+proj=aea +lat_1=-18 +lat_2=-36 +lat_0=0 +lon_0=132 +ellps=GRS80", 100, -60, 170, 10},
      {"+proj=aea +lat_1=40 +lon_0=0 +ellps=WGS84", -60, -20, 60, 85},
      {"+proj=aea +lat_1=20 +lat_2=60 +lat_0=40 +lon_0=0 +R=6371000", -100, -30, 100, 89},
      {"+proj=laea +lat_0=52 +lon_0=10 +x_0=4321000 +y_0=3210000 +ellps=GRS80", -40, 20, 60, 85},
      {"+proj=laea +lat_0=90 +lon_0=0 +ellps=WGS84", -180, -60, 180, 90},
      {"+proj=laea +lat_0=-90 +lon_0=0 +ellps=WGS84", -180, -90, 180, 60},
      {"+proj=laea +lat_0=0 +lon_0=20 +ellps=WGS84", -60, -85, 100, 85},
      {"+proj=laea +lat_0=45 +lon_0=-100 +R=6370997", -180, -30, 0, 90, 150, -100, 45},
      {"+proj=laea +lat_0=0 +lon_0=0 +R=6370997", -170, -85, 170, 85},
      {"+proj=laea +lat_0=90 +lon_0=0 +R=6370997", -180, -80, 180, 90},
      {"+proj=cea +lat_ts=30 +lon_0=10 +ellps=WGS84", -180, -89.9, 180, 89.9},
      {"+proj=cea +lon_0=0 +k_0=0.8 +ellps=GRS80", -180, -89.9, 180, 89.9},
      {"+proj=cea +lat_ts=45 +R=6371000", -180, -89.9, 180, 89.9},
      {"+proj=eqearth +lon_0=150 +ellps=WGS84", -180, -90, 180, 90},
      {"+proj=eqearth +R=6371008.7714", -180, -90, 180, 90},
      {"+proj=eqc +lat_ts=30 +lat_0=10 +lon_0=-20 +x_0=5 +ellps=WGS84", -180, -90, 180, 90},
      {"+proj=eqc +ellps=GRS80", -180, -90, 180, 90},
      {"+proj=cass +lat_0=31.73409694444445 +lon_0=35.21208055555556 +x_0=170251.555 +y_0=126867.909 "
       "+a=6378300.789 +b=6356566.435",
       34.2, 29.2, 39.3, 33.4},  // the grid's whole area, 4 degrees east of its meridian
      {"+proj=cass +hyperbolic +lat_0=-16.25 +lon_0=179.3333333333333 +x_0=251727.9155424 +y_0=334519.953768 "
       "+a=6378306.3696 +b=6356571.996",
       178.5, -17, 180, -15.5},
      {"+proj=cass +lat_0=10 +lon_0=-61.33333333333334 +R=6371000", -70, -30, -50, 60},
      {"+proj=poly +lat_0=0 +lon_0=-54 +x_0=5000000 +y_0=10000000 +ellps=aust_SA", -74, -34, -34, 6},
      {"+proj=poly +lat_0=20 +lon_0=10 +ellps=WGS84", -20, -60, 40, 80},
      {"+proj=poly +lat_0=20 +lon_0=10 +R=6371000", -20, -60, 40, 80},
      {"+proj=ortho +lat_0=40 +lon_0=-100 +ellps=WGS84", -180, -90, 180, 90, 70, -100, 40},
      {"+proj=ortho +lat_0=-30 +lon_0=20 +k_0=0.9 +alpha=30 +ellps=WGS84", -180, -90, 180, 90, 70, 20, -30},
      {"+proj=ortho +lat_0=60 +lon_0=0 +R=6371000", -180, -90, 180, 90, 80, 0, 60},
      {"+proj=col_urban +lat_0=4.68048611111111 +lon_0=-74.1465916666667 +x_0=92334.879 +y_0=109320.965 "
       "+h_0=2550 +ellps=GRS80",
       -74.6, 4.2, -73.6, 5.2},
      {"+proj=somerc +lat_0=46.9524055555556 +lon_0=7.43958333333333 +k_0=1 +x_0=2600000 +y_0=1200000 "
       "+ellps=bessel",
       2, 43, 13, 51},
      {"+proj=somerc +lat_0=-18.9 +lon_0=44.1 +k_0=0.9995 +ellps=intl", 40, -28, 52, -10},
      {"+proj=omerc +lat_0=4 +lonc=102.25 +alpha=323.0257905 +k=0.99984 +x_0=804670.24 +y_0=0 +no_uoff "
       "+gamma=323.1301023611111 +ellps=evrstSS",
       98, 0, 106, 8},
      {"+proj=omerc +lat_0=4 +lonc=115 +alpha=53.31582047222222 +k=0.99984 +x_0=590476.87 +y_0=442857.65 "
       "+gamma=53.13010236111111 +ellps=evrstSS",
       108, 0, 120, 8},
      {"+proj=omerc +lat_0=57 +lonc=-133.6666666666667 +alpha=323.1301023611111 +k=0.9999 +x_0=5000000 "
       "+y_0=-5000000 +no_uoff +gamma=323.1301023611111 +ellps=GRS80",
       -142, 52, -128, 62},
      {"+proj=omerc +lat_0=-40 +lonc=150 +alpha=30 +ellps=WGS84", 140, -50, 160, -30},
      {"+proj=omerc +lat_0=45 +lonc=20 +alpha=14.2 +gamma=10 +k=0.9996 +ellps=WGS84", 10, 35, 30, 55},
      {"+proj=omerc +lat_0=45 +lonc=20 +alpha=10 +no_rot +ellps=WGS84", 10, 35, 30, 55},
      {"+proj=krovak +lat_0=49.5 +lon_0=24.83333333333333 +alpha=30.28813972222222 +k=0.9999 +x_0=0 +y_0=0 "
       "+ellps=bessel",
       10, 46, 25, 53},
      {"+proj=krovak +czech +lat_0=49.5 +lon_0=42.5 +alpha=30.28813972222222 +k=0.9999 +x_0=10 +y_0=20 "
       "+ellps=bessel +pm=ferro",
       10, 46, 25, 53},
      {"+proj=krovak +ellps=bessel", 10, 46, 25, 53},
      {"+proj=mod_krovak +lat_0=49.5 +lon_0=24.83333333333333 +alpha=30.28813972222222 +k=0.9999 "
       "+x_0=5000000 +y_0=5000000 +ellps=bessel",
       11, 47.5, 20, 51.5},
      {"+proj=labrd +lat_0=-18.9 +lon_0=44.1 +azi=18.9 +k=0.9995 +x_0=400000 +y_0=800000 +ellps=intl", 42, -26.5,
       51, -11.5},
      {"+proj=nzmg +lat_0=-41 +lon_0=173 +x_0=2510000 +y_0=6023150 +ellps=intl", 165, -48, 179.5, -33},
      {"+proj=aeqd +lat_0=40 +lon_0=-100 +x_0=7 +ellps=WGS84", -180, -90, 180, 90, 120, -100, 40},
      {"+proj=aeqd +lat_0=0 +lon_0=30 +ellps=GRS80", -180, -90, 180, 90, 120, 30, 0},
      {"+proj=aeqd +lat_0=90 +lon_0=0 +ellps=WGS84", -180, -80, 180, 90},
      {"+proj=aeqd +lat_0=-90 +lon_0=45 +ellps=WGS84", -180, -90, 180, 80},
      {"+proj=aeqd +lat_0=-20 +lon_0=0 +R=6371000", -180, -90, 180, 90, 120, 0, -20},
      {"+proj=aeqd +guam +lat_0=13.47246635277778 +lon_0=144.7487507055556 +x_0=50000 +y_0=50000 +ellps=clrk66",
       144.6, 13.2, 145.0, 13.7},
  };
  return c;
}

constexpr int kPoints = 1000;

struct Sample {
  double lon, lat;  // degrees
  double x = NAN, y = NAN;  // pyproj
};

double arc_deg(double lon1, double lat1, double lon2, double lat2) {
  double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad, dl = (lon2 - lon1) * kDegToRad;
  double c = std::sin(p1) * std::sin(p2) + std::cos(p1) * std::cos(p2) * std::cos(dl);
  return std::acos(std::fmax(-1.0, std::fmin(1.0, c))) * kRadToDeg;
}

class ProjectionAgreement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::mt19937_64 gen(20240611);
    auto unit = [&] { return static_cast<double>(gen() >> 11) * 0x1.0p-53; };
    samples_ = new std::vector<std::vector<Sample>>();
    for (const Case& c : cases()) {
      std::vector<Sample> pts;
      while (static_cast<int>(pts.size()) < kPoints) {
        Sample s{c.lon_min + (c.lon_max - c.lon_min) * unit(), c.lat_min + (c.lat_max - c.lat_min) * unit()};
        if (c.max_distance_deg > 0 && arc_deg(c.lon_c, c.lat_c, s.lon, s.lat) > c.max_distance_deg) continue;
        pts.push_back(s);
      }
      samples_->push_back(std::move(pts));
    }
    const std::string in = gorvex_test::process_temp_dir() + "/proj_oracle_in.txt";
    const std::string out = gorvex_test::process_temp_dir() + "/proj_oracle_out.txt";
    {
      std::ofstream f(in);
      f.precision(17);
      for (size_t i = 0; i < cases().size(); ++i) {
        f << "P " << cases()[i].proj << "\n";
        for (const Sample& s : (*samples_)[i]) f << s.lon << " " << s.lat << "\n";
      }
    }
    const int rc = gorvex_test::run_program_status(
                       {"python3", std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/core/crs/proj_oracle.py", in, out},
                       {.timeout_s = 600, .quiet = true})
                       .exit_code;
    if (rc != 0) {
      skip_reason_ = rc == 3 ? "pyproj is not installed" : "python3 oracle failed";
      return;
    }
    std::ifstream f(out);
    for (auto& pts : *samples_)
      for (Sample& s : pts) {
        std::string xs, ys;
        f >> xs >> ys;
        s.x = std::strtod(xs.c_str(), nullptr);
        s.y = std::strtod(ys.c_str(), nullptr);
      }
    if (!f) skip_reason_ = "oracle output is short";
  }
  static void TearDownTestSuite() { delete samples_; }

  static std::vector<std::vector<Sample>>* samples_;
  static const char* skip_reason_;
};

std::vector<std::vector<Sample>>* ProjectionAgreement::samples_ = nullptr;
const char* ProjectionAgreement::skip_reason_ = nullptr;

TEST_F(ProjectionAgreement, EveryCaseMatchesPyprojToAMillimetreAndRoundTrips) {
  if (skip_reason_) GORVEX_ORACLE_SKIP() << skip_reason_;
  for (size_t i = 0; i < cases().size(); ++i) {
    const Case& c = cases()[i];
    SCOPED_TRACE(c.proj);
    auto def = Def::from_proj(c.proj);
    ASSERT_TRUE(def.ok()) << def.error().text();
    int bad_fwd = 0, bad_inv = 0, missing = 0;
    double worst_fwd = 0.0, worst_inv = 0.0;
    for (const Sample& s : (*samples_)[i]) {
      double lon = s.lon * kDegToRad, lat = s.lat * kDegToRad;
      auto p = def->project(lon, lat);
      if (!std::isfinite(s.x)) continue;  // outside PROJ's domain too
      if (!p) {
        ++missing;
        continue;
      }
      double d = std::hypot((*p)[0] - s.x, (*p)[1] - s.y) * def->to_meter;
      worst_fwd = std::fmax(worst_fwd, d);
      if (!(d <= 1e-3)) ++bad_fwd;
      auto q = def->unproject((*p)[0], (*p)[1]);
      if (!q) {
        ++bad_inv;
        continue;
      }
      double dlon = std::remainder((*q)[0] - lon, 2 * kPi) * std::cos(lat);
      double e = std::fmax(std::fabs(dlon), std::fabs((*q)[1] - lat));
      worst_inv = std::fmax(worst_inv, e);
      if (!(e <= 1e-10)) ++bad_inv;
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(bad_fwd, 0) << "worst " << worst_fwd << " m";
    EXPECT_EQ(bad_inv, 0) << "worst " << worst_inv << " rad";
  }
}

TEST_F(ProjectionAgreement, EveryOwnProjectionNameIsCovered) {
  std::set<std::string> seen;
  for (const Case& c : cases()) {
    std::string s(c.proj);
    auto b = s.find("+proj=") + 6;
    seen.insert(s.substr(b, s.find(' ', b) - b));
  }
  for (auto name : projection_names()) EXPECT_TRUE(seen.count(std::string(name))) << name;
}

}  // namespace
}  // namespace gorvex::crs
