// Transformer: converts coordinates from one spatial reference to another.
//
// A point travels in three steps: the source definition takes it to a
// geographic position on the source datum, the route moves that position to
// the target datum, and the target definition projects it. Coordinates are
// always (easting or longitude, northing or latitude) in each CRS's own units
// (degrees for geographic EPSG codes): the axis order an EPSG definition
// declares is never applied, only a PROJ string's +axis. Heights are not
// transformed.
//
// Built once per pair of CRSs; transform() and transform_bounds() take the
// transformer by const reference and may run on many threads at once.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "core/crs/def.h"
#include "core/crs/route.h"
#include "core/error.h"

namespace gorvex::crs {

struct SpatialRef;

class Transformer {
 public:
  // Fails with the error of either definition.
  static Result<Transformer> make(const SpatialRef& source, const SpatialRef& target);
  // The same from definitions already built by def_of for the two references.
  static Transformer make(const SpatialRef& source, Def source_def, const SpatialRef& target, Def target_def);

  // Crs "cannot transform ({x}, {y})" when the source cannot unproject the
  // point or the target cannot project the moved position.
  Result<std::array<double, 2>> transform(double x, double y) const;

  // transform() with the latitude on the target's datum clamped to
  // [-limit, +limit] radians before the target projects it: a projection
  // that cannot reach the poles (web mercator) gets its edge instead. No
  // identity shortcut, so the clamp holds whatever the two CRSs.
  Result<std::array<double, 2>> transform_clamped(double x, double y, double limit) const;

  // (min x, min y, max x, max y) of the box in the target CRS: its edges,
  // each sampled at 21 points between the corners (points that fail are
  // skipped), and, for a geographic target, a pole that lies inside the
  // box, which takes the latitude to ±90 and the longitudes to the whole
  // circle. A geographic result whose edges cross the antimeridian has
  // min x > max x (west of the crossing, then east of it), as
  // transform_bounds of other libraries gives it. Crs "no point of the
  // bounds could be transformed" when no point succeeds.
  Result<Box> transform_bounds(const Box& box) const;

  // Transforms xs[i], ys[i] into out_x[i], out_y[i] for every i, in parallel
  // chunks on the worker pool; the failure of the lowest index is returned
  // (the outputs are then unspecified). All four spans have one length.
  Result<void> transform_all(std::span<const double> xs, std::span<const double> ys, std::span<double> out_x,
                             std::span<double> out_y) const;

  // Transforms every point on its own, as PROJ does for an array: a point
  // with a NaN coordinate comes out as (NaN, NaN), a point that cannot be
  // transformed as (inf, inf), and the others are unaffected by them (an
  // identity copies every point as it is). Runs in
  // parallel chunks on the worker pool; all four spans have one length.
  void transform_each(std::span<const double> xs, std::span<const double> ys, std::span<double> out_x,
                      std::span<double> out_y) const;

  // One point of transform_each.
  std::array<double, 2> transform_or_inf(double x, double y) const;

  bool is_identity() const { return identity_; }
  const Def& source() const { return source_; }
  const Def& target() const { return target_; }
  const route::Route& route() const { return route_; }

 private:
  // transform() without building an error.
  std::optional<std::array<double, 2>> apply(double x, double y) const;
  std::optional<std::array<double, 2>> apply_through(double x, double y, double limit) const;

  Transformer(route::Route route, Def source, Def target, bool identity)
      : route_(std::move(route)), source_(std::move(source)), target_(std::move(target)), identity_(identity) {}

  route::Route route_;
  Def source_;
  Def target_;
  bool identity_ = false;
};

// The "cannot transform ({x}, {y})" error of a point.
Error cannot_transform(double x, double y);

}  // namespace gorvex::crs
