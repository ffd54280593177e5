// Distance of every pixel to the nearest target pixel, by two row scans
// (top to bottom, then bottom to top) that carry each column's nearest known
// target between neighbouring pixels. Not an exact distance transform: a
// pixel can keep a slightly farther target.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "raster_lib/data_type.h"

namespace gorvex::ops::proximity {

struct ProximityOptions {
  std::optional<double> maxdist;  // in distunits; none: columns + rows pixels
  std::optional<double> nodata;   // none: 65535
  std::optional<double> fixed_buf_val;
  std::vector<int32_t> values;  // empty: every non-zero pixel is a target
  uint64_t band = 1;            // from 1
  bool geo_units = false;       // distunits GEO
  bool use_input_nodata = false;
  kxraster::DataType ot = kxraster::DataType::F32;
};

// "1,2,3" -> 1, 2, 3: split at commas, empty pieces dropped, each piece read
// by atoi (leading white space, sign, digits; no digit gives 0).
std::vector<int32_t> parse_values(std::string_view text);

Result<RasterDataset> proximity(const RasterDataset& source, const ProximityOptions& options);

}  // namespace gorvex::ops::proximity
