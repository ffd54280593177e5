// Shapely reads WKB coordinate by coordinate; given coordinate buffers
// (`from_ragged_array`) it copies each ring with one memcpy, about three times
// faster for polygons. Plain 2-D polygons and multipolygons (little-endian,
// every ring closed with at least four points) are handed over that way; the
// rest, whose WKB shapely might read otherwise (open rings, empty members, z,
// other kinds), still go through `from_wkb`.
#include "python/geopandas_geometry.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "python/numpy_api.h"
#include "python/ref.h"

namespace _gorvex {

namespace {

enum Shape : uint8_t { kNone, kPolygon, kMulti, kOther };

struct Counts {
  size_t rows = 0, members = 0, rings = 0, coords = 0;
};

constexpr size_t kPointBytes = 16;

// Whether two points are equal in x and y (never when one is NaN).
bool equal_xy(const uint8_t* a, const uint8_t* b) {
  return kxbase::load_le<double>(a) == kxbase::load_le<double>(b) &&
         kxbase::load_le<double>(a + 8) == kxbase::load_le<double>(b + 8);
}

// Walks the body of a plain polygon (ring count, rings) at `pos`; false when
// it is not one. Every ring takes at least 68 bytes, so the walk ends.
bool walk_polygon(std::span<const uint8_t> w, size_t& pos, Counts& c) {
  if (pos + 4 > w.size()) return false;
  const uint32_t rings = kxbase::load_le<uint32_t>(w.data() + pos);
  pos += 4;
  if (rings == 0) return false;
  for (uint32_t r = 0; r < rings; ++r) {
    if (pos + 4 > w.size()) return false;
    const uint64_t points = kxbase::load_le<uint32_t>(w.data() + pos);
    pos += 4;
    if (points < 4 || points > (w.size() - pos) / kPointBytes) return false;
    const uint8_t* first = w.data() + pos;
    if (!equal_xy(first, first + (points - 1) * kPointBytes)) return false;
    pos += points * kPointBytes;
    c.coords += points;
    ++c.rings;
  }
  return true;
}

Shape classify(std::span<const uint8_t> w, Counts& poly, Counts& multi) {
  if constexpr (std::endian::native != std::endian::little) return kOther;
  if (w.size() < 9 || w[0] != 1) return kOther;
  const uint32_t type = kxbase::load_le<uint32_t>(w.data() + 1);
  size_t pos = 5;
  if (type == 3) {
    Counts c;
    if (!walk_polygon(w, pos, c) || pos != w.size()) return kOther;
    poly.coords += c.coords;
    poly.rings += c.rings;
    ++poly.rows;
    return kPolygon;
  }
  if (type != 6) return kOther;
  const uint32_t members = kxbase::load_le<uint32_t>(w.data() + pos);
  pos += 4;
  if (members == 0) return kOther;
  Counts c;
  for (uint32_t p = 0; p < members; ++p) {
    if (pos + 5 > w.size() || w[pos] != 1 || kxbase::load_le<uint32_t>(w.data() + pos + 1) != 3) return kOther;
    pos += 5;
    if (!walk_polygon(w, pos, c)) return kOther;
  }
  if (pos != w.size()) return kOther;
  multi.coords += c.coords;
  multi.rings += c.rings;
  multi.members += members;
  ++multi.rows;
  return kMulti;
}

PyArrayObject* as_array(PyObject* a) { return reinterpret_cast<PyArrayObject*>(a); }

PyObject* new_array(std::initializer_list<npy_intp> dims, int type) {
  std::vector<npy_intp> d(dims);
  return PyArray_SimpleNew(static_cast<int>(d.size()), d.data(), type);
}

// Ragged buffers of one kind: coordinates (x, y), ring ends, polygon ends
// (multipolygons only) and row ends, each with a leading 0.
struct Ragged {
  Ref coords, rings, members, rows;
  double* xy = nullptr;
  int64_t *ring_at = nullptr, *member_at = nullptr, *row_at = nullptr;
  size_t n_coords = 0, n_rings = 0, n_members = 0, n_rows = 0;

  bool make(const Counts& c, bool multi) {
    coords = Ref::steal(new_array({static_cast<npy_intp>(c.coords), 2}, NPY_FLOAT64));
    rings = Ref::steal(new_array({static_cast<npy_intp>(c.rings + 1)}, NPY_INT64));
    rows = Ref::steal(new_array({static_cast<npy_intp>(c.rows + 1)}, NPY_INT64));
    if (multi) members = Ref::steal(new_array({static_cast<npy_intp>(c.members + 1)}, NPY_INT64));
    if (!coords || !rings || !rows || (multi && !members)) return false;
    xy = static_cast<double*>(PyArray_DATA(as_array(coords.get())));
    ring_at = static_cast<int64_t*>(PyArray_DATA(as_array(rings.get())));
    row_at = static_cast<int64_t*>(PyArray_DATA(as_array(rows.get())));
    ring_at[0] = row_at[0] = 0;
    if (multi) {
      member_at = static_cast<int64_t*>(PyArray_DATA(as_array(members.get())));
      member_at[0] = 0;
    }
    return true;
  }

