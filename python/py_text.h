// Small text helpers shared by the binding layer.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

namespace _gorvex {

// The short name of an object's type as Python shows it ("int", "PosixPath",
// "Raster").
std::string type_name(PyObject* o);

// A new str from UTF-8 bytes (invalid sequences replaced); nullptr on failure.
PyObject* new_str(std::string_view s);

// UTF-8 text of a str; false with the interpreter's error set when the str
// cannot be encoded (lone surrogates).
bool str_utf8(PyObject* s, std::string& out);

}  // namespace _gorvex
