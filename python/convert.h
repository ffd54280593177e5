// convert(src, dst, ...): one dataset into a new file, rasters cut to a
// window or overview, vector layers filtered, reshaped and reprojected.
#pragma once

#include <Python.h>

namespace _gorvex::ops {

// The method-table entry for the module's registration table.
PyMethodDef* convert_def();

}  // namespace _gorvex::ops
