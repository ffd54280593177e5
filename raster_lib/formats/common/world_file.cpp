#include "raster_lib/formats/common/world_file.h"

#include <cmath>
#include <cstdio>

#include "base/number_format.h"
#include "base/text.h"
#include "raster_lib/formats/common/header_values.h"
#include "raster_lib/io_utils.h"

namespace kxraster::formats::world_file {
namespace {

std::string number(double v, NumberStyle style) {
  if (style == NumberStyle::Shortest) return std::isnan(v) ? std::string("NaN") : kxbase::format_shortest(v);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.15f", v);
  return buf;
}

}  // namespace

RasterResult<std::optional<Values>> parse(std::string_view text, Syntax syntax) {
  Values v{};
  size_t n = 0, i = 0;
  while (n < 6 && i < text.size()) {
    if (syntax == Syntax::Lines) {
      size_t end = text.find('\n', i);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = io_utils::trim(text.substr(i, end - i));
      i = end + 1;
      if (line.empty()) continue;
      const std::optional<double> x = header::to_f64(line);
      if (!x) return kxbase::Err(RasterError::parse_error("world file value", std::string(line), "floating-point number"));
      v[n++] = *x;
    } else {
      while (i < text.size() && kxbase::ascii_is_space(text[i])) ++i;
      const size_t start = i;
      while (i < text.size() && !kxbase::ascii_is_space(text[i])) ++i;
      if (i == start) break;
      if (const std::optional<double> x = header::to_f64(text.substr(start, i - start))) v[n++] = *x;
    }
  }
  if (n < 6) return std::optional<Values>();
  return std::optional<Values>(v);
}

Values of_raster(const Raster& r) {
  if (r.is_rotated()) {
    const std::array<double, 6> g = r.geotransform();
    return {g[1], g[4], g[2], g[5], g[0] + g[1] / 2 + g[2] / 2, g[3] + g[4] / 2 + g[5] / 2};
  }
  return {r.cell_size_x,
          0,
          0,
          -r.cell_size_y,
          r.x_min + r.cell_size_x / 2,
          r.y_min + double(r.rows) * r.cell_size_y - r.cell_size_y / 2};
}

std::array<double, 6> to_transform(const Values& v) {
  const auto [a, d, b, e, c, f] = v;
  return {c - a / 2 - b / 2, a, b, f - d / 2 - e / 2, d, e};
}

std::string text(const Values& v, NumberStyle style) {
  std::string out;
  for (double x : v) out += number(x, style) + "\n";
  return out;
}

}  // namespace kxraster::formats::world_file
