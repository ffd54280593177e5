#include "core/ops/calc/expr.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/number_format.h"
#include "base/stack_room.h"
#include "core/ops/calc/value.h"

namespace gorvex::ops::calc {

namespace {

bool is_space(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == 0x85 || c == 0xA0;
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Letters of Latin-1 at 170 and above.
bool is_latin1_letter(unsigned char c) {
  return c == 0xAA || c == 0xB5 || c == 0xBA || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

// A byte as its Latin-1 character, encoded in UTF-8.
std::string latin1_char(unsigned char c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

Error fail(std::string message) { return Error::invalid_argument(std::move(message)); }

std::string without_underscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != '_') out.push_back(c);
  return out;
}

std::optional<double> read_double(const std::string& s) {
  if (s.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;  // out-of-range magnitudes read as infinity or zero, as Python does
}

}  // namespace

std::string Tok::debug() const {
  switch (kind) {
    case Kind::Int: return "Int(" + to_decimal(int_value) + ")";
    case Kind::Float: return "Float(" + kxbase::format_shortest_debug(float_value) + ")";
    case Kind::Ident: return "Ident(\"" + text + "\")";
    case Kind::Op: return "Op(\"" + text + "\")";
    case Kind::LParen: return "LParen";
    case Kind::RParen: return "RParen";
    case Kind::Comma: return "Comma";
    case Kind::Dot: return "Dot";
    case Kind::End: return "End";
  }
  return "End";
}

Result<std::vector<Tok>> tokenize(std::string_view text) {
  std::vector<Tok> out;
  const size_t n = text.size();
  auto at = [&](size_t i) -> unsigned char { return i < n ? static_cast<unsigned char>(text[i]) : 0; };
  size_t i = 0;
  while (i < n) {
    const unsigned char c = at(i);
    if (is_space(c)) {
      ++i;
      continue;
    }
    if (is_digit(c) || (c == '.' && is_digit(at(i + 1)))) {
      Tok t;
      if (c == '0' && (at(i + 1) == 'b' || at(i + 1) == 'B' || at(i + 1) == 'o' || at(i + 1) == 'O' ||
                       at(i + 1) == 'x' || at(i + 1) == 'X')) {
        const unsigned char p = at(i + 1) | 0x20;
        const unsigned radix = p == 'b' ? 2 : p == 'o' ? 8 : 16;
        size_t j = i + 2;
        while (j < n && (is_alpha(at(j)) || is_digit(at(j)) || at(j) == '_')) ++j;
        const std::string_view lit = text.substr(i, j - i);
        auto v = parse_unsigned(without_underscores(lit.substr(2)), radix);
        if (!v) return kxbase::Err(fail("bad number '" + std::string(lit) + "'"));
        t.kind = Tok::Kind::Int;
        t.int_value = *v;
        out.push_back(std::move(t));
        i = j;
        continue;
      }
      size_t j = i;
      bool is_float = false;
      while (j < n && (is_digit(at(j)) || at(j) == '_')) ++j;
      if (at(j) == '.' && j < n) {
        is_float = true;
        ++j;
        while (j < n && (is_digit(at(j)) || at(j) == '_')) ++j;
      }
      if (j < n && (at(j) == 'e' || at(j) == 'E')) {
        size_t k = j + 1;
        if (at(k) == '+' || at(k) == '-') ++k;
        if (is_digit(at(k))) {
          while (k < n && is_digit(at(k))) ++k;
          j = k;
          is_float = true;
        }
      }
      const std::string clean = without_underscores(text.substr(i, j - i));
      if (is_float) {
        auto v = read_double(clean);
        if (!v) return kxbase::Err(fail("bad number '" + clean + "'"));
        t.kind = Tok::Kind::Float;
        t.float_value = *v;
      } else if (auto v = parse_unsigned(clean, 10)) {
        t.kind = Tok::Kind::Int;
        t.int_value = *v;
      } else if (auto f = read_double(clean)) {
        t.kind = Tok::Kind::Float;
        t.float_value = *f;
      } else {
        return kxbase::Err(fail("bad number '" + clean + "'"));
      }
      out.push_back(std::move(t));
      i = j;
      continue;
    }
    if (is_alpha(c) || c == '_' || (c >= 170 && is_latin1_letter(c))) {
      size_t j = i + 1;
      while (j < n && (is_alpha(at(j)) || is_digit(at(j)) || at(j) == '_' || at(j) >= 128)) ++j;
      Tok t;
      t.kind = Tok::Kind::Ident;
      t.text = std::string(text.substr(i, j - i));
      out.push_back(std::move(t));
      i = j;
      continue;
    }
    // A quoted text is a data type name, as NumPy users write astype('float32');
    // it reads as the bare name. Other texts have no meaning in band math.
    if (c == '\'' || c == '"') {
      const size_t close = text.find(static_cast<char>(c), i + 1);
      if (close == std::string_view::npos) return kxbase::Err(fail("unterminated quoted text"));
      const std::string inner(text.substr(i + 1, close - i - 1));
      if (!DType::parse(inner))
        return kxbase::Err(fail("a quoted text can only be a data type name, as in astype('float32'), not '" +
                                inner + "'"));
      Tok t;
      t.kind = Tok::Kind::Ident;
      t.text = inner;
      out.push_back(std::move(t));
      i = close + 1;
      continue;
    }
    static const char* const kOps2[] = {"**", "//", "<=", ">=", "==", "!="};
    bool matched = false;
    for (const char* op : kOps2) {
      if (c == static_cast<unsigned char>(op[0]) && at(i + 1) == static_cast<unsigned char>(op[1])) {
        Tok t;
        t.kind = Tok::Kind::Op;
        t.text = op;
        out.push_back(std::move(t));
        i += 2;
        matched = true;
        break;
      }
    }
    if (matched) continue;
    if (std::strchr("%&*+-/<>^|~=", c) != nullptr && c != 0) {
      Tok t;
      t.kind = Tok::Kind::Op;
      t.text = std::string(1, static_cast<char>(c));
      out.push_back(std::move(t));
      ++i;
      continue;
    }
    Tok t;
    switch (c) {
      case '(': t.kind = Tok::Kind::LParen; break;
      case ')': t.kind = Tok::Kind::RParen; break;
      case ',': t.kind = Tok::Kind::Comma; break;
      case '.': t.kind = Tok::Kind::Dot; break;
      default: return kxbase::Err(fail("unexpected character '" + latin1_char(c) + "'"));
    }
    out.push_back(std::move(t));
    ++i;
  }
  out.push_back(Tok{});
  return out;
}

namespace {

struct Node {
  static Expr make(Expr::Kind k) {
    Expr e;
    e.kind = k;
    return e;
  }
};

class Parser {
 public:
  explicit Parser(std::vector<Tok> toks) : toks_(std::move(toks)) {}

  Result<Expr> or_();
  const Tok& cur() const { return toks_[pos_]; }

 private:
  // Holds one level of nesting for the lifetime of a recursive call.
  struct Nest {
    explicit Nest(int& depth) : d(depth) { ++d; }
    ~Nest() { --d; }
    int& d;
  };
  static Error too_deep() { return fail("too deeply nested"); }

  const Tok& peek(size_t k = 1) const { return toks_[std::min(pos_ + k, toks_.size() - 1)]; }
  void advance() {
    if (pos_ + 1 < toks_.size()) ++pos_;
  }
  bool at_op(std::string_view op) const { return cur().kind == Tok::Kind::Op && cur().text == op; }
  bool at_word(std::string_view w) const { return cur().kind == Tok::Kind::Ident && cur().text == w; }
  Result<void> expect(Tok::Kind k, const char* description) {
    if (cur().kind != k) return kxbase::Err(fail(std::string("expected ") + description));
    advance();
    return {};
  }
  // Sets a node's height from its children; fails past the depth limit.
  Result<void> seal(Expr& e) {
    uint32_t h = 0;
    for (const auto& a : e.args) h = std::max(h, a.height_);
    for (const auto& kw : e.keywords) h = std::max(h, kw.second.height_);
    e.height_ = h + 1;
    if (e.height_ > kMaxTreeDepth) return kxbase::Err(too_deep());
    return {};
  }

  Result<Expr> and_();
  Result<Expr> not_();
  // Binary operators from `|` (level 1) to the multiplicative ones (level 5).
  Result<Expr> binary(int min_level);
  Result<Expr> unary();
  Result<Expr> power();
  Result<void> args(Expr& call);

  std::vector<Tok> toks_;
  size_t pos_ = 0;
  int nesting_ = 0;
};

Result<Expr> Parser::or_() {
  Nest nest(nesting_);
  if (nesting_ > kMaxNesting || !kxbase::stack_has_room()) return kxbase::Err(too_deep());
  KX_ASSIGN_OR_RETURN(Expr first, and_());
  if (!at_word("or")) return first;
  Expr e = Node::make(Expr::Kind::Or);
  e.args.push_back(std::move(first));
  while (at_word("or")) {
    advance();
    KX_ASSIGN_OR_RETURN(Expr next, and_());
    e.args.push_back(std::move(next));
  }
  KX_RETURN_IF_ERROR(seal(e));
  return e;
}

Result<Expr> Parser::and_() {
  KX_ASSIGN_OR_RETURN(Expr first, not_());
  if (!at_word("and")) return first;
  Expr e = Node::make(Expr::Kind::And);
  e.args.push_back(std::move(first));
  while (at_word("and")) {
    advance();
    KX_ASSIGN_OR_RETURN(Expr next, not_());
    e.args.push_back(std::move(next));
  }
  KX_RETURN_IF_ERROR(seal(e));
  return e;
}

Result<Expr> Parser::not_() {
  if (at_word("not")) {
    Nest nest(nesting_);
    if (nesting_ > kMaxNesting || !kxbase::stack_has_room()) return kxbase::Err(too_deep());
    advance();
    KX_ASSIGN_OR_RETURN(Expr operand, not_());
    Expr e = Node::make(Expr::Kind::Not);
    e.args.push_back(std::move(operand));
    KX_RETURN_IF_ERROR(seal(e));
    return e;
  }
  KX_ASSIGN_OR_RETURN(Expr first, binary(1));
  static const std::pair<const char*, CmpOp> kCmp[] = {{"<", CmpOp::Lt},  {"<=", CmpOp::Le}, {">", CmpOp::Gt},
                                                       {">=", CmpOp::Ge}, {"==", CmpOp::Eq}, {"!=", CmpOp::Ne}};
  Expr e = Node::make(Expr::Kind::Compare);
  e.args.push_back(std::move(first));
  for (;;) {
    const std::pair<const char*, CmpOp>* hit = nullptr;
    for (const auto& c : kCmp)
      if (at_op(c.first)) hit = &c;
    if (hit == nullptr) break;
    advance();
    KX_ASSIGN_OR_RETURN(Expr next, binary(1));
    e.cmp_ops.push_back(hit->second);
    e.args.push_back(std::move(next));
  }
  if (e.cmp_ops.empty()) return std::move(e.args[0]);
  KX_RETURN_IF_ERROR(seal(e));
  return e;
}

// One function climbs all five binary levels (rather than one function per
// level) so that a parenthesis costs few stack frames.
Result<Expr> Parser::binary(int min_level) {
  struct Level {
    const char* op;
    BinOp bin;
    int level;
  };
  static const Level kOps[] = {{"|", BinOp::BitOr, 1}, {"^", BinOp::BitXor, 2}, {"&", BinOp::BitAnd, 3},
                               {"+", BinOp::Add, 4},   {"-", BinOp::Sub, 4},    {"*", BinOp::Mul, 5},
                               {"/", BinOp::Div, 5},   {"//", BinOp::FloorDiv, 5}, {"%", BinOp::Mod, 5}};
  KX_ASSIGN_OR_RETURN(Expr left, unary());
  for (;;) {
    const Level* hit = nullptr;
    for (const Level& l : kOps)
      if (at_op(l.op)) hit = &l;
    if (hit == nullptr || hit->level < min_level) return left;
    advance();
    KX_ASSIGN_OR_RETURN(Expr right, binary(hit->level + 1));
    Expr b = Node::make(Expr::Kind::Binary);
    b.op = static_cast<uint8_t>(hit->bin);
    b.args.push_back(std::move(left));
    b.args.push_back(std::move(right));
    KX_RETURN_IF_ERROR(seal(b));
    left = std::move(b);
  }
}

Result<Expr> Parser::unary() {
  UnaryOp op;
  if (at_op("-")) op = UnaryOp::Neg;
  else if (at_op("+")) op = UnaryOp::Pos;
  else if (at_op("~")) op = UnaryOp::Invert;
  else return power();
  Nest nest(nesting_);
  if (nesting_ > kMaxNesting || !kxbase::stack_has_room()) return kxbase::Err(too_deep());
  advance();
  KX_ASSIGN_OR_RETURN(Expr operand, unary());
  Expr e = Node::make(Expr::Kind::Unary);
  e.op = static_cast<uint8_t>(op);
  e.args.push_back(std::move(operand));
  KX_RETURN_IF_ERROR(seal(e));
  return e;
}

Result<void> Parser::args(Expr& call) {
  bool seen_keyword = false;
  for (;;) {
    if (cur().kind == Tok::Kind::RParen) {
      advance();
      return {};
    }
    if (cur().kind == Tok::Kind::Ident && peek().kind == Tok::Kind::Op && peek().text == "=") {
      std::string name = cur().text;
      advance();
      advance();
      KX_ASSIGN_OR_RETURN(Expr value, or_());
      call.keywords.emplace_back(std::move(name), std::move(value));
      seen_keyword = true;
    } else {
      if (seen_keyword) return kxbase::Err(fail("positional argument after keyword argument"));
      KX_ASSIGN_OR_RETURN(Expr value, or_());
      call.args.push_back(std::move(value));
    }
    if (cur().kind == Tok::Kind::Comma) {
      advance();
      continue;
    }
    if (cur().kind == Tok::Kind::RParen) {
      advance();
      return {};
    }
    return kxbase::Err(fail("expected ',' or ')'"));
  }
}

Result<Expr> Parser::power() {
  Expr value;
  const Tok& t = cur();
  switch (t.kind) {
    case Tok::Kind::Int:
      value = Node::make(Expr::Kind::Int);
      value.int_value = t.int_value;
      advance();
      break;
    case Tok::Kind::Float:
      value = Node::make(Expr::Kind::Float);
      value.float_value = t.float_value;
      advance();
      break;
    case Tok::Kind::LParen: {
      advance();
      KX_ASSIGN_OR_RETURN(value, or_());
      KX_RETURN_IF_ERROR(expect(Tok::Kind::RParen, "')'"));
      break;
    }
    case Tok::Kind::Ident: {
      // Module prefixes stand for the name after them, repeatedly.
      while ((cur().text == "np" || cur().text == "numpy" || cur().text == "math") &&
             peek().kind == Tok::Kind::Dot) {
        advance();
        advance();
        if (cur().kind != Tok::Kind::Ident) return kxbase::Err(fail("expected a name after '.'"));
      }
      const std::string& w = cur().text;
      if (w == "True" || w == "False") {
        value = Node::make(Expr::Kind::Bool);
        value.bool_value = w == "True";
        advance();
        break;
      }
      if (w == "or" || w == "if" || w == "and" || w == "not" || w == "else" || w == "lambda" || w == "import")
        return kxbase::Err(fail("unexpected keyword '" + w + "'"));
      if (peek().kind == Tok::Kind::LParen) {
        value = Node::make(Expr::Kind::Call);
        value.name = w;
        advance();
        advance();
        KX_RETURN_IF_ERROR(args(value));
        KX_RETURN_IF_ERROR(seal(value));
        break;
      }
      value = Node::make(Expr::Kind::Name);
      value.name = w;
      advance();
      break;
    }
    case Tok::Kind::End:
      return kxbase::Err(fail("unexpected end"));
    default:
      return kxbase::Err(fail("unexpected " + t.debug()));
  }
  while (cur().kind == Tok::Kind::Dot) {
    advance();
    if (cur().kind != Tok::Kind::Ident) return kxbase::Err(fail("expected a method name after '.'"));
    Expr call = Node::make(Expr::Kind::Call);
    call.name = cur().text;
    advance();
    KX_RETURN_IF_ERROR(expect(Tok::Kind::LParen, "'(' after a method name"));
    call.args.push_back(std::move(value));
    KX_RETURN_IF_ERROR(args(call));
    KX_RETURN_IF_ERROR(seal(call));
    value = std::move(call);
  }
  if (at_op("**")) {
    Nest nest(nesting_);
    if (nesting_ > kMaxNesting || !kxbase::stack_has_room()) return kxbase::Err(too_deep());
    advance();
    KX_ASSIGN_OR_RETURN(Expr exponent, unary());
    Expr p = Node::make(Expr::Kind::Binary);
    p.op = static_cast<uint8_t>(BinOp::Pow);
    p.args.push_back(std::move(value));
    p.args.push_back(std::move(exponent));
    KX_RETURN_IF_ERROR(seal(p));
    return p;
  }
  return value;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

}  // namespace

Result<Expr> Expr::parse(std::string_view text) {
  const std::string_view t = trim(text);
  auto wrap = [&](const Error& e) {
    return Error::invalid_argument("invalid expression '" + std::string(t) + "': " + e.message());
  };
  auto toks = tokenize(t);
  if (!toks.ok()) return kxbase::Err(wrap(toks.error()));
  Parser p(std::move(toks).value());
  // Parsed where the nesting cap fits, so a text parses alike on any thread.
  auto e = kxbase::with_stack(kxbase::kDeepWorkStack, [&] { return p.or_(); });
  if (!e.ok()) return kxbase::Err(wrap(e.error()));
  if (p.cur().kind != Tok::Kind::End) return kxbase::Err(wrap(fail("unexpected " + p.cur().debug())));
  return e;
}

void collect_names(const Expr& e, std::vector<std::string>& names) {
  if (e.kind == Expr::Kind::Name) {
    for (const auto& n : names)
      if (n == e.name) return;
    names.push_back(e.name);
    return;
  }
  for (const auto& a : e.args) collect_names(a, names);
  for (const auto& kw : e.keywords) collect_names(kw.second, names);
}

}  // namespace gorvex::ops::calc
