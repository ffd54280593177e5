// The raster operations translate and mosaic.
#pragma once

#include <Python.h>

namespace _gorvex::ops {

// Method-table entries for the module's registration table.
PyMethodDef* translate_def();
PyMethodDef* mosaic_def();

}  // namespace _gorvex::ops
