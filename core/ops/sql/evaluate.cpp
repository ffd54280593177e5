// Binding of where-expressions to a schema and their evaluation per feature.
//
// Evaluation never fails: NULL operands, non-numeric text in arithmetic and
// zero divisors give NULL. Conditions take SQL's three values (Kleene logic):
// a comparison with NULL or an unordered one is unknown, NOT of unknown is
// unknown, and unknown is absorbed by FALSE under AND and by TRUE under OR,
// exactly as SQLite decides them.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/number_format.h"
#include "base/text.h"
#include "core/drivers/vector/text_common.h"
#include "core/ops/sql/sql.h"
#include "core/ops/sql/unicode.h"

namespace gorvex::ops::sql {

std::string Value::to_text() const {
  switch (kind()) {
    case Kind::Null: return {};
    case Kind::Int: return std::to_string(*if_int());
    case Kind::Float: return kxbase::format_shortest(*if_float());
    case Kind::Text: return *if_text();
  }
  return {};
}

std::optional<double> text_number(std::string_view text) {
  return drivers::vector::parse_float(drivers::vector::trim_unicode(text), true);
}

std::optional<size_t> field_index(const kxvector::Schema& schema, std::string_view name) {
  if (auto i = schema.field_index(name)) return i;
  const auto& fields = schema.fields();
  for (size_t i = 0; i < fields.size(); ++i)
    if (kxbase::ascii_iequals(fields[i].name, name)) return i;
  return std::nullopt;
}

namespace {

// Resolves the column names of a tree in place. Its frame holds no node, so
// the recursion over a tree as deep as kMaxTreeDepth stays small on stack.
Result<void> bind_in_place(Expr& e, const kxvector::Schema& schema) {
  if (e.kind == Expr::Kind::Column) {
    if (auto i = field_index(schema, e.name)) {
      e.kind = Expr::Kind::Field;
      e.field = *i;
    } else if (kxbase::ascii_iequals(e.name, "fid")) {
      e.kind = Expr::Kind::Fid;
    } else {
      return kxbase::Err(syntax("no field named '" + e.name + "'"));
    }
    e.name.clear();
    e.depth = 1;
    return {};
  }
  for (Expr& k : e.kids) KX_RETURN_IF_ERROR(bind_in_place(k, schema));
  return {};
}

}  // namespace

Result<Expr> bind(const Expr& expr, const kxvector::Schema& schema) {
  Expr out = expr;
  KX_RETURN_IF_ERROR(bind_in_place(out, schema));
  return out;
}

namespace {

Value attribute(const kxvector::Feature& f, size_t pos) {
  const kxvector::FieldValue& v = f.get(pos);
  switch (v.kind()) {
    case kxvector::FieldValueKind::Integer: return Value::integer(*v.if_integer());
    case kxvector::FieldValueKind::Float: return Value::real(*v.if_float());
    case kxvector::FieldValueKind::Text: return Value::text(*v.if_text());
    case kxvector::FieldValueKind::Boolean: return Value::integer(*v.if_boolean() ? 1 : 0);
    case kxvector::FieldValueKind::Date: return Value::text(v.if_date()->text);
    case kxvector::FieldValueKind::DateTime: return Value::text(v.if_date_time()->text);
    case kxvector::FieldValueKind::Blob:
    case kxvector::FieldValueKind::Null: return Value::null();
  }
  return Value::null();
}

std::optional<double> as_number(const Value& v) {
  if (const int64_t* i = v.if_int()) return static_cast<double>(*i);
  if (const double* d = v.if_float()) return *d;
  if (const std::string* s = v.if_text()) return text_number(*s);
  return std::nullopt;
}

bool is_value_like(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::Column:
    case Expr::Kind::Field:
    case Expr::Kind::Fid:
    case Expr::Kind::Literal:
    case Expr::Kind::Neg: return true;
    case Expr::Kind::Infix:
      return e.op == InfixOp::Add || e.op == InfixOp::Sub || e.op == InfixOp::Mul || e.op == InfixOp::Div ||
             e.op == InfixOp::Mod || e.op == InfixOp::Concat;
    default: return false;
  }
}

Value arithmetic(InfixOp op, const Value& a, const Value& b) {
  if (op == InfixOp::Concat) {
    if (a.is_null() || b.is_null()) return Value::null();
    return Value::text(a.to_text() + b.to_text());
  }
  const int64_t* ia = a.if_int();
  const int64_t* ib = b.if_int();
  if (ia && ib) {
    // An integer result that leaves the 64-bit range is computed in floats,
    // as SQLite does, rather than wrapping to a value of the other sign.
    int64_t r = 0;
    switch (op) {
      case InfixOp::Add:
        if (__builtin_add_overflow(*ia, *ib, &r)) return Value::real(static_cast<double>(*ia) + static_cast<double>(*ib));
        return Value::integer(r);
      case InfixOp::Sub:
        if (__builtin_sub_overflow(*ia, *ib, &r)) return Value::real(static_cast<double>(*ia) - static_cast<double>(*ib));
        return Value::integer(r);
      case InfixOp::Mul:
        if (__builtin_mul_overflow(*ia, *ib, &r)) return Value::real(static_cast<double>(*ia) * static_cast<double>(*ib));
        return Value::integer(r);
      case InfixOp::Div:
        if (*ib == 0) return Value::null();
        // The minimum divided by -1 is 2^63, past the integer range.
        if (*ib == -1 && *ia == INT64_MIN) return Value::real(-static_cast<double>(*ia));
        return Value::integer(*ia / *ib);
      case InfixOp::Mod:
        if (*ib == 0) return Value::null();
        if (*ib == -1) return Value::integer(0);
        return Value::integer(*ia % *ib);
      default: break;
    }
  }
  const auto x = as_number(a);
  const auto y = as_number(b);
  if (!x || !y) return Value::null();
  switch (op) {
    case InfixOp::Add: return Value::real(*x + *y);
    case InfixOp::Sub: return Value::real(*x - *y);
    case InfixOp::Mul: return Value::real(*x * *y);
    case InfixOp::Div:
      if (*y == 0) return Value::null();
      return Value::real(*x / *y);
    case InfixOp::Mod:
      if (*y == 0) return Value::null();
      return Value::real(std::fmod(*x, *y));
    default: break;
  }
  return Value::null();
}

constexpr Truth kTrue{true, false};
constexpr Truth kFalse{false, false};
constexpr Truth kUnknown{false, true};

Truth known(bool b) { return {b, false}; }
bool is_false(Truth t) { return !t.value && !t.unknown; }
Truth kleene_not(Truth t) { return t.unknown ? kUnknown : known(!t.value); }
Truth kleene_and(Truth a, Truth b) {
  if (is_false(a) || is_false(b)) return kFalse;
  return a.unknown || b.unknown ? kUnknown : kTrue;
}
Truth kleene_or(Truth a, Truth b) {
  if (a.value || b.value) return kTrue;
  return a.unknown || b.unknown ? kUnknown : kFalse;
}
Truth negate_if(bool negated, Truth t) { return negated ? kleene_not(t) : t; }

Truth of_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return kUnknown;
    case Value::Kind::Int: return known(*v.if_int() != 0);
    case Value::Kind::Float: return known(*v.if_float() != 0.0 || std::isnan(*v.if_float()));
    case Value::Kind::Text: return known(!v.if_text()->empty());
  }
  return kUnknown;
}

