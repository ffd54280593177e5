#include "raster_lib/formats/jpeg2000_core/geo_meta/number_text.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace kxraster::formats::jpeg2000_core::geo_meta {

std::optional<double> parse_f64_text(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  // from_chars takes '-' but not '+'; a second sign after '+' is refused.
  if (body.empty() || body.front() == '+' || (text.front() == '+' && body.front() == '-')) return std::nullopt;
  // from_chars also accepts "nan(chars)", which is no number text here.
  if (body.find('(') != std::string_view::npos) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // Out-of-range magnitudes go to infinity or to zero as any decimal reader
  // rounds them; strtod tells which (the text is known to be well formed).
  if (ec == std::errc::result_out_of_range && end == body.data() + body.size())
    return std::strtod(std::string(body).c_str(), nullptr);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return v;
}

std::optional<int64_t> parse_i64_text(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && body.front() == '+') body.remove_prefix(1);
  if (body.empty() || body.front() == '+' || (text.front() == '+' && body.front() == '-')) return std::nullopt;
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), v, 10);
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return v;
}

}  // namespace kxraster::formats::jpeg2000_core::geo_meta
