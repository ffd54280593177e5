// The small recursive-descent JSON reader of the text formats.
//
// It reads exactly one value and leaves the cursor behind it (what follows is
// never examined), stops at the first error with a byte offset and a short
// message, and owns nothing. The reader is deliberately lenient in the places
// its formats have always been (literals are recognised by their first
// letter, a lone backslash is kept, "\u+041" is accepted) and exact about its
// messages. Nesting of arrays and objects is capped at kMaxDepth so hostile
// input cannot exhaust the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vector_lib/geo_error.h"
#include "vector_lib/json/json_value.h"

namespace kxvector::json {

// Deepest nesting of arrays and objects accepted (the outermost container is
// level 1). GeoJSON needs four levels for a MultiPolygon; property values may
// nest further, but nothing legitimate comes near this.
inline constexpr size_t kMaxDepth = 512;

// The error variant a format reports its parse failures as.
using ParseErrorMaker = GeoError (*)(uint64_t offset, std::string msg);

// The texts of the three \u escape failures, which differ between formats.
struct EscapeMessages {
  std::string_view truncated = "truncated \\u escape";     // fewer than four bytes follow
  std::string_view not_utf8 = "invalid \\u escape";        // the four bytes are not UTF-8
  std::string_view not_hex = "invalid \\u codepoint";      // they are not a hexadecimal number
};

class Parser {
 public:
  // `make_error` builds the format's parse error (GeoJsonParse by default).
  explicit Parser(std::string_view text, ParseErrorMaker make_error = &GeoError::geojson_parse,
                  EscapeMessages escapes = {})
      : text_(text), make_error_(make_error), escapes_(escapes) {}

  // Skips whitespace, reads one value and leaves pos() on the byte after it.
  GeoResult<Jv> parse_value();
  // Skips whitespace, requires a quotation mark and reads the string.
  GeoResult<std::string> parse_string();
  // Skips whitespace and consumes the byte c.
  GeoResult<void> eat(char c);
  // Skips whitespace and requires the end of the text: a document is one
  // value, and text after it (a second value, stray words) is an error
  // rather than silently left unread.
  GeoResult<void> finish();
  GeoError err(size_t offset, std::string msg) const { return make_error_(offset, std::move(msg)); }

  size_t pos() const { return pos_; }

 private:
  GeoResult<Jv> parse_value_at(size_t depth);
  GeoResult<Jv> parse_array(size_t depth);
  GeoResult<Jv> parse_object(size_t depth);
  GeoResult<Jv> parse_number();
  GeoResult<Jv> literal(std::string_view word, Jv value);
  void skip_ws();
  bool at_end() const { return pos_ >= text_.size(); }
  uint8_t peek() const { return static_cast<uint8_t>(text_[pos_]); }

  std::string_view text_;
  size_t pos_ = 0;
  ParseErrorMaker make_error_;
  EscapeMessages escapes_;
};

// Convenience: parses one value from the start of `text` (GeoJsonParse errors).
GeoResult<Jv> parse(std::string_view text);

}  // namespace kxvector::json
