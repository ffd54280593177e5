#include "vector_lib/json/property_type.h"

#include "base/dates.h"

namespace kxvector::json {

FieldType property_type(const Jv& v) {
  switch (v.kind) {
    case Jv::Kind::Bool: return FieldType::Boolean;
    case Jv::Kind::Number: return as_int64(v) ? FieldType::Integer : FieldType::Float;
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
