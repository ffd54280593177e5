// Shift grids, their process-wide registries, and epoch options.
//
// Each registry is a map under its own reader-writer lock, created empty on
// first use and living until the process ends. Lookups return copies, so a
// caller's grid stays valid whatever happens to the registry later.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "projection_lib/projection_error.h"

namespace kxprojection {

// Shift pair in arc-seconds, (longitude, latitude).
struct ShiftPair {
  double lon;
  double lat;
  bool operator==(const ShiftPair&) const = default;
};

// A static shift grid: node (i, j) at i + cols·j, i eastwards from lon_min,
// j northwards from lat_min. At least two nodes along each axis.
struct GridShiftGrid {
  std::string name;
  std::vector<ShiftPair> shifts;  // arc-seconds
  double lon_min = 0, lat_min = 0;    // degrees, south-west node
  double lon_step = 0, lat_step = 0;  // degrees between nodes
  size_t cols = 0, rows = 0;

  // Bilinear shift (arc-seconds) at (lon, lat) in degrees; the edges are
  // inside. Error "coordinate ({}, {}) outside grid '{}' extent".
  ProjResult<ShiftPair> sample(double lon, double lat) const;
  ProjResult<ShiftPair> sample_shift_degrees(double lon, double lat) const;
};

struct DynamicGridNode {
  ShiftPair shift;     // arc-seconds at reference_epoch
  ShiftPair velocity;  // arc-seconds per year
};

struct DynamicGridShiftGrid {
  std::string name;
  std::vector<DynamicGridNode> nodes;
  double reference_epoch = 0;  // decimal years
  double lon_min = 0, lat_min = 0;
  double lon_step = 0, lat_step = 0;
  size_t cols = 0, rows = 0;

  // Shift at `epoch` (decimal years): shift + velocity·(epoch − reference).
  ProjResult<ShiftPair> sample_shift_arcseconds_at_epoch(double lon, double lat,
                                                         double epoch) const;
  ProjResult<ShiftPair> sample_shift_degrees_at_epoch(double lon, double lat, double epoch) const;
};

// The epoch information a transformation carries; the datum shifts read
// only coordinate_epoch.
struct TransformEpochContext {
  std::optional<double> source_reference_epoch;
  std::optional<double> target_reference_epoch;
  double coordinate_epoch = 0;
};

struct EpochTransformOptions {
  std::optional<double> coordinate_epoch;
  std::optional<double> source_reference_epoch;
  std::optional<double> target_reference_epoch;

  ProjResult<void> validate() const;
  ProjResult<std::optional<TransformEpochContext>> build_context() const;
};

namespace grid_shift {

ProjResult<std::optional<GridShiftGrid>> get_grid(std::string_view name);
ProjResult<std::optional<DynamicGridShiftGrid>> get_dynamic_grid(std::string_view name);

// The registered grid itself, shared rather than copied, for callers that
// sample many points (the datum shifts). Null when the name is absent.
std::shared_ptr<const GridShiftGrid> shared_grid(std::string_view name);
std::shared_ptr<const DynamicGridShiftGrid> shared_dynamic_grid(std::string_view name);

// Insert or replace a grid under its name. The grid's shape is checked
// (at least 2 × 2 nodes, node count = cols × rows, finite positive steps)
// so that sampling can never read outside its node list.
ProjResult<void> register_grid(GridShiftGrid grid);
ProjResult<void> register_dynamic_grid(DynamicGridShiftGrid grid);

}  // namespace grid_shift

}  // namespace kxprojection
