// transform_points(xs, ys, src_crs, dst_crs): coordinate arrays from one CRS
// to another.
#pragma once

#include <Python.h>

namespace _gorvex::ops {

// The method-table entry (fast call with keywords, text signature
// "(xs, ys, src_crs, dst_crs)") for the module's registration table.
PyMethodDef* transform_points_def();

// The function itself in the fast-call convention.
PyObject* transform_points(PyObject* module, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace _gorvex::ops
