#include "python/json_value.h"

#include <cmath>
#include <string>
#include <utility>

#include "base/stack_room.h"
#include "vector_lib/geometry.h"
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

bool build(PyObject* obj, Jv& out, size_t depth);

using kxvector::json::Member;

// What a caller of build_object did with one member of the dict.
enum MemberTaken { Plain, Taken, Refused };

// The members of an exact dict, in its order; `special(key, value, member)`
// may take a member itself (Taken) or refuse the dict (Refused), else the
// value is built as any other (Plain).
template <class Special>
bool build_object(PyObject* dict, Jv& out, size_t depth, Special special) {
  out.kind = Jv::Kind::Object;
  out.object.resize(static_cast<size_t>(PyDict_GET_SIZE(dict)));
  Py_ssize_t pos = 0;
  size_t i = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    Member& m = out.object[i++];
    if (!PyUnicode_Check(key) || !utf8_of(key, m.name)) return false;
    const MemberTaken taken = special(key, value, m);
    if (taken == Refused) return false;
    if (taken == Plain && !build(value, m.value, depth + 1)) return false;
  }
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
    // as the same double; the reader's strtod gives that double again. NaN
    // and the infinities are kept as they are (json.dumps writes them as the
    // NaN and Infinity literals, which the reader takes as those floats).
    const double v = PyFloat_AS_DOUBLE(obj);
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
  if (PyDict_CheckExact(obj)) return build_object(obj, out, depth, [](PyObject*, PyObject*, Member&) { return Plain; });
  return false;
}

// The value of an exact str key of a dict, found without running Python
// code (no key's __eq__); null when there is none.
PyObject* member(PyObject* dict, const char* name) {
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &pos, &key, &value))
    if (PyUnicode_CheckExact(key) && PyUnicode_CompareWithASCIIString(key, name) == 0) return value;
  return nullptr;
}

