// The keyword form of .prj side files that Arc/Info and early ArcView wrote
// before WKT:
//
//   Projection    UTM
//   Zone          33
//   Datum         WGS84
//   Spheroid      WGS84
//   Units         METERS
//   Zunits        NO
//   Parameters
//
// Projections with parameters (ALBERS, LAMBERT, TRANSVERSE) list them one
// per line after "Parameters", angles as "degrees minutes seconds" or as
// decimal degrees, each optionally followed by a /* comment */.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gorvex::drivers::common {

// Whether the text is in the keyword form: its first word is "Projection"
// (any letter case).
bool is_arcinfo_prj(std::string_view text);

// The CRS of a keyword .prj as a definition SpatialRef::parse reads:
// "EPSG:n" where the registry has the CRS (geographic and UTM on WGS 84,
// NAD83, NAD27), else a PROJ string. None for projections, datums or units
// not handled here.
std::optional<std::string> arcinfo_prj_definition(std::string_view text);

// The notice given where a keyword .prj names a CRS this reader cannot
// follow: the data is read without a CRS, and the caller hears why.
std::string arcinfo_prj_notice(std::string_view path, std::string_view text);

}  // namespace gorvex::drivers::common
