// Well-Known Text of single geometries (OGC Simple Features): POINT,
// LINESTRING, POLYGON, MULTIPOINT, MULTILINESTRING, MULTIPOLYGON and
// GEOMETRYCOLLECTION with Z, M and ZM coordinates; TRIANGLE as a POLYGON, TIN
// and POLYHEDRALSURFACE as a MULTIPOLYGON of their faces. The curve kinds
// (CIRCULARSTRING, COMPOUNDCURVE, CURVEPOLYGON, MULTICURVE, MULTISURFACE) are
// read linearised, as the WKB reader reads them (vector_lib/curve.h).
//
// The reader is a small recursive-descent parser that answers none for
// anything it cannot read (the caller decides what that means); collections
// nest at most kxvector::kMaxGeometryNesting deep. Rings come out open: a
// closing coordinate that repeats the first is dropped, and the writer closes
// rings again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vector_lib/geometry.h"

namespace gorvex::drivers::wkt {

// The geometry of a WKT text; none for malformed text and text left after
// the geometry. An EMPTY geometry is the empty geometry of its kind with the
// dimensions it states (the empty point: NaN x and y); empty members of a
// collection are kept. A leading "SRID=...;" is skipped.
std::optional<kxvector::Geometry> parse(std::string_view text);

// Whether the text is a well-formed EMPTY geometry ("POINT EMPTY",
// "MULTIPOLYGON Z EMPTY").
bool is_empty(std::string_view text);

// Appends the WKT of a geometry; one without any position (a point of NaN x
// and y included) is written "KIND EMPTY", "KIND Z EMPTY" when `with_z` and
// the geometry states z. With `with_z`, " Z" follows the keyword
// (except for collections, whose members carry their own) and every
// coordinate gets a third value (0 when it has none). M values are never
// written.
void write_geometry(std::string& out, const kxvector::Geometry& g, bool with_z);

}  // namespace gorvex::drivers::wkt
