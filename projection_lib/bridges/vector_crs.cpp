#include "projection_lib/bridges/vector_crs.h"

#include "projection_lib/crs.h"
#include "projection_lib/epsg/identify.h"
#include "projection_lib/epsg/ogc_wkt.h"
#include "projection_lib/epsg/references.h"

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

CrsCatalogue catalogue() {
  CrsCatalogue c;
  c.ogc_wkt = ogc_wkt_from_epsg;
  c.crs_name = crs_name_from_epsg;
  c.epsg_from_wkt = epsg_from_wkt_lenient;
  c.epsg_from_reference = epsg::epsg_from_srs_reference;
  return c;
}

}  // namespace kxvector::crs
