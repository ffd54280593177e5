#include "vector_lib/kml/style.h"

#include <cstdio>

namespace kxvector::kml_style {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::optional<std::string> color(std::string_view kml) {
  std::string_view t = xml::trim(kml);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  if (t.size() != 8) return std::nullopt;
  for (char c : t)
    if (!is_hex(c)) return std::nullopt;
  std::string out = "#";
  for (size_t at : {6, 4, 2, 0}) {
    out += t[at];
    out += t[at + 1];
  }
  for (char& c : out)
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string fixed6(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

std::string tool_text(std::string_view name, const std::vector<std::string>& params) {
  std::string out(name);
  out += '(';
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out += ',';
    out += params[i];
  }
  out += ')';
  return out;
}

std::optional<std::string> joined(const std::vector<std::string>& parts) {
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ';';
    out += parts[i];
  }
  return out;
}

}  // namespace kxvector::kml_style
