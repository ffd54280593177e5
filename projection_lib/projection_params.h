// ProjectionParams: the record every CRS is built from.
#pragma once

#include "projection_lib/datum.h"
#include "projection_lib/ellipsoid.h"
#include "projection_lib/projection_kind.h"

namespace kxprojection {

// Every field is set by the caller (use designated initialisers). Fields a
// kind does not read are still kept in the Projection: CRS writers and the
// EPSG identification read them back, so fill them meaningfully.
struct ProjectionParams {
  Datum datum;            // read by no projection; kept for the CRS datum step and writers
  ProjectionKind kind;
  Ellipsoid ellipsoid;
  double lon0;            // degrees: central meridian / longitude of origin or centre
  double lat0;            // degrees: latitude of natural origin or centre
  double false_easting;   // metres, added to every projected x
  double false_northing;  // metres, added to every projected y
  double scale;           // scale factor for the kinds that read it

  bool operator==(const ProjectionParams&) const = default;
};

}  // namespace kxprojection
