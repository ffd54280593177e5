// A column's DEFAULT as SQLite gives it to a record too short to hold the
// column. Only ALTER TABLE ... ADD COLUMN leaves short records behind, and it
// admits a constant default alone: a literal number, string, blob, NULL,
// TRUE or FALSE, signed or in parentheses. That value is then converted by
// the column's affinity, with two turns of SQLite's own: a real literal read
// through TEXT affinity keeps its text as written ("-7.50", "1e3"), and TRUE
// and FALSE stay integers whatever the column.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/number_format.h"
#include "base/text.h"
#include "core/sqlite/sql_text.h"

namespace gorvex::sqlite {
namespace {

enum class Affinity { Integer, Text, Blob, Real, Numeric };

// SQLite's rules for a declared type, in their order.
Affinity affinity_of(std::string_view declared) {
  const std::string up = kxbase::ascii_upper(declared);
  const auto has = [&](std::string_view s) { return up.find(s) != std::string::npos; };
  if (has("INT")) return Affinity::Integer;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return Affinity::Text;
  if (up.empty() || has("BLOB")) return Affinity::Blob;
  if (has("REAL") || has("FLOA") || has("DOUB")) return Affinity::Real;
  return Affinity::Numeric;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The default's value with what TEXT affinity needs to know about it.
struct Literal {
  Value value;
  std::string real_text;  // a real literal's text as written, sign included
  bool keyword = false;   // TRUE or FALSE
};

// A text's numeric value as SQLite's affinity reads it: the whole text (ASCII
// blanks around it allowed) an integer in 64 bits or a real; none otherwise.
std::optional<Value> numeric_text(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || (s.front() >= 0x09 && s.front() <= 0x0d))) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || (s.back() >= 0x09 && s.back() <= 0x0d))) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  std::string_view body = s;
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  size_t i = 0, digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  const size_t int_digits = digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    size_t j = i + 1;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) ++j;
    if (j >= body.size() || !is_digit(body[j])) return std::nullopt;
    while (j < body.size() && is_digit(body[j])) ++j;
    i = j;
  }
  if (i != body.size()) return std::nullopt;
  if (int_digits == body.size()) {
    const std::string_view parse = s.front() == '+' ? s.substr(1) : s;
    int64_t v = 0;
    const auto r = std::from_chars(parse.data(), parse.data() + parse.size(), v);
    if (r.ec == std::errc() && r.ptr == parse.data() + parse.size()) return Value(v);
  }
  const std::string text(s.front() == '+' ? s.substr(1) : s);
  return Value(std::strtod(text.c_str(), nullptr));
}

// A real that SQLite stores as an integer under INTEGER and NUMERIC affinity.
std::optional<int64_t> integral(double r) {
  constexpr double kLimit = 2251799813685248.0;  // 2^51, SQLite's bound
  if (!(r > -kLimit && r < kLimit) || r != std::trunc(r)) return std::nullopt;
  return static_cast<int64_t>(r);
}

Value with_affinity(const Literal& l, Affinity a) {
  const Value& v = l.value;
  if (l.keyword || v.is_null()) return v;
  switch (a) {
    case Affinity::Blob: return v;
    case Affinity::Text:
      if (const int64_t* i = v.if_integer()) return Value(std::to_string(*i));
      if (const double* r = v.if_real()) return Value(l.real_text.empty() ? kxbase::format_shortest(*r) : l.real_text);
      return v;
    case Affinity::Real:
      if (const int64_t* i = v.if_integer()) return Value(static_cast<double>(*i));
      if (const std::string* t = v.if_text())
        if (auto n = numeric_text(*t)) return n->if_integer() ? Value(static_cast<double>(*n->if_integer())) : *n;
      return v;
    case Affinity::Integer:
    case Affinity::Numeric: {
      std::optional<Value> n;
      if (const std::string* t = v.if_text()) n = numeric_text(*t);
      else if (v.if_real()) n = v;
      if (!n) return v;
      if (const double* r = n->if_real())
        if (auto i = integral(*r)) return Value(*i);
      return *n;
    }
  }
  return v;
}

