// Policies and traces of CRS-to-CRS transformations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kxprojection {

enum class TransformPolicy : uint8_t {
  // Always shift through WGS 84; a failing grid step is an error.
  Strict = 0,
  // No datum step when crs::datums_are_ballpark_equivalent holds.
  SkipEquivalentDatums = 1,
  // Always shift through WGS 84; a failing grid step leaves the
  // coordinates unshifted.
  IgnoreGridFailures = 2,
};

// The grids applied from the source datum to WGS 84 and from WGS 84 to the
// target datum.
struct TransformTrace {
  std::optional<std::string> source_grid;
  std::optional<std::string> target_grid;
  bool operator==(const TransformTrace&) const = default;
};

// Operation codes the EPSG catalogue may use instead of its support tables.
struct PreferredOperationPolicy {
  std::optional<uint32_t> us_override;
  std::optional<uint32_t> europe_override;
};

}  // namespace kxprojection
