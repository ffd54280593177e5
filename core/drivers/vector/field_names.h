// Field names as column and identifier names of formats that allow only
// letters, digits and '_': MapInfo columns, KML layer ids; and as XML element
// names (GML, GPX extensions).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// The names made distinct for a format that takes a column name once,
// ignoring ASCII case: a name that repeats an earlier one becomes its first
// `max_chars - 3` characters (all of it when max_chars is 0) with "_1",
// "_2", ... appended, the first free one. "a_b", "A_B" -> "a_b", "A_B_1".
std::vector<std::string> distinct_names(const std::vector<std::string>& names, size_t max_chars = 0);

}  // namespace gorvex::drivers::vector
