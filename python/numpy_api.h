// NumPy's C API, imported on the first call that needs it, never at import.
//
// Include this header (not numpy/arrayobject.h) and call ensure_numpy()
// before the first NumPy call of a code path.
#pragma once

#include <Python.h>

#define PY_ARRAY_UNIQUE_SYMBOL gorvex_numpy_api
#ifndef GORVEX_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

namespace _gorvex {

// Imports numpy and its C API on first use; false with the import's
// exception set when NumPy is missing.
bool ensure_numpy();

}  // namespace _gorvex
