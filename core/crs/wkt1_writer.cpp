#include "core/crs/wkt1_writer.h"

#include "base/text.h"
#include "projection_lib/epsg/esri_wkt.h"

#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "base/number_format.h"
#include "base/white_space.h"
#include "core/crs/epsg.h"
#include "core/crs/esri_prj.h"
#include "core/crs/identify.h"
#include "core/crs/params.h"
#include "core/crs/spatial_ref.h"
#include "core/crs/wkt1.h"
#include "projection_lib/datum_name.h"
#include "projection_lib/epsg/metadata.h"
#include "projection_lib/epsg/stored_wkt.h"
#include "projection_lib/proj_string/datum_resolution.h"
#include "projection_lib/proj_string/parser.h"
#include "projection_lib/projections/hotine_oblique_mercator.h"

namespace gorvex::crs::wkt {

namespace {

using kxprojection::ProjectionTag;

struct KnownDatum {
  std::string_view datum;  // the kxprojection datum name, matched exactly
  std::string_view datum_written;
  std::string_view geogcs;
  std::string_view spheroid;
  uint32_t datum_code;
  uint32_t geog_code;
  uint32_t ellipsoid_code;
};

constexpr KnownDatum kKnownDatums[] = {
    {"WGS 84", "WGS_1984", "WGS 84", "WGS 84", 6326, 4326, 7030},
    {"NAD 83", "North_American_Datum_1983", "NAD83", "GRS 1980", 6269, 4269, 7019},
    {"NAD 27", "North_American_Datum_1927", "NAD27", "Clarke 1866", 6267, 4267, 7008},
    {"OSGB36", "Ordnance_Survey_of_Great_Britain_1936", "OSGB36", "Airy 1830", 6277, 4277, 7001},
    {"ETRS 89", "European_Terrestrial_Reference_System_1989", "ETRS89", "GRS 1980", 6258, 4258, 7019},
    {"ED 50", "European_Datum_1950", "ED50", "International 1924", 6230, 4230, 7022},
    {"GDA94", "Geocentric_Datum_of_Australia_1994", "GDA94", "GRS 1980", 6283, 4283, 7019},
};

const KnownDatum* known_datum(std::string_view name) {
  for (const KnownDatum& d : kKnownDatums)
    if (d.datum == name) return &d;
  return nullptr;
}

struct LinearUnit {
  std::string_view name;
  double factor;
  std::string_view factor_text;  // written as given, not re-derived from factor
  uint32_t code;
};

constexpr LinearUnit kUsFoot{"US survey foot", 0.304800609601219, "0.304800609601219", 9003};
constexpr LinearUnit kFoot{"foot", 0.3048, "0.3048", 9002};
constexpr LinearUnit kMetre{"metre", 1.0, "1", 9001};

// Other units a grid may count in, by their EPSG names (as the catalogue
// gives a code's unit) and metres per unit.
constexpr LinearUnit kOtherUnits[] = {
    {"kilometre", 1000.0, "1000", 9036},
    {"centimetre", 0.01, "0.01", 1033},
    {"millimetre", 0.001, "0.001", 1025},
    {"chain", 20.1168, "20.1168", 9097},
    {"link", 0.201168, "0.201168", 9098},
    {"yard", 0.9144, "0.9144", 9096},
    {"fathom", 1.8288, "1.8288", 9014},
    {"statute mile", 1609.344, "1609.344", 9093},
    {"nautical mile", 1852.0, "1852", 9030},
    {"US survey chain", 20.11684023368047, "20.1168402336805", 9033},
    {"US survey mile", 1609.347218694437, "1609.34721869444", 9035},
    {"Clarke's foot", 0.3047972654, "0.3047972654", 9005},
    {"Clarke's link", 0.201166195164, "0.201166195164", 9039},
    {"German legal metre", 1.0000135965, "1.0000135965", 9031},
    {"US survey link", 0.2011684023368047, "0.201168402336805", 9034},
    {"Clarke's yard", 0.9143917962, "0.9143917962", 9037},
    {"Clarke's chain", 20.1166195164, "20.1166195164", 9038},
    {"British foot (Sears 1922)", 0.3047994715386762, "0.304799471538676", 9041},
    {"British yard (Sears 1922)", 0.9143984146160287, "0.914398414616029", 9040},
    {"British chain (Sears 1922)", 20.116765121552632, "20.1167651215526", 9042},
    {"Gold Coast foot", 0.3047997101815088, "0.304799710181509", 9094},
    {"Indian foot (1937)", 0.30479841, "0.30479841", 9081},
    {"Indian yard (1937)", 0.91439523, "0.91439523", 9085},
    {"Indian yard", 0.9143985307444408, "0.914398530744441", 9084},
    // Units of PROJ strings the registry has no code for.
    {"decimetre", 0.1, "0.1", 0},
    {"inch", 0.0254, "0.0254", 0},
    {"US survey inch", 0.025400050800101603, "0.025400050800101", 0},
    {"US survey yard", 0.9144018288036576, "0.914401828803658", 0},
    {"Indian chain", 20.11669506, "20.11669506", 0},
};

LinearUnit unit_of(const std::optional<kxprojection::epsg::EpsgInfo>& info) {
  if (!info) return kMetre;
  const std::string unit = kxbase::ascii_lower(info->unit);
  for (const LinearUnit& u : kOtherUnits)
    if (unit == kxbase::ascii_lower(u.name)) return u;
  if (unit.find("us survey foot") != std::string::npos || unit.find("foot_us") != std::string::npos) return kUsFoot;
  if (unit.find("foot") != std::string::npos) return kFoot;
  return kMetre;
}

// The unit of `factor` metres when the factor is a known unit's (to the
// digits PROJ and the registry give), an unnamed unit of that size when it
// is far from 1 (+to_meter); metres otherwise, as a ratio near 1 that names
// no unit comes from a projection on a sphere of its own.
LinearUnit unit_by_factor(double factor) {
  const auto same = [&](double f) { return std::fabs(factor - f) <= 1e-9 * f; };
  for (const LinearUnit& u : {kUsFoot, kFoot})
    if (same(u.factor)) return u;
  for (const LinearUnit& u : kOtherUnits)
    if (same(u.factor)) return u;
  if (std::isfinite(factor) && factor > 0 && std::fabs(factor - 1.0) > 0.01) return LinearUnit{"unknown", factor, {}, 0};
  return kMetre;
}

// Metres per unit of a CRS's stored false origin and coordinates.
// kxprojection gives a CRS in feet (or any other unit) by scaling its
// projection's ellipsoid and false origin by the unit, so the ratio of the
// datum's semi-major axis to the projection's gives the metres per stored
// unit. A ratio near 1 (a projection on a sphere of its own) is no unit.
double stored_unit_of(const kxprojection::Crs& crs) {
  const kxprojection::ProjectionParams& p = crs.projection().params();
  if (p.ellipsoid.a > 0.0 && crs.datum().ellipsoid.a > 0.0) {
    const double ratio = crs.datum().ellipsoid.a / p.ellipsoid.a;
    if (std::isfinite(ratio) && std::fabs(ratio - 1.0) > 1e-3) return ratio;
  }
  return 1.0;
}

std::string num(double v) { return kxbase::format_shortest(v); }

// The foot unit a WKT text gives its coordinates in (its top node's UNIT,
// else the LENGTHUNIT of its first AXIS that has one), none for metres or
// any other unit. A WKT2 text's conversion is read in metres, so without this
// its grid would be written in metres while its coordinates stay in feet.
std::optional<LinearUnit> text_foot_unit(std::string_view text) {
  size_t pos = 0;
  const auto top = wkt1::node(text, pos);
  if (!top) return std::nullopt;
  const wkt1::Node* unit = top->child("UNIT");
  if (!unit) unit = top->child("LENGTHUNIT");
  if (!unit) {
    for (const wkt1::Node* axis : top->children("AXIS")) {
      if ((unit = axis->child("LENGTHUNIT"))) break;
    }
  }
  const std::optional<double> factor = unit ? unit->num(1) : std::nullopt;
  if (!factor) return std::nullopt;
  for (const LinearUnit& u : {kUsFoot, kFoot})
    if (std::fabs(*factor - u.factor) < 1e-12) return u;
  return std::nullopt;
}

// A quoted name. A double quote inside would end the string early and leave
// a text no reader accepts, so it is doubled as WKT quoting does.
std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string authority(uint32_t code) { return "AUTHORITY[\"EPSG\",\"" + std::to_string(code) + "\"]"; }

std::string underscored(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == ' ' || c == '-') c = '_';
  return out;
}

// The GEOGCS text (closed) of the CRS's datum and ellipsoid. `text_datum` is
// the datum name of the text the CRS was read from, which names a datum the
// engine knows by its figure alone better than any name made here.
std::string geographic_text(const kxprojection::Crs& crs, const std::optional<std::string>& text_datum) {
  const kxprojection::Datum& datum = crs.datum();
  const kxprojection::Ellipsoid& ell = datum.ellipsoid;
  const double rf = ell.f > 0.0 ? 1.0 / ell.f : 0.0;
  std::string out;
  if (const KnownDatum* d = known_datum(datum.name)) {
    out = "GEOGCS[" + quoted(d->geogcs) + ",DATUM[" + quoted(d->datum_written) + ",SPHEROID[" + quoted(d->spheroid) +
          "," + num(ell.a) + "," + num(rf) + "," + authority(d->ellipsoid_code) + "]," + authority(d->datum_code) +
          "],PRIMEM[\"Greenwich\",0," + authority(8901) + "],UNIT[\"degree\",0.0174532925199433," + authority(9122) +
          "]";
    out += "," + authority(d->geog_code) + "]";
  } else {
    std::string shift;
    if (const auto t = kxprojection::epsg::towgs84_of(datum)) {
      shift = ",TOWGS84[";
      for (size_t i = 0; i < t->size(); ++i) shift += (i ? "," : "") + num((*t)[i]);
      shift += "]";
    }
    // A datum known by its figure alone under the name PROJ-based readers
    // give it, or they take it for another datum.
    const bool unnamed = kxprojection::is_unnamed_datum(datum.name);
    const std::string datum_name = !unnamed ? underscored(datum.name)
                                   : text_datum ? *text_datum
                                                : kxprojection::unnamed_datum_name(datum);
    out = "GEOGCS[" + quoted(unnamed ? "unknown" : datum.name) + ",DATUM[" + quoted(datum_name) + ",SPHEROID[" +
          quoted(ell.name) + "," + num(ell.a) + "," + num(rf) + "]" + shift +
          "],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
  }
  return out;
}

struct Method {
  std::string_view name;
  std::vector<std::pair<std::string_view, double>> params;
  bool web_mercator = false;
};

// The PROJECTION name and parameters of a projected CRS; none for kinds
// without a form here.
std::optional<Method> method_of(const kxprojection::Crs& crs, const LinearUnit& unit, bool hotine_natural_origin) {
  const kxprojection::ProjectionParams& p = crs.projection().params();
  const auto& k = p.kind;
  // The stored false origin is in the CRS's unit, not in metres.
  const double stored_unit = stored_unit_of(crs);
  double fe = p.false_easting * stored_unit / unit.factor;
  double fn = p.false_northing * stored_unit / unit.factor;
  // A grid with turned axes reflects x (and y) about its false origin;
  // readers take the AXIS nodes as a change of sign of the method's easting
  // and northing, false origin included, so a reflected axis carries its
  // false origin negated: W = FE − r·sinθ = −((−FE) + r·sinθ).
  if (k.axes != kxprojection::GridAxes::EastNorth) fe = -fe;
  if (k.axes == kxprojection::GridAxes::SouthWest) fn = -fn;
  switch (k.tag) {
    case ProjectionTag::Mercator:
      // A definition by its true-scale parallel is variant B: readers
      // compare that parallel, sign and all, not the scale it gives.
      if (k.lat_ts && p.lat0 == 0.0)
        return Method{"Mercator_2SP",
                      {{"standard_parallel_1", *k.lat_ts}, {"central_meridian", p.lon0}, {"false_easting", fe},
                       {"false_northing", fn}}};
      return Method{"Mercator_1SP",
                    {{"central_meridian", p.lon0}, {"scale_factor", p.scale}, {"false_easting", fe},
                     {"false_northing", fn}}};
    case ProjectionTag::WebMercator:
      return Method{"Mercator_1SP",
                    {{"central_meridian", 0}, {"scale_factor", 1}, {"false_easting", 0}, {"false_northing", 0}},
                    true};
    case ProjectionTag::TransverseMercator:
      return Method{"Transverse_Mercator",
                    {{"latitude_of_origin", p.lat0}, {"central_meridian", p.lon0}, {"scale_factor", p.scale},
                     {"false_easting", fe}, {"false_northing", fn}}};
    case ProjectionTag::Utm:
      // UTM's false origin is 500 km east (and 10,000 km north in the
      // south) whatever unit the grid counts in; WKT1 gives it in that unit.
      return Method{"Transverse_Mercator",
                    {{"latitude_of_origin", 0},
                     {"central_meridian", 6.0 * k.zone - 183.0},
                     {"scale_factor", 0.9996},
                     {"false_easting", 500000.0 / unit.factor},
                     {"false_northing", (k.south ? 10000000.0 : 0.0) / unit.factor}}};
    case ProjectionTag::LambertConformalConic:
      if (k.lat2)
        return Method{"Lambert_Conformal_Conic_2SP",
                      {{"latitude_of_origin", p.lat0}, {"central_meridian", p.lon0}, {"standard_parallel_1", k.lat1},
                       {"standard_parallel_2", *k.lat2}, {"false_easting", fe}, {"false_northing", fn}}};
      return Method{"Lambert_Conformal_Conic_1SP",
                    {{"latitude_of_origin", p.lat0}, {"central_meridian", p.lon0}, {"scale_factor", p.scale},
                     {"false_easting", fe}, {"false_northing", fn}}};
    case ProjectionTag::AlbersEqualAreaConic:
      return Method{"Albers_Conic_Equal_Area",
                    {{"latitude_of_center", p.lat0}, {"longitude_of_center", p.lon0}, {"standard_parallel_1", k.lat1},
                     {"standard_parallel_2", k.lat2.value_or(k.lat1)}, {"false_easting", fe}, {"false_northing", fn}}};
    case ProjectionTag::EquidistantConic:
      return Method{"Equidistant_Conic",
                    {{"latitude_of_center", p.lat0}, {"longitude_of_center", p.lon0}, {"standard_parallel_1", k.lat1},
                     {"standard_parallel_2", k.lat2.value_or(k.lat1)}, {"false_easting", fe}, {"false_northing", fn}}};
    case ProjectionTag::Laborde:
      return Method{"Laborde_Oblique_Mercator",
                    {{"latitude_of_center", p.lat0},
                     {"longitude_of_center", p.lon0},
                     {"azimuth", k.azimuth},
                     {"scale_factor", p.scale},
                     {"false_easting", fe},
                     {"false_northing", fn}}};
    case ProjectionTag::AzimuthalEquidistant:
      return Method{"Azimuthal_Equidistant",
                    {{"latitude_of_center", p.lat0}, {"longitude_of_center", p.lon0}, {"false_easting", fe},
                     {"false_northing", fn}}};
    case ProjectionTag::LambertAzimuthalEqualArea:
      return Method{"Lambert_Azimuthal_Equal_Area",
                    {{"latitude_of_center", p.lat0}, {"longitude_of_center", p.lon0}, {"false_easting", fe},
                     {"false_northing", fn}}};
    case ProjectionTag::Stereographic:
      return Method{"Stereographic",
                    {{"latitude_of_origin", p.lat0}, {"central_meridian", p.lon0}, {"scale_factor", p.scale},
                     {"false_easting", fe}, {"false_northing", fn}}};
    case ProjectionTag::ObliqueStereographic:
      return Method{"Oblique_Stereographic",
                    {{"latitude_of_origin", p.lat0}, {"central_meridian", p.lon0}, {"scale_factor", p.scale},
                     {"false_easting", fe}, {"false_northing", fn}}};
    case ProjectionTag::PolarStereographic:
      return Method{"Polar_Stereographic",
                    {{"latitude_of_origin", k.lat_ts.value_or(k.north ? 90.0 : -90.0)},
                     {"central_meridian", p.lon0},
                     {"scale_factor", p.scale},
                     {"false_easting", fe},
                     {"false_northing", fn}}};
    case ProjectionTag::Krovak:
      // The cone axis co-latitude and the pseudo standard parallel are the
      // method's fixed constants (30°17'17.30311", 78°30').
      return Method{"Krovak",
                    {{"latitude_of_center", p.lat0}, {"longitude_of_center", p.lon0},
                     {"azimuth", 30.2881397527778}, {"pseudo_standard_parallel_1", 78.5},
                     {"scale_factor", p.scale}, {"false_easting", fe}, {"false_northing", fn}}};
    case ProjectionTag::HotineObliqueMercator:
      // WKT1 has no method for an unrotated grid (see custom_proj4_wkt).
      if (k.no_rot) return std::nullopt;
      // The kind counts from the projection centre (EPSG variant B); a grid
      // given by its natural origin (variant A) goes out as such, its false
      // origin moved back there, or readers see another CRS.
      if (hotine_natural_origin) {
        const kxprojection::XY offset = kxprojection::projections::hotine_variant_a_offset(p);
        fe -= offset.x * stored_unit / unit.factor;
        fn -= offset.y * stored_unit / unit.factor;
      }
      return Method{hotine_natural_origin ? "Hotine_Oblique_Mercator" : "Hotine_Oblique_Mercator_Azimuth_Center",
                    {{"latitude_of_center", p.lat0},
                     {"longitude_of_center", p.lon0},
                     {"azimuth", k.azimuth},
                     {"rectified_grid_angle", k.rectified_grid_angle.value_or(k.azimuth)},
                     {"scale_factor", p.scale},
                     {"false_easting", fe},
                     {"false_northing", fn}}};
    case ProjectionTag::NewZealandMapGrid:
      return Method{"New_Zealand_Map_Grid",
                    {{"latitude_of_origin", p.lat0}, {"central_meridian", p.lon0}, {"false_easting", fe},
                     {"false_northing", fn}}};
    case ProjectionTag::Sinusoidal:
      return Method{"Sinusoidal", {{"longitude_of_center", p.lon0}, {"false_easting", fe}, {"false_northing", fn}}};
    case ProjectionTag::CylindricalEqualArea:
      return Method{"Cylindrical_Equal_Area",
                    {{"standard_parallel_1", k.lat_ts.value_or(0.0)}, {"central_meridian", p.lon0},
                     {"false_easting", fe}, {"false_northing", fn}}};
    case ProjectionTag::Equirectangular:
      return Method{"Equirectangular",
                    {{"latitude_of_origin", p.lat0}, {"central_meridian", p.lon0},
                     {"standard_parallel_1", k.lat_ts.value_or(0.0)}, {"false_easting", fe}, {"false_northing", fn}}};
    default:
      return std::nullopt;
  }
}

// The AXIS nodes of a grid in the order and directions of its x and y.
std::string_view axis_nodes(kxprojection::GridAxes axes) {
  switch (axes) {
    case kxprojection::GridAxes::WestNorth:
      return ",AXIS[\"Westing\",WEST],AXIS[\"Northing\",NORTH]";
    case kxprojection::GridAxes::SouthWest:
      return ",AXIS[\"Southing\",SOUTH],AXIS[\"Westing\",WEST]";
    case kxprojection::GridAxes::EastNorth:
      break;
  }
  return ",AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]";
}

constexpr std::string_view kWebMercatorProj4 =
    "+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +nadgrids=@null +wktext "
    "+no_defs";

}  // namespace

