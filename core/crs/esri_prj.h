// The ESRI flavour of a registry CRS text, for .prj side files of rasters:
// the form the readers' own writers give those files ("GCS_" and "D_" names,
// ESRI method and parameter names, no AXIS or AUTHORITY), which they name by
// its content.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gorvex::crs::wkt {

// The ESRI form of an OGC WKT1 PROJCS text of the registry named `name`
// (the registry's CRS name); none for other texts and for methods whose ESRI
// form those readers do not name back (they keep the OGC text).
std::optional<std::string> esri_projected(std::string_view ogc_wkt, std::string_view name);

}  // namespace gorvex::crs::wkt