Order bytes_order(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char>::compare is unsigned byte order
  return c < 0 ? Order::Less : c > 0 ? Order::Greater : Order::Equal;
}

Order number_order(double x, double y) {
  if (std::isnan(x) || std::isnan(y)) return Order::Unknown;
  return x < y ? Order::Less : x > y ? Order::Greater : Order::Equal;
}

// An integer against a float by their exact values (as SQLite compares them):
// converting the integer to a float would make 2^63 - 1 equal 2^63.
Order int_float_order(int64_t i, double d) {
  if (std::isnan(d)) return Order::Unknown;
  if (d >= 9223372036854775808.0) return Order::Less;
  if (d < -9223372036854775808.0) return Order::Greater;
  const double whole = std::trunc(d);
  const auto t = static_cast<int64_t>(whole);
  if (i != t) return i < t ? Order::Less : Order::Greater;
  const double frac = d - whole;
  return frac > 0 ? Order::Less : frac < 0 ? Order::Greater : Order::Equal;
}

Order flip(Order o) { return o == Order::Less ? Order::Greater : o == Order::Greater ? Order::Less : o; }

// Two numbers, integer or float in any mix.
Order numbers_order(const Value& a, const Value& b) {
  const int64_t* ia = a.if_int();
  const int64_t* ib = b.if_int();
  const double* fa = a.if_float();
  const double* fb = b.if_float();
  if (ia && fb) return int_float_order(*ia, *fb);
  if (fa && ib) return flip(int_float_order(*ib, *fa));
  return number_order(*as_number(a), *as_number(b));
}

