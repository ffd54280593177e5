// Structured records reach Python as JSON text read back by json.loads.
#pragma once

#include <Python.h>

#include <string_view>

namespace _gorvex {

// Imports Python's json module (at call time, never at import) and returns
// json.loads(text); nullptr with that Python exception set on failure.
PyObject* json_loads(std::string_view text);

}  // namespace _gorvex
