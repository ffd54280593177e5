#include "core/drivers/vector/projjson/wkt_tree.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/stack_room.h"
#include "base/text.h"
#include "core/drivers/vector/projjson/tables.h"

namespace gorvex::drivers::projjson {

namespace {

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_word(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_number_start(char c) { return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'); }
bool is_number_char(char c) { return is_number_start(c) || c == 'e' || c == 'E'; }

std::string_view trim_ws(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Saturating conversion of a float code: negatives and NaN give 0.
uint32_t saturate(double v) {
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

}  // namespace

std::optional<double> parse_double(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (p != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range: infinity or zero, as the usual conversion gives.
    std::string copy(s);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

std::optional<double> Arg::as_number() const {
  if (kind == Kind::Number) return number;
  if (kind == Kind::Quoted) return parse_double(trim_ws(text));
  return std::nullopt;
}

const Node* Node::child(std::string_view k) const {
  for (const auto& a : args)
    if (a.kind == Arg::Kind::Node && kxbase::ascii_iequals(a.node->keyword, k)) return a.node.get();
  return nullptr;
}

std::vector<const Node*> Node::children(std::string_view k) const {
  std::vector<const Node*> out;
  for (const auto& a : args)
    if (a.kind == Arg::Kind::Node && kxbase::ascii_iequals(a.node->keyword, k)) out.push_back(a.node.get());
  return out;
}

std::optional<uint32_t> Node::epsg() const {
  const Node* auth = child("AUTHORITY");
  if (!auth || auth->args.size() < 2) return std::nullopt;
  const std::string* name = auth->text(0);
  if (!name || !kxbase::ascii_iequals(*name, "EPSG")) return std::nullopt;
  const Arg& code = auth->args[1];
  if (code.kind == Arg::Kind::Number) return saturate(code.number);
  if (code.kind != Arg::Kind::Quoted) return std::nullopt;
  std::string_view s = trim_ws(code.text);
  std::string_view digits = s;
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (!digits.empty() && digits.size() <= 10) {
    uint64_t v = 0;
    bool ok = true;
    for (char c : digits) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      v = v * 10 + uint64_t(c - '0');
    }
    if (ok && v <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(v);
  }
  if (auto f = parse_double(s)) return saturate(*f);
  return std::nullopt;
}

void Parser::skip_space() {
  while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

std::string Parser::word() {
  skip_space();
  const size_t start = pos_;
  while (pos_ < text_.size() && is_word(text_[pos_])) ++pos_;
  return std::string(text_.substr(start, pos_ - start));
}

std::optional<Node> Parser::node_at(int depth) {
  if (depth > kMaxDepth || !kxbase::stack_has_room()) return std::nullopt;
  Node n;
  n.keyword = word();
  if (n.keyword.empty()) return std::nullopt;
  skip_space();
  if (at_end() || (text_[pos_] != '[' && text_[pos_] != '(')) return std::nullopt;
  ++pos_;
  // Each step consumes at least one byte or returns, so the loop ends.
  for (;;) {
    skip_space();
    if (at_end()) return std::nullopt;
    const char c = text_[pos_];
    if (c == '"') {
      std::string s;
      ++pos_;
      for (;;) {
        if (at_end()) return std::nullopt;
        if (text_[pos_] == '"') {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
            s += '"';
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        s += text_[pos_++];
      }
      Arg a;
      a.kind = Arg::Kind::Quoted;
      a.text = std::move(s);
      n.args.push_back(std::move(a));
    } else if (c == ']' || c == ')') {
      ++pos_;
      return n;
    } else if (is_number_start(c)) {
      const size_t start = pos_;
      while (pos_ < text_.size() && is_number_char(text_[pos_])) ++pos_;
      auto v = parse_double(text_.substr(start, pos_ - start));
      if (!v) return std::nullopt;
      Arg a;
      a.kind = Arg::Kind::Number;
      a.number = *v;
      n.args.push_back(std::move(a));
    } else if (c == ',') {
      ++pos_;
    } else {
      const size_t start = pos_;
      std::string w = word();
      skip_space();
      if (!at_end() && (text_[pos_] == '[' || text_[pos_] == '(')) {
        pos_ = start;
        auto child = node_at(depth + 1);
        if (!child) return std::nullopt;
        Arg a;
        a.kind = Arg::Kind::Node;
        a.node = std::make_shared<Node>(std::move(*child));
        n.args.push_back(std::move(a));
      } else if (!w.empty()) {
        Arg a;
        a.kind = Arg::Kind::Word;
        a.text = std::move(w);
        n.args.push_back(std::move(a));
      } else {
        return std::nullopt;
      }
    }
  }
}

}  // namespace gorvex::drivers::projjson