  // Copies a polygon body that classify() accepted.
  void polygon(std::span<const uint8_t> w, size_t& pos) {
    const uint32_t count = kxbase::load_le<uint32_t>(w.data() + pos);
    pos += 4;
    for (uint32_t r = 0; r < count; ++r) {
      const size_t points = kxbase::load_le<uint32_t>(w.data() + pos);
      pos += 4;
      std::memcpy(xy + 2 * n_coords, w.data() + pos, points * kPointBytes);
      pos += points * kPointBytes;
      n_coords += points;
      ring_at[++n_rings] = static_cast<int64_t>(n_coords);
    }
  }

  void add_polygon(std::span<const uint8_t> w) {
    size_t pos = 5;
    polygon(w, pos);
    row_at[++n_rows] = static_cast<int64_t>(n_rings);
  }

  void add_multi(std::span<const uint8_t> w) {
    const uint32_t count = kxbase::load_le<uint32_t>(w.data() + 5);
    size_t pos = 9;
    for (uint32_t p = 0; p < count; ++p) {
      pos += 5;
      polygon(w, pos);
      member_at[++n_members] = static_cast<int64_t>(n_rings);
    }
    row_at[++n_rows] = static_cast<int64_t>(n_members);
  }
};

// shapely.from_ragged_array(GeometryType.<kind>, coords, offsets).
PyObject* from_ragged(PyObject* shapely, const char* kind, const Ragged& r) {
  Ref types = Ref::steal(PyObject_GetAttrString(shapely, "GeometryType"));
  if (!types) return nullptr;
  Ref type = Ref::steal(PyObject_GetAttrString(types.get(), kind));
  Ref offsets = r.members ? Ref::steal(PyTuple_Pack(3, r.rings.get(), r.members.get(), r.rows.get()))
                        : Ref::steal(PyTuple_Pack(2, r.rings.get(), r.rows.get()));
  if (!type || !offsets) return nullptr;
  return PyObject_CallMethod(shapely, "from_ragged_array", "OOO", type.get(), r.coords.get(), offsets.get());
}

// The items of an object array made for the rows of one shape among rows
// begin..end-1, in order, put at those rows.
bool scatter(PyObject** out, const std::vector<uint8_t>& shapes, Shape shape, PyObject* made, size_t begin,
             size_t end) {
  if (!PyArray_Check(made) || PyArray_TYPE(as_array(made)) != NPY_OBJECT || PyArray_NDIM(as_array(made)) != 1 ||
      !PyArray_ISCARRAY_RO(as_array(made))) {
    PyErr_SetString(PyExc_SystemError, "shapely returned no object array of geometries");
    return false;
  }
  auto* items = static_cast<PyObject**>(PyArray_DATA(as_array(made)));
  const size_t count = static_cast<size_t>(PyArray_DIM(as_array(made), 0));
  size_t k = 0;
  for (size_t i = begin; i < end; ++i) {
    if (shapes[i] != shape) continue;
    if (k == count) break;
    Py_SETREF(out[i], Py_NewRef(items[k] ? items[k] : Py_None));
    ++k;
  }
  if (k != count) {
    PyErr_SetString(PyExc_SystemError, "shapely returned another number of geometries");
    return false;
  }
  return true;
}

// An object array of n Nones.
PyObject* none_array(size_t n) {
  PyObject* a = new_array({static_cast<npy_intp>(n)}, NPY_OBJECT);
  if (!a) return nullptr;
  auto* out = static_cast<PyObject**>(PyArray_DATA(as_array(a)));
  for (size_t i = 0; i < n; ++i) out[i] = Py_NewRef(Py_None);
  return a;
}

// An object array of the WKB bytes of the rows classed kOther: only those,
// in order, or (`every_row`) one item per row, None where it has no geometry.
PyObject* wkb_bytes(const WkbRow& row, const std::vector<uint8_t>& shapes, size_t others, bool every_row) {
  Ref a = Ref::steal(none_array(every_row ? shapes.size() : others));
  if (!a) return nullptr;
  auto* out = static_cast<PyObject**>(PyArray_DATA(as_array(a.get())));
  size_t k = 0;
  for (size_t i = 0; i < shapes.size(); ++i) {
    if (shapes[i] != kOther) continue;
    const std::span<const uint8_t> w = *row(i);
    PyObject* b = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(w.data()), static_cast<Py_ssize_t>(w.size()));
    if (!b) return nullptr;
    // Py_SETREF names its target twice.
    const size_t at = every_row ? i : k++;
    Py_SETREF(out[at], b);
  }
  return a.release();
}

}  // namespace

