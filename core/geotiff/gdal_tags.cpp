#include "core/geotiff/gdal_tags.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/number_format.h"
#include "base/text.h"
#include "core/band_nodata.h"
#include "core/geotiff/geo_tags.h"

namespace gorvex::gtiff_write {

namespace {

// Item values are escaped twice (names once), as the tag's other writers
// store them and its readers take them back.
std::string item_value(std::string_view stored) { return kxbase::xml_unescape(kxbase::xml_unescape(stored)); }

}  // namespace

kxraster::Metadata parse_gdal_metadata(std::string_view text) {
  kxraster::Metadata out;
  constexpr std::string_view kItem = "<Item ";
  size_t pos = text.find(kItem);
  while (pos != std::string_view::npos) {
    const size_t start = pos + kItem.size();
    const size_t next = text.find(kItem, start);
    std::string_view piece = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    pos = next;
    const size_t gt = piece.find('>');
    if (gt == std::string_view::npos) continue;
    std::string_view attrs = piece.substr(0, gt);
    std::string_view content = piece.substr(gt + 1);
    if (attrs.find("sample=") != std::string_view::npos || attrs.find("role=") != std::string_view::npos ||
        attrs.find("domain=") != std::string_view::npos)
      continue;
    constexpr std::string_view kName = "name=\"";
    const size_t n = attrs.find(kName);
    if (n == std::string_view::npos) continue;
    std::string_view rest = attrs.substr(n + kName.size());
    size_t end = rest.find('"');
    const size_t again = rest.find(kName);
    if (again != std::string_view::npos && (end == std::string_view::npos || again < end)) end = again;
    std::string_view name = rest.substr(0, end);
    const size_t close = content.find("</Item>");
    std::string_view value = content.substr(0, close);
    out.emplace_back(kxbase::xml_unescape(name), item_value(value));
  }
  return out;
}

namespace {

// The value of attribute `key` in an item's attribute text; none when absent.
std::optional<std::string> attribute(std::string_view attrs, std::string_view key) {
  size_t at = 0;
  while ((at = attrs.find(key, at)) != std::string_view::npos) {
    const bool starts = at == 0 || attrs[at - 1] == ' ' || attrs[at - 1] == '\t' || attrs[at - 1] == '\n';
    const size_t eq = at + key.size();
    if (starts && eq + 1 < attrs.size() && attrs[eq] == '=' && (attrs[eq + 1] == '"' || attrs[eq + 1] == '\'')) {
      const char quote = attrs[eq + 1];
      const size_t end = attrs.find(quote, eq + 2);
      if (end == std::string_view::npos) return std::nullopt;
      return kxbase::xml_unescape(attrs.substr(eq + 2, end - eq - 2));
    }
    at = eq;
  }
  return std::nullopt;
}

std::optional<double> number(const std::string& text) {
  return geotiff::parse_nodata(kxbase::ascii_trim(text));
}

void item(std::string& s, const std::string& name, const std::string& value, const std::string& extra) {
  s += "  <Item name=\"";
  s += kxbase::xml_escape(name);
  s += '"';
  s += extra;
  s += '>';
  s += kxbase::xml_escape(kxbase::xml_escape(value));
  s += "</Item>\n";
}

}  // namespace

std::vector<BandAttributes> parse_gdal_band_items(std::string_view text, size_t bands) {
  std::vector<BandAttributes> out;
  constexpr std::string_view kItem = "<Item ";
  size_t pos = text.find(kItem);
  while (pos != std::string_view::npos) {
    const size_t start = pos + kItem.size();
    const size_t gt = text.find('>', start);
    if (gt == std::string_view::npos) break;
    const std::string_view attrs = text.substr(start, gt - start);
    const size_t close = text.find("</Item>", gt);
    const size_t next = text.find(kItem, start);
    pos = next;
    if (close == std::string_view::npos || (next != std::string_view::npos && next < close)) continue;
    const std::optional<std::string> sample = attribute(attrs, "sample");
    if (!sample || attribute(attrs, "domain")) continue;
    const std::optional<uint64_t> band = kxbase::parse_unsigned_decimal(*sample);
    if (!band || *band >= bands) continue;
    const std::optional<std::string> name = attribute(attrs, "name");
    const std::string value = item_value(text.substr(gt + 1, close - gt - 1));
    if (out.size() <= *band) out.resize(*band + 1);
    BandAttributes& b = out[*band];
    const std::string role = kxbase::ascii_lower(attribute(attrs, "role").value_or(""));
    if (role == "scale") b.scale = number(value);
    else if (role == "offset") b.offset = number(value);
    else if (role == "description") b.description = value;
    else if (role == "colorinterp") b.alpha = b.alpha || kxbase::ascii_iequals(value, "alpha");
    else if (role.empty() && name) b.metadata.emplace_back(*name, value);
  }
  return out;
}

std::vector<BandAttributes> band_attributes_of(std::string_view gdal_metadata,
                                               std::span<const uint16_t> extra_samples, size_t bands) {
  std::vector<BandAttributes> out = parse_gdal_band_items(gdal_metadata, bands);
  if (extra_samples.size() > bands) return out;
  for (size_t j = 0; j < extra_samples.size(); ++j) {
    if (extra_samples[j] != 1 && extra_samples[j] != 2) continue;
    const size_t band = bands - extra_samples.size() + j;
    if (out.size() <= band) out.resize(bands);
    out[band].alpha = true;
  }
  return out;
}

std::vector<BandAttributes> band_attributes_of(const geotiff::GeoTags& tags, size_t bands) {
  std::vector<BandAttributes> out = band_attributes_of(tags.gdal_metadata, tags.extra_samples, bands);
  mark_own_nodata(out, bands, tags.nodata, tags.band_nodata, tags.tag_nodata);
  return out;
}

std::string build_gdal_metadata(const kxraster::Metadata& items, const std::vector<BandAttributes>& bands) {
  std::string s = "<GDALMetadata>\n";
  for (const auto& [name, value] : items) item(s, name, value, "");
  for (size_t b = 0; b < bands.size(); ++b) {
    const std::string sample = " sample=\"" + std::to_string(b) + "\"";
    for (const auto& [name, value] : bands[b].metadata) item(s, name, value, sample);
    if (bands[b].offset) item(s, "OFFSET", kxbase::format_shortest(*bands[b].offset), sample + " role=\"offset\"");
    if (bands[b].scale) item(s, "SCALE", kxbase::format_shortest(*bands[b].scale), sample + " role=\"scale\"");
    if (!bands[b].description.empty()) item(s, "DESCRIPTION", bands[b].description, sample + " role=\"description\"");
  }
  s += "</GDALMetadata>";
  return s;
}

std::string format_nodata(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return kxbase::format_shortest(value);
}

std::string format_nodata(kxraster::DataType type, double value) {
  // 2^63 and 2^64 as doubles: the first values past each type's range.
  constexpr double kTwo63 = 9223372036854775808.0, kTwo64 = 18446744073709551616.0;
  if (std::isfinite(value) && value == std::trunc(value) && !(value == 0 && std::signbit(value))) {
    if (type == kxraster::DataType::I64 && value >= -kTwo63 && value < kTwo63)
      return std::to_string(static_cast<int64_t>(value));
    if (type == kxraster::DataType::U64 && value >= 0 && value < kTwo64)
      return std::to_string(static_cast<uint64_t>(value));
  }
  return format_nodata(value);
}

}  // namespace gorvex::gtiff_write

