// Runs a short Python snippet that uses pyproj and prints numbers; the test
// skips when python3 or pyproj is missing.
#pragma once

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace gorvex::crs::testing {

// The whitespace-separated numbers the snippet prints; none when pyproj cannot
// be imported or the snippet fails. The snippet must not contain a single quote.
inline std::optional<std::vector<double>> python_numbers(const std::string& snippet) {
  std::string cmd = "python3 -c 'import sys\ntry:\n import pyproj\nexcept ImportError:\n sys.exit(3)\n" + snippet +
                    "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = pclose(p);
  if (rc != 0) return std::nullopt;
  std::istringstream in(out);
  std::vector<double> v;
  std::string tok;
  while (in >> tok) v.push_back(std::stod(tok));
  return v;
}

}  // namespace gorvex::crs::testing
