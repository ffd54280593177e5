// The field type of a property value, as the library's JSON formats
// (GeoJSON, TopoJSON) read it, so a value types the same in either.
#pragma once

#include "vector_lib/field.h"
#include "vector_lib/json/json_value.h"

namespace kxvector::json {

// The type a non-null value suggests: a boolean Boolean, a number Integer
// when it is an integer literal within the 64-bit range (exact_integer) and
// Float otherwise (2500.0, -0.0, 1e3, NaN, 2^64), a
// date text (yyyy-mm-dd) Date, a date-time text (a date, 'T' or ' ',
// hh:mm:ss, then anything: a fraction, a zone) DateTime, other text Text,
// arrays and objects Json.
FieldType property_type(const Jv& v);

// A field's type over its values: `so_far` folded with the next value's
// type. Dates with date-times make DateTime, Integer with Float makes Float,
// any other mix Text.
FieldType fold_property_type(FieldType so_far, FieldType next);

}  // namespace kxvector::json
