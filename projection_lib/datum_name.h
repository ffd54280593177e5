// The name a datum is written under in CRS texts.
//
// A datum known by its figure alone (a PROJ string with +ellps and no
// +datum, a text whose datum the catalogue does not know) is "Custom" inside
// the engine. PROJ-based readers name such a datum "Unknown based on <PROJ's
// ellipsoid name> ellipsoid", with " using towgs84=<numbers>" when it carries
// a shift; they hold two CRSs equal only when the datum names agree, so every
// writer spells it their way. On a figure off PROJ's list PROJ says
// "unknown", a name its readers match to any datum: GDAL then takes a .prj
// for a registry CRS on that figure, shift and all. The ellipsoid's own name
// (or "unnamed") stands in for PROJ's there, which PROJ's "unknown" matches.
#pragma once

#include <string>
#include <string_view>

#include "projection_lib/datum.h"

namespace kxprojection {

// Is the name one the engine gives a datum it knows by its figure alone
// ("", "Custom", "unknown", "Unknown")?
bool is_unnamed_datum(std::string_view name);

// PROJ's name for a datum known by its figure alone (whatever its own name).
std::string unnamed_datum_name(const Datum& datum);

// The datum's own name, or unnamed_datum_name for an unnamed one.
std::string written_datum_name(const Datum& datum);

}  // namespace kxprojection
