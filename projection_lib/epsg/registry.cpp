// The EPSG registry entry: route order over the stored texts and the
// definitions in code. The area of use is answered by known_codes.cpp and the
// preferred operations by preferred_operations.cpp.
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

}  // namespace kxprojection::epsg
