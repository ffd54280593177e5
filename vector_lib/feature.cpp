#include "vector_lib/feature.h"

#include <string>

namespace kxvector {

GeoResult<void> Feature::set(const Schema& schema, std::string_view name, FieldValue value) {
  auto pos = schema.field_index(name);
  if (!pos) return kxbase::Err(GeoError::field_not_found(std::string(name)));
  set_by_index(*pos, std::move(value));
  return {};
}

void Feature::set_by_index(size_t pos, FieldValue value) {
  if (attributes.size() <= pos) attributes.resize(pos + 1);
  attributes[pos] = std::move(value);
}

const FieldValue& Feature::get(size_t pos) const {
  static const FieldValue kNull;
  return pos < attributes.size() ? attributes[pos] : kNull;
}

}  // namespace kxvector
