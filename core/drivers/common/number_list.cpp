#include "core/drivers/common/number_list.h"

#include <cstdint>

#include "core/drivers/common/header_text.h"

namespace gorvex::drivers::common {

namespace {

bool is_unicode_space(uint32_t c) {
  if (c < 0x80) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// The length of the white-space character at `i`, 0 when there is none.
size_t space_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return is_unicode_space(b) ? 1 : 0;
  size_t len = 0;
  uint32_t c = 0;
  if ((b & 0xE0) == 0xC0) {
    len = 2;
    c = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    c = b & 0x0F;
  } else {
    return 0;  // four-byte characters hold no white space
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) return 0;
    c = (c << 6) | (cb & 0x3F);
  }
  return is_unicode_space(c) ? len : 0;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0, start = 0;
  bool in_word = false;
  while (i < text.size()) {
    const size_t sp = space_at(text, i);
    if (sp > 0) {
      if (in_word) words.push_back(text.substr(start, i - start));
      in_word = false;
      i += sp;
    } else {
      if (!in_word) start = i;
      in_word = true;
      ++i;
    }
  }
  if (in_word) words.push_back(text.substr(start));
  return words;
}

std::vector<double> parse_numbers(std::string_view text) {
  std::vector<double> out;
  for (std::string_view w : split_words(text))
    if (const auto v = parse_token_f64(w)) out.push_back(*v);
  return out;
}

}  // namespace gorvex::drivers::common
