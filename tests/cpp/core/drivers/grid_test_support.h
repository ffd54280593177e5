// Helpers of the grid driver tests: a per-test temporary folder, small
// rasters and raw sample bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "core/error.h"
#include "raster_lib/raster.h"
#include "support/file_io.h"
#include "support/temp_dir.h"

namespace gorvex_test {

class GridDir : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  std::string put(const std::string& name, std::string_view text) const { return dir_.write(name, text); }
  std::string get(const std::string& name) const { return read_file(path(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(path(name)); }
  TempDir dir_{"grids"};
};

// Little-endian bytes of values of type T.
template <class T>
std::string le_bytes(const std::vector<T>& values) {
  std::string out(values.size() * sizeof(T), '\0');
  kxbase::copy_bytes(out.data(), values.data(), out.size());  // an empty vector's data() is null
  return out;
}

inline kxraster::Raster grid(size_t cols, size_t rows, size_t bands, kxraster::DataType type,
                             std::vector<double> values, double x_min = 0, double y_min = 0, double cell = 1,
                             double cell_y = 0) {
  kxraster::RasterConfig c;
  c.cols = cols;
  c.rows = rows;
  c.bands = bands;
  c.x_min = x_min;
  c.y_min = y_min;
  c.cell_size = cell;
  if (cell_y != 0) c.cell_size_y = cell_y;
  c.data_type = type;
  auto r = kxraster::Raster::from_data(c, std::move(values));
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

// "error kind: text" of a failed result, for table comparisons.
template <class T>
std::string failure(const gorvex::Result<T>& r) {
  if (r.ok()) return "ok";
  return std::string(gorvex::kind_name(r.error().kind())) + ": " + r.error().text();
}

}  // namespace gorvex_test
