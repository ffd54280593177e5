#include "python/arrow.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/arrow/c_data.h"
#include "core/arrow/layer_from_arrow.h"
#include "core/arrow/layer_to_arrow.h"
#include "core/crs/spatial_ref.h"
#include "python/binder.h"
#include "python/classes.h"
#include "python/error_map.h"
#include "python/gil.h"
#include "python/py_text.h"
#include "python/ref.h"
#include "python/vector.h"

namespace _gorvex {

namespace {

namespace ga = gorvex::arrow;

PyObject* g_arrow_table_type = nullptr;

constexpr const char* kStreamCapsule = "arrow_array_stream";
constexpr const char* kSchemaCapsule = "arrow_schema";
constexpr const char* kArrayCapsule = "arrow_array";

const char kArrowTableDoc[] =
    "A layer as Arrow data: a schema and record batches, readable by any library that takes\n"
    "the Arrow PyCapsule interface (pyarrow, GeoPandas, Polars, DuckDB, GDAL...).\n"
    "\n"
    "Convert it with `pyarrow.table(t)`, `geopandas.GeoDataFrame.from_arrow(t)` or\n"
    "`polars.DataFrame(t)`, or with `to_pyarrow()`.";

ArrowTableState& table_state(PyObject* self) { return state_of<ArrowTableState>(self); }

// --- capsules ------------------------------------------------------------------

// Capsules made here own a heap copy of their structure and release it when
// the consumer has not moved it out.
void stream_capsule_free(PyObject* capsule) {
  auto* s = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, kStreamCapsule));
  if (!s) {
    PyErr_Clear();
    return;
  }
  if (s->release) s->release(s);
  delete s;
}

void schema_capsule_free(PyObject* capsule) {
  auto* s = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, kSchemaCapsule));
  if (!s) {
    PyErr_Clear();
    return;
  }
  if (s->release) s->release(s);
  delete s;
}

PyObject* stream_capsule(const ga::ArrowTable& table) {
  auto stream = std::make_unique<ArrowArrayStream>();
  ga::export_stream(table.schema, table.batches, stream.get());
  PyObject* capsule = PyCapsule_New(stream.get(), kStreamCapsule, &stream_capsule_free);
  if (!capsule) {
    stream->release(stream.get());
    return nullptr;
  }
  stream.release();
  return capsule;
}

PyObject* schema_capsule(const ga::Schema& schema) {
  auto s = std::make_unique<ArrowSchema>();
  ga::export_schema(schema, s.get());
  PyObject* capsule = PyCapsule_New(s.get(), kSchemaCapsule, &schema_capsule_free);
  if (!capsule) {
    s->release(s.get());
    return nullptr;
  }
  s.release();
  return capsule;
}

PyObject* new_table(ga::ArrowTable table) {
  PyTypeObject* type = arrow_table_type();
  if (!type) return nullptr;
  return new_instance<ArrowTableState>(type, std::move(table));
}

// The structure inside a capsule of the given name; nullptr with the
// interpreter's own error for another object or another name.
void* capsule_pointer(PyObject* o, const char* name) {
  if (!PyCapsule_CheckExact(o)) {
    raise_wrong_type(o, "PyCapsule");
    return nullptr;
  }
  return PyCapsule_GetPointer(o, name);
}

struct ArrowData {
  ga::SchemaPtr schema;
  std::vector<ga::RecordBatch> batches;
};

enum class Read { Nothing, Data, Failed };

