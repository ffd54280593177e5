// CRS text of the raster drivers: reading a CRS from free text (prj side
// files, format headers, PAM files), the ESRI name table, and the label and
// name used when a CRS is shown.
//
// Interim: the core's spatial-reference module (parsing any user text,
// identifying EPSG codes in WKT, writing WKT1 for files, the projection
// registry's WKT of a code) is not part of the build yet. Until it is,
// parse_crs_text reads EPSG codes and their URN/URL forms (with the WKT of
// the embedded EPSG table), PROJ strings, and WKT texts kept as given; a code
// is found in a WKT only from its trailing top-level authority or the ESRI
// name table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "raster_lib/crs_info.h"

namespace gorvex::drivers::common {

// The EPSG code of an ESRI CRS name ("GCS_WGS_1984", "WGS_1984_UTM_Zone_33S",
// ...); none for names outside the table.
std::optional<uint32_t> esri_name_epsg(std::string_view name);

// The code of a trailing top-level `ID["EPSG",n]` (WKT2) or
// `AUTHORITY["EPSG","n"]` (WKT1) that closes the outermost element.
std::optional<uint32_t> root_epsg(std::string_view trimmed_text);

// A CRS from free text; none when the text holds no readable CRS.
std::optional<kxraster::CrsInfo> crs_from_text(std::string_view text);

// User CRS text (a keyword's value) to a CRS record: Crs "cannot parse '{}'"
// for text that is empty or unreadable, Crs "unknown EPSG code {}" for a
// code the EPSG table does not hold.
Result<kxraster::CrsInfo> parse_crs_text(std::string_view text);

// The WKT of the embedded EPSG table for a code; none for codes it lacks.
std::optional<std::string> epsg_wkt(uint32_t code);

// The WKT of a CRS record: its own, else the table's for its code.
std::optional<std::string> wkt_of(const kxraster::CrsInfo& crs);

// The name inside a WKT text (the first quoted string); none when absent.
std::optional<std::string> wkt_name(std::string_view wkt);

// "EPSG:{code}" when a code is known, else the CRS name, else "unknown".
std::string crs_label(const kxraster::CrsInfo& crs);

// The CRS as reported to Python: "EPSG:{code}", else the WKT, else none.
std::optional<std::string> crs_display(const kxraster::CrsInfo& crs);

// The record with the EPSG code its WKT carries or names (root authority,
// ESRI name) filled in when it has none.
kxraster::CrsInfo spatial_ref(kxraster::CrsInfo crs);

// The WKT1 text written into side files; none when none can be made.
std::optional<std::string> file_wkt(const kxraster::CrsInfo& crs);
// The same, by the name the format drivers use for .prj texts.
inline std::optional<std::string> esri_wkt(const kxraster::CrsInfo& crs) { return file_wkt(crs); }

}  // namespace gorvex::drivers::common
