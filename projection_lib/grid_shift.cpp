// Shift-grid sampling, the grid registries and the epoch options.
//
// Sampling is bilinear interpolation between the four nodes of the cell
// holding the point; points on the east or north edge use the last cell.
#include "projection_lib/grid_shift.h"

#include <cmath>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/number_format.h"

namespace kxprojection {

namespace {

ProjectionError datum_error(std::string text) {
  return ProjectionError::datum_error(std::move(text));
}

// The cell (i, j) and the fractions (tx, ty) for a point, or the extent
// error. NaN coordinates pass the extent test and give NaN fractions.
struct Cell {
  size_t i, j;
  double tx, ty;
};

ProjResult<Cell> locate(const std::string& name, double lon_min, double lat_min, double lon_step,
                        double lat_step, size_t cols, size_t rows, double lon, double lat) {
  const double lon_max = lon_min + static_cast<double>(cols - 1) * lon_step;
  const double lat_max = lat_min + static_cast<double>(rows - 1) * lat_step;
  if (lon < lon_min || lon > lon_max || lat < lat_min || lat > lat_max) {
    return kxbase::Err(datum_error("coordinate (" + kxbase::format_shortest(lon) + ", " +
                                   kxbase::format_shortest(lat) + ") outside grid '" + name +
                                   "' extent"));
  }
  const double fx = (lon - lon_min) / lon_step;
  const double fy = (lat - lat_min) / lat_step;
  auto index = [](double f, size_t n) {
    const double fl = std::floor(f);
    // Negative and NaN give 0; the last cell serves the far edge.
    size_t i = fl > 0 ? static_cast<size_t>(std::min(fl, static_cast<double>(n))) : 0;
    if (i >= n - 1) i = n - 2;
    return i;
  };
  const size_t i = index(fx, cols), j = index(fy, rows);
  return Cell{i, j, fx - static_cast<double>(i), fy - static_cast<double>(j)};
}

template <class Node>
ShiftPair bilinear(const Cell& c, size_t cols, Node&& node) {
  const ShiftPair v00 = node(c.i + cols * c.j), v10 = node(c.i + 1 + cols * c.j);
  const ShiftPair v01 = node(c.i + cols * (c.j + 1)), v11 = node(c.i + 1 + cols * (c.j + 1));
  auto mix = [&](double a, double b, double d, double e) {
    return (1 - c.ty) * ((1 - c.tx) * a + c.tx * b) + c.ty * ((1 - c.tx) * d + c.tx * e);
  };
  return ShiftPair{mix(v00.lon, v10.lon, v01.lon, v11.lon), mix(v00.lat, v10.lat, v01.lat, v11.lat)};
}

ProjResult<void> check_shape(const std::string& name, size_t cols, size_t rows, size_t nodes,
                             double lon_min, double lat_min, double lon_step, double lat_step) {
  if (cols < 2 || rows < 2) {
    return kxbase::Err(datum_error("grid '" + name + "' needs at least 2 x 2 nodes"));
  }
  size_t product = 0;
  if (__builtin_mul_overflow(cols, rows, &product) || product != nodes) {
    return kxbase::Err(datum_error("grid '" + name + "' node count does not match its shape"));
  }
  if (!(std::isfinite(lon_min) && std::isfinite(lat_min) && std::isfinite(lon_step) &&
        std::isfinite(lat_step) && lon_step > 0 && lat_step > 0)) {
    return kxbase::Err(datum_error("grid '" + name + "' has an invalid origin or step"));
  }
  return {};
}

// Entries are immutable once registered and held by shared pointers, so a
// lookup copies a pointer under the lock and samples without it.
template <class V>
struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<const V>, std::less<>> map;
};

Registry<GridShiftGrid>& grids() {
  static Registry<GridShiftGrid> r;
  return r;
}

Registry<DynamicGridShiftGrid>& dynamic_grids() {
  static Registry<DynamicGridShiftGrid> r;
  return r;
}

template <class V>
std::shared_ptr<const V> find_shared(Registry<V>& r, std::string_view name) {
  std::shared_lock lock(r.mu);
  auto it = r.map.find(name);
  if (it == r.map.end()) return nullptr;
  return it->second;
}

template <class V>
std::optional<V> find_copy(Registry<V>& r, std::string_view name) {
  auto p = find_shared(r, name);
  if (!p) return std::nullopt;
  return *p;
}

}  // namespace

ProjResult<ShiftPair> GridShiftGrid::sample(double lon, double lat) const {
  if (cols < 2 || rows < 2 || shifts.size() != cols * rows) {
    return kxbase::Err(datum_error("grid '" + name + "' node count does not match its shape"));
  }
  KX_ASSIGN_OR_RETURN(Cell c, locate(name, lon_min, lat_min, lon_step, lat_step, cols, rows, lon, lat));
  return bilinear(c, cols, [&](size_t k) { return shifts[k]; });
}

