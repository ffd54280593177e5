// Coercion of Python objects into layers: the module's own Layer and
// VectorDataset objects, lists and tuples of Layers, GeoJSON text and
// GeoJSON-like dicts, anything with __geo_interface__ (a GeoDataFrame), and
// Arrow exporters. Runs with the interpreter lock held.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "vector_lib/layer.h"

namespace _gorvex::vector {

// One layer from GeoJSON (text, a dict or list, or the object's
// __geo_interface__), named `name` or "layer", in the CRS of `crs`, else of
// the object's crs.to_wkt(), else EPSG:4326 (coordinates are never
// transformed here). False with the Python exception set.
bool layer_from_object(PyObject* obj, const std::optional<std::string>& name, const std::optional<std::string>& crs,
                       kxvector::Layer& out);

// Layers from any accepted object. The name and CRS apply only to converted
// input; layers taken from Layer and VectorDataset objects keep theirs.
bool layers_from_object(PyObject* obj, const std::optional<std::string>& name, const std::optional<std::string>& crs,
                        std::vector<kxvector::Layer>& out);

}  // namespace _gorvex::vector
