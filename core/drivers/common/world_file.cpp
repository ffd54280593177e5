#include "core/drivers/common/world_file.h"

#include <cctype>
#include <cmath>
#include <filesystem>

#include "base/number_format.h"
#include "base/utf8.h"

namespace gorvex::drivers::common {
namespace {

std::string number(double v) {
  if (std::isnan(v)) return "NaN";
  return kxbase::format_shortest(v);  // positional; "inf" and "-inf" for infinities
}

std::string with_extension(const std::string& path, std::string_view ext) {
  std::filesystem::path p(path);
  p.replace_extension(std::string(ext));
  return p.string();
}

}  // namespace

std::string world_file_text(const kxraster::Raster& r) {
  const double a = r.cell_size_x, e = -r.cell_size_y;
  const double c = r.x_min + r.cell_size_x / 2;
  const double f = r.y_min + double(r.rows) * r.cell_size_y - r.cell_size_y / 2;
  return number(a) + "\n0\n0\n" + number(e) + "\n" + number(c) + "\n" + number(f) + "\n";
}

Result<void> write_world_file(const kxraster::Raster& raster, const std::string& path) {
  return write_file_atomic(with_extension(path, "wld"), world_file_text(raster));
}

std::optional<GeoTransform> parse_world_file(std::string_view text) {
  double v[6];
  size_t n = 0;
  size_t i = 0;
  while (i < text.size() && n < 6) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i == start) break;
    if (auto x = parse_f64(text.substr(start, i - start))) v[n++] = *x;
  }
  if (n < 6) return std::nullopt;
  // (A, D, B, E, C, F) name the centre of the upper-left cell; the
  // geotransform names its outer corner.
  return GeoTransform{v[4] - v[0] / 2 - v[2] / 2, v[0], v[2], v[5] - v[1] / 2 - v[3] / 2, v[1], v[3]};
}

std::optional<GeoTransform> read_world_file(const std::string& path) {
  const std::string ext_raw = std::filesystem::path(path).extension().string();
  if (ext_raw.size() < 2 || !kxbase::is_valid_utf8(ext_raw)) return std::nullopt;
  std::string e = ext_raw.substr(1);
  for (char& ch : e)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  const std::string candidates[] = {"wld", std::string{e.front(), e.back(), 'w'}, e + "w"};
  for (const std::string& ext : candidates) {
    auto text = read_text_file(sibling(path, ext));
    if (!text.ok() || !kxbase::is_valid_utf8(*text)) continue;
    return parse_world_file(*text);
  }
  return std::nullopt;
}

}  // namespace gorvex::drivers::common
