#include "geotiff_lib/reader/metadata_text.h"

#include <cstdint>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "raster_lib/formats/common/header_values.h"

namespace kxgeotiff::metadata_text {
namespace {

// Unicode's White_Space property.
bool is_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The code point starting at s[i] and its length in bytes; an invalid byte
// counts as one byte that is not white space.
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
  size_t bad = 0;
  len = kxbase::utf8_sequence_length(s, i, bad);
  if (len == 0) {
    len = bad ? bad : 1;
    return 0xFFFD;
  }
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Trims code points matching `pred` from both ends.
template <class Pred>
std::string_view trim_if(std::string_view s, Pred pred) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len;
    if (!pred(decode_at(s, start, len))) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    size_t len;
    const uint32_t cp = decode_at(s, k, len);
    if (k + len != end || !pred(cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string_view trim_spaces(std::string_view s) { return trim_if(s, is_space); }
std::string_view trim_nuls(std::string_view s) { return trim_if(s, [](uint32_t c) { return c == 0; }); }

// Pieces between separators (code points for which `sep` holds), empty ones included.
template <class Sep>
std::vector<std::string_view> split(std::string_view s, Sep sep) {
  std::vector<std::string_view> out;
  size_t piece = 0, i = 0;
  while (i < s.size()) {
    size_t len;
    const uint32_t cp = decode_at(s, i, len);
    if (sep(cp)) {
      out.push_back(s.substr(piece, i - piece));
      piece = i + len;
    }
    i += len;
  }
  out.push_back(s.substr(piece));
  return out;
}

bool token_separator(uint32_t cp) { return is_space(cp) || cp == ',' || cp == ';' || cp == '|'; }

// Item scan: <Item ... name="NAME" ...>content</Item>, tags matched without
// regard to ASCII case, the name exactly.
std::optional<double> item_value(std::string_view text, std::string_view name) {
  const std::string lower = kxbase::ascii_lower(text);
  const std::string dq = "name=\"" + std::string(name) + "\"";
  const std::string sq = "name='" + std::string(name) + "'";
  size_t pos = 0;
  for (;;) {
    const size_t open = lower.find("<item", pos);
    if (open == std::string::npos) return std::nullopt;
    const size_t gt = lower.find('>', open);
    if (gt == std::string::npos) return std::nullopt;
    const size_t close = lower.find("</item>", gt + 1);
    if (close == std::string::npos) return std::nullopt;
    const std::string_view tag = std::string_view(lower).substr(open, gt + 1 - open);
    if (tag.find(dq) != std::string_view::npos || tag.find(sq) != std::string_view::npos)
      if (auto v = parse_number(trim_spaces(text.substr(gt + 1, close - gt - 1)))) return v;
    pos = close + 7;
  }
}

std::optional<double> token_value(std::string_view text, std::string_view name) {
  const std::string lname = kxbase::ascii_lower(name);
  for (std::string_view piece : split(text, token_separator)) {
    if (piece.empty()) continue;
    const std::string lower = kxbase::ascii_lower(piece);
    for (char mark : {'=', ':'}) {
      if (lower.size() > lname.size() && lower.starts_with(lname) && lower[lname.size()] == mark)
        if (auto v = parse_token_value(std::string_view(lower).substr(lname.size() + 1))) return v;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> parse_number(std::string_view text) { return kxraster::formats::header::to_f64(text); }

std::optional<double> parse_no_data_text(std::string_view text) {
  const std::string_view t = trim_if(text, [](uint32_t c) { return c == 0 || is_space(c); });
  if (t.empty()) return std::nullopt;
  if (auto v = parse_number(t)) return v;
  for (std::string_view piece : split(t, token_separator)) {
    piece = trim_nuls(piece);
    if (piece.empty()) continue;
    if (auto v = parse_number(piece)) return v;
  }
  if (const size_t mark = t.find("NODATA"); mark != std::string_view::npos) {
    const auto sep = [](uint32_t c) {
      return is_space(c) || c == '"' || c == ',' || c == ';' || c == '<' || c == '=' || c == '>' || c == '|';
    };
    for (std::string_view piece : split(t.substr(mark), sep))
      if (auto v = parse_number(piece)) return v;
  }
  return std::nullopt;
}

std::optional<double> parse_named_numeric(std::string_view text, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto v = item_value(text, name)) return v;
    if (auto v = token_value(text, name)) return v;
  }
  return std::nullopt;
}

std::optional<double> parse_token_value(std::string_view value) {
  const std::string_view t = trim_if(value, [](uint32_t c) { return c == 0 || c == '"' || c == '\''; });
  return parse_number(t);
}

}  // namespace kxgeotiff::metadata_text