// The schema and batches an object exports through the PyCapsule interface.
Read read_capsules(PyObject* obj, ArrowData& out) {
  Ref method;
  if (!optional_attr(obj, "__arrow_c_stream__", method)) return Read::Failed;
  if (method) {
    Ref capsule = Ref::steal(PyObject_CallNoArgs(method.get()));
    if (!capsule) return Read::Failed;
    auto* stream = static_cast<ArrowArrayStream*>(capsule_pointer(capsule.get(), kStreamCapsule));
    if (!stream) return Read::Failed;
    // The stream is moved out of the capsule here; its callbacks run with the
    // lock held, as producers that call back into Python expect.
    gorvex::Result<ga::ArrowTable> table = ga::import_stream(stream);
    if (!table.ok()) {
      to_py(std::move(table).error());
      return Read::Failed;
    }
    out.schema = table->schema;
    out.batches = std::move(table->batches);
    return Read::Data;
  }
  if (!optional_attr(obj, "__arrow_c_array__", method)) return Read::Failed;
  if (!method) return Read::Nothing;
  Ref pair = Ref::steal(PyObject_CallNoArgs(method.get()));
  if (!pair) return Read::Failed;
  if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2) {
    raise_wrong_type(pair.get(), "tuple");
    return Read::Failed;
  }
  auto* c_schema = static_cast<ArrowSchema*>(capsule_pointer(PyTuple_GET_ITEM(pair.get(), 0), kSchemaCapsule));
  if (!c_schema) return Read::Failed;
  auto* c_array = static_cast<ArrowArray*>(capsule_pointer(PyTuple_GET_ITEM(pair.get(), 1), kArrayCapsule));
  if (!c_array) return Read::Failed;
  gorvex::Result<ga::Schema> schema = ga::import_schema(*c_schema);
  if (!schema.ok()) {
    to_py(gorvex::Error::invalid_argument("__arrow_c_array__ must export a struct array (a record batch)"));
    return Read::Failed;
  }
  out.schema = std::make_shared<const ga::Schema>(std::move(schema).value());
  gorvex::Result<ga::RecordBatch> batch = ga::import_batch(c_array, out.schema);
  if (!batch.ok()) {
    to_py(std::move(batch).error());
    return Read::Failed;
  }
  out.batches.push_back(std::move(batch).value());
  return Read::Data;
}

bool convert(ArrowData data, const std::optional<std::string>& name, const std::optional<std::string>& crs,
             kxvector::Layer& out) {
  const std::string layer_name = name ? *name : "layer";
  gorvex::Result<kxvector::Layer> layer =
      without_gil([&] { return ga::layer_from_arrow(*data.schema, data.batches, layer_name); });
  // The producer's buffers go back as soon as the layer holds its own copies.
  data.batches.clear();
  if (!layer.ok()) {
    to_py(std::move(layer).error());
    return false;
  }
  if (crs) {
    gorvex::Result<gorvex::crs::SpatialRef> ref = gorvex::crs::SpatialRef::parse_user(*crs);
    if (!ref.ok()) {
      to_py(std::move(ref).error());
      return false;
    }
    ref->apply_to_layer(*layer);
  }
  out = std::move(layer).value();
  return true;
}

// --- ArrowTable members ----------------------------------------------------------

GX_METHOD(ArrowTable, to_pyarrow, "($self)",
          "Converts the table to a `pyarrow.Table`. Needs pyarrow.\n"
          "\n"
          "Returns:\n"
          "    pyarrow.Table: The table, its geometry column carrying the GeoArrow extension\n"
          "    metadata.\n"
          "\n"
          "Raises:\n"
          "    ImportError: If pyarrow is not installed.") {
  Ref pyarrow = Ref::steal(PyImport_ImportModule("pyarrow"));
  if (!pyarrow) return nullptr;
  Ref table = Ref::steal(PyObject_GetAttrString(pyarrow.get(), "table"));
  if (!table) return nullptr;
  return PyObject_CallOneArg(table.get(), self);
}

GX_METHOD(ArrowTable, __arrow_c_schema__, "($self)",
          "Exports the table's schema as an Arrow C schema (the Arrow PyCapsule interface).\n"
          "\n"
          "Returns:\n"
          "    PyCapsule: An `arrow_schema` capsule.") {
  return schema_capsule(*table_state(self).table.schema);
}

GX_METHOD(ArrowTable, __arrow_c_stream__, "($self, requested_schema=None)",
          "Exports the table as an Arrow C stream (the Arrow PyCapsule interface).\n"
          "\n"
          "Args:\n"
          "    requested_schema: A schema capsule the consumer would like. Ignored: the table is\n"
          "        exported with its own schema, as the interface allows.\n"
          "\n"
          "Returns:\n"
          "    PyCapsule: An `arrow_array_stream` capsule.") {
  return stream_capsule(table_state(self).table);
}

