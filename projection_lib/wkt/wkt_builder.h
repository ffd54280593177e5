// WKT to CRS: geographic, geocentric, vertical and projected CRSs of OGC
// WKT1, ESRI WKT1 and WKT2, with projection methods mapped onto the
// projection kinds and parameters collected by normalised name.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "projection_lib/crs.h"
#include "projection_lib/wkt/wkt_parser.h"

namespace kxprojection {

namespace wkt {

// Normalised parameter name -> value; angles in degrees, lengths in metres.
using ParamTable = std::unordered_map<std::string, double>;

// What a WKT text describes, before the projection is built. `params` is
// in the CRS's linear unit (see proj_string::in_linear_unit).
struct WktDefinition {
  std::string name;
  Datum datum;
  ProjectionParams params;
};

// The definition of a parsed root node.
ProjResult<WktDefinition> definition_from_node(const WktNode& root);

// The Crs of a parsed root node.
ProjResult<Crs> build_crs_from_node(const WktNode& root);

// The value of the first of `names` that the table holds, else `fallback`.
double param(const ParamTable& table, std::initializer_list<std::string_view> names,
             double fallback);

// True for the normalised names of angular projection parameters.
bool is_angular_parameter(std::string_view normalized_name);

}  // namespace wkt

namespace epsg {

// The library's WKT entry: parse, then build. (Texts that declare an EPSG
// authority code are meant to go to the registry first; see wkt_builder.cpp.)
ProjResult<Crs> from_wkt(std::string_view text);

}  // namespace epsg

}  // namespace kxprojection
