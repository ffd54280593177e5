// Conversions between Python values and point-cloud values shared by the
// PointCloud and PointCloudFile classes: read options from keywords, columns
// to NumPy arrays, structured records to dicts.
#pragma once

#include <Python.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/pointcloud/source.h"
#include "core/pointcloud/values.h"
#include "python/binder.h"

namespace _gorvex::pointcloud {

// The read options of the call's keywords; the COPC keywords (max_level,
// resolution, max_points) only when `with_copc`. False with the exception set.
bool read_options(const Args& args, bool with_copc, gorvex::pointcloud::PointReadOptions& out);

// A one-dimensional array that takes over the column without copying it.
PyObject* values_to_numpy(gorvex::pointcloud::Values values);
// A copy of the dimension as an array: float64 scaled values when it has an
// Extra Bytes scale or offset, its own type otherwise.
PyObject* dimension_to_numpy(const gorvex::pointcloud::Dimension& dim);
// The arrays of dimension_to_numpy for several dimensions, their copies made
// in parallel on the worker pool. Nullptr entries never occur: on failure
// the whole call returns an empty list with the exception set.
std::vector<PyObject*> dimensions_to_numpy(std::span<const gorvex::pointcloud::Dimension> dims, bool& ok);
// A column copied from an array of a supported dtype; nullopt with
// InvalidArgumentError "unsupported array dtype {}" otherwise.
std::optional<gorvex::pointcloud::Values> values_from_numpy(PyObject* array);

// "EPSG:{code}", else the WKT, else None.
PyObject* crs_text(const gorvex::crs::SpatialRef& ref);

// json.loads of a record's JSON text.
PyObject* to_python(const std::string& json);

}  // namespace _gorvex::pointcloud
