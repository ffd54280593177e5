// The Layer and VectorDataset classes.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset.h"
#include "python/borrow.h"
#include "python/ref.h"
#include "vector_lib/layer.h"

namespace _gorvex {

// What a Layer object owns: one layer in memory.
struct LayerState {
  explicit LayerState(kxvector::Layer l) : layer(std::move(l)) {}
  BorrowFlag borrow;
  kxvector::Layer layer;
};

// What a VectorDataset object owns: its Layer objects (shared, not copies:
// renaming one renames it inside the dataset) and the driver's short name.
struct VectorDatasetState {
  VectorDatasetState(std::vector<Ref> l, std::string d) : layers(std::move(l)), driver(std::move(d)) {}
  BorrowFlag borrow;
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
// A VectorDataset object wrapping each layer, in order, in a new Layer object.
PyObject* new_vector_dataset(gorvex::VectorDataset dataset);

// Copies of the layers of a VectorDataset object, each Layer object borrowed
// shared while it is copied; false with the exception set.
bool layer_copies(PyObject* dataset, std::vector<kxvector::Layer>& out);

}  // namespace _gorvex
