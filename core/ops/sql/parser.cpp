// Recursive-descent parser of SQL statements and where-expressions.
//
// Precedence, loosest first: OR, AND, NOT, comparison (one of = != <> < <= >
// >=, [NOT] IN/LIKE/ILIKE/BETWEEN, IS [NOT]), additive (+ - ||),
// multiplicative (* / %), unary (- +), primary. Binary levels associate to
// the left.
#include <algorithm>

#include "base/stack_room.h"
#include "base/text.h"
#include "core/ops/sql/sql.h"
#include "core/ops/sql/unicode.h"

namespace gorvex::ops::sql {

namespace {

constexpr std::string_view kReserved[] = {"AND", "OR",      "NOT",    "IN",   "LIKE",  "ILIKE", "IS",    "NULL",
                                          "BETWEEN", "ESCAPE", "FROM", "WHERE", "ORDER", "BY",  "LIMIT", "AS"};

// Keyword test: same length, equal after ASCII lower-casing both sides.
bool is_word(const Token& t, std::string_view word) {
  return t.kind == Token::Kind::Ident && kxbase::ascii_iequals(t.text, word);
}

bool is_reserved(const Token& t) {
  return std::any_of(std::begin(kReserved), std::end(kReserved), [&](std::string_view w) { return is_word(t, w); });
}

Expr leaf(Expr::Kind kind) {
  Expr e;
  e.kind = kind;
  return e;
}

Expr literal(Value v) {
  Expr e = leaf(Expr::Kind::Literal);
  e.literal = std::move(v);
  return e;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  bool at_end() const { return pos_ >= tokens_.size(); }
  const Token* peek(size_t ahead = 0) const {
    return pos_ + ahead < tokens_.size() ? &tokens_[pos_ + ahead] : nullptr;
  }
  const Token* next() {
    const Token* t = peek();
    ++pos_;
    return t;
  }
  bool eat_keyword(std::string_view word) {
    if (const Token* t = peek(); t && is_word(*t, word)) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool eat_sym(std::string_view sym) {
    if (const Token* t = peek(); t && t->kind == Token::Kind::Sym && t->text == sym) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool eat_kind(Token::Kind k) {
    if (const Token* t = peek(); t && t->kind == k) {
      ++pos_;
      return true;
    }
    return false;
  }
  Result<void> expect_keyword(std::string_view word) {
    if (eat_keyword(word)) return {};
    return kxbase::Err(syntax("expected " + std::string(word)));
  }

  Result<std::string> identifier() {
    const Token* t = next();
    if (!t) return kxbase::Err(syntax("expected a name"));
    if (t->kind == Token::Kind::QuotedIdent) return t->text;
    if (t->kind == Token::Kind::Ident && !is_reserved(*t)) return t->text;
    return kxbase::Err(syntax("expected a name, found '" + t->display() + "'"));
  }

  Result<Expr> expr() {
    KX_ASSIGN_OR_RETURN(Expr left, and_level());
    while (eat_keyword("OR")) {
      KX_ASSIGN_OR_RETURN(Expr right, and_level());
      KX_ASSIGN_OR_RETURN(left, infix(InfixOp::Or, std::move(left), std::move(right)));
    }
    return left;
  }

  Error unexpected(const Token& t) { return syntax("unexpected '" + t.display() + "'"); }

 private:
  // A node over its children, refused when the tree grows too deep.
  Result<Expr> node(Expr e) {
    uint32_t d = 0;
    for (const Expr& k : e.kids) d = std::max(d, k.depth);
    e.depth = d + 1;
    if (e.depth > kMaxTreeDepth) return kxbase::Err(syntax("expression nested too deeply"));
    return e;
  }
  Result<Expr> infix(InfixOp op, Expr a, Expr b) {
    Expr e = leaf(Expr::Kind::Infix);
    e.op = op;
    e.kids.push_back(std::move(a));
    e.kids.push_back(std::move(b));
    return node(std::move(e));
  }

  // Guards the recursion through parentheses, NOT and signs.
  struct Nest {
    explicit Nest(uint32_t& d) : d_(d) { ++d_; }
    ~Nest() { --d_; }
    bool too_deep() const { return d_ > kMaxNesting || !kxbase::stack_has_room(); }
    uint32_t& d_;
  };

  Result<Expr> and_level() {
    KX_ASSIGN_OR_RETURN(Expr left, not_level());
    while (eat_keyword("AND")) {
      KX_ASSIGN_OR_RETURN(Expr right, not_level());
      KX_ASSIGN_OR_RETURN(left, infix(InfixOp::And, std::move(left), std::move(right)));
    }
    return left;
  }

  Result<Expr> not_level() {
    if (eat_keyword("NOT")) {
      Nest nest(nesting_);
      if (nest.too_deep()) return kxbase::Err(syntax("expression nested too deeply"));
      KX_ASSIGN_OR_RETURN(Expr inner, not_level());
      Expr e = leaf(Expr::Kind::Not);
      e.kids.push_back(std::move(inner));
      return node(std::move(e));
    }
    return comparison();
  }

  Result<Expr> comparison() {
    KX_ASSIGN_OR_RETURN(Expr left, additive());
    if (const Token* t = peek(); t && t->kind == Token::Kind::Sym) {
      static constexpr std::pair<std::string_view, InfixOp> kCmp[] = {
          {"=", InfixOp::Eq}, {"!=", InfixOp::NotEq}, {"<>", InfixOp::NotEq}, {"<", InfixOp::Lt},
          {"<=", InfixOp::LtEq}, {">", InfixOp::Gt}, {">=", InfixOp::GtEq}};
      for (auto [sym, op] : kCmp) {
        if (t->text == sym) {
          ++pos_;
          KX_ASSIGN_OR_RETURN(Expr right, additive());
          return infix(op, std::move(left), std::move(right));
        }
      }
    }
    bool negated = false;
    if (const Token* t = peek(); t && is_word(*t, "NOT")) {
      const Token* after = peek(1);
      if (after && (is_word(*after, "IN") || is_word(*after, "LIKE") || is_word(*after, "ILIKE") ||
                    is_word(*after, "BETWEEN"))) {
        ++pos_;
        negated = true;
      }
    }
    if (!negated && eat_keyword("IS")) {
      const bool is_not = eat_keyword("NOT");
      // A bare NULL, TRUE or FALSE after IS tests for that; anything else is
      // compared with IS's NULL-safe equality (so IS NULL + 1 is IS NULL).
      // Parentheses around TRUE or FALSE change nothing, as in SQLite:
      // 2 IS (TRUE) is true, where 2 IS 1 is false.
      const size_t start = pos_;
      KX_ASSIGN_OR_RETURN(Expr right, additive());
      size_t words = 0;
      bool truth_word = false;
      for (size_t i = start; i < pos_; ++i) {
        const Token& t = tokens_[i];
        if (t.kind == Token::Kind::LParen || t.kind == Token::Kind::RParen) continue;
        ++words;
        truth_word = is_word(t, "TRUE") || is_word(t, "FALSE");
      }
      Expr e = leaf(Expr::Kind::Is);
      if (words == 1 && truth_word && right.kind == Expr::Kind::Literal) {
        e.kind = Expr::Kind::IsTruth;
        e.literal = right.literal;
      } else if (right.kind == Expr::Kind::Literal && right.literal.is_null()) {
        e.kind = Expr::Kind::IsNull;
      }
      e.negated = is_not;
      e.kids.push_back(std::move(left));
      if (e.kind == Expr::Kind::Is) e.kids.push_back(std::move(right));
      return node(std::move(e));
    }
    const bool like = peek() && is_word(*peek(), "LIKE");
    const bool ilike = peek() && is_word(*peek(), "ILIKE");
    if (like || ilike) {
      ++pos_;
      KX_ASSIGN_OR_RETURN(Expr pattern, additive());
      Expr e = leaf(Expr::Kind::Like);
      e.negated = negated;
      e.case_insensitive = ilike;
      if (eat_keyword("ESCAPE")) {
        const Token* esc = next();
        std::vector<char32_t> cs;
        if (esc && esc->kind == Token::Kind::Str) cs = unicode::decode(esc->text);
        if (cs.size() != 1) return kxbase::Err(syntax("ESCAPE needs a one-character string"));
        e.escape = cs[0];
      }
      e.kids.push_back(std::move(left));
      e.kids.push_back(std::move(pattern));
      return node(std::move(e));
    }
    if (eat_keyword("IN")) {
      if (!eat_kind(Token::Kind::LParen)) return kxbase::Err(syntax("expected '(' after IN"));
      Expr e = leaf(Expr::Kind::In);
      e.negated = negated;
      e.kids.push_back(std::move(left));
      do {
        KX_ASSIGN_OR_RETURN(Expr cand, additive());
        e.kids.push_back(std::move(cand));
      } while (eat_kind(Token::Kind::Comma));
      if (!eat_kind(Token::Kind::RParen)) return kxbase::Err(syntax("expected ')' to close IN"));
      return node(std::move(e));
    }
    if (eat_keyword("BETWEEN")) {
      KX_ASSIGN_OR_RETURN(Expr low, additive());
      if (!eat_keyword("AND")) return kxbase::Err(syntax("expected AND"));
      KX_ASSIGN_OR_RETURN(Expr high, additive());
      Expr e = leaf(Expr::Kind::Between);
      e.negated = negated;
      e.kids.push_back(std::move(left));
      e.kids.push_back(std::move(low));
      e.kids.push_back(std::move(high));
      return node(std::move(e));
    }
    return left;
  }

  Result<Expr> additive() {
    KX_ASSIGN_OR_RETURN(Expr left, multiplicative());
    for (;;) {
      InfixOp op;
      if (eat_sym("+")) op = InfixOp::Add;
      else if (eat_sym("-")) op = InfixOp::Sub;
      else if (eat_sym("||")) op = InfixOp::Concat;
      else return left;
      KX_ASSIGN_OR_RETURN(Expr right, multiplicative());
      KX_ASSIGN_OR_RETURN(left, infix(op, std::move(left), std::move(right)));
    }
  }

  Result<Expr> multiplicative() {
    KX_ASSIGN_OR_RETURN(Expr left, unary());
    for (;;) {
      InfixOp op;
      if (eat_sym("*")) op = InfixOp::Mul;
      else if (eat_sym("/")) op = InfixOp::Div;
      else if (eat_sym("%")) op = InfixOp::Mod;
      else return left;
      KX_ASSIGN_OR_RETURN(Expr right, unary());
      KX_ASSIGN_OR_RETURN(left, infix(op, std::move(left), std::move(right)));
    }
  }

  Result<Expr> unary() {
    if (eat_sym("-")) {
      Nest nest(nesting_);
      if (nest.too_deep()) return kxbase::Err(syntax("expression nested too deeply"));
      KX_ASSIGN_OR_RETURN(Expr inner, unary());
      if (inner.kind == Expr::Kind::Literal) {
        if (const int64_t* i = inner.literal.if_int()) {
          // Two's-complement negation: the minimum stays the minimum.
          return literal(Value::integer(static_cast<int64_t>(0 - static_cast<uint64_t>(*i))));
        }
        if (const double* f = inner.literal.if_float()) return literal(Value::real(-*f));
      }
      Expr e = leaf(Expr::Kind::Neg);
      e.kids.push_back(std::move(inner));
      return node(std::move(e));
    }
    // Any number of '+' signs are ignored; they still count towards nesting
    // so that a long run of them cannot recurse without bound.
    if (eat_sym("+")) {
      Nest nest(nesting_);
      if (nest.too_deep()) return kxbase::Err(syntax("expression nested too deeply"));
      return unary();
    }
    return primary();
  }

  Result<Expr> primary() {
    const Token* t = next();
    if (!t) return kxbase::Err(syntax("unexpected end of expression"));
    switch (t->kind) {
      case Token::Kind::Ident: {
        if (is_word(*t, "TRUE")) return literal(Value::integer(1));
        if (is_word(*t, "FALSE")) return literal(Value::integer(0));
        if (is_word(*t, "NULL")) return literal(Value::null());
        if (is_reserved(*t)) return kxbase::Err(unexpected(*t));
        Expr e = leaf(Expr::Kind::Column);
        e.name = t->text;
        return e;
      }
      case Token::Kind::QuotedIdent: {
        Expr e = leaf(Expr::Kind::Column);
        e.name = t->text;
        return e;
      }
      case Token::Kind::Str: return literal(Value::text(t->text));
      case Token::Kind::Int: return literal(Value::integer(t->i));
      case Token::Kind::Float: return literal(Value::real(t->f));
      case Token::Kind::LParen: {
        Nest nest(nesting_);
        if (nest.too_deep()) return kxbase::Err(syntax("expression nested too deeply"));
        KX_ASSIGN_OR_RETURN(Expr inner, expr());
        if (!eat_kind(Token::Kind::RParen)) return kxbase::Err(syntax("expected ')'"));
        return inner;
      }
      default: return kxbase::Err(unexpected(*t));
    }
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  uint32_t nesting_ = 0;
};

}  // namespace

Result<Select> Select::parse(std::string_view text) {
  KX_ASSIGN_OR_RETURN(std::vector<Token> tokens, tokenize(text));
  Parser p(std::move(tokens));
  if (!p.eat_keyword("SELECT")) return kxbase::Err(syntax("expected SELECT"));
  Select s;
  if (!p.eat_sym("*")) {
    do {
      SelectColumn col;
      KX_ASSIGN_OR_RETURN(col.name, p.identifier());
      if (p.eat_keyword("AS")) {
        KX_ASSIGN_OR_RETURN(std::string alias, p.identifier());
        col.alias = std::move(alias);
      }
      s.columns.push_back(std::move(col));
    } while (p.eat_kind(Token::Kind::Comma));
  }
  if (!p.eat_keyword("FROM")) return kxbase::Err(syntax("expected FROM"));
  KX_ASSIGN_OR_RETURN(s.from, p.identifier());
  if (p.eat_keyword("WHERE")) {
    KX_ASSIGN_OR_RETURN(Expr where, kxbase::with_stack(kxbase::kDeepWorkStack, [&] { return p.expr(); }));
    s.where = std::move(where);
  }
  if (p.eat_keyword("ORDER")) {
    KX_RETURN_IF_ERROR(p.expect_keyword("BY"));
    KX_ASSIGN_OR_RETURN(std::string key, p.identifier());
    s.order_by = std::move(key);
    if (p.eat_keyword("DESC")) s.descending = true;
    else p.eat_keyword("ASC");
  }
  if (p.eat_keyword("LIMIT")) {
    const Token* t = p.next();
    if (!t || t->kind != Token::Kind::Int || t->i < 0)
      return kxbase::Err(syntax("LIMIT needs a non-negative integer"));
    s.limit = static_cast<uint64_t>(t->i);
  }
  if (const Token* t = p.peek()) return kxbase::Err(p.unexpected(*t));
  return s;
}

Result<Expression> Expression::parse(std::string_view text) {
  KX_ASSIGN_OR_RETURN(std::vector<Token> tokens, tokenize(text));
  Parser p(std::move(tokens));
  // Parsed where the nesting cap fits, so a text parses alike on any thread.
  KX_ASSIGN_OR_RETURN(Expr e, kxbase::with_stack(kxbase::kDeepWorkStack, [&] { return p.expr(); }));
  if (const Token* t = p.peek()) return kxbase::Err(p.unexpected(*t));
  return Expression{std::move(e)};
}

}  // namespace gorvex::ops::sql
