#include "base/stack_room.h"
#include "base/utf8.h"
#include "vector_lib/json/parser.h"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <limits>
#include <optional>
#include <utility>

namespace kxvector::json {

namespace {

bool is_ws(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_byte(uint8_t b) {
  static const char kDigits[] = "0123456789ABCDEF";
  return std::string{kDigits[b >> 4], kDigits[b & 15]};
}

// The value of a \u escape's four bytes: four hexadecimal digits, or a plus
// sign followed by one to three; none otherwise.
std::optional<uint32_t> escape_value(std::string_view four) {
  size_t start = 0;
  if (four[0] == '+') start = 1;
  uint32_t v = 0;
  for (size_t i = start; i < four.size(); ++i) {
    const int h = hex_value(static_cast<uint8_t>(four[i]));
    if (h < 0) return std::nullopt;
    v = v * 16 + static_cast<uint32_t>(h);
  }
  if (start == 1 && four.size() == 1) return std::nullopt;
  return v;
}

// A found byte as a character literal shows it: the character of that code
// (bytes from 0x80 up read as Latin-1) in single quotes, escaped as needed.
std::string char_literal(uint8_t b) {
  std::string inner;
  switch (b) {
    case '\'': inner = "\\'"; break;
    case '\\': inner = "\\\\"; break;
    case '\t': inner = "\\t"; break;
    case '\n': inner = "\\n"; break;
    case '\r': inner = "\\r"; break;
    case 0: inner = "\\0"; break;
    default:
      if (b < 0x20 || (b >= 0x7F && b <= 0xA0) || b == 0xAD) {
        static const char kDigits[] = "0123456789abcdef";
        inner = "\\u{";
        if (b >= 16) inner += kDigits[b >> 4];
        inner += kDigits[b & 15];
        inner += "}";
      } else {
        kxbase::append_utf8(inner, b);
      }
  }
  return "'" + inner + "'";
}

constexpr std::pair<std::string_view, double> kNonFinite[] = {
    {"NaN", std::numeric_limits<double>::quiet_NaN()},
    {"Infinity", std::numeric_limits<double>::infinity()},
    {"-Infinity", -std::numeric_limits<double>::infinity()},
};

locale_t c_locale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

void Parser::skip_ws() {
  while (!at_end() && is_ws(peek())) ++pos_;
}

GeoResult<void> Parser::eat(char c) {
  skip_ws();
  if (at_end()) return kxbase::Err(err(text_.size(), std::string("expected '") + c + "' got None"));
  if (peek() != static_cast<uint8_t>(c)) {
    return kxbase::Err(err(pos_, std::string("expected '") + c + "' got Some(" + char_literal(peek()) + ")"));
  }
  ++pos_;
  return {};
}

GeoResult<Jv> Parser::parse_value() { return parse_value_at(0); }

GeoResult<Jv> Parser::literal(std::string_view word, Jv value) {
  for (size_t i = 0; i < word.size(); ++i) {
    if (pos_ + i >= text_.size()) return kxbase::Err(err(text_.size(), "unexpected end of input"));
    const uint8_t b = static_cast<uint8_t>(text_[pos_ + i]);
    if (b != static_cast<uint8_t>(word[i])) return kxbase::Err(err(pos_ + i, "unexpected byte 0x" + hex_byte(b)));
  }
  pos_ += word.size();
  return value;
}

GeoResult<void> Parser::finish() {
  skip_ws();
  if (!at_end()) return kxbase::Err(err(pos_, "unexpected text after the document"));
  return {};
}

GeoResult<Jv> Parser::parse_value_at(size_t depth) {
  skip_ws();
  if (at_end()) return kxbase::Err(err(text_.size(), "unexpected end of input"));
  const uint8_t c = peek();
  switch (c) {
    case '"': {
      KX_ASSIGN_OR_RETURN(std::string s, parse_string());
      return Jv::from_string(std::move(s));
    }
    case '[': return parse_array(depth + 1);
    case '{': return parse_object(depth + 1);
    // Literals are spelled out in full: "nul?" or "tx" is no value.
    case 't': return literal("true", Jv::from_bool(true));
    case 'f': return literal("false", Jv::from_bool(false));
    case 'n': return literal("null", Jv::null());
    default: break;
  }
  // The non-finite literals Python's json.dumps and other writers put in
  // place of NaN and the infinities; they read as those floats.
  for (const auto& [word, value] : kNonFinite) {
    if (text_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return Jv::from_number(value);
    }
  }
  if (c == '-' || is_digit(c)) return parse_number();
  return kxbase::Err(err(pos_, "unexpected byte 0x" + hex_byte(c)));
}

GeoResult<Jv> Parser::parse_number() {
  const size_t start = pos_;
  size_t mantissa_digits = 0;
  if (!at_end() && peek() == '-') ++pos_;
  while (!at_end() && is_digit(peek())) { ++pos_; ++mantissa_digits; }
  if (!at_end() && peek() == '.') {
    ++pos_;
    while (!at_end() && is_digit(peek())) { ++pos_; ++mantissa_digits; }
  }
  bool exponent_ok = true;
  if (!at_end() && (peek() == 'e' || peek() == 'E')) {
    ++pos_;
    if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
    size_t exp_digits = 0;
    while (!at_end() && is_digit(peek())) { ++pos_; ++exp_digits; }
    exponent_ok = exp_digits > 0;
  }
  if (mantissa_digits == 0 || !exponent_ok) return kxbase::Err(err(pos_, "invalid number"));
  // strtod in the C locale rounds correctly and gives ±infinity on overflow
  // and (signed) zero on underflow.
  const std::string token(text_.substr(start, pos_ - start));
  Jv v = Jv::from_number(strtod_l(token.c_str(), nullptr, c_locale()));
  if (token.find_first_of(".eE") == std::string::npos) {
    // An integer literal keeps its exact value when it fits 64 bits.
    int64_t exact = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), exact);
    if (ec == std::errc() && end == token.data() + token.size()) {
      v.exact_integer = true;
      v.integer = exact;
    }
  }
  return v;
}

GeoResult<std::string> Parser::parse_string() {
  KX_RETURN_IF_ERROR(eat('"'));
  std::string out;
  while (!at_end()) {
    const uint8_t c = peek();
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c != '\\') {
      out += static_cast<char>(c);
      ++pos_;
      continue;
    }
    // A backslash.
    if (pos_ + 1 >= text_.size()) {
      out += '\\';
      ++pos_;
      continue;
    }
    const uint8_t e = static_cast<uint8_t>(text_[pos_ + 1]);
    char simple = 0;
    switch (e) {
      case '"': simple = '"'; break;
      case '/': simple = '/'; break;
      case '\\': simple = '\\'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      default: break;
    }
    if (simple) {
      out += simple;
      pos_ += 2;
      continue;
    }
    if (e != 'u') {
      // An unknown escape keeps its backslash; the next byte is read as usual.
      out += '\\';
      ++pos_;
      continue;
    }
    const size_t digits = pos_ + 2;
    if (text_.size() - digits < 4) return kxbase::Err(err(digits, std::string(escapes_.truncated)));
    const std::string_view four = text_.substr(digits, 4);
    if (!kxbase::is_valid_utf8(four)) return kxbase::Err(err(digits, std::string(escapes_.not_utf8)));
    const std::optional<uint32_t> v = escape_value(four);
    if (!v) return kxbase::Err(err(digits, std::string(escapes_.not_hex)));
    pos_ = digits + 4;
    if (*v >= 0xD800 && *v <= 0xDBFF) {
      // A high surrogate pairs only with an escape holding a low one directly after it.
      if (text_.size() - pos_ >= 6 && text_[pos_] == '\\' && text_[pos_ + 1] == 'u') {
        const std::string_view low_digits = text_.substr(pos_ + 2, 4);
        const std::optional<uint32_t> low = kxbase::is_valid_utf8(low_digits) ? escape_value(low_digits) : std::nullopt;
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          kxbase::append_utf8(out, 0x10000 + ((*v - 0xD800) << 10) + (*low - 0xDC00));
          pos_ += 6;
        }
      }
      continue;
    }
    if (*v >= 0xDC00 && *v <= 0xDFFF) continue;  // a lone low surrogate adds nothing
    kxbase::append_utf8(out, *v);
  }
  return kxbase::Err(err(text_.size(), "unterminated string"));
}

