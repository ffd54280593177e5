#include "core/drivers/vector/kml/style.h"

#include <cstdio>

#include "base/number_format.h"
#include "base/text.h"
#include "core/drivers/vector/text_common.h"

namespace gorvex::drivers::kml_style {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view trim(std::string_view t) { return vector::trim_unicode(t); }

std::string_view strip_hashes(std::string_view t) {
  t = trim(t);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  return t;
}

bool all_hex(std::string_view t) {
  for (char c : t) {
    if (!is_hex(c)) return false;
  }
  return true;
}

std::string fixed6(double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.6f", v);
  return buf;
}

std::optional<double> text_number(const xml::Element* e) {
  if (e == nullptr) return std::nullopt;
  const std::string_view t = trim(e->text);
  if (t.empty()) return std::nullopt;
  return vector::parse_float(t, true);
}

std::optional<std::string> child_color(const xml::Element& e) {
  const xml::Element* c = e.child("color");
  if (c == nullptr) return std::nullopt;
  return color(c->text);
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

const std::string* param(const Tool& t, std::string_view key) {
  for (const auto& [k, v] : t.params) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::optional<std::string> param_color(const Tool& t, std::string_view key) {
  const std::string* v = param(t, key);
  if (v == nullptr) return std::nullopt;
  return kml_color(*v);
}

std::optional<double> param_num(const Tool& t, std::string_view key) {
  const std::string* v = param(t, key);
  if (v == nullptr) return std::nullopt;
  return value_num(*v);
}

void element(std::string& out, std::string_view name, const std::optional<std::string>& text) {
  if (!text) return;
  out += '<';
  out += name;
  out += '>';
  out += *text;
  out += "</";
  out += name;
  out += '>';
}

std::optional<std::string> shortest(std::optional<double> v) {
  if (!v) return std::nullopt;
  return kxbase::format_shortest(*v);
}

void walk(const xml::Element& e, Table& table, std::vector<const xml::Element*>& maps) {
  for (const xml::Element& c : e.children) {
    if (c.name == "Placemark") continue;
    if (c.name == "Style") {
      const auto id = c.attribute("id");
      if (!id) continue;
      if (auto s = from_kml(c)) table.emplace_back(std::string(*id), std::move(*s));
      continue;
    }
    if (c.name == "StyleMap" && c.attribute("id")) {
      maps.push_back(&c);
      continue;
    }
    walk(c, table, maps);
  }
}

const std::string* lookup(const Table& table, std::string_view id) {
  for (const auto& [k, v] : table) {
    if (k == id) return &v;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> color(std::string_view kml) {
  const std::string_view t = strip_hashes(kml);
  if (t.size() != 8 || !all_hex(t)) return std::nullopt;
  std::string out = "#";
  for (size_t at : {6, 4, 2, 0}) {
    out += t[at];
    out += t[at + 1];
  }
  for (char& c : out) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::optional<std::string> kml_color(std::string_view style) {
  const std::string_view t = strip_hashes(style);
  if ((t.size() != 6 && t.size() != 8) || !all_hex(t)) return std::nullopt;
  std::string out = t.size() == 8 ? std::string(t.substr(6, 2)) : std::string("ff");
  for (size_t at : {4, 2, 0}) {
    out += t[at];
    out += t[at + 1];
  }
  for (char& c : out) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> split_top(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  int depth = 0;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == '(') {
      ++depth;
    } else if (!quoted && c == ')') {
      --depth;
    } else if (!quoted && depth == 0 && c == sep) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

std::optional<double> value_num(std::string_view value) {
  size_t n = 0;
  while (n < value.size()) {
    const char c = value[n];
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') ++n;
    else break;
  }
  if (n == 0) return std::nullopt;
  return vector::parse_float(value.substr(0, n), false);
}

std::vector<Tool> tools(std::string_view style) {
  std::vector<Tool> out;
  for (std::string_view piece : split_top(style, ';')) {
    piece = trim(piece);
    const size_t open = piece.find('(');
    if (open == std::string_view::npos || open + 1 == piece.size() || piece.back() != ')') continue;
    Tool t;
    t.name = kxbase::ascii_upper(trim(piece.substr(0, open)));
    const std::string_view inside = piece.substr(open + 1, piece.size() - open - 2);
    for (std::string_view p : split_top(inside, ',')) {
      const size_t colon = p.find(':');
      if (colon == std::string_view::npos) continue;
      std::string key = kxbase::ascii_lower(trim(p.substr(0, colon)));
      std::string_view v = trim(p.substr(colon + 1));
      while (!v.empty() && v.front() == '"') v.remove_prefix(1);
      while (!v.empty() && v.back() == '"') v.remove_suffix(1);
      t.params.emplace_back(std::move(key), std::string(v));
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::optional<std::string> from_kml(const xml::Element& style) {
  std::vector<std::string> parts;
  if (const xml::Element* line = style.child("LineStyle")) {
    std::vector<std::string> p;
    if (auto c = child_color(*line)) p.push_back("c:" + *c);
    if (auto w = text_number(line->child("width"))) p.push_back("w:" + fixed6(*w) + "px");
    if (!p.empty()) parts.push_back(tool_text("PEN", p));
  }
  if (const xml::Element* poly = style.child("PolyStyle")) {
    if (auto c = child_color(*poly)) parts.push_back(tool_text("BRUSH", {"fc:" + *c}));
  }
  if (const xml::Element* icon = style.child("IconStyle")) {
    std::vector<std::string> p;
    if (const xml::Element* i = icon->child("Icon")) {
      if (const xml::Element* href = i->child("href")) {
        const std::string_view h = trim(href->text);
        if (!h.empty()) p.push_back("id:\"" + std::string(h) + "\"");
      }
    }
    if (auto a = text_number(icon->child("heading"))) p.push_back("a:" + fixed6(*a));
    if (auto c = child_color(*icon)) p.push_back("c:" + *c);
    if (auto s = text_number(icon->child("scale"))) p.push_back("s:" + fixed6(*s));
    if (const xml::Element* hot = icon->child("hotSpot")) {
      for (const char* axis : {"x", "y"}) {
        const auto v = hot->attribute(axis);
        if (!v) continue;
        const std::string_view t = trim(*v);
        if (t.empty()) continue;
        if (auto n = vector::parse_float(t, true)) p.push_back(std::string("d") + axis + ":" + fixed6(*n));
      }
    }
    if (!p.empty()) parts.push_back(tool_text("SYMBOL", p));
  }
  if (const xml::Element* label = style.child("LabelStyle")) {
    std::vector<std::string> p;
    if (auto c = child_color(*label)) p.push_back("c:" + *c);
    if (auto s = text_number(label->child("scale"))) p.push_back("w:" + fixed6(*s * 100));
    if (!p.empty()) parts.push_back(tool_text("LABEL", p));
  }
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += ';';
    out += parts[i];
  }
  return out;
}

std::string to_kml(std::string_view style) {
  std::string out;
  for (const Tool& t : tools(style)) {
    if (t.name == "PEN") {
      out += "<LineStyle>";
      element(out, "color", param_color(t, "c"));
      element(out, "width", shortest(param_num(t, "w")));
      out += "</LineStyle>";
    } else if (t.name == "BRUSH") {
      out += "<PolyStyle>";
      element(out, "color", param_color(t, "fc"));
      out += "</PolyStyle>";
    } else if (t.name == "SYMBOL") {
      out += "<IconStyle>";
      element(out, "color", param_color(t, "c"));
      element(out, "scale", shortest(param_num(t, "s")));
      element(out, "heading", shortest(param_num(t, "a")));
      if (const std::string* id = param(t, "id"); id != nullptr && !id->starts_with("ogr-sym-")) {
        out += "<Icon><href>";
        xml::append_escaped(out, *id);
        out += "</href></Icon>";
      }
      const auto dx = param_num(t, "dx");
      const auto dy = param_num(t, "dy");
      if (dx && dy) {
        out += "<hotSpot x=\"" + kxbase::format_shortest(*dx) + "\" y=\"" + kxbase::format_shortest(*dy) +
               "\" xunits=\"fraction\" yunits=\"fraction\"/>";
      }
      out += "</IconStyle>";
    } else if (t.name == "LABEL") {
      out += "<LabelStyle>";
      element(out, "color", param_color(t, "c"));
      const auto w = param_num(t, "w");
      element(out, "scale", shortest(w ? std::optional<double>(*w / 100) : std::nullopt));
      out += "</LabelStyle>";
    }
  }
  return out;
}

Table table(const xml::Element& root) {
  Table out;
  std::vector<const xml::Element*> maps;
  walk(root, out, maps);
  for (const xml::Element* m : maps) {
    const xml::Element* normal = nullptr;
    for (const xml::Element& pair : m->children) {
      if (pair.name != "Pair") continue;
      const xml::Element* key = pair.child("key");
      if (key != nullptr && trim(key->text) == "normal") {
        normal = &pair;
        break;
      }
    }
    if (normal == nullptr) continue;
    std::optional<std::string> s;
    if (const xml::Element* st = normal->child("Style")) {
      s = from_kml(*st);
    } else if (const xml::Element* url = normal->child("styleUrl")) {
      const std::string_view u = trim(url->text);
      if (u.starts_with("#")) {
        if (const std::string* found = lookup(out, u.substr(1))) s = *found;
      }
    }
    if (s) out.emplace_back(std::string(*m->attribute("id")), std::move(*s));
  }
  return out;
}

std::optional<std::string> of_feature(const xml::Element& feature, const Table& table) {
  if (const xml::Element* st = feature.child("Style")) {
    if (auto s = from_kml(*st)) return s;
  }
  const xml::Element* url = feature.child("styleUrl");
  if (url == nullptr) return std::nullopt;
  const std::string_view u = trim(url->text);
  if (u.empty()) return std::nullopt;
  if (!u.starts_with("#")) return std::string(u);
  const std::string_view id = u.substr(1);
  if (const std::string* found = lookup(table, id)) return *found;
  return "@" + std::string(id);
}

}  // namespace gorvex::drivers::kml_style
