#include "core/drivers/vector/kml/style.h"

#include "base/number_format.h"
#include "base/text.h"
#include "core/drivers/vector/text_common.h"
#include "vector_lib/kml/style.h"

namespace gorvex::drivers::kml_style {

std::optional<std::string> kml_color(std::string_view style) { return kxvector::kml_style::kml_color(style); }
std::vector<std::string_view> split_top(std::string_view text, char sep) {
  return kxvector::kml_style::split_top(text, sep);
}
std::optional<double> value_num(std::string_view value) { return kxvector::kml_style::value_num(value); }
std::vector<Tool> tools(std::string_view style) { return kxvector::kml_style::tools(style); }
std::string to_kml(std::string_view style) { return kxvector::kml_style::to_kml(style); }

// The KML styles are read by the vector library's reading, shared with its
// own KML reader; the core's tree is described to it here.
namespace {
struct CoreTree {
  using Node = xml::Element;
  static std::string_view name(const Node& e) { return e.name; }
  static const Node* child(const Node& e, std::string_view local) { return e.child(local); }
  static std::string_view text(const Node& e) { return e.text; }
  static std::optional<std::string_view> attribute(const Node& e, std::string_view key) { return e.attribute(key); }
  static const auto& children(const Node& e) { return e.children; }
};
}  // namespace

std::optional<std::string> color(std::string_view kml) { return kxvector::kml_style::color(kml); }
std::optional<std::string> from_kml(const xml::Element& style) { return kxvector::kml_style::from_kml<CoreTree>(style); }
Table table(const xml::Element& root) { return kxvector::kml_style::table<CoreTree>(root); }
std::optional<std::string> of_feature(const xml::Element& feature, const Table& table) {
  return kxvector::kml_style::of_feature<CoreTree>(feature, table);
}

}  // namespace gorvex::drivers::kml_style
