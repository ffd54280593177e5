// Options of the vector library's layer reprojection.
#pragma once

#include <cstdint>
#include <optional>

#include "projection_lib/grid_shift.h"

namespace kxvector::reproject {

// What a feature whose geometry cannot be reprojected does.
enum class FeatureFailurePolicy : uint8_t {
  Fail = 0,          // the whole operation fails with that feature's error
  DropGeometry = 1,  // the feature stays, without geometry
  SkipFeature = 2,   // the feature is left out
};

// Longitude handling; acts only when the target code is 4326.
enum class AntimeridianPolicy : uint8_t {
  Keep = 0,                 // longitudes as the transformation returns them
  NormalizeLon180 = 1,      // every longitude wrapped into [-180, 180]
  SplitAtAntimeridian = 2,  // wrapped, and lines and polygons cut at ±180
};

// Polygon checks after reprojection.
enum class TopologyPolicy : uint8_t {
  Off = 0,
  Validate = 1,           // ring vertex counts and hole containment
  ValidateAndOrient = 2,  // tested, exterior made counter-clockwise, holes clockwise
};

struct ReprojectOptions {
  // Longest segment (source CRS units) kept before transformation; absent
  // means no densification. When present it must be positive and finite.
  std::optional<double> max_segment_length;
  kxprojection::EpochTransformOptions epoch;
  // A registered coordinate operation every coordinate goes through.
  std::optional<uint32_t> operation;
  // With a coordinate epoch: the preferred-operation route rather than the
  // plain epoch route.
  bool prefer_preferred_operation = false;
  // Retry a failed coordinate once on the static route.
  bool policy_fallback = false;
  // Print a warning when the sampled extent lies outside an area of use.
  bool area_of_use_warning = false;
  FeatureFailurePolicy failure_policy = FeatureFailurePolicy::Fail;
  AntimeridianPolicy antimeridian_policy = AntimeridianPolicy::Keep;
  TopologyPolicy topology_policy = TopologyPolicy::Off;
};

}  // namespace kxvector::reproject
