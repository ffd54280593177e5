// ESRI WKT1 export, on the method table of the OGC writer.
#include "projection_lib/epsg/esri_wkt.h"

#include <array>
#include <cmath>
#include <optional>

#include "base/number_format.h"
#include "projection_lib/crs.h"
#include "projection_lib/datum_name.h"
#include "projection_lib/epsg/ogc_wkt.h"

namespace kxprojection::epsg {

namespace {

// ESRI names of the linear units a CRS may work in, with their factors to
// metres (EPSG values).
struct EsriUnit {
  std::string_view name;
  double to_metre;
};

constexpr EsriUnit kEsriUnits[] = {
    {"Foot", 0.3048},
    {"Foot_US", 0.3048006096012192},
    {"Foot_Gold_Coast", 0.3047997101815088},
    {"Foot_Clarke", 0.3047972654},
    {"Foot_Sears", 0.3047994715386762},
    {"Link_Clarke", 0.201166195164},
    {"Link", 0.201168},
    {"Yard_Indian", 0.9143985307444408},
    {"Yard_Sears", 0.9143984146160287},
    {"Yard_Clarke", 0.9143917962},
    {"Chain_Sears", 20.116765121552632},
    {"Chain_Sears_1922_Truncated", 20.116756},
    {"Meter_German", 1.0000135965},
    {"Kilometer", 1000.0},
    {"Decimeter", 0.1},
    {"Centimeter", 0.01},
    {"Millimeter", 0.001},
    {"Inch", 0.0254},
    {"Inch_US", 0.025400050800101603},
    {"Yard", 0.9144},
    {"Yard_US", 0.9144018288036576},
    {"Fathom", 1.8288},
    {"Chain", 20.1168},
    {"Chain_US", 20.11684023368047},
    {"Link_US", 0.2011684023368047},
    {"Statute_Mile", 1609.344},
    {"Mile_US", 1609.3472186944375},
    {"Nautical_Mile", 1852.0},
    {"Foot_Indian_1937", 0.30479841},
    {"Yard_Indian_1937", 0.91439523},
    {"Chain_Indian_1937", 20.11669506},
};

std::optional<EsriUnit> esri_unit_of(const Crs& crs) {
  // A CRS that works in another unit than the metre carries its
  // projection's ellipsoid in that unit (its false origin too), so the unit
  // is the ratio of the datum's semi-major axis to the projection's. Any
  // other ratio is a projection made on a sphere or ellipsoid of its own
  // (authalic spheres), still in metres.
  const double ratio = crs.datum().ellipsoid.a / crs.projection().params().ellipsoid.a;
  if (!std::isfinite(ratio) || !(ratio > 0) || std::fabs(ratio - 1.0) <= 1e-12) return std::nullopt;
  for (const EsriUnit& u : kEsriUnits) {
    if (std::fabs(ratio / u.to_metre - 1.0) <= 1e-12) return u;
  }
  // A unit of no name (+to_meter) is still the unit the false origin and
  // the coordinates are counted in; a sphere of its own is within a few
  // parts in a thousand of the datum's figure, no unit is.
  if (std::fabs(ratio - 1.0) > 0.01) return EsriUnit{"unknown", ratio};
  return std::nullopt;
}

}  // namespace

std::pair<std::string_view, std::vector<std::pair<std::string_view, double>>>
esri_projection_params(const ProjectionParams& params) {
  WktMethod m = wkt_method(params, WktFlavour::Esri);
  return {m.name, std::move(m.parameters)};
}

double esri_linear_unit_to_metre(const Crs& crs) {
  const auto unit = esri_unit_of(crs);
  return unit ? unit->to_metre : 1.0;
}

std::optional<std::array<double, 7>> towgs84_of(const Datum& datum) {
  const DatumTransform& t = datum.transform;
  if (t.kind == DatumTransformKind::ThreeParameter || t.kind == DatumTransformKind::Helmert) {
    HelmertParams h = t.helmert;
    if (h.convention == HelmertConvention::CoordinateFrame) h.rx = -h.rx, h.ry = -h.ry, h.rz = -h.rz;
    return std::array<double, 7>{h.tx, h.ty, h.tz, h.rx, h.ry, h.rz, h.ds};
  }
  if (t.kind == DatumTransformKind::Molodensky) return std::array<double, 7>{t.dx, t.dy, t.dz, 0, 0, 0, 0};
  return std::nullopt;
}

namespace {

// The datum node with the datum's shift to WGS 84 as TOWGS84 when the datum
// is known by nothing but its figures (a named datum is found by its name,
// as ESRI readers expect); without it the shift would be lost on the way
// through text.
std::string datum_node_with_shift(const Crs& crs) {
  std::string node = wkt_text::datum_node(crs);
  const std::string_view name = crs.datum().name;
  const bool unnamed = is_unnamed_datum(name);
  const auto shift = towgs84_of(crs.datum());
  if (!unnamed || !shift || node.empty() || node.back() != ']') return node;
  std::string text = ",TOWGS84[";
  for (size_t i = 0; i < shift->size(); ++i) text += (i ? "," : "") + kxbase::format_shortest((*shift)[i]);
  text += "]";
  node.insert(node.size() - 1, text);
  return node;
}

}  // namespace

std::string crs_to_wkt(const Crs& crs, bool hotine_natural_origin) {
  using namespace wkt_text;
  constexpr std::string_view kPrimem = "PRIMEM[\"Greenwich\",0.0]";
  std::string egt = "GEOGCS[\"GCS_";
  // PROJ's ESRI writer calls the geographic CRS of an unnamed datum so.
  egt += is_unnamed_datum(crs.datum().name) ? "unknown" : written_name(crs.datum().name);
  egt += "\",";
  egt += datum_node_with_shift(crs);
  egt += ',';
  egt += kPrimem;
  egt += ",UNIT[\"Degree\",0.0174532925199433]]";
  const std::string name = written_name(crs.name());
  switch (crs.kind()) {
    case ProjectionTag::Geographic:
      return egt;
    case ProjectionTag::Geocentric:
      return "GEOCCS[\"" + name + "\"," + datum_node_with_shift(crs) + "," + std::string(kPrimem) +
             ",UNIT[\"Meter\",1.0]]";
    case ProjectionTag::Vertical: {
      std::string out = "VERT_CS[\"" + name + "\",VERT_DATUM[\"";
      out += written_name(crs.datum().name);
      out += "\",2005],UNIT[\"Meter\",1.0],AXIS[\"Height\",UP]]";
      return out;
    }
    default:
      break;
  }
  const WktMethod method = wkt_method(crs.projection().params(), WktFlavour::Esri, hotine_natural_origin);
  std::string out = "PROJCS[\"" + name + "\"," + egt + ",PROJECTION[\"";
  out += method.name;
  out += "\"]";
  out += parameter_nodes(method);
  if (const auto unit = esri_unit_of(crs)) {
    out += ",UNIT[\"";
    out += unit->name;
    out += "\",";
    out += kxbase::format_shortest(unit->to_metre);
    out += "]]";
  } else {
    out += ",UNIT[\"Meter\",1.0]]";
  }
  return out;
}

}  // namespace kxprojection::epsg