GeoResult<Jv> Parser::parse_array(size_t depth) {
  if (depth > kMaxDepth || !kxbase::stack_has_room()) {
    return kxbase::Err(err(pos_, "nesting deeper than " + std::to_string(kMaxDepth) + " levels"));
  }
  KX_RETURN_IF_ERROR(eat('['));
  Jv arr = Jv::empty_array();
  skip_ws();
  if (!at_end() && peek() == ']') {
    ++pos_;
    return arr;
  }
  while (true) {
    KX_ASSIGN_OR_RETURN(Jv v, parse_value_at(depth));
    arr.array.push_back(std::move(v));
    skip_ws();
    if (at_end()) return kxbase::Err(err(text_.size(), "expected ',' or ']'"));
    const uint8_t c = peek();
    ++pos_;
    if (c == ',') continue;
    if (c == ']') return arr;
    --pos_;
    return kxbase::Err(err(pos_, "expected ',' or ']'"));
  }
}

GeoResult<Jv> Parser::parse_object(size_t depth) {
  if (depth > kMaxDepth || !kxbase::stack_has_room()) {
    return kxbase::Err(err(pos_, "nesting deeper than " + std::to_string(kMaxDepth) + " levels"));
  }
  KX_RETURN_IF_ERROR(eat('{'));
  Jv obj = Jv::empty_object();
  skip_ws();
  if (!at_end() && peek() == '}') {
    ++pos_;
    return obj;
  }
  while (true) {
    KX_ASSIGN_OR_RETURN(std::string name, parse_string());
    KX_RETURN_IF_ERROR(eat(':'));
    KX_ASSIGN_OR_RETURN(Jv v, parse_value_at(depth));
    obj.object.push_back(Member{std::move(name), std::move(v)});
    skip_ws();
    if (at_end()) return kxbase::Err(err(text_.size(), "expected ',' or '}'"));
    const uint8_t c = peek();
    if (c == ',') { ++pos_; continue; }
    if (c == '}') { ++pos_; return obj; }
    return kxbase::Err(err(pos_, "expected ',' or '}'"));
  }
}

GeoResult<Jv> parse(std::string_view text) {
  Parser p(text);
  return p.parse_value();
}

}  // namespace kxvector::json
