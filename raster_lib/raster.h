// Raster: the raster library's in-memory grid.
//
// One typed sample vector for all bands, band-sequential (band 0 completely,
// then band 1, ...), each band row-major with row 0 the northernmost row and
// column 0 the westernmost: sample (band, row, col) is at
// band × rows × cols + row × cols + col. The grid is north-up and unrotated
// unless it carries rotation terms: x_min and y_min are the west and south
// edges, the north edge is y_min + rows × cell_size_y. Invariant after
// construction: data.len() is cols × rows × bands and data.data_type() is
// data_type. Copies are deep.
//
// A rotated or sheared grid (as some GeoTIFFs state it) keeps its affine
// exactly: (x_min, y_min) is then the origin, the outer corner of row 0,
// column 0 (held as read, so the affine comes back bit for bit), and
// geotransform() is (x_min, cell_size_x, rotation_x, y_min, rotation_y,
// -cell_size_y); the cell sizes may have either sign, and neither y_max()
// nor the edges mean anything. Code that works on north-up grids must check
// is_rotated() and refuse such a raster rather than drop its rotation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_pool.h"
#include "raster_lib/crs_info.h"
#include "raster_lib/data_type.h"
#include "raster_lib/raster_data.h"
#include "raster_lib/raster_error.h"
#include "raster_lib/raster_stats.h"

namespace kxraster {

using Metadata = std::vector<std::pair<std::string, std::string>>;

// The construction record, written as a literal by callers:
//   Raster::create({.cols = 10, .rows = 5, .cell_size = 30, .nodata = -9999,
//                   .data_type = DataType::F32});
struct RasterConfig {
  size_t cols = 0;
  size_t rows = 0;
  size_t bands = 1;  // 0 is taken as 1
  double x_min = 0;
  double y_min = 0;
  double cell_size = 1;  // cell width; also the height when cell_size_y is absent
  std::optional<double> cell_size_y;  // cell height; its absolute value is used
  double nodata = 0;
  DataType data_type = DataType::F64;
  CrsInfo crs;
  Metadata metadata;
};

struct Raster {
  RasterData data;
  Metadata metadata;  // format-specific key/value pairs in insertion order
  CrsInfo crs;
  size_t cols = 0;
  size_t rows = 0;
  size_t bands = 1;
  double x_min = 0;
  double y_min = 0;
  double cell_size_x = 1;
  double cell_size_y = 1;  // stored positive (unless rotated)
  double rotation_x = 0;   // x step per row (geotransform term 2)
  double rotation_y = 0;   // y step per column (geotransform term 4)
  double nodata = 0;       // as configured, not converted into the sample type
  DataType data_type = DataType::U8;
  // Whether the grid was stated (given by a caller or read from a file)
  // rather than left at the unit cells every raster starts with. Only the
  // unit grid (0, 1, 0, rows, 0, -1) depends on it: writers store a stated
  // one and leave an image that never had a grid without one.
  bool grid_stated = false;

  // Every sample is the config's nodata converted into the type; bands =
  // max(bands, 1); cell_size_y = |cell_size_y| or cell_size. The sample count
  // cols × rows × bands must fit in memory (use try_create for sizes that come
  // from input).
  static Raster create(RasterConfig config);
  // create with the sample count checked: InvalidDimensions when
  // cols × rows × bands (or its byte size) overflows, Other when the storage
  // cannot be allocated.
  static RasterResult<Raster> try_create(RasterConfig config);
  // The raster of create whose samples are the values converted into the
  // config's type. InvalidDimensions (cols, rows) when the number of values is
  // not cols × rows × max(bands, 1).
  static RasterResult<Raster> from_data(RasterConfig config, std::vector<double> values);
  // Takes typed samples as they are (no conversion, no copy). The length check
  // of from_data first, then Other "data_type mismatch: config={}, data={}"
  // when the storage's type is not the config's.
  static RasterResult<Raster> from_data_native(RasterConfig config, RasterData data);

  double x_max() const { return x_min + static_cast<double>(cols) * cell_size_x; }
  double y_max() const { return y_min + static_cast<double>(rows) * cell_size_y; }
  size_t band_len() const { return cols * rows; }
  // Whether the grid has rotation or shear terms (NaN terms count as such).
  bool is_rotated() const { return !(rotation_x == 0 && rotation_y == 0); }
  // The GDAL-order affine: (origin x, pixel width, row rotation, origin y,
  // column rotation, -pixel height), origin at the outer corner of row 0,
  // column 0.
  std::array<double, 6> geotransform() const {
    return {x_min, cell_size_x, rotation_x, is_rotated() ? y_min : y_max(), rotation_y, -cell_size_y};
  }
  // Takes every term of an affine as geotransform() gives it back (rows
  // must already be set); nonzero terms 2 or 4 make the grid rotated. The
  // grid counts as stated.
  void set_geotransform(const std::array<double, 6>& g) {
    grid_stated = true;
    x_min = g[0];
    cell_size_x = g[1];
    rotation_x = g[2];
    rotation_y = g[4];
    cell_size_y = -g[5];
    y_min = is_rotated() ? g[3] : g[3] - static_cast<double>(rows) * cell_size_y;
  }
  // The affine of the window whose top-left cell is (col, row): the same
  // terms with the origin moved there.
  std::array<double, 6> window_geotransform(uint64_t col, uint64_t row) const {
    std::array<double, 6> g = geotransform();
    const double c = static_cast<double>(col), r = static_cast<double>(row);
    g[0] += c * g[1] + r * g[2];
    g[3] += c * g[4] + r * g[5];
    return g;
  }
  size_t index(size_t band, size_t row, size_t col) const {
    return band * rows * cols + row * cols + col;
  }

  // Statistics of the samples with linear index in [start, end), across band
  // boundaries (end is clamped to the storage length). Ranges of 65536
  // samples or more are cut into chunks of 16384 computed on the pool and
  // merged in chunk order, so the result does not depend on the thread count.
  RasterStatistics statistics_for_index_range_with_mode(size_t start, size_t end,
                                                        uint8_t mode) const;
  RasterStatistics statistics_for_index_range_with_mode(size_t start, size_t end, uint8_t mode,
                                                        kxbase::ThreadPool& pool) const;
  // The accumulator of [start, end) computed sequentially on this thread.
  StatsAccumulator stats_accumulator_range_with_mode(size_t start, size_t end,
                                                     uint8_t mode) const;

  // The cols × rows samples of a band as 64-bit floats; empty when the band
  // does not exist.
  std::vector<double> band_to_vec_f64(size_t band) const;
  // band_to_vec_f64 of the band with the raster's rows, cols and nodata.
  BandView band_view(size_t band) const;
  // The samples of one row of the first band; empty when the row is negative,
  // not below rows, or the raster has no sample.
  std::vector<double> row_slice(int64_t row) const;

  bool operator==(const Raster&) const = default;
};

}  // namespace kxraster
