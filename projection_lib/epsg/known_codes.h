// Queries over the set of codes the catalogue knows: the list itself, the
// area-of-use boxes, the bare-geographic codes of the OGC writer and the
// unit of vertical CRSs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kxprojection::epsg {

// Every code that epsg_info describes, ascending, each once; a fresh vector
// per call, owned by the caller.
std::vector<uint32_t> known_epsg_codes();

// Codes the registry builds (zones of the UTM families carried past the
// zones EPSG assigned) but EPSG itself never defined: they stay readable as
// input, but must not be written out or identified as EPSG codes, since
// other programs cannot resolve them.
bool defined_by_epsg(uint32_t code);

// For a code EPSG does not define: the EPSG geographic CRS its datum stands
// for (4258 for the ETRS89 zones), to base a user-defined projected CRS on.
std::optional<uint32_t> undefined_code_geographic(uint32_t code);

// The codes written by the OGC writer as a bare GEOGCS text.
bool is_geographic_epsg(uint32_t code);

// The unit of a vertical CRS and its factor to metres.
struct VerticalUnit {
  std::string_view name;
  double to_metre = 1.0;
};

// The US survey foot when the catalogue gives the code that unit, else the
// metre. `esri` chooses the ESRI spelling ("Foot_US", "Meter").
VerticalUnit vertical_wkt_unit(uint32_t code, bool esri);

}  // namespace kxprojection::epsg
