#include "projection_lib/bridges/vector_crs.h"

#include "projection_lib/crs.h"
#include "projection_lib/epsg/identify.h"
#include "projection_lib/epsg/ogc_wkt.h"

namespace kxvector::crs {

namespace epsg = kxprojection::epsg;

std::optional<std::string> ogc_wkt_from_epsg(uint32_t code) {
  kxprojection::ProjResult<std::string> text = epsg::to_ogc_wkt(code);
  if (!text.ok()) return std::nullopt;
  return std::move(text).value();
}

std::optional<std::string> crs_name_from_epsg(uint32_t code) {
  kxprojection::ProjResult<kxprojection::Crs> crs = kxprojection::Crs::from_epsg(code);
  if (!crs.ok()) return std::nullopt;
  return crs.value().name();
}

std::optional<uint32_t> epsg_from_wkt_lenient(std::string_view wkt) {
  return epsg::identify_epsg_from_wkt_with_policy(wkt, epsg::IdentifyPolicy::Lenient);
}

}  // namespace kxvector::crs
