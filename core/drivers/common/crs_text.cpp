#include "core/drivers/common/crs_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/crs/epsg.h"

namespace gorvex::drivers::common {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::optional<uint32_t> parse_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// The zone of an ESRI UTM name: an optional '+' then decimal digits that fit
// in 32 bits.
std::optional<uint32_t> zone_of(std::string_view zone) {
  if (!zone.empty() && zone.front() == '+') zone.remove_prefix(1);
  for (char c : zone) {
    if (!is_digit(c)) return std::nullopt;
  }
  return parse_u32(zone);
}

// Whether `rest` (what follows an authority prefix) is digits, quotes,
// optional white space and nothing else; gives the digits.
std::optional<uint32_t> fits(std::string_view rest) {
  size_t i = 0;
  while (i < rest.size() && is_digit(rest[i])) ++i;
  if (i == 0) return std::nullopt;
  const std::string_view digits = rest.substr(0, i);
  while (i < rest.size() && rest[i] == '"') ++i;
  while (i < rest.size() && is_space(rest[i])) ++i;
  if (i + 1 != rest.size() || rest[i] != ']') return std::nullopt;
  return parse_u32(digits);
}

// The interim reader of user CRS text (see the header).
std::optional<kxraster::CrsInfo> parse_reference(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  kxraster::CrsInfo info;
  const std::string upper = ascii_upper(text);
  // A bare code, "EPSG:n", and the URN and URL forms that end in the code.
  if (std::all_of(text.begin(), text.end(), is_digit)) {
    info.epsg = parse_u32(text);
    return info.epsg ? std::optional(info) : std::nullopt;
  }
  const size_t epsg = upper.find("EPSG");
  if (epsg != std::string::npos && text.find('[') == std::string_view::npos) {
    // "EPSG:n", "urn:ogc:def:crs:EPSG::n", ".../def/crs/EPSG/0/n": separators,
    // an optional version with its slash, then the code and nothing after it.
    std::string_view rest = text.substr(epsg + 4);
    while (!rest.empty() && std::string_view(" \"'(,/:[").find(rest.front()) != std::string_view::npos)
      rest.remove_prefix(1);
    size_t v = 0;
    while (v < rest.size() && v < 3 && is_digit(rest[v])) ++v;
    if (v > 0 && v <= 2 && v < rest.size() && rest[v] == '/') {
      rest.remove_prefix(v);
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    }
    size_t d = 0;
    while (d < rest.size() && is_digit(rest[d])) ++d;
    std::string_view tail = rest.substr(d);
    while (!tail.empty() && (is_space(tail.front()) || tail.front() == ')')) tail.remove_prefix(1);
    if (d == 0 || !tail.empty()) return std::nullopt;
    info.epsg = parse_u32(rest.substr(0, d));
    return info.epsg ? std::optional(info) : std::nullopt;
  }
  if (upper == "WGS84" || upper == "CRS84" || upper == "OGC:CRS84" || upper == "URN:OGC:DEF:CRS:OGC:1.3:CRS84") {
    info.epsg = 4326;
    return info;
  }
  if (text.front() == '+') {
    info.proj4 = std::string(text);
    return info;
  }
  // WKT: a keyword of letters, digits and underscores, then a bracketed body.
  size_t k = 0;
  while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_')) ++k;
  if (k > 0 && k < text.size() && (text[k] == '[' || text[k] == '(') &&
      (text.back() == ']' || text.back() == ')') && std::isalpha(static_cast<unsigned char>(text[0]))) {
    info.wkt = std::string(text);
    return info;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> esri_name_epsg(std::string_view name) {
  if (name == "GCS_WGS_1984") return 4326;
  if (name == "GCS_ETRS_1989") return 4258;
  if (name == "GCS_North_American_1983") return 4269;
  if (name == "GCS_North_American_1927") return 4267;
  if (name == "WGS_1984_Web_Mercator_Auxiliary_Sphere") return 3857;
  struct Utm { std::string_view prefix; uint32_t north; uint32_t south; bool north_only; };
  static constexpr Utm kUtm[] = {{"WGS_1984_UTM_Zone_", 32600, 32700, false},
                                 {"NAD_1983_UTM_Zone_", 26900, 0, true},
                                 {"NAD_1927_UTM_Zone_", 26700, 0, true}};
  for (const Utm& u : kUtm) {
    if (name.size() < u.prefix.size() + 2 || name.substr(0, u.prefix.size()) != u.prefix) continue;
    const char last = name.back();
    const std::optional<uint32_t> zone = zone_of(name.substr(u.prefix.size(), name.size() - u.prefix.size() - 1));
    if (!zone) return std::nullopt;
    if (last == 'N') return u.north + *zone;
    if (u.north_only) return std::nullopt;
    return u.south + *zone;
  }
  return std::nullopt;
}

std::optional<uint32_t> root_epsg(std::string_view text) {
  if (text.empty() || text.back() != ']') return std::nullopt;
  const std::string_view body = text.substr(0, text.size() - 1);
  static constexpr std::string_view kWkt2 = "ID[\"EPSG\",";
  static constexpr std::string_view kWkt1 = "AUTHORITY[\"EPSG\",\"";
  for (std::string_view prefix : {kWkt2, kWkt1}) {
    const size_t at = body.rfind(prefix);
    if (at == std::string_view::npos) continue;
    if (std::optional<uint32_t> code = fits(body.substr(at + prefix.size()))) return code;
  }
  return std::nullopt;
}

std::optional<kxraster::CrsInfo> crs_from_text(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (std::optional<uint32_t> code = root_epsg(trimmed)) {
    // The table's definition of the code; the text itself for codes the
    // table does not hold.
    kxraster::CrsInfo info;
    info.epsg = code;
    info.wkt = epsg_wkt(*code);
    if (!info.wkt) info.wkt = std::string(trimmed);
    return info;
  }
  std::optional<kxraster::CrsInfo> parsed = parse_reference(trimmed);
  if (!parsed || parsed->is_empty()) return std::nullopt;
  const size_t q1 = trimmed.find('"');
  const size_t q2 = q1 == std::string_view::npos ? q1 : trimmed.find('"', q1 + 1);
  if (q2 != std::string_view::npos) {
    if (std::optional<uint32_t> code = esri_name_epsg(trimmed.substr(q1 + 1, q2 - q1 - 1))) parsed->epsg = code;
  }
  return parsed;
}

Result<kxraster::CrsInfo> parse_crs_text(std::string_view text) {
  std::optional<kxraster::CrsInfo> info = parse_reference(text);
  if (!info) return kxbase::Err(Error::crs("cannot parse '" + std::string(trim(text)) + "'"));
  if (info->epsg && !info->wkt && !info->proj4) {
    info->wkt = epsg_wkt(*info->epsg);
    if (!info->wkt) return kxbase::Err(Error::crs("unknown EPSG code " + std::to_string(*info->epsg)));
    return *info;
  }
  // The codes a WKT carries or names: its root authority, an ESRI name.
  return spatial_ref(std::move(*info));
}

std::optional<std::string> epsg_wkt(uint32_t code) {
  const crs::epsg::Entry* e = crs::epsg::get(code);
  if (!e || e->wkt.empty()) return std::nullopt;
  return e->wkt;
}

std::optional<std::string> wkt_of(const kxraster::CrsInfo& crs) {
  if (crs.wkt) return crs.wkt;
  if (crs.epsg) return epsg_wkt(*crs.epsg);
  return std::nullopt;
}

std::optional<std::string> wkt_name(std::string_view wkt) {
  const size_t bracket = wkt.find_first_of("[(");
  if (bracket == std::string_view::npos) return std::nullopt;
  const size_t q1 = wkt.find('"', bracket);
  if (q1 == std::string_view::npos) return std::nullopt;
  const size_t q2 = wkt.find('"', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  return std::string(wkt.substr(q1 + 1, q2 - q1 - 1));
}

std::string crs_label(const kxraster::CrsInfo& crs) {
  if (crs.epsg) return "EPSG:" + std::to_string(*crs.epsg);
  if (crs.wkt) {
    if (std::optional<std::string> name = wkt_name(*crs.wkt)) return *name;
  }
  return "unknown";
}

std::optional<std::string> crs_display(const kxraster::CrsInfo& crs) {
  if (crs.epsg) return "EPSG:" + std::to_string(*crs.epsg);
  return crs.wkt;
}

kxraster::CrsInfo spatial_ref(kxraster::CrsInfo crs) {
  if (!crs.epsg && crs.wkt) {
    if (std::optional<kxraster::CrsInfo> found = crs_from_text(*crs.wkt)) crs.epsg = found->epsg;
  }
  return crs;
}

std::optional<std::string> file_wkt(const kxraster::CrsInfo& crs) { return wkt_of(spatial_ref(crs)); }

}  // namespace gorvex::drivers::common
