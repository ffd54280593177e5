#include "projection_lib/bridges/vector_crs.h"

#include "projection_lib/crs.h"
#include "projection_lib/epsg/identify.h"
#include "projection_lib/epsg/ogc_wkt.h"
#include "projection_lib/epsg/references.h"
#include "projection_lib/reproject/layer_reproject.h"
#include "vector_lib/crs_services.h"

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

namespace {

bool is_geographic(uint32_t code) {
  kxprojection::ProjResult<kxprojection::Crs> crs = kxprojection::Crs::from_epsg(code);
  return crs.ok() && crs.value().kind() == kxprojection::ProjectionTag::Geographic;
}

GeoResult<Layer> to_wgs84(const Layer& layer) {
  reproject::ReprojectOptions options;
  options.prefer_preferred_operation = true;
  return reproject::layer_to_epsg_with_options(layer, 4326, options);
}

}  // namespace

void install_projection_services() {
  crs_services::Services s;
  s.epsg_from_srs_reference = &epsg::epsg_from_srs_reference;
  s.ogc_wkt_from_epsg = &ogc_wkt_from_epsg;
  s.epsg_from_wkt_lenient = &epsg_from_wkt_lenient;
  s.crs_name_from_epsg = &crs_name_from_epsg;
  s.is_geographic_epsg = &is_geographic;
  s.layer_to_wgs84 = &to_wgs84;
  crs_services::install(s);
}

}  // namespace kxvector::crs
