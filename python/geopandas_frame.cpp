// Layer.to_geopandas without a Python object per value where the frame keeps
// none: pandas, given a column as a list of Python values, turns integers
// into int64 (float64 once a null is among them), numbers with nulls into
// float64 with NaN, booleans into bool and texts (with nulls) into its string
// dtype. Those columns are built here from the values themselves: NumPy
// arrays, and the string column from Arrow buffers. Every other column goes
// to pandas as the list it would have got, so the frame is the one the lists
// give, column for column.
#include "python/geopandas_frame.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <span>
#include <optional>
#include <string_view>
#include <vector>

#include "base/dates.h"
#include "base/thread_pool.h"
#include "base/utf8.h"
#include "python/geopandas_geometry.h"
#include "python/gil.h"
#include "python/numpy_api.h"
#include "python/py_text.h"
#include "python/ref.h"
#include "vector_lib/wkb.h"

namespace _gorvex {

namespace {

using gorvex::vector::LayerColumns;
using gorvex::vector::ValueColumn;
using kxvector::FieldValue;
using kxvector::FieldValueKind;

// NumPy's NaN, which pandas writes for a null among numbers.
constexpr uint64_t kNullNaN = 0x7FF8000000000000ULL;

// The cells of one attribute held as columns (a layer's features are
// gathered into such columns first).
struct ColumnCells {
  const ValueColumn& c;
  size_t size() const { return c.size(); }
  FieldValueKind kind(size_t i) const { return c.kind(i); }
  int64_t integer(size_t i) const { return c.numbers[i]; }
  double real(size_t i) const { return std::bit_cast<double>(c.numbers[i]); }
  bool boolean(size_t i) const { return c.numbers[i] != 0; }
  std::string_view bytes(size_t i) const { return c.text(i); }
};

// What pandas makes of a column given as a list.
enum class Inferred { Int64, Float64, Bool, Text, List };

bool is_text(FieldValueKind k) {
  return k == FieldValueKind::Text || k == FieldValueKind::Date || k == FieldValueKind::DateTime;
}

Inferred inferred(const ColumnCells& cells) {
  const size_t n = cells.size();
  // An empty list's dtype is pandas' own choice: leave it to pandas.
  if (n == 0) return Inferred::List;
  std::array<size_t, 8> count{};
  for (size_t i = 0; i < n; ++i) ++count[static_cast<size_t>(cells.kind(i))];
  auto of = [&](FieldValueKind k) { return count[static_cast<size_t>(k)]; };
  const size_t ints = of(FieldValueKind::Integer), floats = of(FieldValueKind::Float);
  const size_t nulls = of(FieldValueKind::Null), bools = of(FieldValueKind::Boolean);
  const size_t texts = of(FieldValueKind::Text) + of(FieldValueKind::Date) + of(FieldValueKind::DateTime);
  if (ints == n) return Inferred::Int64;
  if (ints + floats > 0 && ints + floats + nulls == n) return Inferred::Float64;
  if (bools == n) return Inferred::Bool;
  // Booleans with nulls, blobs, all nulls and mixed kinds stay Python objects.
  if (texts > 0 && texts + nulls == n) return Inferred::Text;
  return Inferred::List;
}

// A new 1-D NumPy array of n elements of `type`.
PyObject* new_array(size_t n, int type) {
  npy_intp dims[1] = {static_cast<npy_intp>(n)};
  return PyArray_SimpleNew(1, dims, type);
}

PyObject* int64_array(const ColumnCells& cells) {
  PyObject* a = new_array(cells.size(), NPY_INT64);
  if (!a) return nullptr;
  auto* out = static_cast<int64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a)));
  if (cells.size()) std::memcpy(out, cells.c.numbers.data(), cells.size() * sizeof(int64_t));
  return a;
}

