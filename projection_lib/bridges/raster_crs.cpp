#include "projection_lib/bridges/raster_crs.h"

#include <utility>

#include "projection_lib/epsg/ogc_wkt.h"
#include "projection_lib/proj_string/parser.h"

namespace kxraster {

namespace epsg = kxprojection::epsg;

namespace {

// The catalogue's OGC WKT of a code; its error is dropped.
std::optional<std::string> ogc_wkt(uint32_t code) {
  kxprojection::ProjResult<std::string> text = epsg::to_ogc_wkt(code);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

}  // namespace

CrsInfo crs_info_from_epsg(uint32_t code) {
  CrsInfo info;
  info.epsg = code;
  info.wkt = ogc_wkt(code);
  return info;
}

CrsInfo crs_info_from_wkt_with_policy(std::string&& wkt, IdentifyPolicy policy) {
  CrsInfo info;
  info.epsg = epsg::identify_epsg_from_wkt_with_policy(wkt, policy);
  info.wkt = std::move(wkt);
  return info;
}

CrsInfo crs_info_from_wkt_with_policy(std::string_view wkt, IdentifyPolicy policy) {
  return crs_info_from_wkt_with_policy(std::string(wkt), policy);
}

CrsInfo crs_info_from_proj4(std::string&& proj4) {
  CrsInfo info;
  {
    kxprojection::ProjResult<kxprojection::Crs> crs = kxprojection::epsg::from_proj_string(proj4);
    if (crs.ok()) info.epsg = epsg::identify_epsg_from_crs(crs.value());
  }
  if (info.epsg) info.wkt = ogc_wkt(*info.epsg);
  info.proj4 = std::move(proj4);
  return info;
}

CrsInfo crs_info_from_proj4(std::string_view proj4) { return crs_info_from_proj4(std::string(proj4)); }

}  // namespace kxraster