namespace gorvex::geotiff {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<double> parse_nodata(std::string_view text) {
  if (kxbase::ascii_iequals(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (kxbase::ascii_iequals(text, "inf") || kxbase::ascii_iequals(text, "+inf")) return std::numeric_limits<double>::infinity();
  if (kxbase::ascii_iequals(text, "-inf")) return -std::numeric_limits<double>::infinity();
  if (text.empty()) return std::nullopt;
  bool negative = false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (kxbase::ascii_iequals(body, "inf") || kxbase::ascii_iequals(body, "infinity"))
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  if (kxbase::ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
  // digits [. digits] | . digits, then an optional exponent; nothing else.
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ptr != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, like strtod.
    bool big = false;
    size_t e = body.find_first_of("eE");
    big = e == std::string_view::npos || body[e + 1] != '-';
    v = big ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

bool nodata_fits(kxraster::DataType type, double value) {
  if (type.is_float()) return true;
  using T = kxraster::DataType;
  switch (type.value()) {
    case T::U8: return value >= 0 && value <= 255;
    case T::I8: return value >= -128 && value <= 127;
    case T::U16: return value >= 0 && value <= 65535;
    case T::I16: return value >= -32768 && value <= 32767;
    case T::U32: return value >= 0 && value <= 4294967295.0;
    case T::I32: return value >= -2147483648.0 && value <= 2147483647.0;
    case T::U64: return value >= 0 && value < 18446744073709551616.0;
    default: return value >= -9223372036854775808.0 && value < 9223372036854775808.0;
  }
}

}  // namespace gorvex::geotiff
