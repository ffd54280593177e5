// The summary of an opened point-cloud file: header facts, CRS with its
// WGS 84 extent, record fields, VLRs, a COPC file's octree and, on request,
// statistics that need every point. Its JSON form is what
// PointCloudFile.info and the dataset summary of a .las/.laz path show.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/pointcloud/reader.h"

namespace gorvex::pointcloud {

struct DimensionInfo {
  std::string name;
  std::string type;  // "uint8" ... "float64"
  bool extra = false;
};

struct VlrInfo {
  std::string user_id;
  uint16_t record_id = 0;
  std::string description;
  uint64_t length = 0;
};

struct CopcSummary {
  std::array<double, 3> center{};
  double halfsize = 0;
  double spacing = 0;
  std::array<double, 2> gpstime{};
  uint64_t node_count = 0;
  uint64_t depth = 0;
  std::vector<uint64_t> points_per_level;
};

struct DimensionStatistics {
  std::string name;
  double min = 0, max = 0, mean = 0;
};

struct PointStatistics {
  std::vector<std::pair<uint32_t, uint64_t>> classification_counts;
  std::vector<std::pair<uint32_t, uint64_t>> return_counts;
  std::vector<DimensionStatistics> dimensions;
};

struct PointCloudInfo {
  std::string driver;
  std::string version;
  uint32_t point_format = 0;
  uint32_t point_record_length = 0;
  uint64_t point_count = 0;
  std::vector<uint64_t> points_by_return;
  std::array<double, 6> bounds{};
  std::optional<std::array<double, 4>> wgs84_bounds;
  std::array<double, 3> scale{};
  std::array<double, 3> offset{};
  std::optional<uint32_t> epsg;
  std::optional<std::string> crs_name;
  std::optional<std::string> crs_wkt;
  std::optional<uint32_t> vertical_epsg;
  std::optional<std::string> vertical_crs;
  std::string system_identifier;
  std::string generating_software;
  std::array<uint32_t, 2> creation{};
  uint32_t file_source_id = 0;
  uint32_t global_encoding = 0;
  std::string guid;
  std::vector<DimensionInfo> dimensions;
  std::vector<VlrInfo> vlrs;
  std::vector<VlrInfo> evlrs;
  std::optional<CopcSummary> copc;
  std::optional<PointStatistics> statistics;
};

namespace info {

// Reads nothing beyond the opened header except a COPC file's hierarchy
// pages; with `statistics`, every point once. Only the node listing and the
// statistics read can fail.
Result<PointCloudInfo> point_cloud_info(PointCloudReader& reader, bool statistics);

// Statistics of points in memory (dimension order; NaN values dropped).
PointStatistics point_statistics(const PointCloud& cloud);

// Compact JSON; with `tagged`, "type":"pointcloud" comes first.
std::string to_json(const PointCloudInfo& info, bool tagged = false);

}  // namespace info

}  // namespace gorvex::pointcloud
