#include "core/drivers/common/header_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/number_format.h"
#include "base/text.h"
#include "raster_lib/formats/common/header_values.h"

namespace gorvex::drivers::common {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (end < text.size() || !line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<uint64_t> parse_count(std::string_view text) {
  return kxraster::formats::header::to_usize(kxbase::ascii_trim(text));
}

std::string header_number(double v) {
  char buf[400];
  return std::string(buf, write_shortest(buf, v, false));
}

bool is_bare_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::optional<double> parse_token_f64(std::string_view t) {
  const std::optional<double> v = kxraster::formats::header::to_f64(t);
  if (v && std::isnan(*v)) return NAN;
  return v;
}

char* write_shortest(char* out, double v, bool single) {
  if (std::isnan(v)) return std::copy_n("nan", 3, out);
  if (std::isinf(v)) return v > 0 ? std::copy_n("inf", 3, out) : std::copy_n("-inf", 4, out);
  // to_chars picks the shorter of fixed and exponent layout; the rare
  // exponent case goes through the positional formatter.
  const auto r = single ? std::to_chars(out, out + 64, static_cast<float>(v)) : std::to_chars(out, out + 64, v);
  if (std::memchr(out, 'e', static_cast<size_t>(r.ptr - out)) == nullptr) return r.ptr;
  const std::string s = single ? kxbase::format_shortest(static_cast<float>(v)) : kxbase::format_shortest(v);
  return std::copy(s.begin(), s.end(), out);
}

}  // namespace gorvex::drivers::common
