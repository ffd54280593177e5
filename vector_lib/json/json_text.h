// Compact JSON text of the text formats' writers: the number and string forms
// shared by the GeoJSON and TopoJSON writers, and the text of a parsed value.
#pragma once

#include <string>

#include "vector_lib/json/json_value.h"

namespace kxvector::json {

// Appends a number: an integral value below 10^15 in magnitude as a decimal
// integer (negative zero as 0), any other finite value as the shortest
// decimal that reads back as the same double, never with an exponent. JSON
// has no token for NaN or the infinities; they are written as null so the
// output stays valid JSON for every reader.
void write_number(std::string& out, double v);

// Appends a JSON string: quotation mark, backslash, tab, line feed and
// carriage return escaped; every other byte copied unchanged.
void write_string(std::string& out, std::string_view text);

// The compact text of a value, members in document order (duplicates kept).
std::string to_text(const Jv& v);
void write_value(std::string& out, const Jv& v);

}  // namespace kxvector::json
