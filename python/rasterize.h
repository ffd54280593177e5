// rasterize(src, ...) and polygonize(src, ...): vectors burnt into a raster,
// raster regions traced into polygons.
#pragma once

#include <Python.h>

namespace _gorvex::ops {

PyMethodDef* rasterize_def();
PyMethodDef* polygonize_def();

}  // namespace _gorvex::ops
