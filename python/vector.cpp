#include "python/vector.h"

#include "python/classes.h"

namespace _gorvex {

namespace {

PyObject* g_layer_type = nullptr;
PyObject* g_vector_dataset_type = nullptr;

const char kLayerDoc[] =
    "A vector layer: features with geometries and attributes, in memory.\n"
    "\n"
    "Layers come from the layers of a `VectorDataset`, from `gorvex.from_arrow` and from the\n"
    "operations that return vector data.";

const char kVectorDatasetDoc[] =
    "A vector dataset: one or more layers.\n"
    "\n"
    "Vector datasets come from `gorvex.open`, `gorvex.open_vector` and `gorvex.open_bytes`.";

}  // namespace

PyTypeObject* layer_type() {
  static const ClassSpec spec = class_spec<LayerState>("gorvex.Layer", kLayerDoc);
  return class_type(g_layer_type, spec);
}

PyTypeObject* vector_dataset_type() {
  static const ClassSpec spec = class_spec<VectorDatasetState>("gorvex.VectorDataset", kVectorDatasetDoc);
  return class_type(g_vector_dataset_type, spec);
}

}  // namespace _gorvex
