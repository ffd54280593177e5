// The coordinate-operation registry, filled by the preferred-operation
// transform and read by Crs::transform_to_with_operation.
#pragma once

#include <cstdint>
#include <optional>

#include "projection_lib/projection_error.h"

namespace kxprojection {

struct CoordinateOperationDef {
  uint32_t code = 0;
  uint32_t source_epsg = 0;
  uint32_t target_epsg = 0;
  uint8_t kind = 0;  // stored and returned unchanged
  uint8_t mode = 0;  // 0 or 1, stored and returned unchanged
  bool operator==(const CoordinateOperationDef&) const = default;
};

namespace operations {

ProjResult<std::optional<CoordinateOperationDef>> get_coordinate_operation(uint32_t code);
// Inserts under def.code, replacing any earlier definition with that code.
ProjResult<void> register_coordinate_operation(const CoordinateOperationDef& def);

}  // namespace operations

}  // namespace kxprojection
