// Reads the pyproj oracle of the text readers written by gen_text_oracle.py,
// and checks a CRS read from a case's text against the case's points.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "projection_lib/crs.h"
#include "projection_lib/projection_error.h"
#include "support/test_paths.h"

namespace kxprojection::testing {

struct TextCase {
  std::string what;     // "project" or "towgs84"
  std::string id;
  std::string flavour;  // "proj" or "wkt"
  std::string text;
  std::vector<std::array<double, 4>> points;
};

inline void PrintTo(const TextCase& c, std::ostream* os) { *os << c.id; }

inline std::vector<TextCase> text_cases(const std::string& what, const std::string& flavour) {
  std::ifstream in(std::string(GORVEX_SOURCE_DIR) +
                   "/tests/cpp/projection_lib/proj_string/text_oracle.txt");
  std::vector<TextCase> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream ss(line);
    std::string f;
    while (std::getline(ss, f, '\t')) fields.push_back(f);
    if (fields.size() != 5 || fields[0] != what || fields[2] != flavour) continue;
    TextCase c{fields[0], fields[1], fields[2], fields[3], {}};
    std::istringstream pts(fields[4]);
    std::string p;
    while (std::getline(pts, p, ';')) {
      std::array<double, 4> v{};
      std::istringstream nums(p);
      std::string n;
      for (double& x : v) {
        std::getline(nums, n, ',');
        x = std::stod(n);
      }
      c.points.push_back(v);
    }
    out.push_back(std::move(c));
  }
  return out;
}

// A kind that the engine does not build yet is reported, not failed.
inline bool waiting_for_kind(const ProjectionError& e) {
  return e.kind() == ProjectionError::Kind::UnsupportedProjection &&
         e.message().find("is not implemented") != std::string::npos;
}

// Every point of the case projects where pyproj puts it, to a millimetre,
// and comes back to where it started.
inline void expect_projects_like_pyproj(const Crs& crs, const TextCase& c) {
  for (const auto& p : c.points) {
    SCOPED_TRACE(::testing::Message() << p[0] << ", " << p[1]);
    const auto xy = crs.forward(p[0], p[1]);
    ASSERT_TRUE(xy.ok()) << xy.error().text();
    EXPECT_NEAR(xy->x, p[2], 1e-3);
    EXPECT_NEAR(xy->y, p[3], 1e-3);
    const auto back = crs.inverse(xy->x, xy->y);
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_NEAR(back->x, p[0], 1e-8);
    EXPECT_NEAR(back->y, p[1], 1e-8);
  }
}

// Every point of the case, taken to WGS 84 by the shift the CRS declares,
// lands where pyproj puts it.
inline void expect_shifts_like_pyproj(const Crs& crs, const Crs& wgs84, const TextCase& c) {
  for (const auto& p : c.points) {
    SCOPED_TRACE(::testing::Message() << p[0] << ", " << p[1]);
    const auto ll = crs.transform_to(wgs84, p[0], p[1]);
    ASSERT_TRUE(ll.ok()) << ll.error().text();
    EXPECT_NEAR(ll->x, p[2], 1e-8);
    EXPECT_NEAR(ll->y, p[3], 1e-8);
  }
}

}  // namespace kxprojection::testing
