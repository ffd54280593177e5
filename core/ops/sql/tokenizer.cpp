// Tokenizer of the SQL dialect: words, quoted names and strings, numbers,
// operators and punctuation over the Unicode characters of the text.
#include <charconv>
#include <cstdlib>

#include "base/number_format.h"
#include "core/ops/sql/sql.h"
#include "core/ops/sql/unicode.h"

namespace gorvex::ops::sql {

Error syntax(std::string_view message) { return Error::invalid_argument("SQL: " + std::string(message)); }

std::string Token::display() const {
  switch (kind) {
    case Kind::Ident: return text;
    case Kind::QuotedIdent: return "\"" + text + "\"";
    case Kind::Str: return "'" + text + "'";
    case Kind::Int: return std::to_string(i);
    case Kind::Float: return kxbase::format_shortest(f);
    case Kind::Sym: return text;
    case Kind::LParen: return "(";
    case Kind::RParen: return ")";
    case Kind::Comma: return ",";
  }
  return text;
}

namespace {

bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

std::string utf8_of(const std::vector<char32_t>& cs, size_t from, size_t to) {
  std::string out;
  for (size_t k = from; k < to; ++k) unicode::append_utf8(out, cs[k]);
  return out;
}

// The number text as a token: an integer when it is digits only and fits,
// else a float in decimal notation, else nothing.
std::optional<Token> number_token(const std::string& text) {
  bool digits_only = true;
  for (char ch : text) digits_only = digits_only && ch >= '0' && ch <= '9';
  Token t;
  if (digits_only) {
    int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && p == text.data() + text.size()) {
      t.kind = Token::Kind::Int;
      t.i = v;
      return t;
    }
  }
  double d = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::general);
  if (p != text.data() + text.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
    return std::nullopt;
  // Out of range still reads as the nearest value (infinity or zero).
  if (ec == std::errc::result_out_of_range) d = std::strtod(text.c_str(), nullptr);
  t.kind = Token::Kind::Float;
  t.f = d;
  return t;
}

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view text) {
  const std::vector<char32_t> cs = unicode::decode(text);
  std::vector<Token> out;
  const size_t n = cs.size();
  size_t i = 0;
  while (i < n) {
    const char32_t c = cs[i];
    if (unicode::is_white_space(c)) {
      ++i;
      continue;
    }
    if (c == '\'' || c == '"') {
      std::string body;
      size_t k = i + 1;
      bool closed = false;
      while (k < n) {
        if (cs[k] == c) {
          if (k + 1 < n && cs[k + 1] == c) {
            unicode::append_utf8(body, c);
            k += 2;
            continue;
          }
          closed = true;
          break;
        }
        unicode::append_utf8(body, cs[k]);
        ++k;
      }
      if (!closed) return kxbase::Err(syntax("unterminated quote"));
      Token t;
      t.kind = c == '\'' ? Token::Kind::Str : Token::Kind::QuotedIdent;
      t.text = std::move(body);
      out.push_back(std::move(t));
      i = k + 1;
      continue;
    }
    if (c == '(' || c == ')' || c == ',') {
      Token t;
      t.kind = c == '(' ? Token::Kind::LParen : c == ')' ? Token::Kind::RParen : Token::Kind::Comma;
      out.push_back(std::move(t));
      ++i;
      continue;
    }
    if (ascii_digit(c) || (c == '.' && i + 1 < n && ascii_digit(cs[i + 1]))) {
      size_t k = i;
      while (k < n && (ascii_digit(cs[k]) || cs[k] == '.')) ++k;
      if (k < n && (cs[k] == 'e' || cs[k] == 'E')) {
        size_t e = k + 1;
        if (e < n && (cs[e] == '+' || cs[e] == '-')) ++e;
        if (e < n && ascii_digit(cs[e])) {
          while (e < n && ascii_digit(cs[e])) ++e;
          k = e;
        }
      }
      const std::string num = utf8_of(cs, i, k);
      auto t = number_token(num);
      if (!t) return kxbase::Err(syntax("bad number '" + num + "'"));
      out.push_back(std::move(*t));
      i = k;
      continue;
    }
    if (c == '_' || (c < 0x80 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) ||
        (c >= 0x80 && unicode::is_alphabetic(c))) {
      size_t k = i + 1;
      while (k < n && (cs[k] == '_' || cs[k] == '.' || unicode::is_alphabetic(cs[k]) || unicode::is_numeric(cs[k])))
        ++k;
      Token t;
      t.kind = Token::Kind::Ident;
      t.text = utf8_of(cs, i, k);
      out.push_back(std::move(t));
      i = k;
      continue;
    }
    if (i + 1 < n) {
      static constexpr std::string_view kTwo[] = {"<=", ">=", "<>", "!=", "==", "||"};
      bool matched = false;
      for (std::string_view two : kTwo) {
        if (cs[i] == static_cast<char32_t>(two[0]) && cs[i + 1] == static_cast<char32_t>(two[1])) {
          Token t;
          t.kind = Token::Kind::Sym;
          t.text = two == "==" ? "=" : std::string(two);
          out.push_back(std::move(t));
          i += 2;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    if (c == '%' || c == '*' || c == '+' || c == '-' || c == '/' || c == '<' || c == '=' || c == '>') {
      Token t;
      t.kind = Token::Kind::Sym;
      t.text = std::string(1, static_cast<char>(c));
      out.push_back(std::move(t));
      ++i;
      continue;
    }
    return kxbase::Err(syntax("unexpected character '" + utf8_of(cs, i, i + 1) + "'"));
  }
  return out;
}

}  // namespace gorvex::ops::sql