PyObject* float64_array(const ColumnCells& cells) {
  PyObject* a = new_array(cells.size(), NPY_FLOAT64);
  if (!a) return nullptr;
  auto* out = static_cast<uint64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a)));
  for (size_t i = 0; i < cells.size(); ++i) {
    switch (cells.kind(i)) {
      // As pandas converts an int: the nearest double.
      case FieldValueKind::Integer: out[i] = std::bit_cast<uint64_t>(static_cast<double>(cells.integer(i))); break;
      case FieldValueKind::Float: out[i] = std::bit_cast<uint64_t>(cells.real(i)); break;
      default: out[i] = kNullNaN; break;
    }
  }
  return a;
}

PyObject* bool_array(const ColumnCells& cells) {
  PyObject* a = new_array(cells.size(), NPY_BOOL);
  if (!a) return nullptr;
  auto* out = static_cast<npy_bool*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a)));
  for (size_t i = 0; i < cells.size(); ++i) out[i] = cells.boolean(i) ? 1 : 0;
  return a;
}

// The Python value of a cell, as Layer.columns() gives it.
PyObject* cell_object(const ColumnCells& cells, size_t i) {
  switch (cells.kind(i)) {
    case FieldValueKind::Integer: return PyLong_FromLongLong(cells.integer(i));
    case FieldValueKind::Float: return PyFloat_FromDouble(cells.real(i));
    case FieldValueKind::Text:
    case FieldValueKind::Date:
    case FieldValueKind::DateTime: return new_str(cells.bytes(i));
    case FieldValueKind::Boolean: return PyBool_FromLong(cells.boolean(i));
    case FieldValueKind::Blob: {
      const std::string_view b = cells.bytes(i);
      return PyBytes_FromStringAndSize(b.data(), static_cast<Py_ssize_t>(b.size()));
    }
    case FieldValueKind::Null: break;
  }
  Py_RETURN_NONE;
}

PyObject* value_list(const ColumnCells& cells) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(cells.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < cells.size(); ++i) {
    PyObject* v = cell_object(cells, i);
    if (!v) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v);
  }
  return list.release();
}

// What the frame's string columns are built with: the dtype pandas gives a
// list of texts, when it is the Arrow-backed string dtype, and pyarrow.
struct TextDtype {
  Ref dtype;    // None: texts go as lists
  Ref pyarrow;
};

bool attr_equals(PyObject* o, const char* name, const char* text) {
  Ref v = Ref::steal(PyObject_GetAttrString(o, name));
  if (!v) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Check(v.get()) && PyUnicode_CompareWithASCIIString(v.get(), text) == 0;
}

// Asks pandas what it makes of a list holding a text and a null (its own
// settings and version decide), so the columns built here are what it
// would make of ours.
bool text_dtype(PyObject* pandas, TextDtype& out) {
  Ref frame_type = Ref::steal(PyObject_GetAttrString(pandas, "DataFrame"));
  if (!frame_type) return false;
  Ref sample = Ref::steal(Py_BuildValue("{s:[sO]}", "t", "", Py_None));
  if (!sample) return false;
  Ref frame = Ref::steal(PyObject_CallOneArg(frame_type.get(), sample.get()));
  if (!frame) return false;
  Ref key = Ref::steal(PyUnicode_FromString("t"));
  if (!key) return false;
  Ref column = Ref::steal(PyObject_GetItem(frame.get(), key.get()));
  if (!column) return false;
  Ref dtype = Ref::steal(PyObject_GetAttrString(column.get(), "dtype"));
  if (!dtype) return false;
  if (!attr_equals(dtype.get(), "storage", "pyarrow") || !PyObject_HasAttrString(dtype.get(), "__from_arrow__"))
    return true;
  Ref pyarrow = Ref::steal(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) {
    PyErr_Clear();
    return true;
  }
  out.dtype = std::move(dtype);
  out.pyarrow = std::move(pyarrow);
  return true;
}

// Whether every cell's text is valid UTF-8 (Python would otherwise replace
// bytes in it): the run as a whole is, and no cell starts inside a character.
bool texts_are_utf8(const ColumnCells& cells) {
  const ValueColumn& c = cells.c;
  if (!kxbase::is_valid_utf8(c.bytes)) return false;
  for (size_t i = 0; i + 1 < c.ends.size(); ++i) {
    const uint64_t e = c.ends[i];
    if (e < c.bytes.size() && (static_cast<unsigned char>(c.bytes[e]) & 0xC0) == 0x80) return false;
  }
  return true;
}

