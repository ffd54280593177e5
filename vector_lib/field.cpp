#include "vector_lib/field.h"

#include <iterator>

namespace kxvector {
namespace {

constexpr std::string_view kFieldTypeNames[] = {
    "Integer", "Float", "Text", "Boolean", "Blob", "Date", "DateTime", "Json",
};

}  // namespace

std::string_view field_type_name(FieldType t) {
  return kFieldTypeNames[static_cast<size_t>(t)];
}

std::optional<FieldType> parse_field_type(std::string_view name) {
  for (size_t i = 0; i < std::size(kFieldTypeNames); ++i)
    if (kFieldTypeNames[i] == name) return static_cast<FieldType>(i);
  return std::nullopt;
}

FieldType common_field_type(FieldType a, FieldType b) {
  if (a == b) return a;
  const bool numeric = (a == FieldType::Integer || a == FieldType::Float) &&
                       (b == FieldType::Integer || b == FieldType::Float);
  return numeric ? FieldType::Float : FieldType::Text;
}

}  // namespace kxvector
