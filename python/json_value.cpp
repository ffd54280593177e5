#include "python/json_value.h"

#include <cmath>
#include <string>
#include <utility>

#include "base/stack_room.h"
#include "vector_lib/json/parser.h"

namespace _gorvex {
namespace {

using kxvector::json::Jv;

bool utf8_of(PyObject* s, std::string& out) {
  Py_ssize_t n = 0;
  const char* p = PyUnicode_AsUTF8AndSize(s, &n);
  if (!p) {  // lone surrogates: json.dumps escapes them, the reader drops them
    PyErr_Clear();
    return false;
  }
  out.assign(p, static_cast<size_t>(n));
  return true;
}

// `depth` counts containers as the reader does (the outermost is level 1).
bool build(PyObject* obj, Jv& out, size_t depth) {
  // `out` is a fresh null value: its fields are set in place (no temporary
  // moved in), which matters at a few hundred thousand coordinates.
  if (obj == Py_None) return true;
  if (obj == Py_True || obj == Py_False) {
    out.kind = Jv::Kind::Bool;
    out.boolean = obj == Py_True;
    return true;
  }
  if (PyFloat_Check(obj)) {
    // json.dumps writes float.__repr__, the shortest text that reads back
    // as the same double; the reader's strtod gives that double again.
    const double v = PyFloat_AS_DOUBLE(obj);
    if (!std::isfinite(v)) return false;
    out.kind = Jv::Kind::Number;
    out.number = v;
    return true;
  }
  if (PyLong_Check(obj)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return false;
    }
    // The reader keeps an integer literal exactly, with its nearest double.
    out.kind = Jv::Kind::Number;
    out.number = static_cast<double>(v);
    out.exact_integer = true;
    out.integer = static_cast<int64_t>(v);
    return true;
  }
  if (PyUnicode_Check(obj)) {
    out.kind = Jv::Kind::String;
    return utf8_of(obj, out.string);
  }
  if (depth + 1 > kxvector::json::kMaxDepth || !kxbase::stack_has_room()) return false;
  // json.dumps iterates a subclass of list or tuple, which may override that.
  if (PyList_CheckExact(obj) || PyTuple_CheckExact(obj)) {
    const Py_ssize_t n = PyList_CheckExact(obj) ? PyList_GET_SIZE(obj) : PyTuple_GET_SIZE(obj);
    PyObject** items = PyList_CheckExact(obj) ? reinterpret_cast<PyListObject*>(obj)->ob_item
                                         : reinterpret_cast<PyTupleObject*>(obj)->ob_item;
    out.kind = Jv::Kind::Array;
    out.array.resize(static_cast<size_t>(n));
    // Nothing here runs Python code, so the sequence cannot change under us.
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!build(items[i], out.array[static_cast<size_t>(i)], depth + 1)) return false;
    return true;
  }
  // A dict subclass may override items(), which json.dumps calls.
  if (PyDict_CheckExact(obj)) {
    out.kind = Jv::Kind::Object;
    out.object.resize(static_cast<size_t>(PyDict_GET_SIZE(obj)));
    Py_ssize_t pos = 0;
    size_t i = 0;
    PyObject *key, *value;
    while (PyDict_Next(obj, &pos, &key, &value)) {
      kxvector::json::Member& m = out.object[i++];
      if (!PyUnicode_Check(key) || !utf8_of(key, m.name)) return false;
      if (!build(value, m.value, depth + 1)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool json_value_of(PyObject* obj, kxvector::json::Jv& out) {
  Jv built;
  if (!build(obj, built, 0)) return false;
  out = std::move(built);
  return true;
}

}  // namespace _gorvex
