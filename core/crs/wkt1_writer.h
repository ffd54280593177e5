// The WKT1 texts that file writers store for a CRS (projection side files,
// PAM side files, array and columnar metadata).
//
// For an EPSG code the text of the embedded table; otherwise a text assembled
// from a kxprojection CRS (a GEOGCS, or a PROJCS for fourteen projection
// kinds); otherwise whatever the spatial reference's own WKT is. Numbers are
// written in their shortest round-trip form without exponents. Nothing here
// fails: no text is the only failure, and writers then record no CRS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "projection_lib/crs.h"

namespace gorvex::crs {

struct SpatialRef;

namespace wkt {

// The text a file writer stores for `ref`; none when none can be made.
std::optional<std::string> file_wkt(const SpatialRef& ref);

// The name writers keep for the datum of `text` (the CRS `crs` read from it)
// when the text gives ESRI's name for a datum known by its figure alone
// ("D_Unknown_based_on_..."): readers hold that name itself. None for other
// names, and for methods whose OGC parameters readers take otherwise in
// ESRI's dialect, which the name's "D_" makes them read (a Hotine grid's
// rectified grid angle, Krovak's axes): there the datum is lost either way.
std::optional<std::string> kept_esri_datum_name(std::string_view text, const kxprojection::Crs& crs);

// The registry's OGC WKT1 of the code a CRS is written as (written_epsg),
// with AXIS nodes added for grids counting northing first (the registry text
// leaves them out, and readers would then name the easting-first copy of
// the grid), easting first where the CRS's own text lists them so
// (lists_axes_otherwise); file_wkt for any other CRS. The text of PAM and
// header files whose readers take OGC WKT.
std::optional<std::string> named_wkt(const SpatialRef& ref);

// Does the CRS of a WKT1 text list northing (or southing) first, as its last
// pair of AXIS nodes says? Readers store that as the axis mapping "2,1".
bool lists_northing_first(std::string_view wkt);

// The text of a raster's .prj side file, in the form its readers name. For
// a CRS written as an EPSG code (written_epsg): a projected grid in ESRI's
// WKT1 flavour (esri_projected), as those readers' own writers make it; a
// grid counting northing first as the registry's OGC text with its axes (an
// ESRI text has none, and readers then name the registry's easting-first
// copy of the grid), easting first where the CRS's own text lists them so
// (named_wkt: readers keep the authority beside axes they are told, where
// an ESRI text of that grid is named as the registry's easting-first copy);
// a geographic CRS as the registry's OGC text. Any other CRS as file_wkt.
std::optional<std::string> prj_wkt(const SpatialRef& ref);

// Does the registry's grid of `code` count northing first? Its WKT1 text
// (GDAL's export) leaves out the AXIS nodes of exactly the grids whose axes
// do not run easting then northing: nearly all of those count northing then
// easting, except the polar and south-orientated grids and those counting
// westwards or southwards, which are not taken for it.
bool counts_northing_first(uint32_t code);

// A WKT1 PROJCS text that names (by its closing EPSG authority) a grid the
// registry counts northing first, yet has no AXIS nodes of its own, with
// WKT1's default axes (easting, then northing) written out before the
// authority. Readers take such a text easting first, while the registry's
// own text of the code, which reads the same, stands for the code's
// northing-first grid here. None for any other text.
std::optional<std::string> with_default_axes(std::string_view text);

// A WKT1 text with `axes` (",AXIS[...],AXIS[...]") added as the last
// children of its top node: before the EPSG authority closing the text, or
// before its final bracket when no authority closes it (the last authority
// of such a text is that of a nested node, such as its UNIT).
std::string with_axis_nodes(std::string_view text, std::string_view axes);

// Does the WKT1 text of `ref` list the grid of `code` easting first where
// the registry counts it northing first (its own AXIS nodes say so)? Writers
// whose readers take the stored definition then write the axes as given.
bool lists_axes_otherwise(const SpatialRef& ref, uint32_t code);

// The WKT1 text of a kxprojection CRS, with the EPSG code it stands for when
// one is known; none for a projection kind without a WKT1 form here.
std::optional<std::string> build(kxprojection::Crs crs, std::optional<uint32_t> code);

// The WKT1 GEOGCS of a geographic PROJ string on another prime meridian
// ("+proj=longlat +ellps=WGS84 +pm=paris"), as PROJ's own WKT1 writer puts
// it: a datum of its own ("Unknown based on ... ellipsoid"), its TOWGS84,
// and PRIMEM in degrees under the meridian's name ("unknown" for a number).
// The projection engine counts geographic longitudes from Greenwich only,
// so this text is the one form such a CRS has here. None for any other
// string.
std::optional<std::string> meridian_geographic_wkt(std::string_view proj);

// Does a geographic PROJ string count longitudes otherwise than from the
// prime meridian into [-180, 180] (+lon_0, +lon_wrap)? No WKT node states
// that: PROJ keeps the string beside the WKT (a PROJ4 extension, a remark)
// and reads the string back. With `centre_only`, +lon_0 alone (a shifted
// meridian moves every point; a wrap only renumbers them).
bool shifts_longitudes(std::string_view proj, bool centre_only = false);

// Does a PROJ string that PROJ keeps beside a CRS text state what the
// text's nodes cannot: geographic longitudes counted from another meridian
// or into another range, or the IMW polyconic's lon_1 (no WKT parameter
// names it)? PROJ reads such a string back over the nodes.
bool string_states_more(std::string_view proj);

// The PROJ string a WKT text keeps beside its nodes (WKT1
// EXTENSION["PROJ4",...], WKT2 REMARK["PROJ CRS string: ..."]) when that
// string states more than the nodes; none for any other text.
std::optional<std::string> kept_proj_string(std::string_view text);

// Is `proj` a projected PROJ string no WKT1 method names: a Hotine grid
// left unrotated (+no_rot), a Hammer with a W other than the Hammer–Aitoff's
// 0.5? With `proj_only` also a string of a method whose WKT1 names PROJ's
// readers do not take (Fahey, Kavrayskiy V, the Putnins family, ...), which
// PROJ itself writes in this form.
bool wkt1_has_no_method(std::string_view proj, bool proj_only = false);

// The WKT1 of a projected PROJ string no WKT1 method names (see
// wkt1_has_no_method), as PROJ's WKT1 writer gives it: the GEOGCS of
// its datum, the "custom_proj4" projection in metres with easting and
// northing axes, and the string itself in an EXTENSION["PROJ4",...] node,
// which readers take as the definition. None for any other string, and
// for one in another unit or on a datum without a WKT.
std::optional<std::string> custom_proj4_wkt(std::string_view proj, bool proj_only = false);

}  // namespace wkt

}  // namespace gorvex::crs