// Left-deep chains of AND or OR (a OR b OR c ...) are walked without
// recursion on the left spine, so long generated lists stay cheap on stack.
// Evaluation has no side effects, so the chain stops once FALSE (AND) or
// TRUE (OR) has decided it.
Truth chain(const Expr& e, const kxvector::Feature& f) {
  std::vector<const Expr*> spine;
  const Expr* cur = &e;
  while (cur->kind == Expr::Kind::Infix && cur->op == e.op) {
    spine.push_back(cur);
    cur = &cur->kids[0];
  }
  const bool is_and = e.op == InfixOp::And;
  Truth acc = truth(*cur, f);
  for (auto it = spine.rbegin(); it != spine.rend(); ++it) {
    if (is_and ? is_false(acc) : acc.value) break;
    const Truth r = truth((*it)->kids[1], f);
    acc = is_and ? kleene_and(acc, r) : kleene_or(acc, r);
  }
  return acc;
}

// Comparison operands convert as SQLite converts them before comparing. A
// column's value has TEXT affinity when it is text, NUMERIC when it is a
// number (a column stores what its type holds); literals and expressions have
// none. NUMERIC meeting TEXT or none turns a text that reads as a number into
// that number; TEXT meeting none turns a number into its text. Then values of
// one class compare by value (text by bytes) and a number is less than a text:
// `STATE = 5` over a text column holds for '5' and not for '05'. Between two
// operands without affinity the dialect keeps its own rule (compare()).
enum class Affinity : uint8_t { None, Text, Numeric };

Affinity affinity_of(const Expr& e, const Value& v) {
  if (e.kind == Expr::Kind::Fid) return Affinity::Numeric;
  if (e.kind != Expr::Kind::Field || v.is_null()) return Affinity::None;
  return v.if_text() ? Affinity::Text : Affinity::Numeric;
}

// A text that is a well-formed integer or real literal, between optional
// spaces, as its number; other texts unchanged.
Value with_numeric_affinity(const Value& v) {
  const std::string* t = v.if_text();
  if (!t) return v;
  size_t b = 0, e = t->size();
  while (b < e && ((*t)[b] == ' ' || (*t)[b] == '\t' || (*t)[b] == '\n' || (*t)[b] == '\r')) ++b;
  while (e > b && ((*t)[e - 1] == ' ' || (*t)[e - 1] == '\t' || (*t)[e - 1] == '\n' || (*t)[e - 1] == '\r')) --e;
  const std::string s = t->substr(b, e - b);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0, frac = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  bool real = false;
  if (i < s.size() && s[i] == '.') {
    real = true;
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac;
  }
  if (digits + frac == 0) return v;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    real = true;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return v;
  }
  if (i != s.size()) return v;
  if (!real) {
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(s.c_str(), &end, 10);
    if (errno == 0 && end == s.c_str() + s.size()) return Value::integer(static_cast<int64_t>(n));
  }
  return Value::real(std::strtod(s.c_str(), nullptr));
}

// A number as SQLite writes it as text: integers in decimal, reals with 15
// significant digits and always a point ("5.0", "1.0e+20").
Value with_text_affinity(const Value& v) {
  if (const int64_t* n = v.if_int()) return Value::text(std::to_string(*n));
  const double* d = v.if_float();
  if (!d) return v;
  if (std::isnan(*d)) return v;
  if (std::isinf(*d)) return Value::text(*d > 0 ? "Inf" : "-Inf");
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", *d);
  std::string s = buf;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  else if (const size_t e = s.find('e'); e != std::string::npos && s.find('.') == std::string::npos) s.insert(e, ".0");
  return Value::text(std::move(s));
}

// Storage-class order: numbers by value, texts by bytes, numbers before texts.
Order class_order(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return Order::Unknown;
  const bool ta = a.if_text() != nullptr, tb = b.if_text() != nullptr;
  if (ta && tb) return bytes_order(*a.if_text(), *b.if_text());
  if (ta != tb) return ta ? Order::Greater : Order::Less;
  if (a.if_int() && b.if_int()) {
    const int64_t x = *a.if_int(), y = *b.if_int();
    return x < y ? Order::Less : x > y ? Order::Greater : Order::Equal;
  }
  return numbers_order(a, b);
}