namespace {

std::optional<std::string> build_text(kxprojection::Crs crs, std::optional<uint32_t> code,
                                      std::optional<LinearUnit> text_unit,
                                      const std::optional<std::string>& text_datum = std::nullopt,
                                      bool hotine_natural_origin = false) {
  std::optional<kxprojection::epsg::EpsgInfo> info;
  std::string name = crs.name();
  if (code) {
    info = kxprojection::epsg::epsg_info(*code);
    if (auto ref = SpatialRef::from_epsg(*code); ref.ok()) {
      if (auto n = ref.value().name()) name = std::move(*n);
    }
  }

  std::string geog = geographic_text(crs, text_datum);
  if (crs.kind() == ProjectionTag::Geographic) {
    if (!code) return geog;
    const KnownDatum* d = known_datum(crs.datum().name);
    if (d && d->geog_code == *code) return geog;
    geog.pop_back();
    return geog + "," + authority(*code) + "]";
  }

  // A code's unit is its registry text's: the metadata of whole families
  // says only "metre/foot" or "mixed".
  const epsg::Entry* row = code ? epsg::get(*code) : nullptr;
  // A CRS without a code counts in the unit its text names in feet, else in
  // the unit its stored false origin is in.
  const LinearUnit unit = row         ? text_foot_unit(row->wkt).value_or(kMetre)
                          : info      ? unit_of(info)
                          : text_unit ? *text_unit
                          : code      ? kMetre
                                      : unit_by_factor(stored_unit_of(crs));
  // The GEOGCS written here carries the datum's figure: a grid projected on
  // a figure of its own (the authalic sphere of +R_A) has no text here, but
  // for the web Mercator, whose sphere its PROJ4 extension states.
  if (!code && crs.kind() != ProjectionTag::WebMercator &&
      std::fabs(crs.projection().params().ellipsoid.f - crs.datum().ellipsoid.f) > 1e-15)
    return std::nullopt;
  const std::optional<Method> method = method_of(crs, unit, hotine_natural_origin);
  if (!method) return std::nullopt;
  std::string out = "PROJCS[" + quoted(name) + "," + geog + ",PROJECTION[" + quoted(method->name) + "]";
  for (const auto& [pname, value] : method->params) out += ",PARAMETER[" + quoted(pname) + "," + num(value) + "]";
  out += ",UNIT[" + quoted(unit.name) + "," + (unit.factor_text.empty() ? num(unit.factor) : std::string(unit.factor_text)) +
         (unit.code ? "," + authority(unit.code) : std::string()) + "]" +
         std::string(axis_nodes(crs.projection().params().kind.axes));
  if (method->web_mercator) out += ",EXTENSION[\"PROJ4\"," + quoted(kWebMercatorProj4) + "]";
  if (code) out += "," + authority(*code);
  out += "]";
  return out;
}

}  // namespace

