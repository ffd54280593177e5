#include "core/geotiff/crs_link.h"

#include <cctype>
#include <string>

#include "core/crs/epsg.h"
#include "projection_lib/bridges/raster_crs.h"
#include "projection_lib/epsg/esri_wkt.h"
#include "projection_lib/epsg/identify.h"
#include "projection_lib/epsg/ogc_wkt.h"
#include "projection_lib/epsg/known_codes.h"
#include "projection_lib/epsg/metadata.h"
#include "projection_lib/epsg/references.h"
#include "projection_lib/proj_string/parser.h"

namespace gorvex::geotiff::crs_link {

namespace {

// The catalogue's OGC WKT1 of a code, when the registry can build it.
std::optional<std::string> ogc_wkt(uint32_t code) {
  auto wkt = kxprojection::epsg::to_ogc_wkt(code);
  if (!wkt.ok()) return std::nullopt;
  return std::move(wkt).value();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// The embedded EPSG table's row of a code, when it has one.
const crs::epsg::Entry* table_entry(uint32_t code) { return crs::epsg::get(code); }

// The code of a "+init=epsg:<code>" key, in any letter case.
std::optional<uint32_t> init_code(std::string_view proj) {
  const std::string low = lower(proj);
  const size_t at = low.find("+init=epsg:");
  if (at == std::string::npos) return std::nullopt;
  size_t i = at + 11, k = i;
  while (k < low.size() && std::isdigit(static_cast<unsigned char>(low[k]))) ++k;
  if (k == i || k - i > 9) return std::nullopt;
  return static_cast<uint32_t>(std::stoul(low.substr(i, k - i)));
}

}  // namespace

std::optional<uint32_t> epsg_from_srs_reference(std::string_view text) {
  return kxprojection::epsg::epsg_from_srs_reference(text);
}

std::optional<uint32_t> identify_by_name(std::string_view name) {
  const std::string want = lower(name);
  for (uint32_t code : kxprojection::epsg::known_epsg_codes()) {
    auto info = kxprojection::epsg::epsg_info(code);
    if (info && info->name.size() == want.size() && lower(info->name) == want) return code;
  }
  return std::nullopt;
}

std::optional<uint32_t> identify_wkt(std::string_view wkt, bool strict) {
  return kxprojection::epsg::identify_epsg_from_wkt_with_policy(
      wkt, strict ? kxprojection::epsg::IdentifyPolicy::Strict : kxprojection::epsg::IdentifyPolicy::Lenient);
}

kxraster::CrsInfo crs_info_from_epsg(uint32_t code) { return kxraster::crs_info_from_epsg(code); }

kxraster::CrsInfo crs_info_from_proj4(std::string_view proj) { return kxraster::crs_info_from_proj4(proj); }

std::optional<std::string> esri_wkt_from_proj(std::string_view proj) {
  auto crs = kxprojection::epsg::from_proj_string(proj);
  if (!crs.ok()) return std::nullopt;
  return kxprojection::epsg::crs_to_wkt(*crs);
}

std::optional<kxraster::CrsInfo> crs_info_from_proj_reference(std::string_view proj) {
  if (auto code = init_code(proj)) {
    kxraster::CrsInfo info;
    info.epsg = *code;
    if (const auto* e = table_entry(*code); e && !e->wkt.empty()) info.wkt = e->wkt;
    else if (auto wkt = ogc_wkt(*code)) info.wkt = std::move(*wkt);
    return info;
  }
  auto wkt = esri_wkt_from_proj(proj);
  if (!wkt) return std::nullopt;  // the PROJ parser refuses the text
  kxraster::CrsInfo info;
  info.proj4 = std::string(proj);
  info.wkt = std::move(wkt);
  return info;
}

CrsRef spatial_ref(const kxraster::CrsInfo& info) {
  CrsRef r{info.wkt, info.proj4, info.epsg};
  if (!r.epsg && r.wkt) r.epsg = identify_wkt(*r.wkt, true);
  return r;
}

bool is_geographic(const CrsRef& ref) {
  if (ref.epsg) {
    if (const auto* e = table_entry(*ref.epsg); e && !e->proj.empty())
      return e->proj.rfind("+proj=longlat", 0) == 0 || e->proj.rfind("+proj=latlong", 0) == 0;
  }
  if (auto crs = to_kxp(ref)) return crs->kind() == kxprojection::ProjectionTag::Geographic;
  if (ref.wkt) {
    std::string_view w = trim(*ref.wkt);
    if (starts_with_ci(w, "geogcs[") || starts_with_ci(w, "geogcrs[") || starts_with_ci(w, "geographiccrs[")) return true;
  }
  return false;
}

std::optional<std::string> name(const CrsRef& ref) {
  if (ref.epsg) {
    if (const auto* e = table_entry(*ref.epsg); e && !e->name.empty()) return e->name;
    if (auto info = kxprojection::epsg::epsg_info(*ref.epsg)) return std::string(info->name);
  }
  if (ref.wkt) {
    // The first quoted text of a WKT is the CRS's name.
    const std::string& w = *ref.wkt;
    const size_t a = w.find('"');
    if (a != std::string::npos) {
      const size_t b = w.find('"', a + 1);
      if (b != std::string::npos) return w.substr(a + 1, b - a - 1);
    }
  }
  return std::nullopt;
}

std::optional<kxprojection::Crs> to_kxp(const CrsRef& ref) {
  if (ref.epsg) {
    if (auto crs = kxprojection::Crs::from_epsg(*ref.epsg); crs.ok()) return std::move(crs).value();
  }
  if (ref.wkt) {
    if (auto crs = kxprojection::Crs::from_wkt(*ref.wkt); crs.ok()) return std::move(crs).value();
  }
  if (ref.proj) {
    if (auto crs = kxprojection::epsg::from_proj_string(*ref.proj); crs.ok()) return std::move(crs).value();
  }
  return std::nullopt;
}

std::optional<std::string> to_wkt(const CrsRef& ref) {
  if (ref.wkt) return ref.wkt;
  if (ref.epsg) {
    if (const auto* e = table_entry(*ref.epsg); e && !e->wkt.empty()) return e->wkt;
    if (auto wkt = ogc_wkt(*ref.epsg)) return wkt;
  }
  if (ref.proj) return esri_wkt_from_proj(*ref.proj);
  return std::nullopt;
}

}  // namespace gorvex::geotiff::crs_link
