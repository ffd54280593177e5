// The owned XML element tree of the XML vector formats, and the text
// conversions their readers and writers share.
//
// Elements and attributes are matched by local name only (the part after the
// last ':'), byte for byte; namespaces are never resolved.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/xml/tokenizer.h"

namespace gorvex::xml {

// Deepest element nesting parse accepts. The tree's walks and its teardown
// recurse once per level, so hostile input must not nest without bound.
inline constexpr size_t kMaxDepth = 1024;

struct Element {
  std::string name;    // local name: after the last ':'
  std::string prefix;  // before the last ':'; empty without one
  // Local names (a prefixed namespace declaration is stored under its
  // prefix) with normalised values, in document order.
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Element> children;
  // All character data directly inside, in order, untrimmed.
  std::string text;

  // The first element called `name` in a pre-order walk from this element
  // itself; null when there is none.
  const Element* find(std::string_view name) const;
  // Appends the outermost descendants called `name`, in document order,
  // without descending into a match; the element itself is not tested.
  void find_all(std::string_view name, std::vector<const Element*>& out) const;
  // The trimmed text of the first direct child called `name`; none when there
  // is no such child or its trimmed text is empty.
  std::optional<std::string> child_text(std::string_view name) const;
  // The value of the first attribute with that local name; null when absent.
  const std::string* attribute(std::string_view name) const;
  // The first direct child called `name`; null when absent.
  const Element* child(std::string_view name) const;
};

// The document element of a whole text. Faults give InvalidData "XML: " and
// the tokenizer's description, "XML: no root element" for a text without
// elements and "XML: elements nested deeper than 1024" past kMaxDepth.
Result<Element> parse(std::string_view text);

// The element a StartTag or EmptyTag event just returned by `tok` opens,
// read with everything inside it up to its end tag (or the end of input,
// which closes what is open). Faults and the depth limit as for parse; the
// tokenizer goes on after the element's end tag.
Result<Element> read_element(Tokenizer& tok, const Event& start);

// Bytes to text: a leading UTF-8 byte-order mark is dropped, valid UTF-8 is
// kept, anything else is read byte by byte as ISO-8859-1. Never fails.
std::string decode(std::string bytes);

// Text for element content and attribute values: the five special characters
// become their entity references. Characters XML 1.0 forbids (C0 controls but
// tab, LF and CR) become U+FFFD: copied as they are, they would make other
// readers reject the whole file.
std::string escape(std::string_view text);
// The same, appended to `out`.
void append_escaped(std::string& out, std::string_view text);

}  // namespace gorvex::xml
