// Interim answers until the catalogue's WKT export and scored identification
// are part of the library: a registry-built CRS carries its code in its name
// ("ED50 (EPSG:4230)"), which is the one identification available without the
// catalogue; no OGC text is produced yet, so callers leave their WKT absent.
#include "projection_lib/bridges/catalog_access.h"

#include "projection_lib/wkt/wkt_builder.h"

namespace kxprojection::bridges {

std::optional<std::string> ogc_wkt_for_code(uint32_t) { return std::nullopt; }

std::optional<uint32_t> identify_code_from_wkt(std::string_view wkt, IdentifyPolicy) {
  ProjResult<Crs> crs = epsg::from_wkt(wkt);
  if (!crs.ok()) return std::nullopt;
  return identify_code_from_crs(crs.value());
}

std::optional<uint32_t> identify_code_from_crs(const Crs& crs) {
  return crs::epsg_code_from_crs_name(crs.name());
}

}  // namespace kxprojection::bridges