std::optional<std::string> build(kxprojection::Crs crs, std::optional<uint32_t> code) {
  return build_text(std::move(crs), code, std::nullopt);
}

bool counts_northing_first(uint32_t code) {
  const epsg::Entry* row = epsg::get(code);
  if (!row || !row->wkt.starts_with("PROJCS[") || row->wkt.find("AXIS[") != std::string::npos) return false;
  size_t pos = 0;
  const auto top = wkt1::node(row->wkt, pos);
  const wkt1::Node* projection = top ? top->child("PROJECTION") : nullptr;
  if (!projection || projection->args.empty()) return false;
  const std::string method = kxbase::ascii_lower(projection->args.front().text);
  if (method.find("polar") != std::string::npos || method.find("south") != std::string::npos) return false;
  // Polar aspects of other methods count along meridians.
  for (const wkt1::Node* p : top->children("PARAMETER")) {
    if (p->args.empty()) continue;
    const std::string pname = kxbase::ascii_lower(p->args.front().text);
    if (pname != "latitude_of_origin" && pname != "latitude_of_center") continue;
    if (auto lat = p->num(1); lat && std::fabs(std::fabs(*lat) - 90.0) < 1e-9) return false;
  }
  auto crs = kxprojection::Crs::from_epsg(code);
  return crs.ok() && crs.value().projection().params().kind.axes == kxprojection::GridAxes::EastNorth;
}

