#include "core/drivers/netcdf/file_model.h"

namespace gorvex::drivers::netcdf {

std::optional<std::string> AttrValue::as_text() const {
  if (kind == Kind::Text) return text;
  if (kind == Kind::Strings && strings.size() == 1) return strings[0];
  return std::nullopt;
}

std::optional<double> AttrValue::first_number() const {
  if (kind != Kind::Numbers || numbers.empty()) return std::nullopt;
  return numbers[0];
}

const Attribute* Variable::attr(std::string_view attr_name) const {
  for (const Attribute& a : attrs)
    if (a.name == attr_name) return &a;
  return nullptr;
}

const Variable* FileModel::find(std::string_view name) const {
  for (const Variable& v : variables)
    if (v.name == name) return &v;
  return nullptr;
}

}  // namespace gorvex::drivers::netcdf
