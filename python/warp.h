// The warp function of the module.
#pragma once

#include <Python.h>

namespace _gorvex::ops {

// Method-table entry for the module's registration table.
PyMethodDef* warp_def();

}  // namespace _gorvex::ops
