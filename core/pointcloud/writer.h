// Writing point clouds as LAS 1.0-1.4: the container and point format
// choice, the header and VLRs, the record encoding and the bounds and return
// counts of the stored records.
//
// Everything is validated and encoded before the first byte is written, and
// files are written through a temporary sibling renamed into place, so a
// failed write never leaves a partial file or damages an existing one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/error.h"
#include "core/pointcloud/point_cloud.h"

namespace gorvex::pointcloud {

enum class PointFormat : uint8_t { LAS, LAZ, COPC };

// By the name of the path's last component: ".copc.laz", ".laz", ".las".
std::optional<PointFormat> point_format_for_path(std::string_view path);
// "LAS", "LAZ" or "COPC" in any ASCII case (no trimming).
std::optional<PointFormat> point_format_from_name(std::string_view name);

struct PointWriteOptions {
  std::optional<std::array<double, 3>> scale;
  std::optional<std::array<double, 3>> offset;
  std::optional<uint64_t> node_capacity;  // COPC only
  std::optional<uint32_t> max_depth;      // COPC only
  std::optional<uint8_t> point_format;
  std::optional<uint8_t> minor_version;
  std::optional<PointFormat> format;
};

namespace write {

// The LAS point format for the cloud's dimensions: the requested one when it
// fits, else the first of its family that holds gps_time, red, nir and
// wavepacket_index where present.
uint8_t format_for(const PointCloud& cloud, uint8_t requested, bool copc);

// A cloud of bare dimensions: the default header, the smallest fitting
// format from 6 on, a scale and offset suited to the coordinates.
PointCloud from_dimensions(std::vector<Dimension> dimensions, crs::SpatialRef crs);

// The whole file for a container.
Result<Column<uint8_t>> encode(const PointCloud& cloud, PointFormat container, const PointWriteOptions& options);

// A local file (through a temporary sibling).
Result<void> write_points(const PointCloud& cloud, std::string_view path, const PointWriteOptions& options);
// The file's bytes; `name` chooses the container when the options do not.
Result<Column<uint8_t>> write_points_bytes(const PointCloud& cloud, std::string_view name,
                                           const PointWriteOptions& options);

}  // namespace write

}  // namespace gorvex::pointcloud
