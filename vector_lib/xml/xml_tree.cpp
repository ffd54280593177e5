#include "vector_lib/xml/xml_tree.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/text.h"
#include "base/utf8.h"
#include "base/xml_encoding.h"

namespace kxvector::xml {

// --- nodes ---------------------------------------------------------------------

namespace {

// The code point of a character reference's digits ("65", "x41"); none for
// malformed digits, 0, surrogates and values above U+10FFFF.
std::optional<char32_t> character_reference(std::string_view digits) {
  const bool hex = !digits.empty() && digits[0] == 'x';
  if (hex) digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  char32_t v = 0;
  for (const char c : digits) {
    unsigned d;
    if (c >= '0' && c <= '9') d = unsigned(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = unsigned(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = unsigned(c - 'A' + 10);
    else return std::nullopt;
    v = v * (hex ? 16 : 10) + d;
    if (v > 0x10FFFF) return std::nullopt;
  }
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return v;
}

// The five predefined entities and character references replaced by their
// characters in one pass ("&amp;#65;" gives "&#65;"); other entities and
// malformed references are kept as written.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    const size_t semi = text.find(';', amp + 1);
    const size_t name_end = text.find_first_of("&<", amp + 1);
    if (semi != std::string_view::npos && semi < name_end) {
      const std::string_view name = text.substr(amp + 1, semi - amp - 1);
      std::optional<char32_t> c;
      if (name.starts_with('#')) c = character_reference(name.substr(1));
      else if (name == "lt") c = '<';
      else if (name == "gt") c = '>';
      else if (name == "quot") c = '"';
      else if (name == "apos") c = '\'';
      else if (name == "amp") c = '&';
      if (c) {
        out.append(text.substr(i, amp - i));
        kxbase::append_utf8(out, *c);
        i = semi + 1;
        continue;
      }
    }
    out.append(text.substr(i, amp + 1 - i));
    i = amp + 1;
  }
  return out;
}

}  // namespace

namespace {

// Moves every descendant into a flat list and lets them go one by one, each
// with an empty child list, so no destructor call recurses.
void release_children(std::vector<XmlNode>& children) {
  if (children.empty()) return;
  std::vector<XmlNode> pending = std::move(children);
  children.clear();
  while (!pending.empty()) {
    XmlNode last = std::move(pending.back());
    pending.pop_back();
    for (XmlNode& c : last.children) pending.push_back(std::move(c));
    last.children.clear();
  }
}

}  // namespace

XmlNode::~XmlNode() { release_children(children); }

XmlNode& XmlNode::operator=(XmlNode&& o) noexcept {
  if (this != &o) {
    release_children(children);
    name = std::move(o.name);
    attributes = std::move(o.attributes);
    children = std::move(o.children);
    text = std::move(o.text);
    markup = std::move(o.markup);
  }
  return *this;
}

std::string_view local_name(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view XmlNode::local_name() const { return xml::local_name(name); }

const std::string* XmlNode::attr(std::string_view key) const {
  for (const auto& [k, v] : attributes)
    if (k == key) return &v;
  for (const auto& [k, v] : attributes)
    if (xml::local_name(k) == key) return &v;
  return nullptr;
}

const XmlNode* XmlNode::child(std::string_view local) const {
  for (const XmlNode& c : children)
    if (c.local_name() == local) return &c;
  return nullptr;
}

// --- text helpers ----------------------------------------------------------------

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

namespace {

std::string_view trim_start(std::string_view s) {
  size_t n;
  while (!s.empty() && (n = white_space_at(s, 0)) > 0) s.remove_prefix(n);
  return s;
}

std::string_view trim_end(std::string_view s) {
  const std::string_view t = trim(s);
  // trim() also cut the front; keep the front as it was.
  return s.substr(0, static_cast<size_t>(t.data() - s.data()) + t.size());
}

}  // namespace

std::string markup_text(std::string_view m) {
  std::string out;
  size_t i = 0;
  while (i < m.size()) {
    if (m.compare(i, 9, "<![CDATA[") == 0) {
      const size_t e = std::min(m.find("]]>", i + 9), m.size());
      out.append(m.substr(i + 9, e - i - 9));
      i = std::min(e + 3, m.size());
      continue;
    }
    if (m.compare(i, 4, "<!--") == 0) {
      const size_t e = m.find("-->", i + 4);
      i = e == std::string_view::npos ? m.size() : e + 3;
      continue;
    }
    size_t next = m.find("<!", i);
    if (next == std::string_view::npos) next = m.size();
    out += unescape(m.substr(i, next - i));
    if (next == i) out += m[i++];  // a "<!" that opens neither form
    else i = next;
  }
  return out;
}

void escape_xml(std::string& out, std::string_view text) {
  for (char ch : text) {
    switch (ch) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') break;
        out += ch;
      }
    }
  }
}

