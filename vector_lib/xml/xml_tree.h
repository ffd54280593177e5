// The element tree of the library's XML formats (GML, KML, GPX).
//
// One small reader turns a whole document held in memory into a tree of
// XmlNode. It is not a conforming XML processor: it knows elements,
// attributes, character data, CDATA, comments and processing instructions,
// skips a document type declaration unread, never resolves namespaces and
// decodes the five predefined entities and character references (other
// entities stay as written). Names are compared by local name (after the last ':').
//
// The formats read with slightly different tag rules and report their faults
// under their own error variant; XmlPolicy records those differences, so the
// one tokenizer serves all three. It is deliberately separate from the
// core's XML reader, whose messages and end-tag rules differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/white_space.h"
#include "vector_lib/geo_error.h"

namespace kxvector::xml {

// Deepest element nesting the reader accepts; deeper input fails with a
// parse error instead of growing the tree (and every walk over it) without
// bound.
inline constexpr size_t kMaxDepth = 512;

struct XmlNode {
  std::string name;  // as written in the start tag, prefix included
  // Names as written; a name written twice in one tag keeps the later value.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<XmlNode> children;  // in document order
  // The element's own character data as written, CDATA included; runs of
  // white space alone (indentation between child elements) are left out,
  // unless the policy keeps them in elements without child elements.
  std::string text;
  // The content between the start and end tags as written, markup and
  // references unresolved; kept only for elements whose local name the
  // policy's keep_markup names, and only when they hold child elements.
  std::string markup;

  XmlNode() = default;
  explicit XmlNode(std::string n) : name(std::move(n)) {}
  XmlNode(XmlNode&&) noexcept = default;
  XmlNode& operator=(XmlNode&&) noexcept;
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;
  // Tears the subtree down with an explicit stack: a deep tree must not
  // recurse once per level.
  ~XmlNode();

  std::string_view local_name() const;
  // The exact attribute name first, else the first attribute whose local
  // name matches; null when neither exists.
  const std::string* attr(std::string_view key) const;
  // The first direct child with that local name; null when there is none.
  const XmlNode* child(std::string_view local) const;
};

// The part after the last ':' (the whole text without one).
std::string_view local_name(std::string_view name);

// How one format's copy of the reader differs from the GML one.
struct XmlPolicy {
  // An apostrophe opens a quoted run while the end of a tag is sought, as
  // the quotation mark does: attribute values may be quoted either way and
  // hold '>'. Kept as a policy field for a format that needs otherwise.
  bool apostrophe_quotes;
  // KML/GPX tag rules: the name ends at ASCII white space and may be empty,
  // a bare word without '=' at the end of a tag is dropped, and attribute
  // faults have their own texts.
  bool lenient_tags;
  std::string_view unclosed_message;  // elements open at the end of the text
  std::string_view no_root_message;   // no element at all
  GeoError (*error)(uint64_t offset, std::string msg);
  // Local name of the elements whose markup is kept (XmlNode::markup).
  std::string_view keep_markup = {};
  // An element without child elements keeps the runs of white space alone in
  // its text: "   " or the blanks around a CDATA section are its value, not
  // indentation.
  bool keep_blank_leaves = false;
};

inline constexpr XmlPolicy kGmlPolicy{true, false, "unterminated tags", "empty XML", &GeoError::gml_parse};
// KML has no error kind of its own: it reports GmlParse. Its descriptions
// may hold HTML written as elements, which the reader keeps as text.
inline constexpr XmlPolicy kKmlPolicy{true, true, "unclosed tags", "no root element", &GeoError::gml_parse,
                                      "description", true};
inline constexpr XmlPolicy kGpxPolicy{true, true, "unclosed tags", "no root element", &GeoError::gpx_parse};

// A document's bytes as UTF-8 text in the encoding its byte-order mark or
// XML declaration gives (see base/xml_encoding.h), the mark dropped. Text
// read as UTF-8 must be valid UTF-8 (an Io error of kind InvalidData
// otherwise, as for broken UTF-16); another encoding is NotImplemented,
// naming it.
GeoResult<std::string> document_text(std::string bytes);

// The root element of the whole text, or the policy's parse error.
GeoResult<XmlNode> parse_xml(std::string_view text, const XmlPolicy& policy);

// Kept markup (XmlNode::markup) as text: references resolved, CDATA
// sections unwrapped, comments dropped, tags left as written.
std::string markup_text(std::string_view markup);

// Appends the text with the five special characters as entity references.
// Characters XML 1.0 forbids (C0 controls other than tab, LF and CR) are
// dropped: written as they are, they make the document unreadable.
void escape_xml(std::string& out, std::string_view text);

// --- text helpers shared by the format readers -------------------------------

using kxbase::white_space_at;
// Unicode white space removed from both ends.
inline std::string_view trim(std::string_view s) { return kxbase::trim_white_space(s); }
bool is_ascii_space(char c);
// The pieces between runs of Unicode white space.
template <class F>
void for_each_token(std::string_view s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n;
    while (i < s.size() && (n = white_space_at(s, i)) > 0) i += n;
    if (i >= s.size()) break;
    const size_t start = i;
    while (i < s.size() && white_space_at(s, i) == 0) ++i;
    f(s.substr(start, i - start));
  }
}

}  // namespace kxvector::xml
