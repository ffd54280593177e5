// CRS text of the drivers: reading a CRS from free text found in data (prj
// side files, format headers, PAM files, CRS members of documents), the ESRI
// name table, the WKT1 text written into side files, and the label and name
// used when a CRS is shown. Text from inside data is read with
// SpatialRef::parse, which never opens a file it names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crs/spatial_ref.h"
#include "core/error.h"
#include "raster_lib/crs_info.h"

namespace gorvex::drivers::common {

// The EPSG code of an ESRI CRS name ("GCS_WGS_1984", "WGS_1984_UTM_Zone_33S",
// ...); none for names outside the table.
std::optional<uint32_t> esri_name_epsg(std::string_view name);

// The code of a trailing top-level `ID["EPSG",n]` (WKT2) or
// `AUTHORITY["EPSG","n"]` (WKT1) that closes the outermost element.
std::optional<uint32_t> root_epsg(std::string_view trimmed_text);

// A CRS from free text; none when the text holds no readable CRS. A text
// closed by an EPSG authority is the registry's CRS of the code, unless its
// AXIS nodes list the grid otherwise (crs::wkt::lists_axes_otherwise). A code
// read from a name or the catalogue is kept only when its kind (geographic
// or projected) matches the text's own keyword.
std::optional<kxraster::CrsInfo> crs_from_text(std::string_view text);

// The PROJ text of a WKT1 PROJCS of the "custom_proj4" projection (its
// EXTENSION["PROJ4","..."]), the form WKT1 gives a CRS no WKT1 method names;
// none for any other text.
std::optional<std::string> custom_proj4(std::string_view wkt);

// CRS text from data, or a keyword's value, to a CRS record: the errors of
// SpatialRef::parse (Crs "empty definition", "cannot parse '{}'", "unknown
// EPSG code {}", ...), and Crs "cannot read the CRS '{}': {why}" for a text
// the transformation engine cannot read (an unknown unit or datum, a broken
// WKT). Never reads a file. Engineering CRS texts (LOCAL_CS,
// ENGCRS), which no spatial reference reads, are kept as their WKT, here and
// in crs_from_text.
Result<kxraster::CrsInfo> parse_crs_text(std::string_view text);

// The WKT of a CRS record: for a record with a code, the code's registry
// text with its AUTHORITY nodes (code_wkt) unless its own text
// closes with that code; else its own, else the one of its PROJ string
// (SpatialRef::to_wkt).
std::optional<std::string> wkt_of(const kxraster::CrsInfo& crs);

// "EPSG:{code}" when a code is known, else the CRS name, else "unknown".
std::string crs_label(const kxraster::CrsInfo& crs);

// The CRS as reported to Python: "EPSG:{code}", else the WKT, else none.
std::optional<std::string> crs_display(const kxraster::CrsInfo& crs);

// The reference of a record: its fields, with the code crs_from_text finds
// for its WKT when it carries none.
crs::SpatialRef spatial_ref(const kxraster::CrsInfo& crs);

// The WKT1 text written into side files (the file writer's text of
// spatial_ref); none when none can be made.
std::optional<std::string> file_wkt(const kxraster::CrsInfo& crs);

// The OGC text of PAM and header files (crs::wkt::named_wkt of spatial_ref).
std::optional<std::string> named_wkt(const kxraster::CrsInfo& crs);

// The text of a raster's .prj side file (crs::wkt::prj_wkt of spatial_ref).
std::optional<std::string> prj_wkt(const kxraster::CrsInfo& crs);

}  // namespace gorvex::drivers::common
