#include "vector_lib/json/json_text.h"

#include <cmath>
#include <cstdint>

#include "base/number_format.h"

namespace kxvector::json {

void write_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    out += std::to_string(static_cast<int64_t>(v));  // -0.0 becomes 0
    return;
  }
  out += kxbase::format_shortest(v);
}

// Every character below U+0020 is escaped: JSON (RFC 8259, section 7) does not
// allow them raw inside a string, whatever the data held.
void write_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void write_value(std::string& out, const Jv& v) {
  switch (v.kind) {
    case Jv::Kind::Null: out += "null"; return;
    case Jv::Kind::Bool: out += v.boolean ? "true" : "false"; return;
    case Jv::Kind::Number:
      if (v.exact_integer) out += std::to_string(v.integer);
      else if (v.real) out += kxbase::format_shortest_json(v.number);
      else write_number(out, v.number);
      return;
    case Jv::Kind::String: write_string(out, v.string); return;
    case Jv::Kind::Array:
      out += '[';
      for (size_t i = 0; i < v.array.size(); ++i) {
        if (i) out += ',';
        write_value(out, v.array[i]);
      }
      out += ']';
      return;
    case Jv::Kind::Object:
      out += '{';
      for (size_t i = 0; i < v.object.size(); ++i) {
        if (i) out += ',';
        write_string(out, v.object[i].name);
        out += ':';
        write_value(out, v.object[i].value);
      }
      out += '}';
      return;
  }
}

std::string to_text(const Jv& v) {
  std::string out;
  write_value(out, v);
  return out;
}

}  // namespace kxvector::json