ProjResult<ShiftPair> GridShiftGrid::sample_shift_degrees(double lon, double lat) const {
  KX_ASSIGN_OR_RETURN(ShiftPair s, sample(lon, lat));
  return ShiftPair{s.lon / 3600, s.lat / 3600};
}

ProjResult<ShiftPair> DynamicGridShiftGrid::sample_shift_arcseconds_at_epoch(double lon,
                                                                             double lat,
                                                                             double epoch) const {
  if (!std::isfinite(epoch)) return kxbase::Err(datum_error("epoch must be finite"));
  if (cols < 2 || rows < 2 || nodes.size() != cols * rows) {
    return kxbase::Err(datum_error("grid '" + name + "' node count does not match its shape"));
  }
  KX_ASSIGN_OR_RETURN(Cell c, locate(name, lon_min, lat_min, lon_step, lat_step, cols, rows, lon, lat));
  const double dt = epoch - reference_epoch;
  return bilinear(c, cols, [&](size_t k) {
    const DynamicGridNode& n = nodes[k];
    return ShiftPair{n.shift.lon + n.velocity.lon * dt, n.shift.lat + n.velocity.lat * dt};
  });
}

ProjResult<ShiftPair> DynamicGridShiftGrid::sample_shift_degrees_at_epoch(double lon, double lat,
                                                                          double epoch) const {
  KX_ASSIGN_OR_RETURN(ShiftPair s, sample_shift_arcseconds_at_epoch(lon, lat, epoch));
  return ShiftPair{s.lon / 3600, s.lat / 3600};
}

ProjResult<void> EpochTransformOptions::validate() const {
  if (coordinate_epoch && !std::isfinite(*coordinate_epoch)) {
    return kxbase::Err(datum_error("coordinate epoch must be finite"));
  }
  if (source_reference_epoch && !std::isfinite(*source_reference_epoch)) {
    return kxbase::Err(datum_error("source reference epoch must be finite"));
  }
  if (target_reference_epoch && !std::isfinite(*target_reference_epoch)) {
    return kxbase::Err(datum_error("target reference epoch must be finite"));
  }
  if ((source_reference_epoch || target_reference_epoch) && !coordinate_epoch) {
    return kxbase::Err(datum_error("source/target reference epochs require coordinate epoch"));
  }
  return {};
}

ProjResult<std::optional<TransformEpochContext>> EpochTransformOptions::build_context() const {
  KX_RETURN_IF_ERROR(validate());
  if (!coordinate_epoch) return std::optional<TransformEpochContext>();
  return std::optional<TransformEpochContext>(
      TransformEpochContext{source_reference_epoch, target_reference_epoch, *coordinate_epoch});
}

namespace grid_shift {

ProjResult<std::optional<GridShiftGrid>> get_grid(std::string_view name) {
  return find_copy(grids(), name);
}

ProjResult<std::optional<DynamicGridShiftGrid>> get_dynamic_grid(std::string_view name) {
  return find_copy(dynamic_grids(), name);
}

std::shared_ptr<const GridShiftGrid> shared_grid(std::string_view name) {
  return find_shared(grids(), name);
}

std::shared_ptr<const DynamicGridShiftGrid> shared_dynamic_grid(std::string_view name) {
  return find_shared(dynamic_grids(), name);
}

ProjResult<void> register_grid(GridShiftGrid grid) {
  KX_RETURN_IF_ERROR(check_shape(grid.name, grid.cols, grid.rows, grid.shifts.size(), grid.lon_min,
                                 grid.lat_min, grid.lon_step, grid.lat_step));
  auto& r = grids();
  std::unique_lock lock(r.mu);
  std::string key = grid.name;
  r.map.insert_or_assign(std::move(key), std::make_shared<const GridShiftGrid>(std::move(grid)));
  return {};
}

ProjResult<void> register_dynamic_grid(DynamicGridShiftGrid grid) {
  KX_RETURN_IF_ERROR(check_shape(grid.name, grid.cols, grid.rows, grid.nodes.size(), grid.lon_min,
                                 grid.lat_min, grid.lon_step, grid.lat_step));
  auto& r = dynamic_grids();
  std::unique_lock lock(r.mu);
  std::string key = grid.name;
  r.map.insert_or_assign(std::move(key),
                         std::make_shared<const DynamicGridShiftGrid>(std::move(grid)));
  return {};
}

}  // namespace grid_shift

}  // namespace kxprojection
