// Reads the pyproj oracle written by data/gen_pyproj_oracle.py.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "support/test_paths.h"

namespace kxprojection::testing {

// One line of the oracle: its leading words and its numbers.
struct OracleCase {
  std::vector<std::string> words;
  std::vector<double> numbers;
};

// The cases whose first word is `kind`.
inline std::vector<OracleCase> oracle_cases(const std::string& kind) {
  std::ifstream in(std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/projection_lib/data/pyproj_oracle.txt");
  std::vector<OracleCase> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    OracleCase c;
    std::string tok;
    while (ss >> tok) {
      char* end = nullptr;
      const double v = std::strtod(tok.c_str(), &end);
      if (end != tok.c_str() && *end == '\0') {
        c.numbers.push_back(v);
      } else {
        c.words.push_back(tok);
      }
    }
    if (!c.words.empty() && c.words[0] == kind) out.push_back(std::move(c));
  }
  return out;
}

}  // namespace kxprojection::testing
