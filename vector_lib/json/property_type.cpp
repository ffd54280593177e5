#include "vector_lib/json/property_type.h"

namespace kxvector::json {

FieldType property_type(const Jv& v) {
  switch (v.kind) {
    case Jv::Kind::Bool: return FieldType::Boolean;
    case Jv::Kind::Number: return as_int64(v) ? FieldType::Integer : FieldType::Float;
    case Jv::Kind::String:
      return v.string.size() == 10 && v.string[4] == '-' && v.string[7] == '-' ? FieldType::Date : FieldType::Text;
    default: return FieldType::Json;
  }
}

}  // namespace kxvector::json
