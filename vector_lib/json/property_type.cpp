#include "vector_lib/json/property_type.h"

#include "base/dates.h"

namespace kxvector::json {

FieldType property_type(const Jv& v) {
  switch (v.kind) {
    case Jv::Kind::Bool: return FieldType::Boolean;
    // Only an integer literal (or an integer value) types as Integer: a
    // number written with a fraction or an exponent (2500.0, -0.0, 1e3) is a
    // real, whatever its value, as the other JSON readers type it.
    case Jv::Kind::Number: return v.exact_integer ? FieldType::Integer : FieldType::Float;
    case Jv::Kind::String:
      if (kxbase::dates::is_date_text(v.string)) return FieldType::Date;
      if (kxbase::dates::is_datetime_text(v.string)) return FieldType::DateTime;
      return FieldType::Text;
    default: return FieldType::Json;
  }
}

FieldType fold_property_type(FieldType so_far, FieldType next) {
  const auto dated = [](FieldType t) { return t == FieldType::Date || t == FieldType::DateTime; };
  if (so_far != next && dated(so_far) && dated(next)) return FieldType::DateTime;
  return common_field_type(so_far, next);
}

}  // namespace kxvector::json
