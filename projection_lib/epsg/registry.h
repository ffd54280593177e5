// The library's entry points into the EPSG registry and catalogue.
//
// The CRS model calls these; the registry and catalogue implement them. Until
// a code is known here, every call answers "not in the registry".
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "projection_lib/projection_error.h"
#include "projection_lib/transform.h"

namespace kxprojection {

class Crs;

namespace epsg {

// The registry's Crs for `code`, or UnsupportedProjection
// "EPSG:{} is not in the built-in registry. ...". The first route that has
// the code answers: the legacy stored texts, the generated stored texts, the
// NAD83 block, the definitions in code; a route's error is returned
// unchanged and no later route is tried. Keeps no state; safe from any
// thread.
ProjResult<Crs> build_crs(uint32_t code);

// The routes of build_crs, in the order they are tried.
enum class Route : uint8_t {
  None,  // not in the registry
  LegacyText,
  GeneratedText,
  Nad83Block,
  StatePlane,
  UtmZones,
  GaussKruger,
  NationalGeographic,
  Individual,
};

// The route that answers `code` in build_crs. For the definitions in code
// this runs the definition, so it costs a build.
Route route_of(uint32_t code);

// The area of use (west, south, east, north) in degrees, or nothing.
std::optional<std::array<double, 4>> epsg_area_of_use(uint32_t code);

// The preferred operation code for a CRS pair, or nothing.
std::optional<uint32_t> preferred_operation_code_for_crs_pair_with_policy(
    uint32_t source, uint32_t target, const PreferredOperationPolicy& policy);

}  // namespace epsg

}  // namespace kxprojection