PyObject* new_bytes(size_t n) { return PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n)); }
char* bytes_data(PyObject* b) { return PyBytes_AS_STRING(b); }

// A text column as pandas' Arrow-backed string array: large_string buffers
// (offsets, bytes, validity) made here, then the dtype's own conversion.
PyObject* text_array(const ColumnCells& cells, const TextDtype& td) {
  const size_t n = cells.size();
  size_t total = 0, nulls = 0;
  for (size_t i = 0; i < n; ++i) {
    if (is_text(cells.kind(i))) total += cells.bytes(i).size();
    else ++nulls;
  }
  Ref offsets = Ref::steal(new_bytes((n + 1) * sizeof(int64_t)));
  Ref data = Ref::steal(new_bytes(total));
  Ref validity = nulls ? Ref::steal(new_bytes((n + 7) / 8)) : Ref::borrow(Py_None);
  if (!offsets || !data || !validity) return nullptr;
  auto* off = reinterpret_cast<int64_t*>(bytes_data(offsets.get()));
  char* out = bytes_data(data.get());
  auto* valid = nulls ? reinterpret_cast<uint8_t*>(bytes_data(validity.get())) : nullptr;
  if (valid) std::memset(valid, 0, (n + 7) / 8);
  int64_t at = 0;
  off[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    if (is_text(cells.kind(i))) {
      const std::string_view t = cells.bytes(i);
      if (!t.empty()) std::memcpy(out + at, t.data(), t.size());
      at += static_cast<int64_t>(t.size());
      if (valid) valid[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
    off[i + 1] = at;
  }
  Ref py_buffer = Ref::steal(PyObject_GetAttrString(td.pyarrow.get(), "py_buffer"));
  Ref array_type = Ref::steal(PyObject_GetAttrString(td.pyarrow.get(), "LargeStringArray"));
  if (!py_buffer || !array_type) return nullptr;
  Ref off_buf = Ref::steal(PyObject_CallOneArg(py_buffer.get(), offsets.get()));
  Ref data_buf = Ref::steal(PyObject_CallOneArg(py_buffer.get(), data.get()));
  Ref valid_buf = nulls ? Ref::steal(PyObject_CallOneArg(py_buffer.get(), validity.get())) : Ref::borrow(Py_None);
  if (!off_buf || !data_buf || !valid_buf) return nullptr;
  Ref array = Ref::steal(PyObject_CallMethod(array_type.get(), "from_buffers", "nOOOn", static_cast<Py_ssize_t>(n),
                                             off_buf.get(), data_buf.get(), valid_buf.get(),
                                             static_cast<Py_ssize_t>(nulls)));
  if (!array) return nullptr;
  return PyObject_CallMethod(td.dtype.get(), "__from_arrow__", "O", array.get());
}

// The zone a date-time text names, in minutes east of UTC: none for a text
// without one ("Z" is 0). The text is one parse_datetime accepts.
std::optional<int> zone_minutes(std::string_view t) {
  if (t.size() <= 19) return std::nullopt;
  if (t.back() == 'Z') return 0;
  // "+HH:MM", "+HHMM" or "+HH" after the seconds and their fraction.
  size_t at = 19;
  while (at < t.size() && t[at] != '+' && t[at] != '-') ++at;
  if (at >= t.size()) return std::nullopt;
  std::string digits;
  for (size_t i = at + 1; i < t.size(); ++i)
    if (t[i] >= '0' && t[i] <= '9') digits += t[i];
  if (digits.size() != 2 && digits.size() != 4) return std::nullopt;
  const int hours = (digits[0] - '0') * 10 + (digits[1] - '0');
  const int minutes = digits.size() == 4 ? (digits[2] - '0') * 10 + (digits[3] - '0') : 0;
  return (t[at] == '-' ? -1 : 1) * (hours * 60 + minutes);
}

// A Date or DateTime field as the reference reader gives it to pandas:
// datetime64[ms], nulls NaT. Texts with one and the same zone give that
// fixed offset (UTC for zone 0), texts with several zones, or zoned and
// plain ones mixed, give UTC with the plain ones taken as UTC. Null (with
// no Python error) when a cell is neither a null nor a date the calendar
// holds: the column then goes as its texts.
PyObject* datetime_column(const ColumnCells& cells, PyObject* pandas) {
  const size_t n = cells.size();
  std::vector<int64_t> ms(n, INT64_MIN);  // INT64_MIN is NumPy's NaT
  bool zoned = false, plain = false, several = false;
  std::optional<int> zone;
  for (size_t i = 0; i < n; ++i) {
    const FieldValueKind k = cells.kind(i);
    if (k == FieldValueKind::Null) continue;
    // Column reads may hold the field's values as texts: the field's type decides.
    if (!is_text(k)) return nullptr;
    const std::string_view t = cells.bytes(i);
    const std::optional<int64_t> v = kxbase::dates::parse_datetime(t);
    if (!v) return nullptr;
    ms[i] = *v;
    const std::optional<int> z = zone_minutes(t);
    if (!z) {
      plain = true;
      continue;
    }
    if (zoned && *zone != *z) several = true;
    zoned = true;
    zone = z;
  }
  PyObject* a = new_array(n, NPY_INT64);
  if (!a) return nullptr;
  if (n) std::memcpy(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a)), ms.data(), n * sizeof(int64_t));
  Ref ints = Ref::steal(a);
  Ref view = Ref::steal(PyObject_CallMethod(ints.get(), "view", "s", "datetime64[ms]"));
  if (!view || !zoned) return view.release();
  // The instants are UTC: localised as such, then shown in the one zone.
  Ref series = Ref::steal(PyObject_CallMethod(pandas, "Series", "O", view.get()));
  if (!series) return nullptr;
  Ref dt = Ref::steal(PyObject_GetAttrString(series.get(), "dt"));
  if (!dt) return nullptr;
  Ref utc = Ref::steal(PyObject_CallMethod(dt.get(), "tz_localize", "s", "UTC"));
  // The values without the Series' index: the frame sets its own.
  if (!utc || plain || several || *zone == 0) return utc ? PyObject_GetAttrString(utc.get(), "array") : nullptr;
  Ref datetime = Ref::steal(PyImport_ImportModule("datetime"));
  if (!datetime) return nullptr;
  Ref delta = Ref::steal(PyObject_CallMethod(datetime.get(), "timedelta", "iii", 0, *zone * 60, 0));
  if (!delta) return nullptr;
  Ref tz = Ref::steal(PyObject_CallMethod(datetime.get(), "timezone", "O", delta.get()));
  Ref utc_dt = tz ? Ref::steal(PyObject_GetAttrString(utc.get(), "dt")) : Ref();
  if (!utc_dt) return nullptr;
  Ref shown = Ref::steal(PyObject_CallMethod(utc_dt.get(), "tz_convert", "O", tz.get()));
  return shown ? PyObject_GetAttrString(shown.get(), "array") : nullptr;
}