// --- the reader ----------------------------------------------------------------------

namespace {

struct Fault {
  size_t offset;
  std::string msg;
};

class Reader {
 public:
  Reader(std::string_view text, const XmlPolicy& policy) : s_(text), p_(policy) {}

  GeoResult<XmlNode> run() {
    if (auto f = loop()) return kxbase::Err(p_.error(f->offset, std::move(f->msg)));
    return std::move(*root_);
  }

 private:
  std::optional<Fault> loop() {
    while (pos_ < s_.size()) {
      if (s_[pos_] != '<') {
        text_run();
        continue;
      }
      const std::string_view at = s_.substr(pos_);
      std::optional<Fault> f;
      if (at.starts_with("<!--")) f = skip_to(4, "-->", "unterminated comment");
      else if (at.starts_with("<?")) f = skip_to(2, "?>", "unterminated xml declaration");
      else if (at.starts_with("<![CDATA[")) f = cdata();
      else if (at.starts_with("<!")) f = declaration();
      else if (at.starts_with("</")) f = end_tag();
      else f = start_tag();
      if (f) return f;
    }
    if (!open_.empty()) return Fault{s_.size(), std::string(p_.unclosed_message)};
    if (!root_) return Fault{0, std::string(p_.no_root_message)};
    return std::nullopt;
  }

  std::optional<Fault> skip_to(size_t skip, std::string_view close, const char* msg) {
    const size_t end = s_.find(close, pos_ + skip);
    if (end == std::string_view::npos) return Fault{pos_, msg};
    pos_ = end + close.size();
    return std::nullopt;
  }

  // A document type declaration (or another "<!" declaration) is skipped
  // whole, its internal subset included, and nothing in it is processed:
  // quoted texts and bracketed subsets may hold '>'.
  std::optional<Fault> declaration() {
    int subset = 0;
    for (size_t i = pos_ + 2; i < s_.size(); ++i) {
      const char c = s_[i];
      if (c == '"' || c == '\'') {
        const size_t close = s_.find(c, i + 1);
        if (close == std::string_view::npos) break;
        i = close;
      } else if (subset > 0 && s_.compare(i, 4, "<!--") == 0) {
        const size_t close = s_.find("-->", i + 4);
        if (close == std::string_view::npos) break;
        i = close + 2;
      } else if (c == '[') {
        ++subset;
      } else if (c == ']' && subset > 0) {
        --subset;
      } else if (c == '>' && subset == 0) {
        pos_ = i + 1;
        return std::nullopt;
      }
    }
    return Fault{pos_, "unterminated declaration"};
  }

  std::optional<Fault> cdata() {
    const size_t start = pos_ + 9;
    const size_t end = s_.find("]]>", start);
    if (end == std::string_view::npos) return Fault{pos_, "unterminated CDATA"};
    if (!open_.empty()) open_.back().text.append(s_.substr(start, end - start));
    pos_ = end + 3;
    return std::nullopt;
  }