namespace {

constexpr std::string_view kNorthingFirst = ",AXIS[\"Northing\",NORTH],AXIS[\"Easting\",EAST]";
constexpr std::string_view kEastingFirst = ",AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]";

// The top node of a WKT1 PROJCS text; none for any other text.
std::optional<wkt1::Node> projcs_node(std::string_view text) {
  size_t pos = 0;
  std::optional<wkt1::Node> top = wkt1::node(text, pos);
  if (!top || !kxbase::ascii_iequals(top->keyword, "PROJCS")) return std::nullopt;
  return top;
}

}  // namespace

std::optional<std::string> with_default_axes(std::string_view text) {
  text = kxbase::trim_white_space(text);
  const std::optional<uint32_t> code = closing_authority(text);
  if (!code) return std::nullopt;
  const std::optional<wkt1::Node> top = projcs_node(text);
  if (!top || !top->children("AXIS").empty() || !counts_northing_first(*code)) return std::nullopt;
  // The authority closing the text has no nested node (closing_authority),
  // so its bracket is the last one opened; the axes go before its comma.
  const size_t open = text.rfind('[', text.size() - 2);
  const size_t comma = open == std::string_view::npos ? open : text.rfind(',', open);
  if (comma == std::string_view::npos) return std::nullopt;
  std::string out(text);
  out.insert(comma, kEastingFirst);
  return out;
}

