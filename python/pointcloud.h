// The PointCloud and PointCloudFile classes.
#pragma once

#include <Python.h>

#include <memory>

#include "core/pointcloud/point_cloud.h"
#include "core/pointcloud/reader.h"
#include "python/borrow.h"

namespace _gorvex {

// What a PointCloud object owns: a point cloud that never changes after the
// object is made, so every member takes the object for shared use.
struct PointCloudState {
  explicit PointCloudState(gorvex::pointcloud::PointCloud c)
      : cloud(std::make_shared<const gorvex::pointcloud::PointCloud>(std::move(c))) {}
  BorrowFlag borrow{"PointCloud"};
  std::shared_ptr<const gorvex::pointcloud::PointCloud> cloud;
};

// What a PointCloudFile object owns: the open reader, used under an
// exclusive borrow because reading moves its position.
struct PointCloudFileState {
  explicit PointCloudFileState(gorvex::pointcloud::PointCloudReader r)
      : reader(std::make_unique<gorvex::pointcloud::PointCloudReader>(std::move(r))) {}
  BorrowFlag borrow{"PointCloudFile"};
  std::unique_ptr<gorvex::pointcloud::PointCloudReader> reader;
};

PyTypeObject* point_cloud_type();
PyTypeObject* point_cloud_file_type();

// A new PointCloud object (new reference, or nullptr with the exception set).
PyObject* new_point_cloud(gorvex::pointcloud::PointCloud cloud);

}  // namespace _gorvex
