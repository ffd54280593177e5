#include "raster_lib/io_utils.h"

#include <array>
#include <cerrno>
#include <cstring>

#include "base/number_format.h"
#include "base/text.h"

namespace kxraster::io_utils {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Length of the well-formed UTF-8 sequence at s[i] (its code point in *cp), or
// the length of the maximal ill-formed subpart to replace (≥ 1) with *cp set
// to kInvalid. Follows the Unicode Standard, Table 3-7 (well-formed byte
// sequences) and its "U+FFFD substitution of maximal subparts" practice.
size_t decode(std::string_view s, size_t i, char32_t* cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t v;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1; v = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2; v = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3; v = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    *cp = kInvalid;
    return 1;
  }
  size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) break;
    lo = 0x80;
    hi = 0xBF;
    v = (v << 6) | (b & 0x3F);
  }
  if (k <= need) {
    *cp = kInvalid;
    return k;
  }
  *cp = v;
  return need + 1;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The final file-name component of a path: start offset and length, absent
// when the path has none. Trailing separators and trailing "." components are
// not components; "", "/" and names ending in ".." have no file name.
struct FileName {
  size_t start;
  std::string_view name;
};
std::optional<FileName> file_name(std::string_view path) {
  size_t end = path.size();
  for (;;) {
    while (end > 0 && path[end - 1] == '/') --end;
    // A trailing "/." (not the whole path) is skipped like a separator.
    if (end >= 2 && path[end - 1] == '.' && path[end - 2] == '/') {
      --end;
      continue;
    }
    break;
  }
  const size_t slash = path.substr(0, end).rfind('/');
  const size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(start, end - start);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return FileName{start, name};
}

// Splits a file name at its last '.', a leading '.' not counting.
std::pair<std::string_view, std::optional<std::string_view>> stem_and_extension(
    std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

template <size_t N>
IoResult<std::array<unsigned char, N>> read_exact(std::FILE* f) {
  std::array<unsigned char, N> b{};
  errno = 0;
  const size_t got = std::fread(b.data(), 1, N, f);
  if (got == N) return b;
  if (std::ferror(f)) {
    const int code = errno;
    std::clearerr(f);
    if (code != 0) return kxbase::Err(kxbase::IoError::from_errno(code));
    return kxbase::Err(kxbase::IoError(kxbase::IoErrorKind::Other, "read failed"));
  }
  return kxbase::Err(
      kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
}

template <class T, size_t N>
IoResult<T> read_number(std::FILE* f, bool big_endian) {
  static_assert(sizeof(T) == N);
  auto r = read_exact<N>(f);
  if (!r.ok()) return kxbase::Err(std::move(r).error());
  auto b = *r;
  // Assemble as unsigned integer in the file's byte order, then take the bits.
  using U = std::conditional_t<N == 2, uint16_t, std::conditional_t<N == 4, uint32_t, uint64_t>>;
  U u = 0;
  for (size_t k = 0; k < N; ++k) {
    const size_t idx = big_endian ? k : N - 1 - k;
    u = static_cast<U>((u << 8) | b[idx]);
  }
  T out;
  std::memcpy(&out, &u, N);
  return out;
}

}  // namespace

IoResult<float> read_f32_be_stream(std::FILE* f) { return read_number<float, 4>(f, true); }
IoResult<float> read_f32_le_stream(std::FILE* f) { return read_number<float, 4>(f, false); }
IoResult<double> read_f64_be_stream(std::FILE* f) { return read_number<double, 8>(f, true); }
IoResult<double> read_f64_le_stream(std::FILE* f) { return read_number<double, 8>(f, false); }
IoResult<int16_t> read_i16_be_stream(std::FILE* f) { return read_number<int16_t, 2>(f, true); }
IoResult<int16_t> read_i16_le_stream(std::FILE* f) { return read_number<int16_t, 2>(f, false); }
IoResult<int32_t> read_i32_le_stream(std::FILE* f) { return read_number<int32_t, 4>(f, false); }

std::string format_float(double value, unsigned decimals) {
  return kxbase::format_fixed_trimmed(value, decimals);
}

std::string_view trim(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    char32_t cp;
    const size_t len = decode(text, start, &cp);
    if (cp == kInvalid || !is_unicode_space(cp)) break;
    start += len;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last sequence (at most 3 continuation bytes).
    size_t lead = end - 1;
    while (lead > start && end - lead < 4 &&
           (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80)
      --lead;
    char32_t cp;
    const size_t len = decode(text, lead, &cp);
    if (cp == kInvalid || lead + len != end || !is_unicode_space(cp)) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    const size_t len = decode(text, i, &cp);
    if (cp == kInvalid)
      out += "\xEF\xBF\xBD";
    else
      out.append(text, i, len);
    i += len;
  }
  return out;
}

std::string_view strip_comment(std::string_view line) {
  std::string_view s = trim(line);
  if (const size_t p = s.find("//"); p != std::string_view::npos) s = s.substr(0, p);
  if (const size_t h = s.find('#'); h != std::string_view::npos) {
    if (h == 0 || s[h - 1] == ' ' || s[h - 1] == '\t') s = s.substr(0, h);
  }
  return trim(s);
}

std::optional<std::pair<std::string, std::string>> parse_key_value(std::string_view line) {
  const std::string_view s = strip_comment(line);
  size_t sep = 0;
  while (sep < s.size() && s[sep] != '=' && !is_ascii_space(s[sep])) ++sep;
  if (sep == s.size()) return std::nullopt;
  std::string key = kxbase::ascii_lower(trim(s.substr(0, sep)));
  size_t v = sep;
  while (v < s.size() && (s[v] == '=' || is_ascii_space(s[v]))) ++v;
  return std::make_pair(std::move(key), std::string(trim(s.substr(v))));
}

std::string with_extension(std::string_view path, std::string_view extension) {
  const auto fn = file_name(path);
  if (!fn) return utf8_lossy(path);
  const auto [stem, ext] = stem_and_extension(fn->name);
  std::string out(path.substr(0, fn->start + stem.size()));
  if (!extension.empty()) {
    out += '.';
    out += extension;
  }
  return utf8_lossy(out);
}

std::string extension_lower(std::string_view path) {
  const auto fn = file_name(path);
  if (!fn) return {};
  const auto ext = stem_and_extension(fn->name).second;
  if (!ext) return {};
  return kxbase::ascii_lower(utf8_lossy(*ext));
}

}  // namespace kxraster::io_utils