std::string with_axis_nodes(std::string_view text, std::string_view axes) {
  text = kxbase::trim_white_space(text);
  std::string out(text);
  if (text.empty() || text.back() != ']') return out;
  size_t at = text.size() - 1;
  if (closing_authority(text)) {
    // The closing authority has no nested node, so its bracket is the last
    // one opened; the axes go before its comma.
    const size_t open = text.rfind('[', text.size() - 2);
    const size_t comma = open == std::string_view::npos ? open : text.rfind(',', open);
    if (comma != std::string_view::npos) at = comma;
  }
  out.insert(at, axes);
  return out;
}

bool lists_axes_otherwise(const SpatialRef& ref, uint32_t code) {
  if (!ref.wkt) return false;
  const std::optional<wkt1::Node> top = projcs_node(kxbase::trim_white_space(*ref.wkt));
  if (!top) return false;
  const std::vector<const wkt1::Node*> axes = top->children("AXIS");
  if (axes.size() != 2 || axes[0]->args.size() < 2 || !kxbase::ascii_iequals(axes[0]->args[1].text, "EAST"))
    return false;
  return counts_northing_first(code);
}

std::optional<std::string> named_wkt(const SpatialRef& ref) {
  const std::optional<uint32_t> code = written_epsg(ref);
  if (!code) return file_wkt(ref);
  auto coded = SpatialRef::from_epsg(*code);
  if (!coded.ok()) return file_wkt(ref);
  std::optional<std::string> ogc = file_wkt(coded.value());
  if (ogc && counts_northing_first(*code))
    ogc = with_axis_nodes(*ogc, lists_axes_otherwise(ref, *code) ? kEastingFirst : kNorthingFirst);
  return ogc;
}

