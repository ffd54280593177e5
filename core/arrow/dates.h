// The date texts of the Arrow and GeoParquet exchange are the base library's
// (base/dates.h); the core's code names them under this namespace.
#pragma once

#include "base/dates.h"

namespace gorvex::geoparquet {
using kxbase::dates::days_from_civil;
using kxbase::dates::format_date;
using kxbase::dates::format_datetime;
using kxbase::dates::parse_date;
using kxbase::dates::parse_datetime;
}  // namespace gorvex::geoparquet
