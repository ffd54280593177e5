// Feature: an optional geometry, attribute values by schema position and a
// feature id.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vector_lib/field.h"
#include "vector_lib/geo_error.h"
#include "vector_lib/geometry.h"
#include "vector_lib/schema.h"

namespace kxvector {

struct Feature {
  std::optional<Geometry> geometry;  // absent for a feature without geometry
  // Value of schema field i at position i. The list may be shorter than the
  // schema: every position at or beyond its length reads as Null. It may also
  // be longer (set_by_index does not check); such values belong to no field.
  std::vector<FieldValue> attributes;
  uint64_t fid = 0;  // not kept unique by the model

  // Looks the name up in the given schema (the feature does not know its
  // layer) and sets the value at that position. An unknown name drops the
  // value and gives FieldNotFound; the feature is unchanged.
  GeoResult<void> set(const Schema& schema, std::string_view name, FieldValue value);

  // Replaces the value at `pos`, first extending the list with Null up to
  // length pos + 1 where it is shorter. Never fails.
  void set_by_index(size_t pos, FieldValue value);

  // The value at `pos`; Null for any position at or beyond the list's end.
  const FieldValue& get(size_t pos) const;

  friend bool operator==(const Feature&, const Feature&) = default;
};

}  // namespace kxvector
