// A point cloud in memory: named typed columns of one length, the LAS header
// it was read with (or will be written with) and its CRS; and what is done to
// one once loaded: bounds, class counts, selection, filtering, reprojection.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/error.h"
#include "core/pointcloud/filter.h"
#include "core/pointcloud/las_header.h"
#include "core/pointcloud/values.h"

namespace gorvex::pointcloud {

struct PointCloud {
  LasHeader header;
  // Every dimension has the point count as its length; names need not be
  // unique (lookups take the first).
  std::vector<Dimension> dimensions;
  crs::SpatialRef crs;
  // The vertical part of a compound CRS (crs is its horizontal part): its
  // code, name and WKT node as read; all absent when there is none.
  std::optional<uint32_t> vertical_epsg;
  std::optional<std::string> vertical_crs;
  std::optional<std::string> vertical_wkt;

  size_t len() const { return dimensions.empty() ? 0 : dimensions[0].values.size(); }
  const Dimension* dim(std::string_view name) const;
  Dimension* dim(std::string_view name);
  std::vector<std::string> dimension_names() const;

  // (min x, min y, min z, max x, max y, max z) of the x, y, z columns, NaN
  // ignored; none when one is missing or has no number.
  std::optional<std::array<double, 6>> bounds() const;
  // (class, count) of a U8 "classification" column, ascending, zero counts left out.
  std::vector<std::pair<uint8_t, uint64_t>> classification_counts() const;
  // The points whose mask entry is true; header and CRS copied unchanged.
  PointCloud select(std::span<const bool> mask) const;
  // The points the filter keeps (a copy when it has no criterion).
  PointCloud filter(const PointFilter& filter) const;
  // Transforms x and y into `target` in place, then sets the CRS and the
  // header's x/y scale and offset. On any failure the cloud is unchanged:
  // Crs "the point cloud has no CRS to reproject from", the transformer's
  // errors, InvalidArgument when x or y is missing or not float64.
  Result<void> reproject(const crs::SpatialRef& target);

  bool operator==(const PointCloud&) const = default;
};

}  // namespace gorvex::pointcloud
