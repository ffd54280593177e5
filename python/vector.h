// The Layer and VectorDataset classes.
#pragma once

#include <Python.h>

#include "python/borrow.h"

namespace _gorvex {

// What a Layer object owns; the layer value joins the borrow flag with the
// layer class.
struct LayerState {
  BorrowFlag borrow;
};

// What a VectorDataset object owns; its layers join with the class.
struct VectorDatasetState {
  BorrowFlag borrow;
};

PyTypeObject* layer_type();
PyTypeObject* vector_dataset_type();

}  // namespace _gorvex