// Reads the constant after DEFAULT.
class DefaultReader {
 public:
  explicit DefaultReader(std::string_view s) : s_(s) {}

  std::optional<Literal> read() {
    auto l = term(0);
    if (!l) return std::nullopt;
    skip();
    // A default is one term: anything but a following constraint word or the
    // end is an expression no short record can carry.
    if (at_ < s_.size() && !is_ident(s_[at_])) return std::nullopt;
    return l;
  }

 private:
  void skip() {
    while (at_ < s_.size()) {
      const char c = s_[at_];
      if (c == ' ' || (c >= 0x09 && c <= 0x0d)) {
        ++at_;
      } else if (s_.substr(at_).starts_with("--")) {
        const size_t nl = s_.find('\n', at_);
        at_ = nl == std::string_view::npos ? s_.size() : nl + 1;
      } else if (s_.substr(at_).starts_with("/*")) {
        const size_t end = s_.find("*/", at_ + 2);
        at_ = end == std::string_view::npos ? s_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // A quoted body (the quote doubled inside); none when it is not closed.
  std::optional<std::string> quoted(char q) {
    std::string out;
    for (++at_; at_ < s_.size(); ++at_) {
      if (s_[at_] != q) {
        out += s_[at_];
        continue;
      }
      if (at_ + 1 < s_.size() && s_[at_ + 1] == q) {
        out += q;
        ++at_;
        continue;
      }
      ++at_;
      return out;
    }
    return std::nullopt;
  }

  std::optional<Literal> term(int depth) {
    skip();
    if (at_ >= s_.size() || depth > 32) return std::nullopt;
    const char c = s_[at_];
    if (c == '(') {
      ++at_;
      auto inner = term(depth + 1);
      skip();
      if (!inner || at_ >= s_.size() || s_[at_] != ')') return std::nullopt;
      ++at_;
      return inner;
    }
    if (c == '+') {
      ++at_;
      return term(depth + 1);
    }
    if (c == '-') {
      ++at_;
      auto inner = term(depth + 1);
      if (!inner) return std::nullopt;
      return negate(std::move(*inner));
    }
    if (c == '\'' || c == '"') {
      auto text = quoted(c);
      if (!text) return std::nullopt;
      return Literal{Value(std::move(*text)), {}, false};
    }
    if ((c == 'x' || c == 'X') && at_ + 1 < s_.size() && s_[at_ + 1] == '\'') {
      ++at_;
      auto hex = quoted('\'');
      if (!hex || hex->size() % 2) return std::nullopt;
      Bytes b;
      for (size_t i = 0; i < hex->size(); i += 2) {
        uint8_t byte = 0;
        const auto r = std::from_chars(hex->data() + i, hex->data() + i + 2, byte, 16);
        if (r.ec != std::errc() || r.ptr != hex->data() + i + 2) return std::nullopt;
        b.push_back(byte);
      }
      return Literal{Value(std::move(b)), {}, false};
    }
    if (is_digit(c) || (c == '.' && at_ + 1 < s_.size() && is_digit(s_[at_ + 1]))) return number();
    if (is_ident(c)) {
      const size_t begin = at_;
      while (at_ < s_.size() && is_ident(s_[at_])) ++at_;
      const std::string word = kxbase::ascii_upper(s_.substr(begin, at_ - begin));
      if (word == "NULL") return Literal{Value(), {}, false};
      if (word == "TRUE" || word == "FALSE") return Literal{Value(int64_t{word == "TRUE"}), {}, true};
      return std::nullopt;  // CURRENT_TIMESTAMP and the like are never on short records
    }
    return std::nullopt;
  }

  std::optional<Literal> number() {
    const size_t begin = at_;
    if (s_.substr(at_).size() > 2 && s_[at_] == '0' && (s_[at_ + 1] == 'x' || s_[at_ + 1] == 'X')) {
      at_ += 2;
      uint64_t v = 0;
      const auto r = std::from_chars(s_.data() + at_, s_.data() + s_.size(), v, 16);
      if (r.ec != std::errc() || r.ptr == s_.data() + at_) return std::nullopt;
      at_ = static_cast<size_t>(r.ptr - s_.data());
      return Literal{Value(static_cast<int64_t>(v)), {}, false};
    }
    bool real = false;
    while (at_ < s_.size() && is_digit(s_[at_])) ++at_;
    if (at_ < s_.size() && s_[at_] == '.') {
      real = true;
      ++at_;
      while (at_ < s_.size() && is_digit(s_[at_])) ++at_;
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      size_t j = at_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j >= s_.size() || !is_digit(s_[j])) return std::nullopt;
      while (j < s_.size() && is_digit(s_[j])) ++j;
      at_ = j;
      real = true;
    }
    const std::string text(s_.substr(begin, at_ - begin));
    if (!real) {
      int64_t v = 0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
      if (r.ec == std::errc()) return Literal{Value(v), {}, false};
      // Too large for 64 bits: a real, whose text SQLite does not keep.
      return Literal{Value(std::strtod(text.c_str(), nullptr)), {}, false};
    }
    return Literal{Value(std::strtod(text.c_str(), nullptr)), text, false};
  }

  // Unary minus as SQLite evaluates it: a text or blob first read as the
  // number it starts with (0 when none).
  static std::optional<Literal> negate(Literal l) {
    if (l.keyword) {
      l.value = Value(-*l.value.if_integer());
      l.keyword = false;
      return l;
    }
    Value& v = l.value;
    if (v.is_null()) return l;
    if (const int64_t* i = v.if_integer()) {
      if (*i == std::numeric_limits<int64_t>::min()) v = Value(-static_cast<double>(*i));
      else v = Value(-*i);
      return l;
    }
    if (const double* r = v.if_real()) {
      // 9223372036854775808 is the one integer literal past 64 bits whose
      // negation fits.
      if (l.real_text.empty() && *r == 9223372036854775808.0) v = Value(std::numeric_limits<int64_t>::min());
      else v = Value(-*r);
      if (!l.real_text.empty()) l.real_text = "-" + l.real_text;
      return l;
    }
    std::string text = v.if_text() ? *v.if_text() : std::string(v.if_blob()->begin(), v.if_blob()->end());
    // The longest numeric prefix.
    std::optional<Value> n;
    for (size_t len = 1; len <= text.size() && len <= 400; ++len)
      if (auto m = numeric_text(std::string_view(text).substr(0, len)); m && text[len - 1] != ' ') n = m;
    l.real_text.clear();
    if (!n) v = Value(int64_t{0});
    else if (const int64_t* i = n->if_integer()) v = *i == std::numeric_limits<int64_t>::min() ? Value(9223372036854775808.0) : Value(-*i);
    else v = Value(-*n->if_real());
    return l;
  }

  std::string_view s_;
  size_t at_ = 0;
};

// The text after the column's DEFAULT keyword (outside quotes and
// parentheses); none when the definition has none.
std::optional<std::string_view> after_default(std::string_view rest) {
  long depth = 0;
  for (size_t i = 0; i < rest.size();) {
    const char c = rest[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const size_t end = rest.find(close, i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 1;
      continue;
    }
    if (rest.substr(i).starts_with("--")) {
      const size_t nl = rest.find('\n', i);
      i = nl == std::string_view::npos ? rest.size() : nl + 1;
      continue;
    }
    if (rest.substr(i).starts_with("/*")) {
      const size_t end = rest.find("*/", i + 2);
      i = end == std::string_view::npos ? rest.size() : end + 2;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && is_ident(c)) {
      const size_t begin = i;
      while (i < rest.size() && is_ident(rest[i])) ++i;
      if (kxbase::ascii_iequals(rest.substr(begin, i - begin), "DEFAULT")) return rest.substr(i);
      continue;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Value> column_default(std::string_view rest, std::string_view declared_type) {
  const auto text = after_default(rest);
  if (!text) return std::nullopt;
  auto literal = DefaultReader(*text).read();
  if (!literal) return std::nullopt;
  return with_affinity(*literal, affinity_of(declared_type));
}

}  // namespace gorvex::sqlite
