// Layer.to_geopandas: a layer as a geopandas GeoDataFrame.
#pragma once

#include <Python.h>

#include "python/vector.h"

namespace _gorvex {

// The GeoDataFrame of the layer: its attributes in schema order, then the
// geometry (from WKB) with the layer's CRS. The frame is the one pandas
// infers from the values as Python lists (`Layer.columns()`), built from the
// values directly where that inference keeps no Python object per value;
// a layer held as columns stays so. `crs` is the frame's CRS (a str or
// None). Call it with the layer borrowed shared.
PyObject* layer_to_geopandas(LayerState& st, PyObject* crs);

}  // namespace _gorvex
