#include "core/drivers/common/world_file.h"

#include <cctype>
#include <cmath>
#include <filesystem>

#include "base/text.h"
#include "base/utf8.h"
#include "raster_lib/formats/common/world_file.h"

namespace gorvex::drivers::common {
namespace {

namespace wf = kxraster::formats::world_file;

std::string with_extension(const std::string& path, std::string_view ext) {
  std::filesystem::path p(path);
  p.replace_extension(std::string(ext));
  return p.string();
}

}  // namespace

std::string world_file_text(const kxraster::Raster& r) {
  return wf::text(wf::of_raster(r), wf::NumberStyle::Shortest);
}

Result<void> write_world_file(const kxraster::Raster& raster, const std::string& path) {
  return write_file_atomic(with_extension(path, "wld"), world_file_text(raster));
}

std::optional<GeoTransform> parse_world_file(std::string_view text) {
  // Token syntax never fails: words that are not numbers are passed over.
  auto values = wf::parse(text, wf::Syntax::Tokens);
  if (!values.ok() || !*values) return std::nullopt;
  return wf::to_transform(**values);
}

std::optional<GeoTransform> read_world_file(const std::string& path) {
  const std::string ext_raw = std::filesystem::path(path).extension().string();
  if (ext_raw.size() < 2 || !kxbase::is_valid_utf8(ext_raw)) return std::nullopt;
  const std::string e = kxbase::ascii_lower(ext_raw.substr(1));
  const std::string candidates[] = {"wld", std::string{e.front(), e.back(), 'w'}, e + "w"};
  for (const std::string& ext : candidates) {
    auto text = read_text_file(sibling(path, ext));
    if (!text.ok() || !kxbase::is_valid_utf8(*text)) continue;
    return parse_world_file(*text);
  }
  return std::nullopt;
}

}  // namespace gorvex::drivers::common
