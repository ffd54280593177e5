// Pieces of the XML writers (GPX, KML): attribute values as element text and
// one-line text elements.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vector_lib/field.h"

namespace kxvector::xml {

// The text of a value: integers in decimal, floats in the XML number form,
// text, dates and times as they are, booleans "true"/"false", a blob as
// upper-case hexadecimal (the value kept, as text formats carry binary) and
// null as nothing.
std::string field_value_text(const FieldValue& v);

// `indent` spaces, then <tag>text</tag> with the text escaped, then a line feed.
void append_text_element(std::string& out, size_t indent, std::string_view tag, std::string_view text);

}  // namespace kxvector::xml
