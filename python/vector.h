// The Layer and VectorDataset classes.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "core/vector_columns.h"
#include "python/borrow.h"
#include "python/ref.h"
#include "vector_lib/layer.h"

namespace _gorvex {

// What a Layer object owns: one layer in memory, as Features or as the
// columns a reader built (Arrow exports view those; anything else turns them
// into Features on first use).
struct LayerState {
  explicit LayerState(kxvector::Layer l) : layer_(std::move(l)) {}
  explicit LayerState(std::shared_ptr<const gorvex::vector::LayerColumns> c)
      : columns(std::move(c)), layer_(columns->header) {}
  BorrowFlag borrow{"Layer"};
  // Read from a format whose date-times without a zone are UTC (GeoPackage):
  // to_arrow gives them as UTC timestamps.
  bool plain_date_times_utc = false;
  // Set until the layer is materialised.
  std::shared_ptr<const gorvex::vector::LayerColumns> columns;

  // The layer as Features, materialised here when it is held as columns.
  // Call it with the interpreter lock held (it may change the state).
  kxvector::Layer& layer() {
    if (columns) {
      // Name and other settings made since the read stay.
      layer_.features = gorvex::vector::materialise(*columns).features;
      columns.reset();
    }
    return layer_;
  }
  // Name, schema, CRS and declared type, without materialising.
  kxvector::Layer& header() { return layer_; }
  size_t size() const { return columns ? columns->size() : layer_.features.size(); }

 private:
  kxvector::Layer layer_;
};

// What a VectorDataset object owns: its Layer objects (shared, not copies:
// renaming one renames it inside the dataset) and the driver's short name.
struct VectorDatasetState {
  VectorDatasetState(std::vector<Ref> l, std::string d) : layers(std::move(l)), driver(std::move(d)) {}
  BorrowFlag borrow{"VectorDataset"};
  std::vector<Ref> layers;
  std::string driver;

  int traverse(visitproc visit, void* arg) {
    for (const Ref& r : layers) Py_VISIT(r.get());
    return 0;
  }
  void clear() { layers.clear(); }
};

PyTypeObject* layer_type();
PyTypeObject* vector_dataset_type();

// A new Layer object owning `layer` (new reference, or nullptr with the
// exception set).
PyObject* new_layer(kxvector::Layer layer);
PyObject* new_layer(std::shared_ptr<const gorvex::vector::LayerColumns> columns);
// A VectorDataset object wrapping each layer, in order, in a new Layer object.
PyObject* new_vector_dataset(gorvex::VectorDataset dataset);

// Copies of the layers of a VectorDataset object, each Layer object borrowed
// shared while it is copied; false with the exception set.
bool layer_copies(PyObject* dataset, std::vector<kxvector::Layer>& out);

}  // namespace _gorvex
