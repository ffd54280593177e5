#include "core/drivers/vector/json_doc.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/dates.h"
#include "base/number_format.h"
#include "base/text.h"
#include "core/drivers/vector/text_common.h"

namespace gorvex::drivers::json {

namespace {

uint64_t to_bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}
double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, sizeof d);
  return d;
}

}  // namespace

// Records nlohmann's SAX events on the tape. Containers are patched with
// their end index and count when they close.
class Builder {
 public:
  using number_integer_t = int64_t;
  using number_unsigned_t = uint64_t;
  using number_float_t = double;
  using string_t = std::string;
  using binary_t = nlohmann::json::binary_t;

  // `words`: the numbers that stand for NaN and infinity words, by their
  // place among the document's numbers, in order.
  explicit Builder(Doc& doc, const std::vector<std::pair<uint64_t, double>>* words = nullptr)
      : doc_(doc), words_(words) {}

  bool null() { return scalar(Kind::Null, 0); }
  bool boolean(bool b) { return scalar(b ? Kind::True : Kind::False, 0); }
  bool number_integer(int64_t v) {
    if (auto w = word()) return scalar(Kind::Float, to_bits(*w));
    return scalar(Kind::Int, static_cast<uint64_t>(v));
  }
  bool number_unsigned(uint64_t v) {
    if (auto w = word()) return scalar(Kind::Float, to_bits(*w));
    return scalar(v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? Kind::Int : Kind::UInt, v);
  }
  bool number_float(double v, const std::string&) {
    if (auto w = word()) return scalar(Kind::Float, to_bits(*w));
    return scalar(Kind::Float, to_bits(v));
  }
  bool string(std::string& s) { return text(Kind::String, s); }
  bool binary(binary_t&) { return false; }
  bool key(std::string& s) { return text(Kind::Key, s); }
  bool start_object(std::size_t) { return open(Kind::Object); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      error_ = ex.what();
      // "[json.exception.parse_error.101] parse error at ...": keep the message.
      if (const size_t b = error_.find("] "); error_.starts_with("[json.exception") && b != std::string::npos)
        error_.erase(0, b + 2);
    }
    return false;
  }

  std::string error_;

 private:
  // The value of the word the current number stands for, if it does.
  std::optional<double> word() {
    const uint64_t at = numbers_++;
    if (words_ == nullptr || next_word_ >= words_->size() || (*words_)[next_word_].first != at) return std::nullopt;
    return (*words_)[next_word_++].second;
  }
  bool room() {
    if (doc_.nodes_.size() >= std::numeric_limits<uint32_t>::max() - 1) {
      error_ = "document too large";
      return false;
    }
    return true;
  }
  void count() {
    if (!stack_.empty()) {
      Node& parent = doc_.nodes_[stack_.back()];
      if (parent.kind == Kind::Array) ++parent.len;
    }
  }
  bool scalar(Kind k, uint64_t bits) {
    if (!room()) return false;
    count();
    doc_.nodes_.push_back(Node{k, 0, bits});
    return true;
  }
  bool text(Kind k, const std::string& s) {
    if (!room()) return false;
    if (s.size() > std::numeric_limits<uint32_t>::max()) {
      error_ = "string too long";
      return false;
    }
    if (k == Kind::Key) {
      ++doc_.nodes_[stack_.back()].len;
    } else {
      count();
    }
    doc_.nodes_.push_back(Node{k, static_cast<uint32_t>(s.size()), doc_.arena_.size()});
    doc_.arena_.append(s);
    return true;
  }
  bool open(Kind k) {
    if (stack_.size() + 1 >= kMaxDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxDepth - 1) + " levels";
      return false;
    }
    if (!room()) return false;
    count();
    stack_.push_back(static_cast<uint32_t>(doc_.nodes_.size()));
    doc_.nodes_.push_back(Node{k, 0, 0});
    return true;
  }
  bool close() {
    doc_.nodes_[stack_.back()].bits = doc_.nodes_.size();
    stack_.pop_back();
    return true;
  }

  Doc& doc_;
  std::vector<uint32_t> stack_;
  const std::vector<std::pair<uint64_t, double>>* words_ = nullptr;
  size_t next_word_ = 0;
  uint64_t numbers_ = 0;
};

namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The NaN and Infinity words outside strings, each replaced in `out` by a
// number of the same length ("0.0", "0.000000", "-0.000000", so that error
// positions stay), with its value and its place among the document's
// numbers. False when there is none (`out` is then untouched).
bool replace_non_finite_words(std::string_view text, std::string& out,
                              std::vector<std::pair<uint64_t, double>>& words) {
  uint64_t numbers = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < n && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    const bool minus_word = c == '-' && i + 1 < n && is_letter(text[i + 1]);
    if (is_letter(c) || minus_word) {
      const size_t start = i;
      i += minus_word ? 1 : 0;
      const size_t word_at = i;
      while (i < n && (is_letter(text[i]) || (text[i] >= '0' && text[i] <= '9') || text[i] == '_')) ++i;
      const std::string_view w = text.substr(word_at, i - word_at);
      double value = 0;
      if (!minus_word && kxbase::ascii_iequals(w, "nan")) value = std::numeric_limits<double>::quiet_NaN();
      else if (kxbase::ascii_iequals(w, "infinity"))
        value = minus_word ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      else continue;  // true, false, null, or an error the parser reports
      if (words.empty()) out.assign(text);
      std::string number = minus_word ? "-0." : "0.";
      number.append(i - start - number.size(), '0');
      out.replace(start, i - start, number);
      words.emplace_back(numbers++, value);
      continue;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      ++numbers;
      for (++i; i < n && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == 'e' || text[i] == 'E' ||
                          text[i] == '+' || text[i] == '-');
           ++i) {
      }
      continue;
    }
    ++i;
  }
  return !words.empty();
}

}  // namespace

std::optional<Doc> Doc::parse_with_non_finite(std::string_view text, std::string& error) {
  std::string replaced;
  std::vector<std::pair<uint64_t, double>> words;
  if (!replace_non_finite_words(text, replaced, words)) return parse(text, error);
  return parse(replaced, error, &words);
}

std::optional<Doc> Doc::parse(std::string_view text, std::string& error) { return parse(text, error, nullptr); }

std::optional<Doc> Doc::parse(std::string_view text, std::string& error,
                              const std::vector<std::pair<uint64_t, double>>* words) {
  Doc doc;
  // A rough guess of one node per eight bytes saves most regrowth copies.
  doc.nodes_.reserve(text.size() / 8 + 16);
  doc.arena_.reserve(text.size() / 4 + 16);
  Builder b(doc, words);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& e) {
    if (b.error_.empty()) b.error_ = e.what();
    ok = false;
  }
  if (!ok || doc.nodes_.empty()) {
    error = b.error_.empty() ? std::string("not a JSON document") : b.error_;
    return std::nullopt;
  }
  return doc;
}

// --- Value ---------------------------------------------------------------------

Kind Value::kind() const { return doc_ ? doc_->nodes()[index_].kind : Kind::Null; }

double Value::as_double() const {
  const Node& n = doc_->nodes()[index_];
  switch (n.kind) {
    case Kind::Int: return static_cast<double>(static_cast<int64_t>(n.bits));
    case Kind::UInt: return static_cast<double>(n.bits);
    case Kind::Float: return from_bits(n.bits);
    default: return 0.0;
  }
}

std::optional<int64_t> Value::as_int64() const {
  if (kind() != Kind::Int) return std::nullopt;
  return static_cast<int64_t>(doc_->nodes()[index_].bits);
}

uint64_t Value::raw_bits() const { return doc_ ? doc_->nodes()[index_].bits : 0; }

std::string_view Value::as_string() const {
  if (!doc_) return {};
  const Node& n = doc_->nodes()[index_];
  if (n.kind != Kind::String && n.kind != Kind::Key) return {};
  return doc_->text(n);
}

uint32_t Value::size() const {
  const Kind k = kind();
  return (k == Kind::Array || k == Kind::Object) ? doc_->nodes()[index_].len : 0;
}

uint32_t Value::end_index() const {
  const Node& n = doc_->nodes()[index_];
  if (n.kind == Kind::Array || n.kind == Kind::Object) return static_cast<uint32_t>(n.bits);
  if (n.kind == Kind::Key) return Value(doc_, index_ + 1).end_index();
  return index_ + 1;
}

Value::Iter& Value::Iter::operator++() {
  index_ = Value(doc_, index_).end_index();
  return *this;
}

Value::Range Value::elements() const {
  if (kind() != Kind::Array) return Range{Iter(doc_, 0), Iter(doc_, 0)};
  return Range{Iter(doc_, index_ + 1), Iter(doc_, end_index())};
}

Value::Range Value::keys() const {
  if (kind() != Kind::Object) return Range{Iter(doc_, 0), Iter(doc_, 0)};
  return Range{Iter(doc_, index_ + 1), Iter(doc_, end_index())};
}

Value Value::get(std::string_view name) const {
  for (Value k : keys()) {
    if (k.as_string() == name) return value_of(k);
  }
  return Value();
}

Value Value::at(uint32_t i) const {
  uint32_t n = 0;
  for (Value v : elements()) {
    if (n++ == i) return v;
  }
  return Value();
}

