// Opening point-cloud files (local, zipped, remote or in memory) and reading
// their points into a PointCloud, with thinning and filters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/pointcloud/copc.h"
#include "core/pointcloud/las_crs.h"
#include "core/pointcloud/las_header.h"
#include "core/pointcloud/point_cloud.h"
#include "core/pointcloud/record_layout.h"
#include "core/pointcloud/source.h"
#include "core/vfs.h"

namespace gorvex::pointcloud {

class PointCloudReader {
 public:
  // Builds the layout and reads the CRS of an opened header.
  static Result<PointCloudReader> make(Source source, LasHeader header, std::string name,
                                       std::optional<vfs::LocalPath> local);

  // Reads the points; may be called again with other options. Records are
  // read in batches of 65,536 and decoded on the worker pool.
  Result<PointCloud> read(const PointReadOptions& options);
  // Name and type of every field of the layout, in layout order.
  std::vector<std::pair<std::string, ValueType>> dimensions() const;
  // Every node of a COPC file's octree with points, sorted by key; empty for
  // other files.
  Result<std::vector<CopcNode>> copc_nodes();

  const LasHeader& header() const { return header_; }
  const Layout& layout() const { return layout_; }
  const LasCrs& crs() const { return crs_; }
  // The COPC info and hierarchy of a COPC file, else none.
  const Copc* copc() const { return copc_ ? &*copc_ : nullptr; }
  const std::string& name() const { return name_; }
  // "COPC" for a COPC file, "LAZ" for other compressed files, else "LAS".
  std::string format() const;
  bool is_copc() const;

 private:
  PointCloudReader(Source source, LasHeader header, Layout layout, std::optional<Copc> copc, LasCrs crs,
                   std::string name, std::optional<vfs::LocalPath> local)
      : source_(std::move(source)), header_(std::move(header)), layout_(std::move(layout)), copc_(std::move(copc)),
        crs_(std::move(crs)), name_(std::move(name)), local_(std::move(local)) {}

  Result<std::vector<Dimension>> read_uncompressed(const PointReadOptions& options, uint64_t stride);
  Result<std::vector<Dimension>> read_compressed(const PointReadOptions& options, uint64_t stride);
  Error records_end_early(uint64_t batch_start, const std::string& inner) const;

  Source source_;
  LasHeader header_;
  Layout layout_;
  std::optional<Copc> copc_;
  LasCrs crs_;
  std::string name_;
  // Keeps a downloaded or extracted copy alive as long as the reader.
  std::optional<vfs::LocalPath> local_;
};

namespace read {

// A local path, zip member or remote URL.
Result<PointCloudReader> open_points(std::string_view path);
// Bytes in memory, under `name` in messages.
Result<PointCloudReader> open_points_bytes(std::vector<uint8_t> bytes, std::string name);

}  // namespace read

// Opens, reads with the options, closes.
Result<PointCloud> read_points(std::string_view path, const PointReadOptions& options);
// Whether the name of the path (a URL's last segment) ends in .las or .laz.
bool is_point_cloud_path(std::string_view path);

}  // namespace gorvex::pointcloud
