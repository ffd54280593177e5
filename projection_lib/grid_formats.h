// Grid hierarchies (NTv2-style parent/child subgrids) and their resolution
// to one grid key for a point.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projection_lib/projection_error.h"

namespace kxprojection {

struct Ntv2HierarchyEntry {
  std::string grid_name;     // the grid key the resolution returns
  std::string subgrid_name;  // the name child entries refer to
  std::optional<std::string> parent;
  double lon_min = 0, lon_max = 0, lat_min = 0, lat_max = 0;  // degrees, inclusive
  double precedence = 0;  // among candidates the smallest wins
};

using DynamicHierarchyEntry = Ntv2HierarchyEntry;

namespace grid_formats {

ProjResult<std::optional<std::string>> resolve_ntv2_hierarchy_grid(std::string_view dataset,
                                                                   double lon, double lat);
ProjResult<std::optional<std::string>> resolve_dynamic_hierarchy_grid_name(
    std::string_view dataset, double lon, double lat);

// Insert or replace a dataset's entry list. Parent links must form a tree
// (no entry is its own ancestor), which keeps the descent finite.
ProjResult<void> register_ntv2_hierarchy(std::string dataset,
                                         std::vector<Ntv2HierarchyEntry> entries);
ProjResult<void> register_dynamic_hierarchy(std::string dataset,
                                            std::vector<DynamicHierarchyEntry> entries);

}  // namespace grid_formats

}  // namespace kxprojection
