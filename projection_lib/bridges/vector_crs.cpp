#include "projection_lib/bridges/vector_crs.h"

#include "projection_lib/bridges/catalog_access.h"
#include "projection_lib/crs.h"

namespace kxvector::crs {

namespace bridges = kxprojection::bridges;

std::optional<std::string> ogc_wkt_from_epsg(uint32_t code) { return bridges::ogc_wkt_for_code(code); }

std::optional<std::string> crs_name_from_epsg(uint32_t code) {
  kxprojection::ProjResult<kxprojection::Crs> crs = kxprojection::Crs::from_epsg(code);
  if (!crs.ok()) return std::nullopt;
  return crs.value().name();
}

std::optional<uint32_t> epsg_from_wkt_lenient(std::string_view wkt) {
  return bridges::identify_code_from_wkt(wkt, bridges::kLenient);
}

}  // namespace kxvector::crs
