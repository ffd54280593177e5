// The one place where a core Error becomes a Python exception.
#pragma once

#include <Python.h>

#include <string>

#include "core/error.h"

namespace _gorvex {

// Sets the Python exception for `e` and consumes it. The class is looked up
// by name in gorvex.errors on every call (no caching), so replacing a class
// there at run time changes what is raised from then on. Safe to call with or
// without the interpreter lock held; the lock state is restored on return.
// Always returns nullptr, so callers can write `return to_py(std::move(e));`.
PyObject* to_py(gorvex::Error e);

// The class name in gorvex.errors that an error maps to.
const char* exception_class_name(const gorvex::Error& e);

// Shorthands for messages composed by the binding layer itself.
PyObject* raise_invalid_argument(std::string message);
// "{name} is not available yet", raised as UnsupportedError.
PyObject* raise_not_available(const char* name);

}  // namespace _gorvex
