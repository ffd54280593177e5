// The calculator operation: band-math expressions over named rasters.
//
// Checks the expressions, names and grids, puts inputs of different extents
// on one grid when an extent mode asks for it, chooses the output type and
// nodata values, evaluates every output band chunk by chunk on the worker
// pool and assembles the result raster.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/ops/calc/row_source.h"
#include "raster_lib/data_type.h"

namespace gorvex::ops::calc {

// One named input; the name is compared byte for byte. With `rows` set the
// samples are read from it chunk by chunk and `raster` is only the header
// (size, grid, type, nodata, CRS; no samples).
struct CalcInput {
  std::string name;
  const RasterDataset* raster = nullptr;
  size_t band = 1;  // counted from 1
  RowSource* rows = nullptr;
};

class CalcExtent {
 public:
  enum Value : uint8_t { Ignore, Fail, Union, Intersect };
  constexpr CalcExtent() = default;
  constexpr CalcExtent(Value v) : v_(v) {}
  constexpr operator Value() const { return v_; }
  // "ignore", "fail", "union", "intersect" after ASCII lower-casing.
  static Result<CalcExtent> parse(std::string_view text);

 private:
  Value v_ = Ignore;
};

// The nodata option: absent, the word "none", or a value.
struct CalcNodata {
  enum class Kind : uint8_t { Absent, None, Value };
  Kind kind = Kind::Absent;
  double value = 0;
};

struct CalcOptions {
  std::vector<std::string> calc;  // one expression per output band
  std::optional<kxraster::DataType> type;
  CalcNodata nodata;
  bool hide_nodata = false;
  CalcExtent extent;
  std::optional<std::array<double, 4>> projwin;  // ulx, uly, lrx, lry
  std::optional<std::string> all_bands;
  bool projection_check = false;
};

// A rectangle in CRS units: west edge, south edge, width, height.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  // Snapped outward to the pixel grid of a north-up geotransform.
  Rect align(const std::array<double, 6>& gt) const;
};

// NumPy's promotion restricted to the raster types.
kxraster::DataType data_type_union(kxraster::DataType a, kxraster::DataType b);

// Chunk length in pixels for an output grid of `cols` columns: whole rows of
// about 262144 pixels (one row when a row is longer).
size_t chunk_length(size_t cols);

Result<RasterDataset> calc(const std::vector<CalcInput>& inputs, const CalcOptions& options);

// calc with the result written to `path` a block of rows at a time, each
// block computed as the writer asks for it: the whole result is never held
// (GeoTIFF and COG outputs; other formats are given the whole raster).
Result<void> calc_to_file(const std::vector<CalcInput>& inputs, const CalcOptions& options, std::string_view path,
                          const RasterWriteOptions& write_options);

}  // namespace gorvex::ops::calc
