// Python data straight into the JSON value tree of the vector library's
// text reader, as if it had gone through json.dumps and that reader.
#pragma once

#include <Python.h>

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

}  // namespace _gorvex
