// The small XML reader VRT documents are read with: elements, attributes,
// text and entity references; comments, declarations, processing
// instructions and CDATA sections are skipped. Its exact splitting rules and
// messages are part of how VRT files are read, which is why it is our own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace gorvex::ops::vrt::xml {

struct Element {
  std::string name;                                         // as written
  std::vector<std::pair<std::string, std::string>> attributes;  // document order, decoded
  std::string text;                                         // direct character data, decoded
  std::vector<Element> children;

  // The first attribute of that name (case-sensitive).
  std::optional<std::string_view> attr(std::string_view name) const;
  // The first child element of that name.
  const Element* child(std::string_view name) const;
};

// Elements nested deeper than this are refused.
inline constexpr size_t kMaxDepth = 256;

// The last top-level element of the document. Errors are InvalidData
// "VRT XML: {reason}".
Result<Element> parse(std::string_view text);

// The five predefined entities and decimal/hex character references
// decoded; anything else is kept literally.
std::string unescape(std::string_view text);

}  // namespace gorvex::ops::vrt::xml
