#include "core/geotiff/crs_link.h"

#include <string>

#include "base/text.h"
#include "core/crs/epsg.h"
#include "core/crs/identify.h"
#include "core/crs/spatial_ref.h"
#include "projection_lib/bridges/raster_crs.h"
#include "projection_lib/epsg/esri_wkt.h"
#include "projection_lib/epsg/identify.h"
#include "projection_lib/epsg/known_codes.h"
#include "projection_lib/epsg/metadata.h"
#include "projection_lib/epsg/references.h"
#include "projection_lib/proj_string/parser.h"

namespace gorvex::geotiff::crs_link {

namespace {

crs::SpatialRef as_spatial_ref(const CrsRef& ref) { return crs::SpatialRef{ref.wkt, ref.proj, ref.epsg}; }

}  // namespace

std::optional<uint32_t> epsg_from_srs_reference(std::string_view text) {
  return kxprojection::epsg::epsg_from_srs_reference(text);
}

std::optional<uint32_t> identify_by_name(std::string_view name) {
  const std::string want = kxbase::ascii_lower(name);
  for (uint32_t code : kxprojection::epsg::known_epsg_codes()) {
    if (!kxprojection::epsg::defined_by_epsg(code)) continue;
    auto info = kxprojection::epsg::epsg_info(code);
    if (info && info->name.size() == want.size() && kxbase::ascii_lower(info->name) == want) return code;
  }
  return std::nullopt;
}

std::optional<uint32_t> identify_wkt(std::string_view wkt) {
  // The lenient catalogue choice, kept only where the code's own definition
  // agrees with the text (ellipsoid, prime meridian, conversion): a custom
  // CRS must not come back as some registry code on a similar figure.
  return crs::identify_epsg(wkt);
}

std::optional<std::string> geographic_proj_text(uint32_t code) {
  const crs::epsg::Entry* e = crs::epsg::get(code);
  if (!e) return std::nullopt;
  std::string out;
  bool geographic = false;
  size_t i = 0;
  const std::string_view proj = e->proj;
  while (i < proj.size()) {
    while (i < proj.size() && proj[i] == ' ') ++i;
    size_t end = proj.find(' ', i);
    if (end == std::string_view::npos) end = proj.size();
    const std::string_view token = proj.substr(i, end - i);
    i = end;
    if (token.empty()) continue;
    if (token == "+proj=longlat" || token == "+proj=latlong") {
      geographic = true;
      continue;
    }
    if (token == "+no_defs" || token == "+type=crs" || token.substr(0, 7) == "+units=") continue;
    if (!out.empty()) out += ' ';
    out += token;
  }
  if (!geographic || out.empty()) return std::nullopt;
  return out;
}

kxraster::CrsInfo crs_info_from_epsg(uint32_t code) { return kxraster::crs_info_from_epsg(code); }

std::optional<std::string> registry_wkt(uint32_t code) { return crs::SpatialRef{std::nullopt, std::nullopt, code}.to_wkt(); }

std::optional<std::string> esri_wkt_from_proj(std::string_view proj) {
  auto crs = kxprojection::epsg::from_proj_string(proj);
  if (!crs.ok()) return std::nullopt;
  return kxprojection::epsg::crs_to_wkt(*crs);
}

kxraster::CrsInfo crs_info_from_proj4(std::string_view proj) {
  kxraster::CrsInfo info = kxraster::crs_info_from_proj4(proj);
  // Same rule as identify_wkt: a code the text's own figure and conversion do
  // not support is dropped rather than reported.
  if (info.epsg) {
    const auto wkt = esri_wkt_from_proj(proj);
    if (!wkt || !crs::identify_epsg(*wkt)) {
      // The WKT came from the dropped code; the text's own takes its place.
      info.epsg.reset();
      info.wkt = wkt;
    }
  }
  return info;
}

std::optional<kxraster::CrsInfo> crs_info_from_proj_reference(std::string_view proj) {
  auto ref = crs::SpatialRef::from_proj4(proj);
  if (!ref.ok()) return std::nullopt;
  return ref.value().to_crs_info();
}

CrsRef spatial_ref(const kxraster::CrsInfo& info) {
  // The code every writer stores (a GeoKey code replaces the definition, and
  // that rule names one only when the code's definition is the CRS).
  CrsRef r{info.wkt, info.proj4, info.epsg};
  // A record that is the registry's own for its code (as a file naming the
  // code is read) is that code: identification by the text's figures could
  // name another code on the same figures (WGS 72BE read as WGS 72).
  if (info.epsg && info.wkt && !info.proj4 && kxprojection::epsg::defined_by_epsg(*info.epsg) &&
      kxprojection::Crs::from_epsg(*info.epsg).ok() &&
      crs_info_from_epsg(*info.epsg).wkt == info.wkt)
    return r;
  r.epsg = crs::written_epsg(as_spatial_ref(r));
  return r;
}

bool is_geographic(const CrsRef& ref) { return as_spatial_ref(ref).is_geographic(); }

std::optional<std::string> name(const CrsRef& ref) { return as_spatial_ref(ref).name(); }

std::optional<kxprojection::Crs> to_kxp(const CrsRef& ref) {
  auto crs = as_spatial_ref(ref).to_kxp();
  if (!crs.ok()) return std::nullopt;
  return std::move(crs).value();
}

std::optional<std::string> to_wkt(const CrsRef& ref) { return as_spatial_ref(ref).to_wkt(); }

}  // namespace gorvex::geotiff::crs_link
