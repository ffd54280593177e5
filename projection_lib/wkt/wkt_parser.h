// WKT parser: the bracket syntax shared by OGC WKT1, ESRI WKT1 and WKT2,
// read into a generic tree of keyword nodes without interpreting keywords.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "projection_lib/projection_error.h"

namespace kxprojection {

struct WktValue;

// A keyword exactly as written and its ordered values.
struct WktNode {
  std::string keyword;
  std::vector<WktValue> values;

  // The first value of `values` that is a node whose normalised keyword
  // equals the normalised form of one of `keywords`; only `values` itself
  // is searched, never nested nodes. `direct_child` is the same operation.
  static const WktNode* child(const std::vector<WktValue>& values,
                              std::initializer_list<std::string_view> keywords);
  static const WktNode* direct_child(const std::vector<WktValue>& values,
                                     std::initializer_list<std::string_view> keywords) {
    return child(values, keywords);
  }

  // The first text and the first number among the node's values.
  const std::string* first_text() const;
  const double* first_number() const;
};

// A nested node, a text (quoted string or bare word) or a number.
struct WktValue {
  std::variant<WktNode, std::string, double> v;

  static WktValue of_node(WktNode n) { return WktValue{std::variant<WktNode, std::string, double>(std::in_place_index<0>, std::move(n))}; }
  static WktValue of_text(std::string s) { return WktValue{std::variant<WktNode, std::string, double>(std::in_place_index<1>, std::move(s))}; }
  static WktValue of_number(double d) { return WktValue{std::variant<WktNode, std::string, double>(std::in_place_index<2>, d)}; }

  bool is_node() const { return v.index() == 0; }
  bool is_text() const { return v.index() == 1; }
  bool is_number() const { return v.index() == 2; }
  const WktNode& node() const { return std::get<0>(v); }
  const std::string& text() const { return std::get<1>(v); }
  double number() const { return std::get<2>(v); }
};

class WktParser {
 public:
  // Nodes nested deeper than this fail instead of exhausting the stack.
  static constexpr int kMaxDepth = 64;

  explicit WktParser(std::string_view text) : text_(text) {}

  // The whole text as one root node; comma-separated VERT_CS nodes after
  // the root are dropped. Every error is UnsupportedProjection.
  ProjResult<WktNode> parse();

 private:
  void skip_ws();
  bool at_end() const { return pos_ >= text_.size(); }
  // Decodes the UTF-8 character at pos_, advances past it and returns its
  // bytes (U+FFFD for an invalid sequence).
  std::string bump_char();
  ProjResult<std::string> parse_identifier();
  ProjResult<WktNode> parse_node(int depth);

  std::string_view text_;
  size_t pos_ = 0;
};

namespace wkt {

// Only ASCII letters and digits kept, A-Z lower-cased: "VERT_CS" -> "vertcs".
std::string normalized(std::string_view text);

}  // namespace wkt

}  // namespace kxprojection
