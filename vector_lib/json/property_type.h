// The field type of a property value, as the library's JSON formats
// (GeoJSON, TopoJSON) read it, so a value types the same in either.
#pragma once

#include "vector_lib/field.h"
#include "vector_lib/json/json_value.h"

namespace kxvector::json {

// The type a non-null value suggests: a boolean Boolean, a number Integer
// when a 64-bit Integer holds it exactly (as_int64) and Float otherwise, an
// ISO date text (yyyy-mm-dd) Date, other text Text, arrays and objects Json.
// A field's type folds these over its values with common_field_type.
FieldType property_type(const Jv& v);

}  // namespace kxvector::json
