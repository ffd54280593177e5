// Recursive descent over the bracket syntax; one call of parse_node per
// node, with the nesting depth bounded by WktParser::kMaxDepth.
#include "base/stack_room.h"
#include "base/text.h"
#include "projection_lib/wkt/wkt_parser.h"

#include "projection_lib/proj_string/tokenizer.h"

namespace kxprojection {

namespace {

ProjectionError fail(std::string text) { return ProjectionError::unsupported_projection(std::move(text)); }

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// Decimal syntax only: the number reader also knows "inf" and "nan",
// which cannot occur here because the token holds none of their letters
// but "e".
std::optional<double> read_decimal(std::string_view token) {
  return proj_string::read_number(token);
}

}  // namespace

namespace wkt {

std::string normalized(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace wkt

namespace {

// Whether two texts have the same normalised form, without building either.
bool same_normalized(std::string_view a, std::string_view b) {
  const auto keep = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  size_t i = 0, j = 0;
  while (true) {
    while (i < a.size() && !keep(a[i])) ++i;
    while (j < b.size() && !keep(b[j])) ++j;
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (kxbase::ascii_lower(a[i]) != kxbase::ascii_lower(b[j])) return false;
    ++i, ++j;
  }
}

}  // namespace

const WktNode* WktNode::child(const std::vector<WktValue>& values,
                              std::initializer_list<std::string_view> keywords) {
  for (const WktValue& v : values) {
    if (!v.is_node()) continue;
    for (std::string_view k : keywords) {
      if (same_normalized(v.node().keyword, k)) return &v.node();
    }
  }
  return nullptr;
}

const std::string* WktNode::first_text() const {
  for (const WktValue& v : values) {
    if (v.is_text()) return &v.text();
  }
  return nullptr;
}

const double* WktNode::first_number() const {
  for (const WktValue& v : values) {
    if (v.is_number()) return &std::get<2>(v.v);
  }
  return nullptr;
}

void WktParser::skip_ws() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') break;
    ++pos_;
  }
}

std::string WktParser::bump_char() {
  const unsigned char c = static_cast<unsigned char>(text_[pos_]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  bool valid = n != 0 && pos_ + n <= text_.size();
  for (size_t k = 1; valid && k < n; ++k) {
    valid = (static_cast<unsigned char>(text_[pos_ + k]) & 0xC0) == 0x80;
  }
  if (!valid) {
    ++pos_;
    return "\xEF\xBF\xBD";
  }
  std::string out(text_.substr(pos_, n));
  pos_ += n;
  return out;
}

ProjResult<std::string> WktParser::parse_identifier() {
  const size_t start = pos_;
  while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
  if (pos_ == start) return kxbase::Err(fail("expected WKT identifier"));
  return std::string(text_.substr(start, pos_ - start));
}

ProjResult<WktNode> WktParser::parse_node(int depth) {
  if (depth > kMaxDepth || !kxbase::stack_has_room()) {
    return kxbase::Err(fail("WKT nested deeper than " + std::to_string(kMaxDepth) + " levels"));
  }
  WktNode node;
  KX_ASSIGN_OR_RETURN(node.keyword, parse_identifier());
  skip_ws();
  if (at_end()) return kxbase::Err(fail("unexpected end of WKT"));
  char close;
  if (text_[pos_] == '(') {
    close = ')';
  } else if (text_[pos_] == '[') {
    close = ']';
  } else {
    return kxbase::Err(fail("expected '[' or '(' after WKT keyword '" + node.keyword + "'"));
  }
  ++pos_;
  while (true) {
    skip_ws();
    if (!at_end() && text_[pos_] == close) {
      ++pos_;
      return node;
    }
    skip_ws();
    if (at_end()) return kxbase::Err(fail("unexpected end of WKT while parsing value"));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      std::string s;
      while (true) {
        if (at_end()) return kxbase::Err(fail("unterminated quoted string in WKT"));
        const char ch = text_[pos_++];
        if (ch != '"') {
          s.push_back(ch);
          continue;
        }
        if (!at_end() && text_[pos_] == '"') {
          s.push_back('"');
          ++pos_;
          continue;
        }
        break;
      }
      node.values.push_back(WktValue::of_text(std::move(s)));
    } else if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
      const size_t start = pos_;
      while (pos_ < text_.size() && is_number_char(text_[pos_])) ++pos_;
      const std::string_view token = text_.substr(start, pos_ - start);
      const std::optional<double> value = read_decimal(token);
      if (!value) {
        return kxbase::Err(fail("invalid numeric literal '" + std::string(token) + "' in WKT"));
      }
      node.values.push_back(WktValue::of_number(*value));
    } else {
      const size_t start = pos_;
      KX_ASSIGN_OR_RETURN(std::string word, parse_identifier());
      skip_ws();
      if (!at_end() && (text_[pos_] == '[' || text_[pos_] == '(')) {
        pos_ = start;
        KX_ASSIGN_OR_RETURN(WktNode child, parse_node(depth + 1));
        node.values.push_back(WktValue::of_node(std::move(child)));
      } else {
        node.values.push_back(WktValue::of_text(std::move(word)));
      }
    }
    skip_ws();
    if (at_end()) return kxbase::Err(fail("unterminated WKT node"));
    if (text_[pos_] == ',') {
      ++pos_;
      continue;
    }
    if (text_[pos_] == close) {
      ++pos_;
      return node;
    }
    return kxbase::Err(fail("unexpected character '" + bump_char() + "' in WKT"));
  }
}

ProjResult<WktNode> WktParser::parse() {
  skip_ws();
  KX_ASSIGN_OR_RETURN(WktNode root, parse_node(1));
  skip_ws();
  while (!at_end()) {
    if (text_[pos_] != ',') return kxbase::Err(fail("unexpected trailing content in WKT"));
    ++pos_;
    skip_ws();
    KX_ASSIGN_OR_RETURN(WktNode extra, parse_node(1));
    if (wkt::normalized(extra.keyword) != "vertcs") {
      return kxbase::Err(fail("unexpected trailing WKT node '" + extra.keyword + "'"));
    }
    skip_ws();
  }
  return root;
}

}  // namespace kxprojection
