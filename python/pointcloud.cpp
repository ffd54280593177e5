// Point clouds: the PointCloud and PointCloudFile classes and the functions
// open_points, read_points, read_points_bytes and convert_points.
#include "python/pointcloud.h"

#include <string>

#include "python/binder.h"
#include "python/classes.h"
#include "python/error_map.h"
#include "python/module.h"

namespace _gorvex {
namespace {

PyObject* g_point_cloud_type = nullptr;
PyObject* g_point_cloud_file_type = nullptr;

const char kPointCloudDoc[] =
    "A point cloud in memory: columns of values, one per dimension.\n"
    "\n"
    "Dimensions carry the usual LAS dimension names (`x`, `y`, `z`, `intensity`,\n"
    "`return_number`, `number_of_returns`, `classification`, `gps_time`, `red`...); indexing\n"
    "the cloud by a dimension name gives a NumPy array. `x`, `y` and `z` are coordinates with\n"
    "the file's scale and offset applied, extra-bytes dimensions with a scale or offset are\n"
    "scaled, and other dimensions keep their LAS type.";

const char kPointCloudFileDoc[] =
    "An open LAS, LAZ or COPC file: its header is read, its points on demand.\n"
    "\n"
    "Remote COPC files are read in place: `read` fetches only the octree nodes that intersect\n"
    "the bounds asked for, down to the level asked for, with HTTP range requests.";

GX_FUNCTION(open_points, "(path)",
            "Opens a LAS, LAZ or COPC file and reads its header.\n"
            "\n"
            "Returns:\n"
            "    PointCloudFile: The open file; its points are read on demand.") {
  std::string path;
  if (!args.get("path", path)) return nullptr;
  return raise_not_available("open_points");
}

GX_FUNCTION(read_points,
            "(path, *, bounds=None, z_range=None, classes=None, returns=None, max_level=None, "
            "resolution=None, max_points=None)",
            "Reads the points of a LAS, LAZ or COPC file.\n"
            "\n"
            "Returns:\n"
            "    PointCloud: The points that pass the filters.") {
  return raise_not_available("read_points");
}

GX_FUNCTION(read_points_bytes, "(data)",
            "Reads the points of a LAS or LAZ file held in memory.\n"
            "\n"
            "Returns:\n"
            "    PointCloud: All points.") {
  Bytes data;
  if (!args.get("data", data)) return nullptr;
  return raise_not_available("read_points_bytes");
}

GX_FUNCTION(convert_points,
            "(src, dst, *, bounds=None, z_range=None, classes=None, returns=None, max_level=None, "
            "resolution=None, max_points=None, a_srs=None, t_srs=None, point_format=None, "
            "minor_version=None, scale=None, offset=None, dimensions=None)",
            "Converts a point-cloud file to LAS, LAZ or COPC, with filters and reprojection.\n"
            "\n"
            "Returns:\n"
            "    None") {
  return raise_not_available("convert_points");
}

}  // namespace

PyTypeObject* point_cloud_type() {
  static const ClassSpec spec = class_spec<PointCloudState>("gorvex.PointCloud", kPointCloudDoc);
  return class_type(g_point_cloud_type, spec);
}

PyTypeObject* point_cloud_file_type() {
  static const ClassSpec spec = class_spec<PointCloudFileState>("gorvex.PointCloudFile", kPointCloudFileDoc);
  return class_type(g_point_cloud_file_type, spec);
}

bool pointcloud::register_members(PyObject* module) {
  if (!add_class(module, point_cloud_type()) || !add_class(module, point_cloud_file_type())) return false;
  for (PyMethodDef* def : {&open_points_def_, &read_points_def_, &read_points_bytes_def_, &convert_points_def_}) {
    if (!add_function(module, def)) return false;
  }
  return true;
}

}  // namespace _gorvex
