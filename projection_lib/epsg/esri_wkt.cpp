// ESRI WKT1 export, on the method table of the OGC writer.
#include "projection_lib/epsg/esri_wkt.h"

#include "projection_lib/crs.h"
#include "projection_lib/epsg/ogc_wkt.h"

namespace kxprojection::epsg {

std::pair<std::string_view, std::vector<std::pair<std::string_view, double>>>
esri_projection_params(const ProjectionParams& params) {
  WktMethod m = wkt_method(params, WktFlavour::Esri);
  return {m.name, std::move(m.parameters)};
}

std::string crs_to_wkt(const Crs& crs) {
  using namespace wkt_text;
  constexpr std::string_view kPrimem = "PRIMEM[\"Greenwich\",0.0]";
  std::string egt = "GEOGCS[\"GCS_";
  egt += crs.datum().name;
  egt += "\",";
  egt += datum_node(crs);
  egt += ',';
  egt += kPrimem;
  egt += ",UNIT[\"Degree\",0.0174532925199433]]";
  const std::string name = written_name(crs.name());
  switch (crs.kind()) {
    case ProjectionTag::Geographic:
      return egt;
    case ProjectionTag::Geocentric:
      return "GEOCCS[\"" + name + "\"," + datum_node(crs) + "," + std::string(kPrimem) +
             ",UNIT[\"Meter\",1.0]]";
    case ProjectionTag::Vertical: {
      std::string out = "VERT_CS[\"" + name + "\",VERT_DATUM[\"";
      out += crs.datum().name;
      out += "\",2005],UNIT[\"Meter\",1.0],AXIS[\"Height\",UP]]";
      return out;
    }
    default:
      break;
  }
  const WktMethod method = wkt_method(crs.projection().params(), WktFlavour::Esri);
  std::string out = "PROJCS[\"" + name + "\"," + egt + ",PROJECTION[\"";
  out += method.name;
  out += "\"]";
  out += parameter_nodes(method);
  out += ",UNIT[\"Meter\",1.0]]";
  return out;
}

}  // namespace kxprojection::epsg
