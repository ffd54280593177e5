// Shared helpers of the GeoTIFF tests: the tifffile fixture script, run by
// argument list into a fresh directory, and the suite base that makes its
// fixture set once per test suite.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/file_io.h"
#include "support/python_oracle.h"
#include "support/temp_dir.h"
#include "support/oracle_skip.h"
#include "support/test_paths.h"

namespace tifftest {

using gorvex_test::read_bytes;

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  gorvex_test::write_bytes(path, bytes);
}

inline std::string script() {
  return std::string(GORVEX_SOURCE_DIR) + "/tests/cpp/core/geotiff/tiff_fixtures.py";
}

// Runs a program by argument list; true when it exits with 0.
inline bool run(const std::vector<std::string>& args) {
  gorvex_test::RunOptions opt;
  opt.timeout_s = 600;
  return gorvex_test::run_program_status(args, opt).ok();
}

inline bool have_tifffile() { return gorvex_test::python_can_import("tifffile, numpy"); }

// A fresh directory under the build's test temp folder (made with mkdtemp).
inline std::string temp_dir(const std::string& prefix) { return gorvex_test::make_temp_dir(prefix); }

// One file of the fixture script's manifest.
struct Fixture {
  std::string name, dtype;
  size_t bands, rows, cols;
};

// The tifffile fixture set, made once per suite into a directory named after
// `Suite::kPrefix`; every test of the suite skips when tifffile is missing.
template <class Suite>
class TifffileSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!have_tifffile()) return;
    dir_ = temp_dir(Suite::kPrefix);
    made_ = run({"python3", script(), "make", dir_});
  }
  void SetUp() override {
    if (!have_tifffile()) GORVEX_ORACLE_SKIP() << "python3 with tifffile and numpy is not installed";
    ASSERT_TRUE(made_) << "the fixture script failed";
  }
  static std::vector<Fixture> manifest() {
    std::vector<Fixture> out;
    std::ifstream f(dir_ + "/manifest.txt");
    Fixture fx;
    while (f >> fx.name >> fx.dtype >> fx.bands >> fx.rows >> fx.cols) out.push_back(fx);
    return out;
  }
  static inline std::string dir_;
  static inline bool made_ = false;
};

}  // namespace tifftest
