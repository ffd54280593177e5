#include "vector_lib/xml/xml_writing.h"

#include "base/text.h"

#include "vector_lib/xml/xml_numbers.h"
#include "vector_lib/xml/xml_tree.h"

namespace kxvector::xml {

std::string field_value_text(const FieldValue& v) {
  switch (v.kind()) {
    case FieldValueKind::Integer: return std::to_string(*v.if_integer());
    case FieldValueKind::Float: {
      std::string s;
      append_number(s, *v.if_float());
      return s;
    }
    case FieldValueKind::Text: return *v.if_text();
    case FieldValueKind::Date: return v.if_date()->text;
    case FieldValueKind::DateTime: return v.if_date_time()->text;
    case FieldValueKind::Boolean: return *v.if_boolean() ? "true" : "false";
    case FieldValueKind::Blob: {
      std::string hex;
      kxbase::append_hex_upper(hex, *v.if_blob());
      return hex;
    }
    case FieldValueKind::Null: return {};
  }
  return {};
}

void append_text_element(std::string& out, size_t indent, std::string_view tag, std::string_view text) {
  out.append(indent, ' ');
  out += '<';
  out += tag;
  out += '>';
  escape_xml(out, text);
  out += "</";
  out += tag;
  out += ">\n";
}

}  // namespace kxvector::xml
