// The EPSG registry entry (route order over the stored texts and the
// definitions in code), the area of use and the preferred-operation rules as
// far as this library answers them.
#include "projection_lib/epsg/registry.h"

#include <string>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/definition.h"
#include "projection_lib/epsg/state_plane.h"
#include "projection_lib/epsg/stored_wkt.h"

namespace kxprojection::epsg {

namespace {

// The definitions in code, in dispatch order. Their code sets are disjoint,
// so the order only fixes which runs first.
struct CodeRoute {
  Route route;
  std::optional<ProjResult<Crs>> (*build)(uint32_t code);
};

constexpr CodeRoute kCodeRoutes[] = {
    {Route::StatePlane, state_plane_crs},
    {Route::UtmZones, utm_zone_crs},
    {Route::GaussKruger, gauss_kruger_crs},
    {Route::NationalGeographic, national_grid_crs},
    {Route::Individual, definition_9000_crs},
    {Route::Individual, definition_2000_8999_crs},
};

bool in_nad83_block(uint32_t code) { return code >= 3580 && code <= 3751; }

ProjectionError not_in_registry(uint32_t code) {
  return ProjectionError::unsupported_projection(
      "EPSG:" + std::to_string(code) +
      " is not in the built-in registry. See epsg::known_epsg_codes() for supported codes, or "
      "construct a ProjectionParams manually.");
}

}  // namespace

ProjResult<Crs> build_crs(uint32_t code) {
  if (auto text = legacy_parity_wkt(code)) return crs_from_stored_wkt(*text);
  if (auto text = generated_epsg_wkt(code)) return crs_from_stored_wkt(*text);
  if (in_nad83_block(code)) return build_epsg_3580_3751(code);
  for (const CodeRoute& r : kCodeRoutes) {
    if (auto built = r.build(code)) return std::move(*built);
  }
  return kxbase::Err(not_in_registry(code));
}

Route route_of(uint32_t code) {
  if (legacy_parity_wkt(code)) return Route::LegacyText;
  if (generated_epsg_wkt(code)) return Route::GeneratedText;
  if (in_nad83_block(code)) return Route::Nad83Block;
  for (const CodeRoute& r : kCodeRoutes) {
    if (r.build(code)) return r.route;
  }
  return Route::None;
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
