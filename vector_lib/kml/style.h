// KML styles as feature-style strings (the OGR_STYLE text: PEN, BRUSH,
// SYMBOL and LABEL tools with their parameters), read from either element
// tree that holds KML: the library's (xml::XmlNode) and the core's. One
// reading, so both KML readers give a feature the same style.
//
// A tree is described by a traits type with static members:
//   using Node = ...;
//   std::string_view name(const Node&);                     // local name
//   const Node* child(const Node&, std::string_view local);  // first such child
//   std::string_view text(const Node&);                      // character data
//   std::optional<std::string_view> attribute(const Node&, std::string_view);
//   const auto& children(const Node&);                       // iterable, in order
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vector_lib/xml/xml_numbers.h"
#include "vector_lib/xml/xml_tree.h"

namespace kxvector::kml_style {

// (style id, feature-style string), first match wins.
using Table = std::vector<std::pair<std::string, std::string>>;

// The elements that go inside a KML Style element for a feature-style
// string (possibly empty). Only PEN, BRUSH, SYMBOL and LABEL and their
// listed parameters are translated; the rest is ignored.
std::string to_kml(std::string_view style);
// "#RRGGBB" or "#RRGGBBAA" to "aabbggrr"; none unless six or eight hex digits.
std::optional<std::string> kml_color(std::string_view style);
// Splits at `sep` outside parentheses and double quotes; untrimmed pieces.
std::vector<std::string_view> split_top(std::string_view text, char sep);
// The leading number of a value ("3px" -> 3).
std::optional<double> value_num(std::string_view value);

struct Tool {
  std::string name;                                         // upper-cased
  std::vector<std::pair<std::string, std::string>> params;  // lower-cased key, unquoted value
};
std::vector<Tool> tools(std::string_view style);

// "AABBGGRR" (KML) to "#RRGGBBAA"; none unless eight hex digits.
std::optional<std::string> color(std::string_view kml);
// A number as the style strings write it ("%.6f").
std::string fixed6(double v);
// "NAME(p1,p2,...)".
std::string tool_text(std::string_view name, const std::vector<std::string>& params);
// The parts joined by ';'; none when there are none.
std::optional<std::string> joined(const std::vector<std::string>& parts);

template <class Tree>
std::optional<double> text_number(const typename Tree::Node* e) {
  if (e == nullptr) return std::nullopt;
  const std::string_view t = xml::trim(Tree::text(*e));
  if (t.empty()) return std::nullopt;
  return xml::parse_float(t);
}

template <class Tree>
std::optional<std::string> child_color(const typename Tree::Node& e) {
  const typename Tree::Node* c = Tree::child(e, "color");
  if (c == nullptr) return std::nullopt;
  return color(Tree::text(*c));
}

// A Style element as a feature-style string; none when no tool has a
// parameter.
template <class Tree>
std::optional<std::string> from_kml(const typename Tree::Node& style) {
  using Node = typename Tree::Node;
  std::vector<std::string> parts;
  if (const Node* line = Tree::child(style, "LineStyle")) {
    std::vector<std::string> p;
    if (auto c = child_color<Tree>(*line)) p.push_back("c:" + *c);
    if (auto w = text_number<Tree>(Tree::child(*line, "width"))) p.push_back("w:" + fixed6(*w) + "px");
    if (!p.empty()) parts.push_back(tool_text("PEN", p));
  }
  if (const Node* poly = Tree::child(style, "PolyStyle")) {
    if (auto c = child_color<Tree>(*poly)) parts.push_back(tool_text("BRUSH", {"fc:" + *c}));
  }
  if (const Node* icon = Tree::child(style, "IconStyle")) {
    std::vector<std::string> p;
    if (const Node* i = Tree::child(*icon, "Icon")) {
      if (const Node* href = Tree::child(*i, "href")) {
        const std::string_view h = xml::trim(Tree::text(*href));
        if (!h.empty()) p.push_back("id:\"" + std::string(h) + "\"");
      }
    }
    if (auto a = text_number<Tree>(Tree::child(*icon, "heading"))) p.push_back("a:" + fixed6(*a));
    if (auto c = child_color<Tree>(*icon)) p.push_back("c:" + *c);
    if (auto s = text_number<Tree>(Tree::child(*icon, "scale"))) p.push_back("s:" + fixed6(*s));
    if (const Node* hot = Tree::child(*icon, "hotSpot")) {
      for (const char* axis : {"x", "y"}) {
        const auto v = Tree::attribute(*hot, axis);
        if (!v) continue;
        const std::string_view t = xml::trim(*v);
        if (t.empty()) continue;
        if (auto n = xml::parse_float(t)) p.push_back(std::string("d") + axis + ":" + fixed6(*n));
      }
    }
    if (!p.empty()) parts.push_back(tool_text("SYMBOL", p));
  }
  if (const Node* label = Tree::child(style, "LabelStyle")) {
    std::vector<std::string> p;
    if (auto c = child_color<Tree>(*label)) p.push_back("c:" + *c);
    if (auto s = text_number<Tree>(Tree::child(*label, "scale"))) p.push_back("w:" + fixed6(*s * 100));
    if (!p.empty()) parts.push_back(tool_text("LABEL", p));
  }
  return joined(parts);
}

inline const std::string* lookup(const Table& table, std::string_view id) {
  for (const auto& [k, v] : table)
    if (k == id) return &v;
  return nullptr;
}

// The identified Style and StyleMap elements of a document, outside
// Placemarks, in document order; a StyleMap takes its "normal" style.
template <class Tree>
Table table(const typename Tree::Node& root) {
  using Node = typename Tree::Node;
  Table out;
  std::vector<const Node*> maps;
  // An explicit stack: the walk holds no frame per level of the tree.
  std::vector<const Node*> stack;
  auto push_children = [&](const Node& e) {
    std::vector<const Node*> kids;
    for (const Node& c : Tree::children(e)) kids.push_back(&c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  };
  push_children(root);
  while (!stack.empty()) {
    const Node& c = *stack.back();
    stack.pop_back();
    const std::string_view name = Tree::name(c);
    if (name == "Placemark") continue;
    if (name == "Style") {
      if (const auto id = Tree::attribute(c, "id"))
        if (auto s = from_kml<Tree>(c)) out.emplace_back(std::string(*id), std::move(*s));
      continue;
    }
    if (name == "StyleMap" && Tree::attribute(c, "id")) {
      maps.push_back(&c);
      continue;
    }
    push_children(c);
  }
  for (const Node* m : maps) {
    const Node* normal = nullptr;
    for (const Node& pair : Tree::children(*m)) {
      if (Tree::name(pair) != "Pair") continue;
      const Node* key = Tree::child(pair, "key");
      if (key != nullptr && xml::trim(Tree::text(*key)) == "normal") {
        normal = &pair;
        break;
      }
    }
    if (normal == nullptr) continue;
    std::optional<std::string> s;
    if (const Node* st = Tree::child(*normal, "Style")) {
      s = from_kml<Tree>(*st);
    } else if (const Node* url = Tree::child(*normal, "styleUrl")) {
      const std::string_view u = xml::trim(Tree::text(*url));
      if (u.starts_with("#"))
        if (const std::string* found = lookup(out, u.substr(1))) s = *found;
    }
    if (s) out.emplace_back(std::string(*Tree::attribute(*m, "id")), std::move(*s));
  }
  return out;
}

// The style of a Placemark or GroundOverlay: its own Style, else its
// styleUrl resolved through the table ("@id" when the table lacks the id,
// the URL itself when it points outside the document).
template <class Tree>
std::optional<std::string> of_feature(const typename Tree::Node& feature, const Table& table) {
  using Node = typename Tree::Node;
  if (const Node* st = Tree::child(feature, "Style"))
    if (auto s = from_kml<Tree>(*st)) return s;
  const Node* url = Tree::child(feature, "styleUrl");
  if (url == nullptr) return std::nullopt;
  const std::string_view u = xml::trim(Tree::text(*url));
  if (u.empty()) return std::nullopt;
  if (!u.starts_with("#")) return std::string(u);
  const std::string_view id = u.substr(1);
  if (const std::string* found = lookup(table, id)) return *found;
  return "@" + std::string(id);
}

// The library's own tree.
struct LibraryTree {
  using Node = xml::XmlNode;
  static std::string_view name(const Node& e) { return e.local_name(); }
  static const Node* child(const Node& e, std::string_view local) { return e.child(local); }
  static std::string_view text(const Node& e) { return e.text; }
  static std::optional<std::string_view> attribute(const Node& e, std::string_view key) {
    const std::string* v = e.attr(key);
    if (v == nullptr) return std::nullopt;
    return std::string_view(*v);
  }
  static const std::vector<Node>& children(const Node& e) { return e.children; }
};

}  // namespace kxvector::kml_style
