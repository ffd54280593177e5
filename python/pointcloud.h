// The PointCloud and PointCloudFile classes.
#pragma once

#include <Python.h>

#include "python/borrow.h"

namespace _gorvex {

// What a PointCloud object owns; its columns join the borrow flag with the
// point-cloud class.
struct PointCloudState {
  BorrowFlag borrow;
};

// What a PointCloudFile object owns; its reader joins with the class.
struct PointCloudFileState {
  BorrowFlag borrow;
};

PyTypeObject* point_cloud_type();
PyTypeObject* point_cloud_file_type();

}  // namespace _gorvex
