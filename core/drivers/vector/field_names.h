// Field names as column and identifier names of formats that allow only
// letters, digits and '_': MapInfo columns, KML layer ids; and as XML element
// names (GML, GPX extensions).
#pragma once

#include <string>
#include <string_view>

namespace gorvex::drivers::vector {

// Every character that is a letter or digit (Unicode, not only ASCII) stays;
// every other character, and every byte that is not valid UTF-8, becomes '_'.
std::string alnum_or_underscore(std::string_view name);

// A MapInfo column name: alnum_or_underscore, then '_' in front when the
// result is empty or starts with neither a letter nor '_', then cut to its
// first 31 characters. "my field" -> "my_field", "2020 pop" -> "_2020_pop",
// "" -> "_", "Straße" stays.
std::string column_name(std::string_view name);

// An XML element name: letters and digits (Unicode), '_', '-' and '.' stay,
// every other character becomes '_' (nothing is dropped); '_' goes in front
// when the result is empty or starts with neither a letter nor '_'.
// "2020 roads" -> "_2020_roads", "a:b" -> "a_b", "" -> "_".
std::string xml_element_name(std::string_view name);

}  // namespace gorvex::drivers::vector
