// Gridding points into a north-up raster: one band per statistic (min, max,
// mean, inverse-distance mean, count, standard deviation) of one dimension,
// each point counting in its own cell (bin mode) or in every cell whose
// centre lies within a radius, with optional filling of empty cells.
//
// The grid is split into bands of rows, one worker each; every worker visits
// the points touching its rows in point order, so the result (Welford means,
// the first exact hit of the inverse-distance rule) is that of one pass over
// the points, whatever the thread count.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset.h"
#include "core/error.h"
#include "core/pointcloud/point_cloud.h"
#include "base/thread_pool.h"
#include "raster_lib/data_type.h"

namespace gorvex::pointcloud {

// The order is the band order.
enum class GridStat : uint8_t { Min, Max, Mean, Idw, Count, Stdev };

const char* grid_stat_name(GridStat s);

namespace grid_stat {
// "min", "max", "mean", "idw", "count", "std"/"stdev"/"stddev" after trimming,
// in any ASCII case; InvalidArgument "unknown statistic '{}' (min, max, mean,
// idw, count, stdev)" otherwise.
Result<GridStat> parse(std::string_view text);
// "all", or a comma-separated list (empty pieces skipped, repeats kept).
Result<std::vector<GridStat>> parse_list(std::string_view text);
}  // namespace grid_stat

struct GridOptions {
  std::optional<double> radius;                  // unset: the cell diagonal
  std::optional<std::array<double, 4>> bounds;   // min x, min y, max x, max y
  std::vector<GridStat> stat;                    // empty: mean
  std::string dimension = "z";
  double resolution = 1;
  double power = 1;
  uint64_t window_size = 0;
  double nodata = -9999;
  bool bin_mode = false;
  kxraster::DataType ot = kxraster::DataType::F64;
};

namespace grid {
Result<RasterDataset> grid(const PointCloud& cloud, const GridOptions& options);
// On a given pool (the bands of rows follow its size; the samples do not).
Result<RasterDataset> grid(const PointCloud& cloud, const GridOptions& options, kxbase::ThreadPool& pool);
}  // namespace grid

}  // namespace gorvex::pointcloud
