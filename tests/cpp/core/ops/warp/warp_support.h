// Small rasters for the warp engine tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/dataset.h"
#include "raster_lib/raster.h"

namespace warp_test {

// A raster whose north-west corner is (x, y) holding `values` (band after
// band, row-major), in EPSG `epsg` (none: no CRS).
inline gorvex::RasterDataset raster(double x, double y, size_t cols, size_t rows, double cell,
                                    std::vector<double> values, size_t bands = 1,
                                    kxraster::DataType type = kxraster::DataType::F64,
                                    std::optional<double> nodata = std::nullopt,
                                    std::optional<uint32_t> epsg = 32632) {
  auto r = kxraster::Raster::from_data({.cols = cols, .rows = rows, .bands = bands, .x_min = x,
                                        .y_min = y - cell * double(rows), .cell_size = cell,
                                        .nodata = nodata.value_or(0), .data_type = type},
                                       std::move(values));
  r.value().crs.epsg = epsg;
  return gorvex::RasterDataset{std::move(r).value(), nodata.has_value(), gorvex::formats::RasterDriver::GTiff};
}

// Values 0, 1, 2, ... for every sample.
inline std::vector<double> ramp(size_t n) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = double(i);
  return v;
}

}  // namespace warp_test
