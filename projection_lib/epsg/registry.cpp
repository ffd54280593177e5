// The EPSG entry points as far as this library answers them today: Web
// Mercator, the NAD83(CSRS) realisation rule, and "not in the registry" for
// everything else.
#include "projection_lib/epsg/registry.h"

#include <string>

#include "projection_lib/crs.h"

namespace kxprojection::epsg {

ProjResult<Crs> build_crs(uint32_t code) {
  if (code == 3857) return Crs::web_mercator();
  return kxbase::Err(ProjectionError::unsupported_projection(
      "EPSG:" + std::to_string(code) +
      " is not in the built-in registry. See epsg::known_epsg_codes() for supported codes, or "
      "construct a ProjectionParams manually."));
}

std::optional<std::array<double, 4>> epsg_area_of_use(uint32_t) { return std::nullopt; }

namespace {

// The seven NAD83(CSRS) realisations of the UTM zones: code ranges whose
// last two digits are the zone.
constexpr uint32_t kCsrsRanges[][2] = {{22207, 22222}, {22307, 22324}, {22407, 22424},
                                       {22507, 22524}, {22607, 22624}, {22707, 22724},
                                       {22807, 22824}};

std::optional<int> csrs_realisation(uint32_t code) {
  for (int i = 0; i < 7; ++i) {
    if (code >= kCsrsRanges[i][0] && code <= kCsrsRanges[i][1]) return i;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint32_t> preferred_operation_code_for_crs_pair_with_policy(
    uint32_t source, uint32_t target, const PreferredOperationPolicy&) {
  const auto rs = csrs_realisation(source), rt = csrs_realisation(target);
  if (rs && rt && *rs != *rt && source % 100 == target % 100) return 10715;
  // The US and Europe support tables are not loaded yet, so no override applies.
  return std::nullopt;
}

}  // namespace kxprojection::epsg