std::optional<std::string> prj_wkt(const SpatialRef& ref) {
  const std::optional<uint32_t> code = written_epsg(ref);
  std::optional<std::string> ogc = named_wkt(ref);
  if (!code || !ogc || counts_northing_first(*code)) return ogc;
  auto coded = SpatialRef::from_epsg(*code);
  if (!coded.ok()) return ogc;
  const std::string name = coded.value().name().value_or("");
  if (!esri_projected(*ogc, name)) return ogc;
  if (auto stored = kxprojection::epsg::generated_epsg_wkt(*code)) return std::string(*stored);
  return esri_projected(*ogc, name);
}

bool lists_northing_first(std::string_view wkt) {
  // The CRS's own axes are the last pair; a PROJCS may list its GEOGCS's first.
  const size_t last = wkt.rfind("AXIS[");
  if (last == std::string_view::npos || last == 0) return false;
  const size_t first = wkt.rfind("AXIS[", last - 1);
  if (first == std::string_view::npos) return false;
  const std::string_view node = wkt.substr(first, last - first);
  return node.find(",NORTH]") != std::string_view::npos || node.find(",SOUTH]") != std::string_view::npos;
}

std::optional<std::string> kept_esri_datum_name(std::string_view text, const kxprojection::Crs& crs) {
  using kxprojection::ProjectionTag;
  std::optional<std::string> name = esri_unknown_datum_name(text);
  if (!name) return std::nullopt;
  // The methods whose OGC parameters ESRI's dialect reads alike.
  const kxprojection::ProjectionKind& kind = crs.projection().params().kind;
  if (kind.axes != kxprojection::GridAxes::EastNorth) return std::nullopt;
  switch (kind.tag) {
    case ProjectionTag::Geographic:
    case ProjectionTag::TransverseMercator:
    case ProjectionTag::Utm:
    case ProjectionTag::LambertConformalConic:
    case ProjectionTag::AlbersEqualAreaConic:
    case ProjectionTag::Mercator:
    case ProjectionTag::WebMercator:
    case ProjectionTag::PolarStereographic:
    case ProjectionTag::ObliqueStereographic:
    case ProjectionTag::LambertAzimuthalEqualArea: return name;
    default: return std::nullopt;
  }
}