// --- writing -------------------------------------------------------------------

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one
// (overlong forms, surrogates and code points above U+10FFFF are invalid).
size_t utf8_len(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const size_t left = s.size() - i;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return (left >= 2 && (b(i + 1) & 0xC0) == 0x80) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || (b(i + 1) & 0xC0) != 0x80 || (b(i + 2) & 0xC0) != 0x80 || (b(i + 3) & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  size_t run = 0;  // start of the pending run of bytes copied unchanged
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t n = utf8_len(s, i);
      if (n > 0) {
        i += n;
        continue;
      }
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
        }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

void write_int(std::string& out, int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_uint(std::string& out, uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void write_float(std::string& out, double v) { out += kxbase::format_shortest_json(v); }

void write_value(std::string& out, Value v, bool non_finite_words) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::False: out += "false"; return;
    case Kind::True: out += "true"; return;
    case Kind::Int: write_int(out, *v.as_int64()); return;
    case Kind::UInt: write_uint(out, v.raw_bits()); return;
    case Kind::Float: {
      const double d = v.as_double();
      if (non_finite_words && !std::isfinite(d)) out += std::isnan(d) ? "NaN" : d < 0 ? "-Infinity" : "Infinity";
      else write_float(out, d);
      return;
    }
    case Kind::String:
    case Kind::Key: write_string(out, v.as_string()); return;
    case Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (Value e : v.elements()) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, e, non_finite_words);
      }
      out.push_back(']');
      return;
    }
    case Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (Value k : v.keys()) {
        if (!first) out.push_back(',');
        first = false;
        write_string(out, k.as_string());
        out.push_back(':');
        write_value(out, Value::value_of(k), non_finite_words);
      }
      out.push_back('}');
      return;
    }
  }
}

std::string compact_text(Value v, bool non_finite_words) {
  std::string out;
  write_value(out, v, non_finite_words);
  return out;
}

bool append_parsed(std::string& out, std::string_view text) {
  std::string error;
  std::optional<Doc> doc = Doc::parse_with_non_finite(text, error);
  if (!doc) return false;
  write_value(out, doc->root());
  return true;
}

void write_field_value(std::string& out, const kxvector::FieldValue& v, kxvector::FieldType type) {
  using K = kxvector::FieldValueKind;
  switch (v.kind()) {
    case K::Integer: write_int(out, *v.if_integer()); return;
    case K::Float: write_float(out, *v.if_float()); return;
    case K::Text:
      if (type == kxvector::FieldType::Json && append_parsed(out, *v.if_text())) return;
      write_string(out, *v.if_text());
      return;
    case K::Boolean: out += *v.if_boolean() ? "true" : "false"; return;
    case K::Blob: {
      std::string hex;
      drivers::vector::append_hex_upper(hex, *v.if_blob());
      write_string(out, hex);
      return;
    }
    case K::Date: write_string(out, v.if_date()->text); return;
    case K::DateTime: write_string(out, v.if_date_time()->text); return;
    case K::Null: out += "null"; return;
  }
}

std::optional<kxvector::FieldType> property_type(Value v) {
  using kxvector::FieldType;
  switch (v.kind()) {
    case Kind::Null: return std::nullopt;
    case Kind::False:
    case Kind::True: return FieldType::Boolean;
    case Kind::Int: return FieldType::Integer;
    case Kind::UInt: return FieldType::Float;  // above 2^63 - 1: no 64-bit Integer holds it
    case Kind::Float: return FieldType::Float;
    case Kind::String: {
      const std::string_view s = v.as_string();
      if (kxbase::dates::is_date_text(s)) return FieldType::Date;
      if (kxbase::dates::is_datetime_text(s)) return FieldType::DateTime;
      return FieldType::Text;
    }
    default: return FieldType::Json;
  }
}

std::optional<kxvector::FieldType> fold_property_type(std::optional<kxvector::FieldType> so_far,
                                                      std::optional<kxvector::FieldType> next) {
  using kxvector::FieldType;
  if (!next) return so_far;
  if (!so_far || *so_far == *next) return next;
  auto is = [](FieldType t, FieldType a, FieldType b) { return t == a || t == b; };
  if (is(*so_far, FieldType::Date, FieldType::DateTime) && is(*next, FieldType::Date, FieldType::DateTime))
    return FieldType::DateTime;
  if (is(*so_far, FieldType::Integer, FieldType::Float) && is(*next, FieldType::Integer, FieldType::Float))
    return FieldType::Float;
  return FieldType::Text;
}

kxvector::FieldValue field_value(Value v, kxvector::FieldType type) {
  using kxvector::FieldType;
  using kxvector::FieldValue;
  switch (type) {
    case FieldType::Integer:
      if (const auto i = v.as_int64()) return FieldValue::integer(*i);
      return FieldValue::null();
    case FieldType::Float:
      if (v.is_number()) return FieldValue::real(v.as_double());
      return FieldValue::null();
    case FieldType::Boolean:
      if (v.is_bool()) return FieldValue::boolean(v.as_bool());
      break;
    case FieldType::Date:
      if (v.is_string()) return FieldValue::date(std::string(v.as_string()));
      break;
    case FieldType::DateTime:
      if (v.is_string()) return FieldValue::date_time(std::string(v.as_string()));
      break;
    default:
      if (v.is_string()) return FieldValue::text(std::string(v.as_string()));
      break;
  }
  // Arrays and objects keep their non-finite numbers.
  return FieldValue::text(compact_text(v, true));
}

}  // namespace gorvex::drivers::json
