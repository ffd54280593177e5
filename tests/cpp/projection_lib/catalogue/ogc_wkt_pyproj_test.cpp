// Every OGC WKT text of a known code is read by pyproj, describes the CRS
// the registry builds (nine points of the code's area of use projected by
// pyproj from our text agree with the registry to 1 mm) and describes EPSG's
// CRS (pyproj's equals ignoring axis order, or the same nine points within
// 1 mm of pyproj's EPSG definition), except for the codes recorded with
// their cause in ogc_wkt_known_differences.txt (a listed code that agrees
// again is reported, not failed).
//
// pyproj runs as one python3 batch (an argument list with a time limit and
// an output cap); the test is skipped when python3 or pyproj is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/data/epsg_catalogue_checksum.h"
#include "projection_lib/epsg/esri_wkt.h"
#include "projection_lib/epsg/known_codes.h"
#include "projection_lib/epsg/ogc_wkt.h"
#include "projection_lib/epsg/registry.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"
#include "support/test_paths.h"

namespace kxprojection::epsg {
namespace {

std::map<uint32_t, std::string> known_differences() {
  std::ifstream in(std::string(GORVEX_SOURCE_DIR) +
                   "/tests/cpp/projection_lib/catalogue/ogc_wkt_known_differences.txt");
  std::map<uint32_t, std::string> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    uint32_t code = 0;
    ls >> code;
    std::string why;
    std::getline(ls, why);
    out[code] = why;
  }
  return out;
}

TEST(OgcWktOracle, PyprojReadsEveryTextAsTheRegistryCrs) {
  const std::string list = gorvex_test::process_temp_dir() + "/ogc_wkt_texts.tsv";
  std::map<uint32_t, ProjResult<Crs>> built;
  {
    std::ofstream f(list);
    for (uint32_t code : known_epsg_codes()) {
      const auto wkt = to_ogc_wkt(code);
      ASSERT_TRUE(wkt) << code;
      f << code << '\t' << *wkt << '\n';
    }
  }
  const auto out = gorvex_test::run_program(
      {"python3",
       std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/projection_lib/catalogue/pyproj_wkt_check.py",
       list},
      {.timeout_s = 600, .output_cap = 64u << 20, .quiet = true});
  if (!out || out->empty()) GORVEX_ORACLE_SKIP() << "python3 with pyproj is not available";

  const std::map<uint32_t, std::string> listed = known_differences();
  std::set<uint32_t> answered, differs_from_epsg, listed_but_same;
  // The list of differences holds for the EPSG release the catalogue comes
  // from; with another release only the reading of the texts is checked.
  const bool same_release =
      out->rfind(std::string("# source ") + catalogue_data::kSource + "\n", 0) == 0;
  std::map<uint32_t, double> writer_miss;  // our text against the registry, metres
  std::istringstream in(*out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    uint32_t code = 0;
    std::string what;
    ls >> code >> what;
    answered.insert(code);
    if (what == "same" || what == "skip") continue;
    if (what == "bad") {
      // pyproj must read every text; other differences must be listed.
      EXPECT_EQ(line.find("rejected"), std::string::npos) << line;
      differs_from_epsg.insert(code);
      continue;
    }
    ASSERT_EQ(what, "pt") << line;
    // strtod, not operator>>: a stream fails on "nan" and leaves 0, which
    // would read as a reference point at the origin.
    double v[6];
    for (double& d : v) {
      std::string word;
      ls >> word;
      d = std::strtod(word.c_str(), nullptr);
    }
    const double lon = v[0], lat = v[1], x = v[2], y = v[3], xr = v[4], yr = v[5];
    // Our text against the registry's own CRS.
    auto it = built.find(code);
    if (it == built.end()) it = built.emplace(code, build_crs(code)).first;
    ASSERT_TRUE(it->second) << code;
    const auto p = it->second->forward(lon, lat);
    const double f = ogc_linear_unit_to_metre(code);
    const double miss = p ? std::max(std::fabs(p->x * f - x), std::fabs(p->y * f - y)) : INFINITY;
    if (!(miss <= 1e-3)) writer_miss[code] = std::max(writer_miss[code], miss);
    // Our text against EPSG's definition (pyproj may be unable to project
    // with it: "nan").
    if (std::isfinite(xr) && std::isfinite(yr) &&
        !(std::fabs(x - xr) <= 1e-3 && std::fabs(y - yr) <= 1e-3)) {
      differs_from_epsg.insert(code);
    }
  }
  for (uint32_t code : known_epsg_codes()) EXPECT_TRUE(answered.count(code)) << code;
  for (const auto& [code, miss] : writer_miss) {
    EXPECT_TRUE(listed.count(code)) << "EPSG:" << code << ": pyproj reads our text " << miss
                                    << " m away from the registry's CRS";
  }
  if (!same_release) {
    std::cout << "note: pyproj answers from another EPSG release than "
              << catalogue_data::kSource << "; differences from EPSG not checked\n";
    return;
  }
  for (uint32_t code : differs_from_epsg) {
    EXPECT_TRUE(listed.count(code)) << "EPSG:" << code << " differs from EPSG's definition";
  }
  for (const auto& [code, why] : listed) {
    if (!differs_from_epsg.count(code) && !writer_miss.count(code)) listed_but_same.insert(code);
  }
  // A listed code that now agrees (a registry definition was corrected)
  // should leave the list; said, not failed, so that the fix lands first.
  for (uint32_t code : listed_but_same) {
    std::cout << "note: EPSG:" << code << " now agrees with EPSG; it can leave the list\n";
  }
}

TEST(EsriWktOracle, PyprojReadsTextsOfEveryMethodFamilyAsTheRegistryCrs) {
  // One or more codes per method family, unit and special row: feet, US
  // feet, Gold Coast feet on a foot-scaled ellipsoid, links and chains,
  // south-orientated and rotated grids, Mercator with a scale, web Mercator,
  // authalic spheres, polar stereographic, Lambert one- and two-parallel,
  // Albers, Lambert azimuthal, Krovak, Cassini, oblique stereographic, the
  // ESRI world projections.
  const uint32_t codes[] = {4326,  32633, 32733, 3857,  3395,  3994,  2222,  2229,  3582,
                            3140,  2046,  22275, 29371, 29873, 3167,  3375,  2062,  2192,
                            27700, 3035,  3034,  3408,  3031,  3413,  5041,  2039,  6915,
                            3110,  28992, 31370, 2953,  3057,  3301,  54008, 54009, 2314,
                            2065,  5513,  5514};
  const std::string list = gorvex_test::process_temp_dir() + "/esri_wkt_texts.tsv";
  std::map<uint32_t, Crs> built;
  {
    std::ofstream f(list);
    for (uint32_t code : codes) {
      auto crs = build_crs(code);
      ASSERT_TRUE(crs) << code;
      f << code << '\t' << crs_to_wkt(*crs) << '\n';
      built.emplace(code, std::move(*crs));
    }
  }
  const auto out = gorvex_test::run_program(
      {"python3",
       std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/projection_lib/catalogue/pyproj_wkt_check.py",
       list},
      {.timeout_s = 300, .output_cap = 16u << 20, .quiet = true});
  if (!out || out->empty()) GORVEX_ORACLE_SKIP() << "python3 with pyproj is not available";
  std::set<uint32_t> answered;
  std::istringstream in(*out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    uint32_t code = 0;
    std::string what;
    if (line.empty() || line[0] == '#') continue;
    ls >> code >> what;
    answered.insert(code);
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("rejected"), std::string::npos);
    EXPECT_EQ(line.find("cannot project"), std::string::npos);
    if (what != "pt") continue;
    double lon, lat, x, y;
    ls >> lon >> lat >> x >> y;
    const Crs& crs = built.at(code);
    const auto p = crs.forward(lon, lat);
    ASSERT_TRUE(p);
    const double f = esri_linear_unit_to_metre(crs);
    EXPECT_NEAR(p->x * f, x, 1e-3) << code;
    EXPECT_NEAR(p->y * f, y, 1e-3) << code;
  }
  for (uint32_t code : codes) EXPECT_TRUE(answered.count(code)) << code;
}

TEST(EpsgCatalogueGenerator, RegeneratingFromTheSameReleaseChangesNothing) {
  const std::string tool = std::string(GORVEX_SOURCE_DIR) + "/tools/gen_epsg_catalogue.py";
  const gorvex_test::GeneratorCheck check = gorvex_test::check_generator(tool, catalogue_data::kSource);
  if (check.skip) GORVEX_ORACLE_SKIP() << *check.skip;
  // --check exits 0 only when the committed files equal a fresh generation.
  EXPECT_TRUE(check.unchanged) << "the committed catalogue differs from tools/gen_epsg_catalogue.py's output";
}

}  // namespace
}  // namespace kxprojection::epsg