// One column's values for the frame.
PyObject* column_values(const ColumnCells& cells, kxvector::FieldType type, PyObject* pandas, TextDtype& td,
                        bool& asked) {
  if (type == kxvector::FieldType::Date || type == kxvector::FieldType::DateTime) {
    if (PyObject* dates = datetime_column(cells, pandas)) return dates;
    if (PyErr_Occurred()) return nullptr;
  }
  switch (inferred(cells)) {
    case Inferred::Int64: return int64_array(cells);
    case Inferred::Float64: return float64_array(cells);
    case Inferred::Bool: return bool_array(cells);
    case Inferred::Text:
      if (!asked) {
        if (!text_dtype(pandas, td)) return nullptr;
        asked = true;
      }
      if (td.dtype && texts_are_utf8(cells)) return text_array(cells, td);
      return value_list(cells);
    case Inferred::List: break;
  }
  return value_list(cells);
}

// The geometries as WKB: where each row's bytes end (nothing for no
// geometry) and whether it has one.
struct WkbRun {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> ends;
  std::vector<uint8_t> present;
};

// The WKB of a layer's features, encoded on the worker pool in runs.
constexpr size_t kWkbRun = 4096;

std::vector<WkbRun> feature_wkb(const std::vector<kxvector::Feature>& features) {
  constexpr size_t kRun = kWkbRun;
  const size_t n = features.size();
  std::vector<WkbRun> runs((n + kRun - 1) / kRun);
  kxbase::global_pool().parallel_for(runs.size(), [&](size_t r) {
    WkbRun& run = runs[r];
    const size_t end = std::min(n, (r + 1) * kRun);
    run.ends.reserve(end - r * kRun);
    run.present.reserve(end - r * kRun);
    for (size_t i = r * kRun; i < end; ++i) {
      const auto& g = features[i].geometry;
      if (g) kxvector::geometry::wkb_write(run.bytes, *g);
      run.ends.push_back(run.bytes.size());
      run.present.push_back(g ? 1 : 0);
    }
  });
  return runs;
}