std::optional<std::string> file_wkt(const SpatialRef& ref) {
  if (ref.epsg) {
    if (const epsg::Entry* row = epsg::get(*ref.epsg)) return row->wkt;
    if (auto crs = kxprojection::Crs::from_epsg(*ref.epsg); crs.ok()) {
      if (auto text = build(std::move(crs).value(), ref.epsg)) return text;
    }
    return ref.to_wkt();
  }
  if (auto crs = ref.to_kxp(); crs.ok()) {
    const std::optional<LinearUnit> unit = ref.wkt ? text_foot_unit(*ref.wkt) : std::nullopt;
    std::optional<std::string> datum = ref.wkt ? stated_datum_name(*ref.wkt) : std::nullopt;
    // Not ESRI's "D_" spelling: readers take an OGC text naming a datum so
    // for an ESRI one, and read its parameters ESRI's way (but see
    // kept_esri_datum_name).
    if (datum && (datum->starts_with("D_") || datum->starts_with("d_")) && !kept_esri_datum_name(*ref.wkt, crs.value()))
      datum->erase(0, 2);
    if (auto text = build_text(std::move(crs).value(), std::nullopt, unit, datum, hotine_natural_origin(ref)))
      return text;
  }
  return ref.to_wkt();
}

std::optional<std::string> meridian_geographic_wkt(std::string_view proj) {
  const Params params = Params::parse(proj);
  const std::optional<std::string> pm = params.str("pm");
  if (!pm) return std::nullopt;
  std::string meridian = "unknown";
  std::optional<double> degrees = kxprojection::proj_string::named_meridian(*pm);
  if (degrees) {
    meridian = *pm;
    meridian[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(meridian[0])));
  } else if (auto radians = params.angle("pm")) {
    degrees = *radians * 180.0 / 3.14159265358979323846;
  }
  if (!degrees || !std::isfinite(*degrees)) return std::nullopt;
  // The string without its meridian gives the datum and the ellipsoid.
  std::string greenwich;
  for (const Params::Entry& e : params.entries()) {
    if (e.key == "pm") continue;
    greenwich += (greenwich.empty() ? "+" : " +") + e.key;
    if (e.value) greenwich += "=" + *e.value;
  }
  auto crs = kxprojection::epsg::from_proj_string(greenwich);
  if (!crs.ok() || crs.value().kind() != ProjectionTag::Geographic) return std::nullopt;
  // A datum on another meridian is none of the registry's: PROJ names it by
  // its ellipsoid and shift, whatever +datum said.
  const kxprojection::Datum& datum = crs.value().datum();
  const kxprojection::Ellipsoid& ell = datum.ellipsoid;
  const double rf = ell.f > 0.0 ? 1.0 / ell.f : 0.0;
  std::string shift;
  if (const auto t = kxprojection::epsg::towgs84_of(datum)) {
    shift = ",TOWGS84[";
    for (size_t i = 0; i < t->size(); ++i) shift += (i ? "," : "") + num((*t)[i]);
    shift += "]";
  }
  return "GEOGCS[\"unknown\",DATUM[" + quoted(kxprojection::unnamed_datum_name(datum)) + ",SPHEROID[" +
         quoted(ell.name) + "," + num(ell.a) + "," + num(rf) + "]" + shift + "],PRIMEM[" + quoted(meridian) + "," +
         num(*degrees + 0.0) + "],UNIT[\"degree\",0.0174532925199433]]";
}

