#include "core/xml/tokenizer.h"

#include <cstring>

#include "base/utf8.h"

namespace gorvex::xml {

namespace {

constexpr std::string_view kSyntax = "syntax error: ";
constexpr std::string_view kIllFormed = "ill-formed document: ";

bool starts_with_at(std::string_view s, size_t pos, std::string_view p) {
  return s.size() - pos >= p.size() && s.compare(pos, p.size(), p) == 0;
}

// Byte classes as tables: the scanning loops test one load per byte.
struct ByteSet {
  bool in[256] = {};
  constexpr explicit ByteSet(std::string_view members) {
    for (const char c : members) in[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator()(char c) const { return in[static_cast<unsigned char>(c)]; }
};
// What ends a tag's name: white space, '/', '>' and quotes.
constexpr ByteSet kNameEnd(" \t\n\r/>\"'");
// What the scan for a tag's end stops at.
constexpr ByteSet kTagStop(">\"'");

}  // namespace

Tokenizer::Tokenizer(std::string_view text, bool strict_end_tags) : s_(text), strict_(strict_end_tags) {
  if (starts_with_at(s_, 0, "\xEF\xBB\xBF")) pos_ = 3;
}

bool Tokenizer::fail(std::string text) {
  error_ = std::move(text);
  pos_ = s_.size();
  return false;
}

bool Tokenizer::next(Event& ev) {
  // Comments, declarations and processing instructions produce no event.
  for (;;) {
    skip_ = false;
    if (!next_one(ev)) return false;
    if (!skip_) return true;
  }
}

bool Tokenizer::next_one(Event& ev) {
  const size_t n = s_.size();
  if (pos_ >= n) {
    ev = Event{EventKind::End, {}, {}};
    return true;
  }
  const char c = s_[pos_];
  if (c == '<') return markup(ev);
  if (c == '&') {
    // A reference runs to the next ';'; '<', '&' or the end before it is a fault.
    size_t i = pos_ + 1;
    while (i < n && s_[i] != ';' && s_[i] != '<' && s_[i] != '&') ++i;
    if (i >= n || s_[i] != ';') {
      return fail(std::string(kIllFormed) +
                  "entity or character reference not closed: `;` not found before end of input");
    }
    ev = Event{EventKind::Reference, s_.substr(pos_ + 1, i - pos_ - 1), {}};
    pos_ = i + 1;
    return true;
  }
  // Text up to the next '<' or '&'.
  const char* p = s_.data() + pos_;
  const char* end = s_.data() + n;
  const void* lt = std::memchr(p, '<', static_cast<size_t>(end - p));
  const char* q = lt == nullptr ? end : static_cast<const char*>(lt);
  if (const void* amp = std::memchr(p, '&', static_cast<size_t>(q - p))) q = static_cast<const char*>(amp);
  ev = Event{EventKind::Text, {}, std::string_view(p, static_cast<size_t>(q - p))};
  pos_ += static_cast<size_t>(q - p);
  return true;
}

bool Tokenizer::markup(Event& ev) {
  const size_t n = s_.size();
  const size_t at = pos_;
  // Tags are by far the most common markup: decide by the second byte
  // before trying the rarer forms one by one.
  const char second = at + 1 < n ? s_[at + 1] : '\0';
  if (second == '/') return end_tag(ev);
  if (second != '!' && second != '?') return tag(ev);
  if (starts_with_at(s_, at, "<!--")) {
    // Comments may contain "--"; only "-->" ends them.
    const size_t e = s_.find("-->", at + 4);
    if (e == std::string_view::npos) {
      return fail(std::string(kSyntax) + "comment not closed: `-->` not found before end of input");
    }
    pos_ = e + 3;
    skip_ = true;
    return true;
  }
  if (starts_with_at(s_, at, "<![CDATA[")) {
    const size_t e = s_.find("]]>", at + 9);
    if (e == std::string_view::npos) {
      return fail(std::string(kSyntax) + "CDATA not closed: `]]>` not found before end of input");
    }
    ev = Event{EventKind::CData, {}, s_.substr(at + 9, e - at - 9)};
    pos_ = e + 3;
    return true;
  }
  if (starts_with_at(s_, at, "<!DOCTYPE")) {
    // Skipped whole, internal subset included: no declaration is processed.
    size_t i = at + 9;
    while (i < n && detail::is_space(s_[i])) ++i;
    if (i < n && (s_[i] == '>' || s_[i] == '[')) {
      return fail(std::string(kIllFormed) + "`<!DOCTYPE>` declaration does not contain a name of a document type");
    }
    const std::string not_closed = std::string(kSyntax) + "DOCTYPE not closed: `>` not found before end of input";
    if (i >= n) return fail(not_closed);
    int subset = 0;
    while (i < n) {
      const char c = s_[i];
      if (c == '"' || c == '\'') {
        const size_t e = s_.find(c, i + 1);
        if (e == std::string_view::npos) return fail(not_closed);
        i = e + 1;
        continue;
      }
      if (subset > 0 && starts_with_at(s_, i, "<!--")) {
        const size_t e = s_.find("-->", i + 4);
        if (e == std::string_view::npos) return fail(not_closed);
        i = e + 3;
        continue;
      }
      if (c == '[') ++subset;
      else if (c == ']' && subset > 0) --subset;
      else if (c == '>' && subset == 0) break;
      ++i;
    }
    if (i >= n) return fail(not_closed);
    pos_ = i + 1;
    skip_ = true;
    return true;
  }
  if (starts_with_at(s_, at, "<!")) {
    return fail(std::string(kSyntax) + "unknown or missed symbol in markup");
  }
  if (starts_with_at(s_, at, "<?")) {
    const bool decl = starts_with_at(s_, at, "<?xml") && (at + 5 >= n || detail::is_space(s_[at + 5]) || s_[at + 5] == '?');
    const size_t e = s_.find("?>", at + 2);
    if (e == std::string_view::npos) {
      return fail(std::string(kSyntax) + (decl ? "XML declaration" : "processing instruction") +
                  " not closed: `?>` not found before end of input");
    }
    pos_ = e + 2;
    skip_ = true;
    return true;
  }
  if (starts_with_at(s_, at, "</")) return end_tag(ev);
  return tag(ev);
}

bool Tokenizer::tag(Event& ev) {
  const size_t n = s_.size();
  size_t i = pos_ + 1;
  const size_t name_start = i;
  while (i < n && !kNameEnd(s_[i])) ++i;
  const std::string_view name = s_.substr(name_start, i - name_start);
  const size_t area_start = i;
  // The tag ends at the first '>' outside quoted values.
  for (;;) {
    while (i < n && !kTagStop(s_[i])) ++i;
    if (i >= n || s_[i] == '>') break;
    const char q = s_[i];
    const void* e = std::memchr(s_.data() + i + 1, q, n - i - 1);
    if (e == nullptr) {
      return fail(std::string(kSyntax) + "attribute value not closed: `" + q + "` not found before end of input");
    }
    i = static_cast<size_t>(static_cast<const char*>(e) - s_.data()) + 1;
  }
  if (i >= n) return fail(std::string(kSyntax) + "tag not closed: `>` not found before end of input");
  const bool empty = i > area_start && s_[i - 1] == '/';
  std::string_view area = s_.substr(area_start, i - area_start - (empty ? 1 : 0));
  pos_ = i + 1;
  if (empty) {
    ev = Event{EventKind::EmptyTag, name, area};
  } else {
    open_.push_back(name);
    ev = Event{EventKind::StartTag, name, area};
  }
  return true;
}

bool Tokenizer::end_tag(Event& ev) {
  const size_t n = s_.size();
  const size_t name_start = pos_ + 2;
  const void* e = std::memchr(s_.data() + name_start, '>', n - name_start);
  if (e == nullptr) return fail(std::string(kSyntax) + "tag not closed: `>` not found before end of input");
  const size_t close = static_cast<size_t>(static_cast<const char*>(e) - s_.data());
  std::string_view name = s_.substr(name_start, close - name_start);
  while (!name.empty() && detail::is_space(name.back())) name.remove_suffix(1);
  if (open_.empty()) {
    return fail(std::string(kIllFormed) + "close tag `</" + std::string(name) + ">` does not match any open tag");
  }
  if (strict_ && open_.back() != name) {
    return fail(std::string(kIllFormed) + "expected `</" + std::string(open_.back()) + ">`, but `</" +
                std::string(name) + ">` was found");
  }
  open_.pop_back();
  pos_ = close + 1;
  ev = Event{EventKind::EndTag, name, {}};
  return true;
}

bool resolve_reference(std::string_view r, std::string& out) {
  if (r.size() >= 2 && r[0] == '#') {
    uint32_t v = 0;
    size_t i = 1;
    int base = 10;
    if (r[1] == 'x') {
      base = 16;
      i = 2;
    }
    if (i >= r.size()) return false;
    for (; i < r.size(); ++i) {
      const char c = r[i];
      uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
      else if (base == 16 && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
      else if (base == 16 && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
      else return false;
      v = v * static_cast<uint32_t>(base) + d;
      if (v > 0x10FFFF) return false;
    }
    if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return false;
    kxbase::append_utf8(out, v);
    return true;
  }
  if (r == "lt") out += '<';
  else if (r == "gt") out += '>';
  else if (r == "amp") out += '&';
  else if (r == "quot") out += '"';
  else if (r == "apos") out += '\'';
  else return false;
  return true;
}

void append_text(std::string& out, std::string_view raw) {
  size_t start = 0;
  for (;;) {
    const void* cr = std::memchr(raw.data() + start, '\r', raw.size() - start);
    if (cr == nullptr) {
      out.append(raw.data() + start, raw.size() - start);
      return;
    }
    const size_t i = static_cast<size_t>(static_cast<const char*>(cr) - raw.data());
    out.append(raw.data() + start, i - start);
    out += '\n';
    start = i + 1;
    if (start < raw.size() && raw[start] == '\n') ++start;
  }
}

void append_attribute_value(std::string& out, std::string_view raw) {
  // Most values hold nothing to normalise: copied in one go.
  if (!needs_normalising(raw)) {
    out.append(raw);
    return;
  }
  const size_t base = out.size();
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      out += ' ';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (c == '\n' || c == '\t') {
      out += ' ';
    } else if (c == '&') {
      const size_t e = raw.find(';', i + 1);
      if (e == std::string_view::npos || !resolve_reference(raw.substr(i + 1, e - i - 1), out)) {
        out.resize(base);
        return;
      }
      i = e;
    } else {
      out += c;
    }
  }
}

}  // namespace gorvex::xml