using Wkb = std::optional<std::span<const uint8_t>>;

PyObject* columns_geometry(PyObject* geopandas, const LayerColumns& c, PyObject* crs) {
  return geo_series_of_wkb(geopandas, c.size(), [&](size_t i) -> Wkb {
    // No bytes would not decode: the layer's features have no geometry there.
    if (!c.has_geometry[i] || c.wkb_of(i).empty()) return std::nullopt;
    return c.wkb_of(i);
  }, crs);
}

PyObject* features_geometry(PyObject* geopandas, const std::vector<kxvector::Feature>& features, PyObject* crs) {
  std::vector<WkbRun> runs;
  {
    AllowThreads released;
    runs = feature_wkb(features);
  }
  return geo_series_of_wkb(geopandas, features.size(), [&](size_t i) -> Wkb {
    const WkbRun& run = runs[i / kWkbRun];
    const size_t j = i % kWkbRun;
    if (!run.present[j]) return std::nullopt;
    const uint64_t begin = j == 0 ? 0 : run.ends[j - 1];
    return std::span<const uint8_t>(run.bytes).subspan(begin, run.ends[j] - begin);
  }, crs);
}

// Pauses the cyclic garbage collector while the frame is made: shapely's
// geometry objects are tracked, and a million of them otherwise set off
// collections that walk every tracked object again and again (more than
// half the time of their creation). Nothing made here forms a cycle.
class GcPause {
 public:
#if PY_VERSION_HEX >= 0x030A0000
  GcPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }
#endif
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;

 private:
  [[maybe_unused]] bool was_enabled_ = false;
};

// The feature ids as the frame's index named fid, as readers that offer the
// stored ids as the index make it: a range index where a reader counted
// them (0, 1, 2, ...), else the ids themselves.
PyObject* fid_index(PyObject* pandas, std::span<const uint64_t> fids) {
  bool positions = true;
  for (size_t i = 0; i < fids.size() && positions; ++i) positions = fids[i] == i;
  Ref kw = Ref::steal(Py_BuildValue("{s:s}", "name", "fid"));
  if (!kw) return nullptr;
  if (positions) {
    Ref type = Ref::steal(PyObject_GetAttrString(pandas, "RangeIndex"));
    Ref args = Ref::steal(Py_BuildValue("(n)", static_cast<Py_ssize_t>(fids.size())));
    if (!type || !args) return nullptr;
    return PyObject_Call(type.get(), args.get(), kw.get());
  }
  Ref a = Ref::steal(new_array(fids.size(), NPY_INT64));
  if (!a) return nullptr;
  auto* out = static_cast<uint64_t*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(a.get())));
  if (!fids.empty()) std::memcpy(out, fids.data(), fids.size() * sizeof(uint64_t));
  Ref type = Ref::steal(PyObject_GetAttrString(pandas, "Index"));
  Ref args = Ref::steal(PyTuple_Pack(1, a.get()));
  if (!type || !args) return nullptr;
  return PyObject_Call(type.get(), args.get(), kw.get());
}

