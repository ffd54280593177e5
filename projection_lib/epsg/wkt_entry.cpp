// Crs::from_wkt until the WKT reader is part of the library: every text is
// refused as unsupported. The WKT builder replaces this file with the real
// entry point (registry code first, then parse and build).
#include <string>

#include "projection_lib/crs.h"

namespace kxprojection {

ProjResult<Crs> Crs::from_wkt(std::string_view) {
  return kxbase::Err(ProjectionError::unsupported_projection("WKT input is not supported yet"));
}

}  // namespace kxprojection
