// Records of named texts to one layer, for the formats whose attributes are
// untyped element texts (GPX waypoints, routes and tracks; KML placemarks):
// one field per name in order of first appearance, typed over the non-empty
// texts of every record.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vector_lib/field.h"
#include "vector_lib/geometry.h"
#include "vector_lib/layer.h"

namespace kxvector {

struct TextRecord {
  std::optional<Geometry> geometry;
  // In the order first set; a later text for a name replaces the earlier one
  // in place.
  std::vector<std::pair<std::string, std::string>> fields;

  void set(std::string_view name, std::string_view value);
};

// How a format reads its texts.
struct TextTyping {
  // The type one non-empty text suggests for the field of that name.
  FieldType (*infer)(std::string_view name, std::string_view text);
  // A non-empty text as a value of the field's type.
  FieldValue (*convert)(std::string_view text, FieldType type);
};

// Adds the fields, `leading` first as Text fields whatever the texts hold,
// then one feature per record (fid = its index; empty texts are null). The
// layer's geometry type becomes the records' one geometry type, or
// GeometryCollection when they differ.
void add_text_records(Layer& layer, std::vector<TextRecord>& records, std::span<const std::string_view> leading,
                      const TextTyping& typing);

}  // namespace kxvector
