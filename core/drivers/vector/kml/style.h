// KML styles and feature-style strings (the OGR_STYLE text: tools such as
// PEN and BRUSH with parameters), both ways. Only PEN, BRUSH, SYMBOL and
// LABEL and their listed parameters are translated; the rest is ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/xml/element.h"
#include "vector_lib/kml/style.h"

namespace gorvex::drivers::kml_style {

// (style id, feature-style string), first match wins.
using Table = kxvector::kml_style::Table;

// A KML Style element as a feature-style string; none when no tool has a
// parameter.
std::optional<std::string> from_kml(const xml::Element& style);
// The elements that go inside a KML Style element (possibly empty).
std::string to_kml(std::string_view style);
// The style of a Placemark or GroundOverlay: its own Style, else its
// styleUrl resolved through the table ("@id" when the table lacks the id).
std::optional<std::string> of_feature(const xml::Element& feature, const Table& table);
// The identified Style and StyleMap elements of a document, outside
// Placemarks.
Table table(const xml::Element& root);

// "AABBGGRR" (KML) to "#RRGGBBAA"; none unless eight hex digits.
std::optional<std::string> color(std::string_view kml);
// "#RRGGBB" or "#RRGGBBAA" to "aabbggrr"; none unless six or eight hex digits.
std::optional<std::string> kml_color(std::string_view style);
// Splits at `sep` outside parentheses and double quotes; untrimmed pieces.
std::vector<std::string_view> split_top(std::string_view text, char sep);
// The leading number of a value ("3px" -> 3).
std::optional<double> value_num(std::string_view value);

using Tool = kxvector::kml_style::Tool;
std::vector<Tool> tools(std::string_view style);

}  // namespace gorvex::drivers::kml_style
