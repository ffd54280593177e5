// Runs a short Python snippet that uses pyproj and prints numbers; the test
// skips when python3 or pyproj is missing.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/python_oracle.h"

namespace gorvex::crs::testing {

// The whitespace-separated numbers the snippet prints; none when pyproj cannot
// be imported or the snippet fails.
inline std::optional<std::vector<double>> python_numbers(const std::string& snippet) {
  gorvex_test::RunOptions opt;
  opt.quiet = true;
  const auto run = gorvex_test::run_python_code(
      "import sys\ntry:\n import pyproj\nexcept ImportError:\n sys.exit(3)\n" + snippet, {}, opt);
  if (!run.ok()) return std::nullopt;
  std::istringstream in(run.out);
  std::vector<double> v;
  std::string tok;
  while (in >> tok) v.push_back(std::stod(tok));
  return v;
}

}  // namespace gorvex::crs::testing