PyObject* geo_series_of_wkb(PyObject* geopandas, size_t n, const WkbRow& row, PyObject* crs) {
  std::vector<uint8_t> shapes(n, kNone);
  Counts poly, multi;
  size_t others = 0;
  for (size_t i = 0; i < n; ++i) {
    const std::optional<std::span<const uint8_t>> w = row(i);
    if (!w) continue;
    shapes[i] = classify(*w, poly, multi);
    if (shapes[i] == kOther) ++others;
  }
  if (!poly.rows && !multi.rows) {
    // Nothing for the buffers: GeoSeries.from_wkb itself.
    Ref wkb = Ref::steal(wkb_bytes(row, shapes, others, true));
    if (!wkb) return nullptr;
    Ref series_type = Ref::steal(PyObject_GetAttrString(geopandas, "GeoSeries"));
    if (!series_type) return nullptr;
    Ref from_wkb = Ref::steal(PyObject_GetAttrString(series_type.get(), "from_wkb"));
    Ref pos = Ref::steal(PyTuple_Pack(1, wkb.get()));
    Ref kw = Ref::steal(Py_BuildValue("{s:O}", "crs", crs));
    if (!from_wkb || !pos || !kw) return nullptr;
    return PyObject_Call(from_wkb.get(), pos.get(), kw.get());
  }
  Ref shapely = Ref::steal(PyImport_ImportModule("shapely"));
  if (!shapely) return nullptr;
  Ref geometries = Ref::steal(none_array(n));
  if (!geometries) return nullptr;
  auto* out = static_cast<PyObject**>(PyArray_DATA(as_array(geometries.get())));
  // Rows in chunks: each chunk's buffers are a few MB, which the allocator
  // hands out again, where buffers for the whole layer would be fresh pages
  // the kernel has to clear on every call.
  constexpr size_t kChunk = 16384;
  for (size_t begin = 0; begin < n; begin += kChunk) {
    const size_t end = std::min(n, begin + kChunk);
    Counts cp, cm;
    for (size_t i = begin; i < end; ++i)
      if (shapes[i] == kPolygon || shapes[i] == kMulti) classify(*row(i), cp, cm);
    Ragged polygons, multis;
    if ((cp.rows && !polygons.make(cp, false)) || (cm.rows && !multis.make(cm, true))) return nullptr;
    for (size_t i = begin; i < end; ++i) {
      if (shapes[i] == kPolygon) polygons.add_polygon(*row(i));
      else if (shapes[i] == kMulti) multis.add_multi(*row(i));
    }
    if (cp.rows) {
      Ref made = Ref::steal(from_ragged(shapely.get(), "POLYGON", polygons));
      if (!made || !scatter(out, shapes, kPolygon, made.get(), begin, end)) return nullptr;
    }
    if (cm.rows) {
      Ref made = Ref::steal(from_ragged(shapely.get(), "MULTIPOLYGON", multis));
      if (!made || !scatter(out, shapes, kMulti, made.get(), begin, end)) return nullptr;
    }
  }
  if (others) {
    Ref wkb = Ref::steal(wkb_bytes(row, shapes, others, false));
    if (!wkb) return nullptr;
    Ref made = Ref::steal(PyObject_CallMethod(shapely.get(), "from_wkb", "O", wkb.get()));
    if (!made || !scatter(out, shapes, kOther, made.get(), 0, n)) return nullptr;
  }
  // GeoSeries(GeometryArray(geometries, crs=crs)), as GeoSeries.from_wkb builds it.
  Ref array_module = Ref::steal(PyObject_GetAttrString(geopandas, "array"));
  if (!array_module) return nullptr;
  Ref array_type = Ref::steal(PyObject_GetAttrString(array_module.get(), "GeometryArray"));
  Ref pos = Ref::steal(PyTuple_Pack(1, geometries.get()));
  Ref kw = Ref::steal(Py_BuildValue("{s:O}", "crs", crs));
  if (!array_type || !pos || !kw) return nullptr;
  Ref array = Ref::steal(PyObject_Call(array_type.get(), pos.get(), kw.get()));
  if (!array) return nullptr;
  Ref series_type = Ref::steal(PyObject_GetAttrString(geopandas, "GeoSeries"));
  if (!series_type) return nullptr;
  return PyObject_CallOneArg(series_type.get(), array.get());
}

}  // namespace _gorvex