Order compare_operands(const Expr& ea, const Value& a, const Expr* eb, const Value& b) {
  const Affinity fa = affinity_of(ea, a);
  const Affinity fb = eb ? affinity_of(*eb, b) : Affinity::None;
  if (fa == Affinity::Numeric && fb != Affinity::Numeric) return class_order(a, with_numeric_affinity(b));
  if (fb == Affinity::Numeric && fa != Affinity::Numeric) return class_order(with_numeric_affinity(a), b);
  if (fa == Affinity::Text && fb == Affinity::None) return class_order(a, with_text_affinity(b));
  if (fb == Affinity::Text && fa == Affinity::None) return class_order(with_text_affinity(a), b);
  // Neither operand a column: the dialect's own rule, which reads a text
  // facing a number as a number where it can (10 < '9' is false here).
  if (fa == Affinity::None && fb == Affinity::None) return compare(a, b);
  return class_order(a, b);
}

// SQL's comparisons: unknown when either side is NULL or the order is undefined.
Truth comparison(InfixOp op, Order o) {
  if (o == Order::Unknown) return kUnknown;
  switch (op) {
    case InfixOp::Eq: return known(o == Order::Equal);
    case InfixOp::NotEq: return known(o != Order::Equal);
    case InfixOp::Lt: return known(o == Order::Less);
    case InfixOp::LtEq: return known(o != Order::Greater);
    case InfixOp::Gt: return known(o == Order::Greater);
    case InfixOp::GtEq: return known(o != Order::Less);
    default: return kUnknown;
  }
}

}  // namespace

Order compare(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) return Order::Unknown;
  if (a.if_int() && b.if_int()) {
    const int64_t x = *a.if_int(), y = *b.if_int();
    return x < y ? Order::Less : x > y ? Order::Greater : Order::Equal;
  }
  const std::string* ta = a.if_text();
  const std::string* tb = b.if_text();
  if (ta && tb) return bytes_order(*ta, *tb);
  if (!ta && !tb) return numbers_order(a, b);
  // A number facing a text: numerically when the text reads as a number.
  const Value& text = ta ? a : b;
  const Value& num = ta ? b : a;
  if (auto t = text_number(*text.if_text())) {
    const double n = *as_number(num);
    return ta ? number_order(*t, n) : number_order(n, *t);
  }
  return ta ? bytes_order(*ta, num.to_text()) : bytes_order(a.to_text(), *tb);
}

Value eval(const Expr& e, const kxvector::Feature& f) {
  switch (e.kind) {
    case Expr::Kind::Column: return Value::null();
    case Expr::Kind::Field: return attribute(f, e.field);
    case Expr::Kind::Fid: return Value::integer(static_cast<int64_t>(f.fid));
    case Expr::Kind::Literal: return e.literal;
    case Expr::Kind::Neg: {
      const Value v = eval(e.kids[0], f);
      if (const int64_t* i = v.if_int()) {
        // -(-2^63) is past the integer range: a float, as for + - * /.
        if (*i == INT64_MIN) return Value::real(-static_cast<double>(*i));
        return Value::integer(-*i);
      }
      if (const double* d = v.if_float()) return Value::real(-*d);
      if (const std::string* s = v.if_text()) {
        if (auto n = text_number(*s)) return Value::real(-*n);
      }
      return Value::null();
    }
    case Expr::Kind::Infix:
      if (is_value_like(e)) {
        // Arithmetic chains (a + b + c ...) fold along the left spine.
        std::vector<const Expr*> spine;
        const Expr* cur = &e;
        while (cur->kind == Expr::Kind::Infix && is_value_like(*cur)) {
          spine.push_back(cur);
          cur = &cur->kids[0];
        }
        Value acc = eval(*cur, f);
        for (auto it = spine.rbegin(); it != spine.rend(); ++it)
          acc = arithmetic((*it)->op, acc, eval((*it)->kids[1], f));
        return acc;
      }
      [[fallthrough]];
    default: {
      const Truth t = truth(e, f);
      if (t.unknown) return Value::null();
      return Value::integer(t.value ? 1 : 0);
    }
  }
}