PyObject* get_num_rows(PyObject* self, void*) {
  return PyLong_FromSize_t(table_state(self).table.num_rows());
}
PyObject* get_num_batches(PyObject* self, void*) {
  return PyLong_FromSize_t(table_state(self).table.batches.size());
}
PyObject* get_num_columns(PyObject* self, void*) {
  return PyLong_FromSize_t(table_state(self).table.schema->fields.size());
}
PyObject* get_column_names(PyObject* self, void*) {
  return guarded([&]() -> PyObject* {
    const auto& fields = table_state(self).table.schema->fields;
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(fields.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < fields.size(); ++i) {
      PyObject* s = new_str(fields[i].name);
      if (!s) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
    }
    return list.release();
  });
}

Py_ssize_t table_len(PyObject* self) { return static_cast<Py_ssize_t>(table_state(self).table.num_rows()); }

PyObject* table_repr(PyObject* self) {
  return guarded([&]() -> PyObject* {
    const ga::ArrowTable& t = table_state(self).table;
    const auto& fields = t.schema->fields;
    std::string items;
    const size_t shown = std::min<size_t>(fields.size(), 6);
    for (size_t i = 0; i < shown; ++i) {
      if (i) items += ", ";
      items += fields[i].name + ": " + fields[i].type->to_string();
    }
    if (fields.size() > 6) items += ", ... " + std::to_string(fields.size() - 6) + " more";
    return new_str("<gorvex.ArrowTable " + std::to_string(t.num_rows()) + " rows [" + items + "]>");
  });
}

PyGetSetDef g_table_getset[] = {
    {"num_rows", get_num_rows, nullptr, "The number of rows.", nullptr},
    {"num_batches", get_num_batches, nullptr, "The number of record batches.", nullptr},
    {"num_columns", get_num_columns, nullptr, "The number of columns, the geometry column included.", nullptr},
    {"column_names", get_column_names, nullptr, "The column names, the geometry column last.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef g_table_methods[] = {
    ArrowTable_to_pyarrow_def_,
    ArrowTable___arrow_c_schema___def_,
    ArrowTable___arrow_c_stream___def_,
    {nullptr, nullptr, 0, nullptr},
};

// --- from_arrow ------------------------------------------------------------------

GX_FUNCTION(from_arrow, "(data, name=None, crs=None)",
            "Creates a layer from Arrow data.\n"
            "\n"
            "Args:\n"
            "    data: Any object exporting Arrow data through the PyCapsule interface: a\n"
            "        `pyarrow.Table`, `RecordBatch` or `RecordBatchReader`, the result of\n"
            "        `GeoDataFrame.to_arrow()` (or a GeoDataFrame itself), a Polars data frame, a GDAL\n"
            "        layer, a gorvex `ArrowTable`... The geometry column is found by its GeoArrow\n"
            "        extension metadata (WKB, WKT or native encodings), GDAL's `ogc.wkb`, GeoParquet\n"
            "        `geo` metadata, or a binary column named `geometry` or `wkb_geometry`.\n"
            "    name: The layer name (`\"layer\"` by default).\n"
            "    crs: The CRS, overriding the one in the geometry column's metadata.\n"
            "\n"
            "Returns:\n"
            "    Layer: The layer, its features numbered from 0.\n"
            "\n"
            "Raises:\n"
            "    InvalidArgumentError: If `data` does not export Arrow data.\n"
            "    UnsupportedError: For GeoArrow geometry types gorvex cannot read (boxes, geometry\n"
            "        collections).") {
  std::optional<std::string> name, crs;
  if (!args.get("name", name) || !args.get("crs", crs)) return nullptr;
  kxvector::Layer layer;
  if (!arrow::layer_from_object(args.object("data"), name, crs, layer)) return nullptr;
  return new_layer(std::move(layer));
}

}  // namespace

PyTypeObject* arrow_table_type() {
  static const ClassSpec spec = [] {
    ClassSpec s = class_spec<ArrowTableState>("gorvex.ArrowTable", kArrowTableDoc);
    s.methods = g_table_methods;
    s.getset = g_table_getset;
    s.repr = table_repr;
    s.extra_slots = {{Py_mp_length, reinterpret_cast<void*>(&table_len)}};
    return s;
  }();
  return class_type(g_arrow_table_type, spec);
}

