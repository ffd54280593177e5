// WKT1 export of registry CRSs in the OGC flavour ("degree", "metre",
// "Transverse_Mercator", "Lambert_Conformal_Conic_2SP", lower-case parameter
// names), and the method table it shares with the ESRI flavour.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "projection_lib/projection_error.h"
#include "projection_lib/projection_params.h"

namespace kxprojection {

class Crs;

namespace epsg {

// The OGC WKT1 text of the registry's CRS for `code`, or the registry's
// error unchanged. The vertical codes give VERT_CS, 7842 and geocentric CRSs
// GEOCCS, the codes of is_geographic_epsg and geographic CRSs a bare GEOGCS,
// every other code PROJCS. Projected texts name the linear unit the CRS works
// in (the catalogue's unit of the code, else the metre). No AUTHORITY or
// TOWGS84; AXIS only in VERT_CS, in PROJCS of grids with turned axes and
// of the east-north Krovak grid.
ProjResult<std::string> to_ogc_wkt(uint32_t code);

enum class WktFlavour : uint8_t { Ogc, Esri };

// The factor to metres of the linear unit a projected text of `code` names.
double ogc_linear_unit_to_metre(uint32_t code);

// A projection method of a WKT1 text: its name and parameters in order.
struct WktMethod {
  std::string_view name;
  std::vector<std::pair<std::string_view, double>> parameters;
};

// The method name and parameter list of `params` in `flavour`.
// `hotine_natural_origin`: a Hotine grid given by its natural origin (EPSG
// variant A) is written so, its false origin moved back there; the kind
// itself counts from the projection centre.
WktMethod wkt_method(const ProjectionParams& params, WktFlavour flavour, bool hotine_natural_origin = false);

namespace wkt_text {

// Shared pieces of both flavours' texts.
std::string f3(double v);
std::string f9(double v);
std::string f12(double v);
double inverse_flattening(double f);
// A name as a WKT string's content: every '"' doubled.
std::string written_name(std::string_view name);
// The ellipsoid a text names: the datum's, or the projection's own where
// the projection works on an ellipsoid of another shape.
const Ellipsoid& text_ellipsoid(const Crs& crs);
// DATUM["<datum>",SPHEROID["<ellipsoid>",a,rf]] of text_ellipsoid, a
// multiplied by `a_to_metre`.
std::string datum_node(const Crs& crs, double a_to_metre = 1.0);
// ,PARAMETER["name",value] for each parameter.
std::string parameter_nodes(const WktMethod& method);

}  // namespace wkt_text

}  // namespace epsg

}  // namespace kxprojection
