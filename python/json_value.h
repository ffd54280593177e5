// Python data straight into the JSON value tree of the vector library's
// text reader, as if it had gone through json.dumps and that reader.
#pragma once

#include <Python.h>

#include <optional>
#include <vector>

#include "vector_lib/geometry.h"
#include "vector_lib/json/json_value.h"

namespace _gorvex {

// The value json.dumps(obj) read back by kxvector::json::Parser would give,
// built without the text: dicts with str keys, lists, tuples, str, int
// within 64 bits, finite floats, bool and None (subclasses as json.dumps
// writes them). False, with no exception set, for anything else, which the
// caller then sends through json.dumps so that its text, or its error, is
// what it has always been: other keys and types, non-finite floats, larger
// ints, str with lone surrogates, nesting past the reader's cap.
bool json_value_of(PyObject* obj, kxvector::json::Jv& out);

// json_value_of, where a FeatureCollection dict's feature geometries that
// are plain points, lines or polygons (and their multi kinds) are built
// straight into `geometries` (one slot per feature, none where the tree
// holds it) and left null in the tree: a Jv per coordinate number is most
// of the time such data takes. The GeoJSON reader's layer of `out` with
// these geometries put in is the layer of the whole tree.
bool feature_collection_of(PyObject* obj, kxvector::json::Jv& out,
                           std::vector<std::optional<kxvector::Geometry>>& geometries);

}  // namespace _gorvex
