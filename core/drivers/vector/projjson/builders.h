// Builders of PROJJSON objects from parsed WKT1 nodes (from_wkt1's steps).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/drivers/vector/projjson/projjson.h"
#include "core/drivers/vector/projjson/wkt_tree.h"

namespace gorvex::drivers::projjson {

// {"authority": "EPSG", "code": code}.
Json id(uint32_t code);
// The unit of an optional UNIT node: "metre" / "degree" for the usual ones,
// otherwise a unit object; `kind` is "LinearUnit" or "AngularUnit".
Json unit(const Node* unit_node, std::string_view kind);
// A "GeographicCRS" object of a GEOGCS node; none without a usable datum.
std::optional<Json> geographic(const Node& geogcs, bool latitude_first);
// A "ProjectedCRS" object of a PROJCS node; none outside the method table.
// `north_first`: a text without AXIS nodes counts northing first (the
// registry's texts leave the axes out of grids that do); `registry_polar`:
// a registry text without AXIS nodes, whose polar grid has the registry's
// axes along meridians.
std::optional<Json> projected(const Node& projcs, bool north_first = false, bool registry_polar = false);

}  // namespace gorvex::drivers::projjson
