// Reader of PROJ definition texts ("+proj=utm +zone=33 +datum=WGS84") and
// of the short EPSG references "EPSG:4326", "+init=epsg:4326" and "4326".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "projection_lib/crs.h"

namespace kxprojection {

namespace proj_string {

// What a definition text describes, before the projection is built.
// `params` is in the text's linear unit (see in_linear_unit).
struct CrsDefinition {
  std::string name;
  Datum datum;
  ProjectionParams params;
};

// The definition of a token text (no EPSG shortcut). Fails for a text
// without "+proj=", an unknown projection name, a missing required
// parameter, an unknown unit or prime meridian, or a +nadgrids name beyond
// the bounds of grid_list.h.
ProjResult<CrsDefinition> parse_definition(std::string_view text);

// The EPSG shortcuts first (handed to the registry), then the definition
// built into a Crs.
ProjResult<Crs> parse_proj_string(std::string_view text);

// The EPSG code a definition text is the registry's own PROJ form of, as
// PROJ itself names it: only Web Mercator's "+proj=merc +a=6378137
// +b=6378137 +k=1 +nadgrids=@null" (zero origin, metres) is EPSG:3857. The
// null grid keeps WGS 84 coordinates as they are, so the sphere is no datum
// of its own; without it (or given by +R, or without +k) it is one.
std::optional<uint32_t> registry_code(std::string_view text);

// InvalidParameter `param`, "+proj=<proj> requires +<param>=".
ProjectionError missing_param(std::string_view param, std::string_view proj);

}  // namespace proj_string

namespace epsg {

// The library's PROJ-string entry: exactly proj_string::parse_proj_string.
ProjResult<Crs> from_proj_string(std::string_view text);

}  // namespace epsg

}  // namespace kxprojection
