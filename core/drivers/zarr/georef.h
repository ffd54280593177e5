// Georeferencing of a Zarr array read as a raster, in order of precedence:
// the "spatial:" and "proj:" attributes over several attribute objects, a CF
// grid mapping array ("crs_wkt", "spatial_ref", "GeoTransform"), 1-D
// coordinate arrays, the "_CRS" attribute, and a PAM file in the group.
//
// CRS texts found in attributes go through the CRS parser that never opens
// files: a store must not make the reader open paths that its metadata names.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/drivers/zarr/store.h"
#include "raster_lib/crs_info.h"

namespace gorvex::drivers::zarr {

using Transform = std::array<double, 6>;

struct GeoZarr {
  std::optional<Transform> transform;
  std::optional<std::pair<std::string, std::string>> dims;  // (y, x)
  std::optional<kxraster::CrsInfo> crs;

  static GeoZarr from_sources(const std::vector<Json>& sources, const Array& array);
};

std::optional<kxraster::CrsInfo> proj_crs(const Json& attrs);

struct Georeferencing {
  std::optional<Transform> transform;
  std::optional<kxraster::CrsInfo> crs;
};

// Completes the GeoZarr's transform and CRS from the grid mapping, the
// coordinate arrays, "_CRS" and the group's PAM file.
Georeferencing complete(const LocatedArray& located, const Axes& axes, uint64_t columns, uint64_t rows,
                        const GeoZarr& geo);

}  // namespace gorvex::drivers::zarr
