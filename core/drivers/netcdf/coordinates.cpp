// Georeferencing of a netCDF variable: cell-centre coordinate variables, a
// GeoTransform attribute, or unit cells; and the row reversal of grids
// stored south row first.
#include <algorithm>
#include <cmath>

#include "base/thread_pool.h"
#include "core/drivers/common/number_list.h"
#include "core/drivers/netcdf/reader_steps.h"

namespace gorvex::drivers::netcdf {

bool regular(std::span<const double> v) {
  const size_t n = v.size();
  if (n <= 1) return false;
  const double step = (v[n - 1] - v[0]) / static_cast<double>(n - 1);
  if (step == 0 || std::isnan(step)) return false;
  const double tolerance = std::fabs(step) * 0.001;
  for (size_t i = 1; i < n; ++i)
    if (!(std::fabs(v[i] - v[i - 1] - step) <= tolerance)) return false;
  return true;
}

std::optional<common::GeoTransform> parse_geotransform(std::string_view text) {
  const std::vector<double> n = common::parse_numbers(text);
  if (n.size() != 6) return std::nullopt;
  return common::GeoTransform{n[0], n[1], n[2], n[3], n[4], n[5]};
}

Georeferencing georeferencing(size_t cols, size_t rows, const std::optional<std::vector<double>>& x,
                              const std::optional<std::vector<double>>& y, const Variable* grid_mapping) {
  // A coordinate variable shorter than its dimension cannot place every
  // cell: it counts as absent.
  if (x && y && cols >= 2 && rows >= 2 && x->size() >= cols && y->size() >= rows && regular(*x) && regular(*y)) {
    const double dx = ((*x)[cols - 1] - (*x)[0]) / static_cast<double>(cols - 1);
    const double dy = ((*y)[rows - 1] - (*y)[0]) / static_cast<double>(rows - 1);
    const bool ascending = dy > 0;
    const double top = ascending ? (*y)[rows - 1] + dy / 2 : (*y)[0] - dy / 2;
    return Georeferencing{{(*x)[0] - dx / 2, dx, 0, top, 0, -std::fabs(dy)}, ascending};
  }
  if (grid_mapping) {
    if (const Attribute* a = grid_mapping->attr("GeoTransform")) {
      if (const auto text = a->value.as_text()) {
        if (auto gt = parse_geotransform(*text)) {
          // A positive pixel height puts the first row at the south edge:
          // the rows are reversed like ascending coordinates so that row 0
          // is north, and the transform is made north-up to match.
          if ((*gt)[5] > 0) {
            (*gt)[3] += static_cast<double>(rows) * (*gt)[5];
            (*gt)[5] = -(*gt)[5];
            return Georeferencing{*gt, true};
          }
          return Georeferencing{*gt, false};
        }
      }
    }
  }
  return Georeferencing{};
}

void flip(kxraster::RasterData& samples, size_t cols, size_t rows, size_t bands) {
  if (rows < 2 || cols == 0) return;
  samples.visit([&](auto& vec) {
    if (vec.size() < cols * rows * bands) return;
    const size_t half = rows / 2;
    // Row pairs in blocks of about 1 MiB per task.
    const size_t row_bytes = cols * sizeof(vec[0]);
    const size_t block = std::max<size_t>(1, (size_t{1} << 20) / std::max<size_t>(row_bytes, 1));
    const size_t blocks_per_band = (half + block - 1) / block;
    kxbase::global_pool().parallel_for(bands * blocks_per_band, [&](size_t task) {
      const size_t b = task / blocks_per_band;
      const size_t first = (task % blocks_per_band) * block;
      auto* plane = vec.data() + b * rows * cols;
      for (size_t r = first; r < std::min(half, first + block); ++r)
        std::swap_ranges(plane + r * cols, plane + (r + 1) * cols, plane + (rows - 1 - r) * cols);
    });
  });
}

}  // namespace gorvex::drivers::netcdf
