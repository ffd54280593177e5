// The one definition the core transforms with for a spatial reference.
//
// A SpatialRef may carry an EPSG code, a PROJ string and a WKT text; def_of
// chooses among them (code from the embedded table first, then the PROJ
// string, then the WKT text with kxprojection as the last resort) and
// attaches the datum facts that routing needs.
#pragma once

#include "core/crs/def.h"
#include "core/error.h"

namespace gorvex::crs {

struct SpatialRef;

// Errors (all Crs): the definition reader's own, kxprojection's text for a
// WKT that neither the core nor kxprojection can read, "unknown EPSG code {}"
// for a lone code the table lacks, "the CRS is unknown" for an empty value.
Result<Def> def_of(const SpatialRef& ref);

// Why points cannot be transformed into or out of the CRS (a geocentric or a
// vertical CRS has no two horizontal coordinates), or none. Such a CRS is
// still a valid label of a dataset.
const char* no_plane_reason(const SpatialRef& ref);

}  // namespace gorvex::crs
