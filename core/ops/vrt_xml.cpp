#include "base/utf8.h"
#include "core/ops/vrt_xml.h"

#include <cstdint>
#include <memory>

#include "core/ops/text_number.h"

namespace gorvex::ops::vrt::xml {
namespace {

Error xml_error(std::string_view reason) { return Error::invalid_data("VRT XML: " + std::string(reason)); }

// A numeric reference body ("65", "+65"; hex digits when hex), read as an
// unsigned 32-bit number; none on overflow or a stray character.
std::optional<uint32_t> parse_code(std::string_view s, bool hex) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

std::optional<uint32_t> reference(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  std::optional<uint32_t> cp;
  if (name.size() > 2 && name.substr(0, 2) == "#x") cp = parse_code(name.substr(2), true);
  else if (name.size() > 1 && name[0] == '#') cp = parse_code(name.substr(1), false);
  if (!cp || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

bool is_space_at(std::string_view s, size_t i) { return unicode_space_len(s.substr(i)) != 0; }

std::string_view trim(std::string_view s) { return trim_unicode(s); }

// Reads the attributes of a start tag's content after its name.
Result<void> read_attributes(std::string_view rest, Element& e) {
  while (size_t n = unicode_space_len(rest)) rest.remove_prefix(n);
  while (!rest.empty()) {
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return kxbase::Err(xml_error("attribute without value"));
    std::string_view name = trim(rest.substr(0, eq));
    rest.remove_prefix(eq + 1);
    while (size_t n = unicode_space_len(rest)) rest.remove_prefix(n);
    if (rest.empty()) return kxbase::Err(xml_error("attribute without value"));
    const char q = rest[0];
    if (q != '"' && q != '\'') return kxbase::Err(xml_error("unquoted attribute"));
    const size_t close = rest.find(q, 1);
    if (close == std::string_view::npos) return kxbase::Err(xml_error("unterminated attribute"));
    e.attributes.emplace_back(std::string(name), unescape(rest.substr(1, close - 1)));
    rest.remove_prefix(close + 1);
    while (size_t n = unicode_space_len(rest)) rest.remove_prefix(n);
  }
  return {};
}

}  // namespace

std::optional<std::string_view> Element::attr(std::string_view n) const {
  for (const auto& [k, v] : attributes)
    if (k == n) return std::string_view(v);
  return std::nullopt;
}

const Element* Element::child(std::string_view n) const {
  for (const Element& c : children)
    if (c.name == n) return &c;
  return nullptr;
}

std::string unescape(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '&') {
      out += c;
      ++i;
      continue;
    }
    const size_t semi = text.find(';', i + 1);
    if (semi != std::string_view::npos) {
      if (std::optional<uint32_t> cp = reference(text.substr(i + 1, semi - i - 1))) {
        kxbase::append_utf8(out, *cp);
        i = semi + 1;
        continue;
      }
    }
    out += '&';
    ++i;
  }
  return out;
}

Result<Element> parse(std::string_view s) {
  // The stack holds the root holder and the open elements; children are
  // moved into their parent when their end tag is read.
  std::vector<Element> stack(1);
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    if (s[i] != '<') {
      const size_t lt = s.find('<', i);
      const size_t end = lt == std::string_view::npos ? n : lt;
      stack.back().text += unescape(s.substr(i, end - i));
      i = end;
      continue;
    }
    if (n - i >= 4 && s.substr(i + 1, 3) == "!--") {
      // Searched from the "<" itself, so "<!-->" is a whole comment.
      const size_t close = s.find("-->", i);
      if (close == std::string_view::npos) return kxbase::Err(xml_error("unterminated comment"));
      i = close + 3;
      continue;
    }
    if (i + 1 < n && (s[i + 1] == '?' || s[i + 1] == '!')) {
      const size_t close = s.find('>', i);
      if (close == std::string_view::npos) return kxbase::Err(xml_error("unterminated declaration"));
      i = close + 1;
      continue;
    }
    if (i + 1 < n && s[i + 1] == '/') {
      const size_t close = s.find('>', i);
      if (close == std::string_view::npos) return kxbase::Err(xml_error("unterminated end tag"));
      const std::string_view name = trim(s.substr(i + 2, close - i - 2));
      if (stack.size() < 2) return kxbase::Err(xml_error("unbalanced tags"));
      if (name != stack.back().name)
        return kxbase::Err(xml_error("</" + std::string(name) + "> closes <" + stack.back().name + ">"));
      Element done = std::move(stack.back());
      stack.pop_back();
      stack.back().children.push_back(std::move(done));
      i = close + 1;
      continue;
    }
    // A start tag: ends at the first ">" outside a quoted run.
    size_t j = i + 1;
    char quote = 0;
    for (; j < n; ++j) {
      const char c = s[j];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (j >= n) return kxbase::Err(xml_error("unterminated tag"));
    std::string_view content = s.substr(i + 1, j - i - 1);
    const bool self_closing = !content.empty() && content.back() == '/';
    if (self_closing) content.remove_suffix(1);
    size_t name_end = 0;
    while (name_end < content.size() && !is_space_at(content, name_end)) ++name_end;
    Element e;
    e.name = std::string(content.substr(0, name_end));
    KX_RETURN_IF_ERROR(read_attributes(content.substr(name_end), e));
    if (self_closing) {
      stack.back().children.push_back(std::move(e));
    } else {
      if (stack.size() > kMaxDepth) return kxbase::Err(xml_error("elements nested too deeply"));
      stack.push_back(std::move(e));
    }
    i = j + 1;
  }
  if (stack.size() > 1) return kxbase::Err(xml_error("unclosed elements"));
  if (stack[0].children.empty()) return kxbase::Err(xml_error("empty document"));
  return std::move(stack[0].children.back());
}

}  // namespace gorvex::ops::vrt::xml
