#include "vector_lib/registry/text_util.h"

#include <cstdint>

#include "base/utf8.h"

namespace kxvector::registry_text {
namespace {

size_t sequence_length(std::string_view s, size_t i, size_t& bad) { return kxbase::utf8_sequence_length(s, i, bad); }

// Decodes the code point of a valid sequence.
uint32_t decode(std::string_view s, size_t i, size_t len) {
  const auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(s[k])); };
  if (len == 1) return b(i);
  uint32_t cp = b(i) & (0xFF >> (len + 1));
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  return cp;
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view s) { return kxbase::utf8_lossy(s); }

std::string_view trim(std::string_view s) {
  // Leading: decode forward.
  size_t start = 0, bad = 0;
  while (start < s.size()) {
    const size_t len = sequence_length(s, start, bad);
    if (!len || !is_white_space(decode(s, start, len))) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    // Back up to the start of the last sequence (at most 4 bytes).
    size_t k = end - 1;
    while (k > start && end - k < 4 && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80) --k;
    const size_t len = sequence_length(s, k, bad);
    if (len != end - k || !is_white_space(decode(s, k, len))) break;
    end = k;
  }
  return s.substr(start, end - start);
}

size_t find_white_space(std::string_view s) {
  size_t i = 0, bad = 0;
  while (i < s.size()) {
    const size_t len = sequence_length(s, i, bad);
    if (!len) {
      i += bad;
      continue;
    }
    if (is_white_space(decode(s, i, len))) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, start = std::string_view::npos, bad = 0;
  while (i < s.size()) {
    const size_t len = sequence_length(s, i, bad);
    const size_t step = len ? len : bad;
    const bool ws = len && is_white_space(decode(s, i, len));
    if (ws && start != std::string_view::npos) {
      out.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!ws && start == std::string_view::npos) {
      start = i;
    }
    i += step;
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

}  // namespace kxvector::registry_text
