// A pull tokenizer for XML 1.0 text held whole in memory.
//
// It reports start, empty-element and end tags, text, CDATA sections and
// references as separate events over spans of the input; nothing is copied.
// It does no DTD processing at all: the document type declaration (and its
// internal subset) is skipped, only the five predefined entities and
// character references are ever resolved (by the callers, see
// resolve_reference), so entity expansion and external entities cannot occur.
//
// The lenient mode lets an end tag close the innermost open element whatever
// its name; an end tag with nothing open is still an error. The strict mode
// requires each end tag to name the innermost open element. Fault texts are
// the descriptions callers put behind their own prefix ("XML: ", ...).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gorvex::xml {

enum class EventKind { StartTag, EmptyTag, EndTag, Text, CData, Reference, End };

struct Event {
  EventKind kind = EventKind::End;
  // Tags: the qualified name. References: the text between '&' and ';'.
  std::string_view name;
  // Tags: the raw attribute area after the name (see for_each_attribute).
  // Text and CDATA: the raw content, line ends not yet normalised.
  std::string_view body;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text, bool strict_end_tags = false);

  // The next event; End at the end of input (and ever after). On a fault
  // returns false with error() set; the tokenizer must not be used further.
  bool next(Event& ev);
  const std::string& error() const { return error_; }
  // Elements open at this point (start tags not yet closed).
  size_t depth() const { return open_.size(); }

 private:
  bool fail(std::string text);
  bool next_one(Event& ev);
  bool markup(Event& ev);
  bool tag(Event& ev);
  bool end_tag(Event& ev);

  std::string_view s_;
  size_t pos_ = 0;
  bool strict_;
  std::vector<std::string_view> open_;
  std::string error_;
  bool skip_ = false;
};

// Calls f(qualified name, raw value) for each attribute of a tag's attribute
// area in order. Attributes a reader rejects are left out, the others kept: a
// name repeated within the tag, a name without '=' and a value without quotes.
template <class F>
void for_each_attribute(std::string_view area, F&& f);

// The character a reference name stands for ("amp", "#38", "#x26", ...),
// appended as UTF-8; false (nothing appended) for every other name: other
// entities, signed or malformed numbers, 0, surrogates, above U+10FFFF.
bool resolve_reference(std::string_view name, std::string& out);

// Appends text or CDATA content with CR LF and lone CR turned into LF.
void append_text(std::string& out, std::string_view raw);

// Appends an attribute value normalised for type CDATA: tab, LF, CR (CR LF
// as one) become a space, references are resolved. A reference that cannot
// be resolved (or a '&' without ';') makes the whole value the empty text.
void append_attribute_value(std::string& out, std::string_view raw);

// Whether an attribute value differs from its normalised form: true when it
// holds a tab, LF, CR or reference.
inline bool needs_normalising(std::string_view raw) {
  for (const char c : raw) {
    if (c == '&' || c == '\t' || c == '\n' || c == '\r') return true;
  }
  return false;
}

// --- template definitions -----------------------------------------------------

namespace detail {
inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace detail

template <class F>
void for_each_attribute(std::string_view a, F&& f) {
  // Names already seen in this tag: tags rarely hold more than a few, so
  // the first ones need no allocation.
  std::string_view few[8];
  size_t nfew = 0;
  std::vector<std::string_view> more;
  size_t i = 0;
  const size_t n = a.size();
  while (i < n) {
    while (i < n && (detail::is_space(a[i]) || a[i] == '/')) ++i;
    if (i >= n) break;
    const size_t ns = i;
    while (i < n && !detail::is_space(a[i]) && a[i] != '=' && a[i] != '/') ++i;
    std::string_view name = a.substr(ns, i - ns);
    size_t j = i;
    while (j < n && detail::is_space(a[j])) ++j;
    if (name.empty() || j >= n || a[j] != '=') {
      // No '=': drop the name and read on from the next token.
      if (name.empty()) ++i;
      continue;
    }
    ++j;
    while (j < n && detail::is_space(a[j])) ++j;
    if (j >= n) break;
    const char q = a[j];
    if (q != '"' && q != '\'') {
      // An unquoted value: skip it as one token.
      while (j < n && !detail::is_space(a[j])) ++j;
      i = j;
      continue;
    }
    const size_t vs = j + 1;
    size_t ve = a.find(q, vs);
    if (ve == std::string_view::npos) ve = n;  // cannot happen: the tag scan checked quotes
    i = ve + 1;
    bool repeated = false;
    for (size_t k = 0; k < nfew && !repeated; ++k) repeated = few[k] == name;
    for (size_t k = 0; k < more.size() && !repeated; ++k) repeated = more[k] == name;
    if (repeated) continue;
    if (nfew < 8) few[nfew++] = name;
    else more.push_back(name);
    f(name, a.substr(vs, ve - vs));
  }
}

}  // namespace gorvex::xml