// GeoDataFrame(columns, geometry=geometry), then given the index: set
// afterwards, so that no column is aligned to it.
PyObject* make_frame(PyObject* geopandas, PyObject* columns, PyObject* geometry, PyObject* index) {
  Ref frame_type = Ref::steal(PyObject_GetAttrString(geopandas, "GeoDataFrame"));
  Ref fpos = Ref::steal(PyTuple_Pack(1, columns));
  Ref fkw = Ref::steal(Py_BuildValue("{s:O}", "geometry", geometry));
  if (!frame_type || !fpos || !fkw) return nullptr;
  Ref frame = Ref::steal(PyObject_Call(frame_type.get(), fpos.get(), fkw.get()));
  if (!frame || PyObject_SetAttrString(frame.get(), "index", index) != 0) return nullptr;
  return frame.release();
}

}  // namespace

PyObject* layer_to_geopandas(LayerState& st, PyObject* crs) {
  Ref geopandas = Ref::steal(PyImport_ImportModule("geopandas"));
  if (!geopandas) return nullptr;
  Ref pandas = Ref::steal(PyImport_ImportModule("pandas"));
  if (!pandas || !ensure_numpy()) return nullptr;
  const GcPause pause;
  TextDtype td;
  bool asked = false;
  Ref columns = Ref::steal(PyDict_New());
  if (!columns) return nullptr;
  auto add = [&](const std::string& name, PyObject* values) {
    Ref v = Ref::steal(values);
    Ref key = Ref::steal(new_str(name));
    return v && key && PyDict_SetItem(columns.get(), key.get(), v.get()) == 0;
  };
  Ref geometry, index;
  if (st.columns && st.columns->values.size() == st.header().schema.size()) {
    // Held by the Ref below: a later materialise() of the layer leaves it alone.
    const std::shared_ptr<const LayerColumns> held = st.columns;
    const auto& fields = st.header().schema.fields();
    for (size_t k = 0; k < fields.size(); ++k) {
      // A column of dates kept as numbers is read with its texts made again.
      const ValueColumn* c = &held->values[k];
      std::optional<ValueColumn> made;
      if (!c->texts_held()) {
        AllowThreads released;
        c = &made.emplace(gorvex::vector::with_texts(*c));
      }
      if (!add(fields[k].name, column_values(ColumnCells{*c}, fields[k].field_type, pandas.get(), td, asked)))
        return nullptr;
    }
    geometry = Ref::steal(columns_geometry(geopandas.get(), *held, crs));
    index = Ref::steal(fid_index(pandas.get(), held->fids));
  } else {
    const kxvector::Layer& l = st.layer();
    const auto& fields = l.schema.fields();
    // The values gathered into columns in one walk over the features: each
    // column's passes then read one buffer instead of every feature again.
    std::vector<ValueColumn> values(fields.size());
    {
      AllowThreads released;
      for (ValueColumn& c : values) c.kinds.reserve(l.features.size());
      for (const kxvector::Feature& f : l.features)
        for (size_t k = 0; k < values.size(); ++k) values[k].append(f.get(k));
    }
    for (size_t k = 0; k < fields.size(); ++k)
      if (!add(fields[k].name, column_values(ColumnCells{values[k]}, fields[k].field_type, pandas.get(), td, asked)))
        return nullptr;
    values.clear();
    geometry = Ref::steal(features_geometry(geopandas.get(), l.features, crs));
    std::vector<uint64_t> fids(l.features.size());
    for (size_t i = 0; i < fids.size(); ++i) fids[i] = l.features[i].fid;
    index = Ref::steal(fid_index(pandas.get(), fids));
  }
  if (!geometry || !index) return nullptr;
  return make_frame(geopandas.get(), columns.get(), geometry.get(), index.get());
}

}  // namespace _gorvex
