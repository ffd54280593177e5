// dem, proximity and sieve: raster products computed from one band.
#pragma once

#include <Python.h>

namespace _gorvex::terrain {

PyMethodDef* dem_def();
PyMethodDef* proximity_def();
PyMethodDef* sieve_def();

}  // namespace _gorvex::terrain
