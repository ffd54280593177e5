// Projection: a checked ProjectionParams record and the implementation
// object that converts geographic degrees to projected coordinates and back.
#pragma once

#include <memory>

#include "projection_lib/projection_error.h"
#include "projection_lib/projection_params.h"
#include "projection_lib/xy.h"

namespace kxprojection {

// The interface every concrete projection implements. Implementations hold
// only constants derived at construction and never change afterwards, so a
// projection may be used from several threads at once.
class ProjectionImpl {
 public:
  virtual ~ProjectionImpl() = default;
  // (lon, lat) in degrees to (x, y) in the unit of the ellipsoid's
  // semi-major axis, false easting and northing added.
  virtual ProjResult<XY> forward(double lon, double lat) const = 0;
  // (x, y) to (lon, lat) in degrees.
  virtual ProjResult<XY> inverse(double x, double y) const = 0;
};

// A value type: copying is cheap and copies share the implementation.
class Projection {
 public:
  // Checks the parameters and builds the implementation selected by the
  // kind tag. Every error is InvalidParameter from the kind's constructor
  // (or UnsupportedProjection for a kind not built in this library).
  static ProjResult<Projection> create(ProjectionParams params);

  const ProjectionParams& params() const { return params_; }
  const ProjectionImpl& impl() const { return *impl_; }

  // The implementation's forward/inverse. Non-finite input is refused with
  // OutOfBounds before any formula runs, and a non-finite result of finite
  // input is an OutOfBounds error rather than a value (geographic kinds pass
  // everything through unchanged).
  ProjResult<XY> forward(double lon, double lat) const;
  ProjResult<XY> inverse(double x, double y) const;

 private:
  Projection(ProjectionParams params, std::unique_ptr<const ProjectionImpl> impl)
      : params_(std::move(params)), impl_(std::move(impl)) {}
  ProjectionParams params_;
  // Shared, not copied: the implementation is immutable after construction,
  // so copies of a Projection (and of a Crs) may use one object from any
  // number of threads.
  std::shared_ptr<const ProjectionImpl> impl_;
};

}  // namespace kxprojection