  void text_run() {
    size_t end = s_.find('<', pos_);
    if (end == std::string_view::npos) end = s_.size();
    if (!open_.empty()) {
      // A run of white space alone is the indentation between elements; any
      // other run is a value and keeps its white space (a name ending in a
      // space is another name).
      const std::string_view run = s_.substr(pos_, end - pos_);
      std::string& t = open_.back().text;
      if (!trim(run).empty()) {
        if (run.find('&') == std::string_view::npos) t.append(run);
        else t += unescape(run);
      } else if (p_.keep_blank_leaves) {
        // Put back at the end tag if the element turns out to be a leaf.
        blank_runs_.back().emplace_back(t.size(), run);
      }
    }
    pos_ = end;
  }

  // The '>' that ends the tag starting at pos_, skipping quoted runs; npos
  // when there is none.
  size_t tag_end(size_t from) const {
    size_t i = from;
    for (;;) {
      const size_t hit = s_.find_first_of(p_.apostrophe_quotes ? ">\"'" : ">\"", i);
      if (hit == std::string_view::npos) return hit;
      if (s_[hit] == '>') return hit;
      const size_t close = s_.find(s_[hit], hit + 1);
      if (close == std::string_view::npos) return close;
      i = close + 1;
    }
  }

  // Appends a finished element to its parent, or makes it the root.
  std::optional<Fault> complete(XmlNode node, size_t at) {
    if (!open_.empty()) {
      open_.back().children.push_back(std::move(node));
      return std::nullopt;
    }
    if (root_) return Fault{at, "multiple root elements"};
    root_ = std::move(node);
    return std::nullopt;
  }

  std::optional<Fault> end_tag() {
    const size_t at = pos_;
    const size_t gt = tag_end(pos_ + 2);
    if (gt == std::string_view::npos) return Fault{at, "unterminated end tag"};
    const std::string_view name = trim(s_.substr(pos_ + 2, gt - pos_ - 2));
    if (open_.empty()) return Fault{at, "unexpected end tag"};
    XmlNode node = std::move(open_.back());
    open_.pop_back();
    const size_t content = starts_.back();
    starts_.pop_back();
    if (p_.keep_blank_leaves) {
      const auto& runs = blank_runs_.back();
      if (node.children.empty() && !runs.empty()) {
        std::string text;
        size_t from = 0;
        for (const auto& [at_text, run] : runs) {
          text.append(node.text, from, at_text - from).append(run);
          from = at_text;
        }
        text.append(node.text, from);
        node.text = std::move(text);
      }
      blank_runs_.pop_back();
    }
    if (local_name(name) != node.local_name())
      return Fault{at, "mismatched end tag: expected </" + node.name + ">"};
    if (!node.children.empty() && !p_.keep_markup.empty() && node.local_name() == p_.keep_markup)
      node.markup.assign(s_.substr(content, at - content));
    pos_ = gt + 1;
    return complete(std::move(node), at);
  }

  std::optional<Fault> start_tag() {
    const size_t at = pos_;
    const size_t gt = tag_end(pos_ + 1);
    if (gt == std::string_view::npos) return Fault{at, "unterminated start tag"};
    std::string_view content = trim(s_.substr(pos_ + 1, gt - pos_ - 1));
    bool empty_element = false;
    if (!content.empty() && content.back() == '/') {
      empty_element = true;
      content = trim_end(content.substr(0, content.size() - 1));
    }
    size_t name_end = 0;
    if (p_.lenient_tags) {
      while (name_end < content.size() && !is_ascii_space(content[name_end])) ++name_end;
    } else {
      while (name_end < content.size() && white_space_at(content, name_end) == 0) ++name_end;
      if (name_end == 0) return Fault{at, "missing tag name"};
    }
    XmlNode node{std::string(content.substr(0, name_end))};
    const std::string_view rest = content.substr(name_end);
    if (auto f = p_.lenient_tags ? lenient_attributes(rest, node, at) : strict_attributes(rest, node, at)) return f;
    pos_ = gt + 1;
    if (empty_element) return complete(std::move(node), at);
    if (open_.size() >= kMaxDepth)
      return Fault{at, "elements nested deeper than " + std::to_string(kMaxDepth)};
    open_.push_back(std::move(node));
    starts_.push_back(pos_);
    if (p_.keep_blank_leaves) blank_runs_.emplace_back();
    return std::nullopt;
  }