Truth truth(const Expr& e, const kxvector::Feature& f) {
  if (is_value_like(e)) return of_value(eval(e, f));
  switch (e.kind) {
    case Expr::Kind::Not: return kleene_not(truth(e.kids[0], f));
    case Expr::Kind::Infix: {
      if (e.op == InfixOp::And || e.op == InfixOp::Or) return chain(e, f);
      const Value a = eval(e.kids[0], f);
      const Value b = eval(e.kids[1], f);
      return comparison(e.op, compare_operands(e.kids[0], a, &e.kids[1], b));
    }
    case Expr::Kind::Like: {
      const Value v = eval(e.kids[0], f);
      const Value p = eval(e.kids[1], f);
      if (v.is_null() || p.is_null()) return kUnknown;
      bool m;
      if (e.case_insensitive)
        m = like_match(unicode::to_lower(v.to_text()), unicode::to_lower(p.to_text()), e.escape);
      else
        m = like_match(v.to_text(), p.to_text(), e.escape);
      return known(m != e.negated);
    }
    case Expr::Kind::In: {
      // x IN (a, b, ...) is x = a OR x = b OR ...: an equal candidate decides
      // it, otherwise a NULL among the comparisons leaves it unknown.
      const Value v = eval(e.kids[0], f);
      if (v.is_null()) return kUnknown;
      bool unknown = false;
      for (size_t k = 1; k < e.kids.size(); ++k) {
        // The candidates have no affinity, as in SQLite (x IN (a) is x = +a).
        const Order o = compare_operands(e.kids[0], v, nullptr, eval(e.kids[k], f));
        if (o == Order::Equal) return known(!e.negated);
        unknown = unknown || o == Order::Unknown;
      }
      return unknown ? kUnknown : known(e.negated);
    }
    case Expr::Kind::Between: {
      // x BETWEEN lo AND hi is x >= lo AND x <= hi.
      const Value v = eval(e.kids[0], f);
      const Value lo = eval(e.kids[1], f);
      const Value hi = eval(e.kids[2], f);
      const Truth in = kleene_and(comparison(InfixOp::GtEq, compare_operands(e.kids[0], v, &e.kids[1], lo)),
                                  comparison(InfixOp::LtEq, compare_operands(e.kids[0], v, &e.kids[2], hi)));
      return negate_if(e.negated, in);
    }
    case Expr::Kind::IsNull: return known(eval(e.kids[0], f).is_null() != e.negated);
    case Expr::Kind::IsTruth: {
      const Truth t = truth(e.kids[0], f);
      const bool is = e.literal == Value::integer(1) ? t.value : is_false(t);
      return known(is != e.negated);
    }
    case Expr::Kind::Is: {
      const Value a = eval(e.kids[0], f);
      const Value b = eval(e.kids[1], f);
      const bool same = a.is_null() || b.is_null() ? a.is_null() && b.is_null()
                                                   : compare_operands(e.kids[0], a, &e.kids[1], b) == Order::Equal;
      return known(same != e.negated);
    }
    default: return kUnknown;
  }
}

bool like_match(std::string_view text, std::string_view pattern, std::optional<char32_t> escape) {
  enum class K : uint8_t { Lit, AnyRun, AnyOne };
  struct P {
    K k;
    char32_t c;
  };
  std::vector<P> pat;
  const std::vector<char32_t> pc = unicode::decode(pattern);
  for (size_t i = 0; i < pc.size(); ++i) {
    if (escape && pc[i] == *escape) {
      if (i + 1 < pc.size()) pat.push_back({K::Lit, pc[++i]});
      continue;  // an escape at the very end is dropped
    }
    if (pc[i] == '%') pat.push_back({K::AnyRun, 0});
    else if (pc[i] == '_') pat.push_back({K::AnyOne, 0});
    else pat.push_back({K::Lit, pc[i]});
  }
  const std::vector<char32_t> tc = unicode::decode(text);
  size_t i = 0, p = 0;
  std::optional<std::pair<size_t, size_t>> restart;  // (pattern position, text position)
  while (i < tc.size()) {
    if (p < pat.size() && ((pat[p].k == K::Lit && pat[p].c == tc[i]) || pat[p].k == K::AnyOne)) {
      ++i, ++p;
    } else if (p < pat.size() && pat[p].k == K::AnyRun) {
      restart = {p, i};
      ++p;
    } else if (restart) {
      ++restart->second;
      i = restart->second;
      p = restart->first + 1;
    } else {
      return false;
    }
  }
  for (; p < pat.size(); ++p)
    if (pat[p].k != K::AnyRun) return false;
  return true;
}

}  // namespace gorvex::ops::sql
