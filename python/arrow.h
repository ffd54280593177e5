// The Arrow side of the module: the ArrowTable class, from_arrow, and the
// Arrow PyCapsule exchange the Layer methods use.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/arrow/array.h"
#include "core/arrow/geoarrow.h"
#include "core/vector_columns.h"
#include "python/borrow.h"
#include "vector_lib/layer.h"

namespace _gorvex {

// What an ArrowTable object owns: one table, never changed after creation.
// Exports clone references to its schema and batches.
struct ArrowTableState {
  explicit ArrowTableState(gorvex::arrow::ArrowTable t) : table(std::move(t)) {}
  BorrowFlag borrow{"ArrowTable"};
  gorvex::arrow::ArrowTable table;
};

PyTypeObject* arrow_table_type();

namespace arrow {

// The method-table entry of the module function from_arrow.
PyMethodDef* from_arrow_def();

// Write options from the keywords of Layer.to_arrow; false with the Python
// exception set when a word is refused.
bool write_options(const std::string& geometry_encoding, const std::string& coordinates,
                   const std::string& geometry_column, const std::optional<std::string>& fid_column,
                   gorvex::arrow::ArrowWriteOptions& out);
// A new ArrowTable object of the layer (the conversion runs without the
// interpreter lock); nullptr with the exception set.
PyObject* layer_to_table(const kxvector::Layer& layer, const gorvex::arrow::ArrowWriteOptions& options);
// An "arrow_array_stream" capsule of the layer with the default options.
PyObject* layer_stream(const kxvector::Layer& layer, const gorvex::arrow::ArrowWriteOptions& options);
// The same from a layer held as columns (WKB geometries only).
PyObject* columns_to_table(std::shared_ptr<const gorvex::vector::LayerColumns> columns,
                           const gorvex::arrow::ArrowWriteOptions& options);
PyObject* columns_stream(std::shared_ptr<const gorvex::vector::LayerColumns> columns,
                         const gorvex::arrow::ArrowWriteOptions& options);

// Whether the object has __arrow_c_stream__ or __arrow_c_array__; false with
// the exception set (and `error` true) when the lookup fails otherwise.
bool is_arrow(PyObject* obj, bool& error);

// Whether `obj` is a data frame with geometries (a GeoDataFrame): its type
// has `__geo_interface__` and it has `to_arrow`. The interface itself is not
// evaluated, which builds a dict of every feature. `error` is set (with the
// Python error) when an attribute lookup failed otherwise than as missing.
bool is_geo_frame(PyObject* obj, bool& error);

// A layer from any Arrow exporter (or a GeoDataFrame through its to_arrow),
// named `name` or "layer", with `crs` replacing the metadata's CRS. False with
// the Python exception set.
bool layer_from_object(PyObject* obj, const std::optional<std::string>& name, const std::optional<std::string>& crs,
                       kxvector::Layer& out);

}  // namespace arrow

}  // namespace _gorvex
