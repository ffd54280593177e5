// Georeferencing of a netCDF variable: cell-centre coordinate variables, a
// GeoTransform attribute, or unit cells; and the row reversal of grids
// stored south row first.
#include <algorithm>
#include <cmath>

#include "core/drivers/common/number_list.h"
#include "core/drivers/netcdf/reader_steps.h"
#include "raster_lib/flip_rows.h"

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
  kxraster::flip_rows(samples, cols, rows, bands);
}

}  // namespace gorvex::drivers::netcdf