bool shifts_longitudes(std::string_view proj, bool centre_only) {
  const Params params = Params::parse(proj);
  const std::optional<std::string> name = params.str("proj");
  if (!name || (*name != "longlat" && *name != "latlong" && *name != "lonlat" && *name != "latlon")) return false;
  if (!centre_only && params.has("lon_wrap")) return true;
  const std::optional<double> lon0 = params.angle("lon_0");
  return lon0 && *lon0 != 0.0;
}

bool string_states_more(std::string_view proj) {
  if (shifts_longitudes(proj)) return true;
  const Params params = Params::parse(proj);
  return params.str("proj") == "imw_p" && params.has("lon_1");
}

std::optional<std::string> kept_proj_string(std::string_view trimmed) {
  for (std::string_view marker : {std::string_view("EXTENSION[\"PROJ4\",\""), std::string_view("REMARK[\"PROJ CRS string: ")}) {
    const size_t at = trimmed.find(marker);
    if (at == std::string_view::npos) continue;
    const size_t start = at + marker.size();
    const size_t end = trimmed.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    std::string proj(kxbase::trim_white_space(trimmed.substr(start, end - start)));
    if (string_states_more(proj)) return proj;
  }
  return std::nullopt;
}

bool wkt1_has_no_method(std::string_view proj, bool proj_only) {
  const Params params = Params::parse(proj);
  if (params.has("no_rot")) return true;
  const std::optional<std::string> method = params.str("proj");
  if (!method) return false;
  // Methods no WKT1 or ESRI method of PROJ's readers holds (Lagrange's WKT1
  // name is not read back; the vertical perspective and the IMW polyconic
  // have WKT1 forms that lose the view's tilt or the sheet's meridian):
  // their PROJ text is the WKT's content.
  static constexpr std::string_view kNoMethod[] = {
      "lagrng", "vandg2", "vandg3", "vandg4", "fouc_s", "boggs", "denoy", "gins8",  "cc",    "tcc",
      "mbt_fps", "urmfps", "urm5", "larr",  "lask",   "august", "apian", "bacon", "ortel", "nicol",
      "igh_o", "imoll", "imoll_o",
      "nsper", "tpers", "airy", "rpoly", "mil_os", "lee_os", "gs48", "gs50", "alsk",
      "oea", "ocea", "bipc", "lcca", "imw_p", "bertin1953", "rouss", "lsat", "ob_tran",
      "adams_hemi", "adams_ws1", "adams_ws2", "guyou", "peirce_q",
  };
  for (std::string_view name : kNoMethod)
    if (*method == name) return true;
  if (*method == "hammer" || *method == "hammer_eckert") {
    if (proj_only) return true;
    std::optional<double> w = params.f64("W");
    if (!w) w = params.f64("w");
    return w && std::fabs(*w) != 0.5;
  }
  // The methods whose WKT1 (and ESRI) names PROJ writes but does not read.
  static constexpr std::string_view kProjOnly[] = {
      "ccon",  "collg",  "euler", "fahey", "fouc",  "hatano", "kav5",   "kav7",   "mbt_s",  "mbtfpp",
      "mbtfps", "murd1", "murd2", "murd3", "nell",  "nell_h", "pconic", "putp1",  "putp2",  "putp3",
      "putp3p", "putp4p", "putp5", "putp5p", "putp6", "putp6p", "tobmerc", "weren",
  };
  if (proj_only)
    for (std::string_view name : kProjOnly)
      if (*method == name) return true;
  return false;
}

std::optional<std::string> custom_proj4_wkt(std::string_view proj, bool proj_only) {
  const Params params = Params::parse(proj);
  if (!wkt1_has_no_method(proj, proj_only)) return std::nullopt;
  // The datum's keys make the GEOGCS; the grid is metres only (the custom
  // projection's UNIT is the string's, which readers take from the string).
  std::string geographic = "+proj=longlat";
  for (const Params::Entry& e : params.entries()) {
    for (std::string_view k : {"datum", "ellps", "a", "b", "rf", "f", "R", "towgs84", "nadgrids", "pm"}) {
      if (e.key != k) continue;
      geographic += " +" + e.key;
      if (e.value) geographic += "=" + *e.value;
    }
    if ((e.key == "units" && e.value != "m") || e.key == "to_meter") return std::nullopt;
  }
  auto base = SpatialRef::from_proj4(geographic + " +no_defs");
  const std::optional<std::string> geogcs = base.ok() ? base.value().to_wkt() : std::nullopt;
  if (!geogcs || !geogcs->starts_with("GEOGCS[")) return std::nullopt;
  return "PROJCS[\"unknown\"," + *geogcs +
         ",PROJECTION[\"custom_proj4\"],UNIT[\"metre\",1],AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH],"
         "EXTENSION[\"PROJ4\"," + quoted(kxbase::trim_white_space(proj)) + "]]";
}

}  // namespace gorvex::crs::wkt