namespace arrow {

PyMethodDef* from_arrow_def() { return &from_arrow_def_; }

bool write_options(const std::string& geometry_encoding, const std::string& coordinates,
                   const std::string& geometry_column, const std::optional<std::string>& fid_column,
                   ga::ArrowWriteOptions& out) {
  out = ga::ArrowWriteOptions::defaults();
  gorvex::Result<ga::GeometryEncoding> enc = ga::parse_geometry_encoding(geometry_encoding);
  if (!enc.ok()) {
    to_py(std::move(enc).error());
    return false;
  }
  gorvex::Result<ga::CoordinateLayout> layout = ga::parse_coordinate_layout(coordinates);
  if (!layout.ok()) {
    to_py(std::move(layout).error());
    return false;
  }
  out.geometry_encoding = *enc;
  out.coordinates = *layout;
  out.geometry_column = geometry_column;
  out.fid_column = fid_column;
  return true;
}

PyObject* layer_to_table(const kxvector::Layer& layer, const ga::ArrowWriteOptions& options) {
  gorvex::Result<ga::ArrowTable> table = without_gil([&] { return ga::layer_to_arrow(layer, options); });
  if (!table.ok()) return to_py(std::move(table).error());
  return new_table(std::move(table).value());
}

PyObject* layer_stream(const kxvector::Layer& layer, const ga::ArrowWriteOptions& options) {
  gorvex::Result<ga::ArrowTable> table = without_gil([&] { return ga::layer_to_arrow(layer, options); });
  if (!table.ok()) return to_py(std::move(table).error());
  return stream_capsule(*table);
}

PyObject* columns_to_table(std::shared_ptr<const gorvex::vector::LayerColumns> columns,
                           const ga::ArrowWriteOptions& options) {
  gorvex::Result<ga::ArrowTable> table = without_gil([&] { return ga::columns_to_arrow(columns, options); });
  if (!table.ok()) return to_py(std::move(table).error());
  return new_table(std::move(table).value());
}

PyObject* columns_stream(std::shared_ptr<const gorvex::vector::LayerColumns> columns,
                         const ga::ArrowWriteOptions& options) {
  gorvex::Result<ga::ArrowTable> table = without_gil([&] { return ga::columns_to_arrow(columns, options); });
  if (!table.ok()) return to_py(std::move(table).error());
  return stream_capsule(*table);
}

bool is_arrow(PyObject* obj, bool& error) {
  error = false;
  Ref attr;
  if (!optional_attr(obj, "__arrow_c_stream__", attr)) {
    error = true;
    return false;
  }
  if (attr) return true;
  if (!optional_attr(obj, "__arrow_c_array__", attr)) {
    error = true;
    return false;
  }
  return static_cast<bool>(attr);
}

bool is_geo_frame(PyObject* obj, bool& error) {
  error = false;
  Ref to_arrow, geo;
  if (!optional_attr(obj, "to_arrow", to_arrow)) {
    error = true;
    return false;
  }
  if (!to_arrow) return false;
  if (!optional_attr(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__geo_interface__", geo)) {
    error = true;
    return false;
  }
  return static_cast<bool>(geo);
}

bool layer_from_object(PyObject* obj, const std::optional<std::string>& name, const std::optional<std::string>& crs,
                       kxvector::Layer& out) {
  bool error = false;
  const bool geo_frame = is_geo_frame(obj, error);
  if (error) return false;
  Ref to_arrow;
  if (!optional_attr(obj, "to_arrow", to_arrow)) return false;
  if (geo_frame) {
    // A GeoDataFrame: read through its own Arrow export.
    Ref table = Ref::steal(PyObject_CallNoArgs(to_arrow.get()));
    if (!table) return false;
    return layer_from_object(table.get(), name, crs, out);
  }
  ArrowData data;
  switch (read_capsules(obj, data)) {
    case Read::Failed: return false;
    case Read::Data: return convert(std::move(data), name, crs, out);
    case Read::Nothing: break;
  }
  if (!to_arrow) {
    to_py(gorvex::Error::invalid_argument(
        "expected an object with __arrow_c_stream__ or __arrow_c_array__ (a pyarrow Table, ...)"));
    return false;
  }
  Ref result = Ref::steal(PyObject_CallNoArgs(to_arrow.get()));
  if (!result) return false;
  switch (read_capsules(result.get(), data)) {
    case Read::Failed: return false;
    case Read::Data: return convert(std::move(data), name, crs, out);
    case Read::Nothing: break;
  }
  to_py(gorvex::Error::invalid_argument("to_arrow() did not return Arrow data"));
  return false;
}

}  // namespace arrow

}  // namespace _gorvex