  static void store(XmlNode& node, std::string_view name, std::string_view raw) {
    std::string value = raw.find('&') == std::string_view::npos ? std::string(raw) : unescape(raw);
    for (auto& [k, v] : node.attributes) {
      if (k == name) {
        v = std::move(value);
        return;
      }
    }
    node.attributes.emplace_back(std::string(name), std::move(value));
  }

  std::optional<Fault> strict_attributes(std::string_view rest, XmlNode& node, size_t at) {
    rest = trim(rest);
    while (!rest.empty()) {
      const size_t eq = rest.find('=');
      if (eq == std::string_view::npos) return Fault{at, "invalid attribute syntax in tag <" + node.name + ">"};
      const std::string_view name = trim(rest.substr(0, eq));
      if (name.empty()) return Fault{at, "empty attribute name"};
      const std::string_view after = trim_start(rest.substr(eq + 1));
      if (after.empty() || (after[0] != '"' && after[0] != '\'')) return Fault{at, "attribute must be quoted"};
      const size_t close = after.find(after[0], 1);
      if (close == std::string_view::npos) return Fault{at, "unterminated attribute '" + std::string(name) + "'"};
      store(node, name, after.substr(1, close - 1));
      rest = trim_start(after.substr(close + 1));
    }
    return std::nullopt;
  }

  std::optional<Fault> lenient_attributes(std::string_view a, XmlNode& node, size_t at) {
    size_t i = 0;
    const size_t n = a.size();
    for (;;) {
      while (i < n && is_ascii_space(a[i])) ++i;
      if (i >= n) return std::nullopt;
      const size_t ns = i;
      while (i < n && !is_ascii_space(a[i]) && a[i] != '=') ++i;
      // A bare word that runs to the end of the tag is dropped.
      if (i >= n) return std::nullopt;
      const std::string_view name = a.substr(ns, i - ns);
      while (i < n && is_ascii_space(a[i])) ++i;
      if (i >= n || a[i] != '=') return Fault{at, "expected '=' after attribute '" + std::string(name) + "'"};
      ++i;
      while (i < n && is_ascii_space(a[i])) ++i;
      if (i >= n) return Fault{at, "truncated attribute value"};
      const char q = a[i];
      if (q != '"' && q != '\'') return Fault{at, "attribute '" + std::string(name) + "' value must be quoted"};
      const size_t close = a.find(q, i + 1);
      if (close == std::string_view::npos) return Fault{at, "unterminated quoted attribute"};
      store(node, name, a.substr(i + 1, close - i - 1));
      i = close + 1;
    }
  }

  std::string_view s_;
  const XmlPolicy& p_;
  size_t pos_ = 0;
  std::vector<XmlNode> open_;
  std::vector<size_t> starts_;  // where the content of each open element starts
  // Per open element: the runs of white space alone left out of its text,
  // each with the length its text had when the run came.
  std::vector<std::vector<std::pair<size_t, std::string_view>>> blank_runs_;
  std::optional<XmlNode> root_;
};

}  // namespace

GeoResult<std::string> document_text(std::string bytes) {
  auto text = kxbase::xml_to_utf8(std::move(bytes), kxbase::InvalidUtf8::Refuse);
  if (text.ok()) return std::move(text).value();
  kxbase::XmlEncodingFault f = std::move(text).error();
  if (f.kind == kxbase::XmlEncodingFault::Kind::Unsupported) return kxbase::Err(GeoError::not_implemented(f.message));
  return kxbase::Err(GeoError(kxbase::IoError(kxbase::IoErrorKind::InvalidData, std::move(f.message))));
}

GeoResult<XmlNode> parse_xml(std::string_view text, const XmlPolicy& policy) { return Reader(text, policy).run(); }

}  // namespace kxvector::xml
