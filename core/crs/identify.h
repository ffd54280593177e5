// Text functions over WKT CRS texts: is a text WKT at all, which EPSG code
// does it stand for, and what is its name.
//
// identify_epsg trusts an EPSG authority that closes the text; otherwise it
// asks the scored identification of the kxprojection catalogue and accepts a
// candidate only when the core's own definition of that code sits on the
// text's ellipsoid and prime meridian and projects like the text's own
// conversion (a geographic text, which has no projection to compare, also
// needs a candidate whose datum the registry names). A text that names a
// datum the catalogue does not know and gives no shift for it (as ESRI texts
// do) is matched by that name among the registry's datums, with the datum's
// own shift. Among equal candidates the registry's main CRS wins over its
// copies in another axis order. It answers no code rather than a code whose
// definition differs from the text. None of these functions fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gorvex::crs {

// Does the text start with one of the WKT CRS keywords (GEOGCS, PROJCS,
// PROJCRS, ...) before its first bracket? Case and blanks around the keyword
// do not matter; the rest of the text is not checked.
bool looks_like_wkt(std::string_view text);

// The EPSG code a WKT text stands for; none when it cannot be told.
std::optional<uint32_t> identify_epsg(std::string_view text);

// Is the code one of ESRI's world projections (54009 World Mollweide, ...)
// that the projection catalogue builds beside the EPSG codes? The EPSG
// registry has none in that range, so no text is identified as one: such a
// code would be written as an EPSG code no other reader knows.
bool esri_catalogue_code(uint32_t code);

// Does the WKT text stand for the registry's definition of `code`: the same
// ellipsoid, projection, parameters, units and shift to WGS 84 (the
// projection library's figures_agree)? False when the text cannot be read.
bool text_stands_for(std::string_view text, uint32_t code);

// The datum half of that: the same kind, ellipsoid and shift as the code's
// (the projection library's datums_agree); true when the text cannot be read.
bool datum_stands_for(std::string_view text, uint32_t code);

struct SpatialRef;

// The one rule of every writer that stores EPSG codes: the code a CRS is
// written as, or none when it must be written as its own definition. A code
// named without a text is kept; a text gives the code it is identified as
// (identify_epsg; not when it names no datum: no authority, datum name,
// ensemble or shift), else a stored code the text stands for; a PROJ string
// the code its CRS is identified as.
std::optional<uint32_t> written_epsg(const SpatialRef& ref);

// Does a WKT text state its datum: an EPSG authority closing it, a datum
// name (named_datum), a TOWGS84 shift or a datum ensemble? A text without
// one (a PROJ string's unnamed datum) is identified as no registry code.
bool states_datum(std::string_view text);

// The code of an EPSG authority (WKT1 AUTHORITY or WKT2 ID) that is the last
// child of the text's top node, without nested nodes; none otherwise.
std::optional<uint32_t> closing_authority(std::string_view text);

// The name of a WKT text's first DATUM node when it names a datum (not
// "Custom", "unknown", ESRI's "D_Unknown..." or "Unknown based on ..."),
// for the writers that must not trade a named datum for bare figures.
std::optional<std::string> named_datum(std::string_view text);

// Is the name ESRI's for a datum known by its figure alone
// ("D_Unknown_based_on_Bessel_1841_ellipsoid...")?
bool esri_unknown_datum(std::string_view name);

// The datum name of a WKT text when it is such an ESRI name: readers hold it,
// prefix and all, as the datum's own, so writers keep it.
std::optional<std::string> esri_unknown_datum_name(std::string_view text);

// The name of a WKT text's first DATUM node as written, also "Unknown based
// on ..." and ESRI's "D_..." names; none for the placeholders "Custom",
// "unknown", "D_unknown", "none" and an empty name.
std::optional<std::string> stated_datum_name(std::string_view text);

// The first quoted string of a WKT text, without the " (EPSG:n)" suffix of
// registry-built names; none when the text has no quoted string.
std::optional<std::string> wkt_name(std::string_view text);

// Does a CRS text (PROJ string, WKT or PROJJSON) define a Hotine oblique
// Mercator by its natural origin (EPSG variant A, PROJ's +no_uoff, ESRI's
// "..._Natural_Origin" methods)? The engine keeps only the centre form, so
// writers ask the text which form to write back.
bool hotine_natural_origin(std::string_view text);

// The same for a reference: its PROJ string, else its WKT text.
bool hotine_natural_origin(const SpatialRef& ref);

// Does an upper-cased text name a particular realisation of a datum (HARN,
// NSRS, CSRS, 2011, ...)?
bool has_realisation_marker(std::string_view upper_text);

}  // namespace gorvex::crs
