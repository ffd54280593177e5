#include "vector_lib/schema.h"

namespace kxvector {

size_t Schema::add_field(FieldDef def) {
  const size_t pos = fields_.size();
  auto [it, inserted] = index_.try_emplace(def.name, pos);
  if (!inserted) return it->second;
  fields_.push_back(std::move(def));
  return pos;
}

std::optional<size_t> Schema::field_index(std::string_view name) const {
  auto it = index_.find(name);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kxvector
