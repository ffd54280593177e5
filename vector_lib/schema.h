// Schema: the ordered attribute fields of a layer, with a name index.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vector_lib/field.h"

namespace kxvector {

class Schema {
 public:
  Schema() = default;

  // Appends the definition, unless a field of the same name exists already:
  // then the new definition is dropped and the existing field keeps its type,
  // width, precision and nullability. Returns the position of the field of
  // that name (new or existing).
  size_t add_field(FieldDef def);

  // Position of the field with exactly this name (bytes compared, so
  // case-sensitive); none when absent. A hash lookup.
  std::optional<size_t> field_index(std::string_view name) const;

  const std::vector<FieldDef>& fields() const { return fields_; }
  const FieldDef& field(size_t i) const { return fields_[i]; }
  size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }

  // Width, precision and nullability may be changed in place (readers learn
  // them late); the name and position may not, which keeps the index valid.
  void set_width(size_t i, uint64_t width) { fields_[i].width = width; }
  void set_precision(size_t i, uint64_t precision) { fields_[i].precision = precision; }
  void set_nullable(size_t i, bool nullable) { fields_[i].nullable = nullable; }

  friend bool operator==(const Schema& a, const Schema& b) { return a.fields_ == b.fields_; }

 private:
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  std::vector<FieldDef> fields_;
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> index_;
};

}  // namespace kxvector