// A coordinate number as build() takes it: a finite float or an int within
// 64 bits (not a bool); false for anything else.
bool coordinate_number(PyObject* obj, double& out) {
  if (PyFloat_Check(obj)) {
    out = PyFloat_AS_DOUBLE(obj);
    return std::isfinite(out);
  }
  if (!PyLong_Check(obj) || obj == Py_True || obj == Py_False) return false;
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
  if (overflow || (v == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return false;
  }
  out = static_cast<double>(v);
  return true;
}

// The items of an exact list or tuple; false for anything else.
bool items_of(PyObject* obj, PyObject**& items, Py_ssize_t& n) {
  if (PyList_CheckExact(obj)) {
    items = reinterpret_cast<PyListObject*>(obj)->ob_item;
    n = PyList_GET_SIZE(obj);
    return true;
  }
  if (PyTuple_CheckExact(obj)) {
    items = reinterpret_cast<PyTupleObject*>(obj)->ob_item;
    n = PyTuple_GET_SIZE(obj);
    return true;
  }
  return false;
}

// The GeoJSON reader's coordinate of [x, y] or [x, y, z, ...], every member
// a number; false for any other form, which the reader judges.
bool direct_coord(PyObject* obj, kxvector::Coord& out) {
  PyObject** items;
  Py_ssize_t n;
  if (!items_of(obj, items, n) || n < 2) return false;
  double v[3];
  for (Py_ssize_t i = 0; i < n; ++i) {
    double d;
    if (!coordinate_number(items[i], d)) return false;
    if (i < 3) v[i] = d;
  }
  out = kxvector::Coord::xy(v[0], v[1]);
  if (n > 2) out.z = v[2];
  return true;
}

bool direct_line(PyObject* obj, std::vector<kxvector::Coord>& out) {
  PyObject** items;
  Py_ssize_t n;
  if (!items_of(obj, items, n)) return false;
  out.resize(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i)
    if (!direct_coord(items[i], out[static_cast<size_t>(i)])) return false;
  return true;
}

// A polygon as the reader builds one: at least one ring, each without a
// closing point that repeats its first.
bool direct_polygon(PyObject* obj, kxvector::Polygon& out) {
  PyObject** items;
  Py_ssize_t n;
  if (!items_of(obj, items, n) || n == 0) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    kxvector::Ring ring;
    if (!direct_line(items[i], ring)) return false;
    if (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
    if (i == 0) out.exterior = std::move(ring);
    else out.interiors.push_back(std::move(ring));
  }
  return true;
}

// The geometry the GeoJSON reader makes of a dict holding only "type" and
// "coordinates" (points, lines, polygons and their multi kinds, numbers in
// exact lists or tuples); false for anything else, including every form
// the reader refuses, which then takes the value tree and its messages.
bool direct_geometry(PyObject* obj, kxvector::Geometry& out) {
  if (!PyDict_CheckExact(obj) || PyDict_GET_SIZE(obj) != 2) return false;
  PyObject* type = member(obj, "type");
  PyObject* coords = member(obj, "coordinates");
  if (!type || !coords || !PyUnicode_Check(type)) return false;
  Py_ssize_t len = 0;
  const char* p = PyUnicode_AsUTF8AndSize(type, &len);
  if (!p) {
    PyErr_Clear();
    return false;
  }
  const std::string_view t(p, static_cast<size_t>(len));
  if (t == "Point") {
    kxvector::Coord c;
    if (!direct_coord(coords, c)) return false;
    out = kxvector::Geometry(kxvector::Point{c});
    return true;
  }
  if (t == "LineString" || t == "MultiPoint") {
    std::vector<kxvector::Coord> line;
    if (!direct_line(coords, line)) return false;
    out = t == "LineString" ? kxvector::Geometry(kxvector::LineString{std::move(line)})
                            : kxvector::Geometry(kxvector::MultiPoint{std::move(line)});
    return true;
  }
  if (t == "Polygon") {
    kxvector::Polygon polygon;
    if (!direct_polygon(coords, polygon)) return false;
    out = kxvector::Geometry(std::move(polygon));
    return true;
  }
  PyObject** items;
  Py_ssize_t n;
  if (!items_of(coords, items, n)) return false;
  if (t == "MultiLineString") {
    kxvector::MultiLineString m;
    m.lines.resize(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!direct_line(items[i], m.lines[static_cast<size_t>(i)])) return false;
    out = kxvector::Geometry(std::move(m));
    return true;
  }
  if (t == "MultiPolygon") {
    kxvector::MultiPolygon m;
    m.polygons.resize(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
      if (!direct_polygon(items[i], m.polygons[static_cast<size_t>(i)])) return false;
    out = kxvector::Geometry(std::move(m));
    return true;
  }
  return false;
}

// build() of a feature: an exact dict whose "geometry" direct_geometry
// takes is left null there, the geometry going to `geometry`.
bool build_feature(PyObject* obj, Jv& out, std::optional<kxvector::Geometry>& geometry) {
  if (!PyDict_CheckExact(obj)) return build(obj, out, 2);
  return build_object(obj, out, 2, [&](PyObject*, PyObject* value, Member& m) {
    if (m.name == "geometry" && !geometry) {
      kxvector::Geometry g;
      if (direct_geometry(value, g)) {
        geometry = std::move(g);
        return Taken;
      }
    }
    return Plain;
  });
}

}  // namespace

bool feature_collection_of(PyObject* obj, kxvector::json::Jv& out,
                           std::vector<std::optional<kxvector::Geometry>>& geometries) {
  geometries.clear();
  PyObject* type = PyDict_CheckExact(obj) ? member(obj, "type") : nullptr;
  PyObject* features = type ? member(obj, "features") : nullptr;
  if (!features || !PyUnicode_Check(type) || PyUnicode_CompareWithASCIIString(type, "FeatureCollection") != 0 ||
      !PyList_CheckExact(features))
    return json_value_of(obj, out);
  Jv built;
  const bool ok = build_object(obj, built, 0, [&](PyObject* key, PyObject*, Member& m) {
    if (!PyUnicode_CheckExact(key) || PyUnicode_CompareWithASCIIString(key, "features") != 0) return Plain;
    const size_t n = static_cast<size_t>(PyList_GET_SIZE(features));
    m.value.kind = Jv::Kind::Array;
    m.value.array.resize(n);
    geometries.resize(n);
    PyObject** items = reinterpret_cast<PyListObject*>(features)->ob_item;
    for (size_t k = 0; k < n; ++k)
      if (!build_feature(items[k], m.value.array[k], geometries[k])) return Refused;
    return Taken;
  });
  if (!ok) {
    geometries.clear();
    return false;
  }
  out = std::move(built);
  return true;
}

bool json_value_of(PyObject* obj, kxvector::json::Jv& out) {
  Jv built;
  if (!build(obj, built, 0)) return false;
  out = std::move(built);
  return true;
}

}  // namespace _gorvex
