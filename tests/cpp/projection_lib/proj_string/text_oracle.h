// Reads the pyproj oracle of the text readers written by gen_text_oracle.py.
#pragma once

#include <array>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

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

}  // namespace kxprojection::testing
