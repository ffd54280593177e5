#include "core/drivers/vector/field_names.h"

#include <unicode/uchar.h>

#include "base/text.h"
#include <unicode/utf8.h>

namespace gorvex::drivers::vector {

namespace {

bool is_alphabetic(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_ALPHABETIC); }

bool is_alphanumeric(UChar32 c) {
  if (c < 0) return false;
  if (is_alphabetic(c)) return true;
  const auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

}  // namespace

std::string alnum_or_underscore(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const auto n = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (is_alphanumeric(c)) out.append(name.data() + start, static_cast<size_t>(i - start));
    else out += '_';
  }
  return out;
}

std::string column_name(std::string_view name) {
  std::string out = alnum_or_underscore(name);
  UChar32 first = -1;
  if (!out.empty()) {
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(out.data()), i, static_cast<int32_t>(out.size()), first);
  }
  if (!(first == '_' || is_alphabetic(first))) out.insert(out.begin(), '_');
  // Cut after 31 characters (the text is valid UTF-8 now).
  size_t chars = 0, pos = 0;
  while (pos < out.size() && chars < 31) {
    const auto b = static_cast<unsigned char>(out[pos]);
    pos += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    ++chars;
  }
  out.resize(std::min(pos, out.size()));
  return out;
}

std::string xml_element_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  const auto* s = reinterpret_cast<const uint8_t*>(name.data());
  const auto n = static_cast<int32_t>(name.size());
  int32_t i = 0;
  bool first_ok = false;
  while (i < n) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    const bool keep = is_alphanumeric(c) || c == '_' || c == '-' || c == '.';
    if (keep) out.append(name.data() + start, static_cast<size_t>(i - start));
    else out += '_';
    if (start == 0) first_ok = c == '_' || is_alphabetic(c);
  }
  if (!first_ok) out.insert(out.begin(), '_');
  return out;
}

std::vector<std::string> distinct_names(const std::vector<std::string>& names, size_t max_chars) {
  std::vector<std::string> out;
  out.reserve(names.size());
  const auto taken = [&](const std::string& n) {
    for (const auto& o : out)
      if (kxbase::ascii_iequals(o, n)) return true;
    return false;
  };
  for (const std::string& base : names) {
    std::string name = base;
    std::string stem = base;
    if (max_chars > 3) {
      // The stem cut on a character boundary, room left for the suffix.
      size_t n = 0, i = 0;
      for (; i < stem.size(); ++i) {
        if ((static_cast<unsigned char>(stem[i]) & 0xC0) != 0x80) {
          if (n == max_chars - 3) break;
          ++n;
        }
      }
      stem.resize(i);
    }
    for (int k = 1; taken(name); ++k) name = stem + "_" + std::to_string(k);
    out.push_back(std::move(name));
  }
  return out;
}

}  // namespace gorvex::drivers::vector
