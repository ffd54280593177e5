// MapInfo CoordSys clauses ("Earth Projection 8, 104, "m", ..." and
// "NonEarth Units ...") and spatial references, through three small tables of
// datums, units and projections and a few shortcuts to EPSG codes. Anything
// outside the tables is not converted: reading gives no spatial reference,
// writing a NonEarth clause.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/crs/spatial_ref.h"
#include "vector_lib/bbox.h"

namespace gorvex::drivers::mapinfo {

// One row of the datum table: a MapInfo datum number with its geographic CRS.
struct DatumRow {
  int number;
  std::string_view name;
  std::string_view ellipsoid;
  double semi_major;
  double inverse_flattening;
  uint32_t epsg;
};

// The datum row of a MapInfo datum number; null when the table has none.
const DatumRow* datum_row(int number);

// "GEOGCS[...]" of a datum row (the datum name stands twice).
std::string geogcs(const DatumRow& row);

// Numbers of clauses and WKT texts: shortest round trip, never an exponent,
// no fraction part for integral values.
std::string number_text(double v);

// The spatial reference a clause describes; none when it is not recognised
// (no "projection", an unknown datum, unit or projection, too few
// parameters). Letter case is ignored.
std::optional<crs::SpatialRef> coordsys_to_srs(std::string_view clause);

// The clause text for a spatial reference, without the leading "CoordSys":
// "Earth Projection ..." or "NonEarth Units "m" Bounds (...) (...)" with the
// given bounds, or (0, 0) (1, 1) without them.
std::string srs_to_coordsys(const crs::SpatialRef& srs, const std::optional<kxvector::BBox>& bounds);

}  // namespace gorvex::drivers::mapinfo
