#include "core/geotiff/crs_link.h"

#include <cctype>
#include <charconv>

namespace gorvex::geotiff::crs_link {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<uint32_t> parse_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

}  // namespace

std::optional<uint32_t> epsg_from_srs_reference(std::string_view text) {
  std::string_view t = trim(text);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (auto bare = parse_u32(t)) return bare;
  const std::string low = lower(t);
  const size_t at = low.find("epsg");
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + 4;
  auto is_sep = [](char c) { return c == ' ' || c == '"' || c == '\'' || c == '(' || c == ',' || c == '/' || c == ':' || c == '['; };
  while (i < low.size() && is_sep(low[i])) ++i;
  // An optional version segment of one or two digits ended by '/'.
  size_t j = i;
  while (j < low.size() && std::isdigit(static_cast<unsigned char>(low[j])) && j - i < 3) ++j;
  if (j < low.size() && low[j] == '/' && j > i && j - i <= 2) {
    i = j + 1;
    while (i < low.size() && is_sep(low[i])) ++i;
  }
  size_t k = i;
  while (k < low.size() && std::isdigit(static_cast<unsigned char>(low[k]))) ++k;
  return parse_u32(std::string_view(low).substr(i, k - i));
}

std::optional<uint32_t> identify_by_name(std::string_view) {
  // Needs the EPSG catalogue's names.
  return std::nullopt;
}

std::optional<uint32_t> identify_wkt(std::string_view wkt) {
  // Until the catalogue's scored identification is available, the CRS's own
  // authority code (the last AUTHORITY/ID node of the text) is taken.
  size_t best = std::string_view::npos;
  for (std::string_view marker : {std::string_view("AUTHORITY[\"EPSG\","), std::string_view("ID[\"EPSG\",")}) {
    size_t p = wkt.rfind(marker);
    if (p != std::string_view::npos && (best == std::string_view::npos || p > best)) best = p;
  }
  if (best == std::string_view::npos) return std::nullopt;
  size_t i = wkt.find(',', best) + 1;
  while (i < wkt.size() && (wkt[i] == ' ' || wkt[i] == '"')) ++i;
  size_t k = i;
  while (k < wkt.size() && std::isdigit(static_cast<unsigned char>(wkt[k]))) ++k;
  return parse_u32(wkt.substr(i, k - i));
}

kxraster::CrsInfo crs_info_from_epsg(uint32_t code) {
  // The registry's WKT joins the record once the EPSG registry is built.
  kxraster::CrsInfo info;
  info.epsg = code;
  return info;
}

kxraster::CrsInfo crs_info_from_proj4(std::string_view proj) {
  kxraster::CrsInfo info;
  info.proj4 = std::string(proj);
  return info;
}

std::optional<std::string> esri_wkt_from_proj(std::string_view) { return std::nullopt; }

std::optional<kxraster::CrsInfo> crs_info_from_proj_reference(std::string_view proj) {
  const std::string low = lower(proj);
  const size_t at = low.find("+init=epsg:");
  if (at != std::string::npos) {
    size_t i = at + 11, k = i;
    while (k < low.size() && std::isdigit(static_cast<unsigned char>(low[k]))) ++k;
    if (auto code = parse_u32(std::string_view(low).substr(i, k - i))) return crs_info_from_epsg(*code);
    return std::nullopt;
  }
  kxraster::CrsInfo info;
  info.proj4 = std::string(proj);
  return info;
}

CrsRef spatial_ref(const kxraster::CrsInfo& info) {
  CrsRef r{info.wkt, info.proj4, info.epsg};
  if (!r.epsg && r.wkt) r.epsg = identify_wkt(*r.wkt);
  return r;
}

bool is_geographic(const CrsRef& ref) {
  if (ref.epsg) {
    auto crs = kxprojection::Crs::from_epsg(*ref.epsg);
    if (crs.ok()) return crs->kind() == kxprojection::ProjectionTag::Geographic;
  }
  if (ref.wkt) {
    std::string_view w = trim(*ref.wkt);
    if (starts_with_ci(w, "geogcs[") || starts_with_ci(w, "geogcrs[") || starts_with_ci(w, "geographiccrs[")) return true;
    if (starts_with_ci(w, "projcs[") || starts_with_ci(w, "projcrs[")) return false;
  }
  if (ref.proj) {
    const std::string p = lower(*ref.proj);
    if (p.find("+proj=longlat") != std::string::npos || p.find("+proj=latlong") != std::string::npos) return true;
    if (p.find("+proj=") != std::string::npos) return false;
  }
  // Without the registry: EPSG keeps its geographic 2D CRSs in 4001-4999
  // (the geocentric codes there cannot describe a raster anyway).
  return ref.epsg && *ref.epsg >= 4001 && *ref.epsg <= 4999;
}

std::optional<std::string> name(const CrsRef& ref) {
  if (ref.epsg) {
    auto crs = kxprojection::Crs::from_epsg(*ref.epsg);
    if (crs.ok()) return crs->name();
  }
  if (ref.wkt) {
    // The first quoted text of the WKT is the CRS's name.
    const std::string& w = *ref.wkt;
    size_t a = w.find('"');
    if (a != std::string::npos) {
      size_t b = w.find('"', a + 1);
      if (b != std::string::npos) return w.substr(a + 1, b - a - 1);
    }
  }
  return std::nullopt;
}

std::optional<kxprojection::Crs> to_kxp(const CrsRef& ref) {
  if (ref.epsg) {
    auto crs = kxprojection::Crs::from_epsg(*ref.epsg);
    if (crs.ok()) return std::move(crs).value();
  }
  if (ref.wkt) {
    auto crs = kxprojection::Crs::from_wkt(*ref.wkt);
    if (crs.ok()) return std::move(crs).value();
  }
  return std::nullopt;
}

std::optional<std::string> to_wkt(const CrsRef& ref) {
  if (ref.wkt) return ref.wkt;
  if (ref.proj) return esri_wkt_from_proj(*ref.proj);
  return std::nullopt;
}

}  // namespace gorvex::geotiff::crs_link
