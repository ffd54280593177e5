// WKT to CRS builder.
//
// Beyond the OGC/ESRI WKT1 method names, the EPSG method and parameter
// names that WKT2 texts use are understood (Lambert Conic Conformal (1SP)
// and (2SP), Albers Equal Area, Polar Stereographic (variant B), Mercator
// (variant A/B), Hotine Oblique Mercator (variant A/B), Cassini-Soldner),
// as is a parameter's own ANGLEUNIT. A projected CRS keeps the linear unit
// of its axes: its coordinates come out in that unit.
//
// The EPSG registry is consulted first for texts that declare an EPSG
// authority code (epsg::epsg_from_wkt); a code outside the registry falls
// back to parsing the text.
#include "base/text.h"
#include "projection_lib/wkt/wkt_builder.h"

#include <array>
#include <cmath>
#include <optional>

#include "projection_lib/epsg/references.h"
#include "projection_lib/epsg/registry.h"
#include "projection_lib/proj_string/crs_record.h"
#include "projection_lib/projections/hotine_oblique_mercator.h"
#include "projection_lib/wkt/geodetic_context.h"

namespace kxprojection {

namespace wkt {

namespace {

using T = ProjectionTag;

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = 0.017453292519943295;

ProjectionError unsupported(std::string text) {
  return ProjectionError::unsupported_projection(std::move(text));
}

enum class Rule : uint8_t {
  Plain,
  Lcc,             // lat1 = sp1 or φ0; lat2 only when given
  Lcc2sp,          // lat1, lat2 = sp1, sp2, each defaulting to φ0
  LccNear,         // lat1 = φ0
  Albers,          // as Lcc2sp
  TwoParallels0,   // lat1, lat2 = sp1, sp2, each defaulting to 0
  CentralConic,    // lat1 = sp1 or φ0
  Loximuthal,      // lat1 = sp1 or 0
  Lagrange,
  LatTs,           // lat_ts = sp1 or 0
  TwoPoint,
  Geostationary,
  GeostationarySweepX,
  Hotine,          // rectified grid angle only when given
  HotineRectified, // rectified grid angle defaulting to the azimuth
  StereNorth,
  StereSouth,
  PolarA,
  PolarB,
  PolarC,
  PolarGdal,       // WKT1 Polar_Stereographic: variant A at a pole, else B
  Mercator,        // scale, or the scale of a given standard parallel
  Mercator2sp,     // scale of the standard parallel
  Igac,
  Bonne,           // lat_ts = sp1 or φ0, when either is given
  Laborde,         // azimuth of the initial line
  WorldParallel,   // lat_ts = sp1, only when given (Winkel I, II, tripel)
  WagnerIII,       // lat_ts = latitude of true scale (WKT1: of origin), when given
  Goode,           // ESRI's Option: 0 whole, 1 interrupted, 2 interrupted ocean view
};

struct Method {
  std::string_view name;
  ProjectionTag tag;
  Rule rule;
};

// Methods with a rule of their own, and names beyond the kinds' variant
// names (a kind without payload is also accepted under its variant name).
constexpr auto kMethods = std::to_array<Method>({
    {"mercator1sp", T::Mercator, Rule::Mercator},
    {"mercator", T::Mercator, Rule::Mercator},
    {"mercatorvarianta", T::Mercator, Rule::Mercator},
    {"mercator2sp", T::Mercator, Rule::Mercator2sp},
    {"mercatorvariantb", T::Mercator, Rule::Mercator2sp},
    {"mercatorauxiliarysphere", T::WebMercator, Rule::Plain},
    {"popularvisualisationpseudomercator", T::WebMercator, Rule::Plain},
    {"tunisiamininggrid", T::TransverseMercator, Rule::Plain},
    {"newzealandmapgrid", T::NewZealandMapGrid, Rule::Plain},
    {"transversemercatorzonedgridsystem", T::TransverseMercator, Rule::Plain},
    {"gausskruger", T::TransverseMercator, Rule::Plain},
    {"doublestereographic", T::ObliqueStereographic, Rule::Plain},
    {"krovaknorthorientated", T::Krovak, Rule::Plain},
    {"igacplanocartesiano", T::TransverseMercator, Rule::Igac},
    {"lambertconformalconic", T::LambertConformalConic, Rule::Lcc},
    {"lambertconformalconic1sp", T::LambertConformalConic, Rule::Lcc},
    {"lambertconicconformal1sp", T::LambertConformalConic, Rule::Lcc},
    {"lambertconicconformalwestorientated", T::LambertConformalConic, Rule::Lcc},
    {"lambertconformalconic2sp", T::LambertConformalConic, Rule::Lcc2sp},
    {"lambertconicconformal2sp", T::LambertConformalConic, Rule::Lcc2sp},
    {"lambertconformalconic2spbelgium", T::LambertConformalConic, Rule::Lcc2sp},
    {"lambertconicconformal2spbelgium", T::LambertConformalConic, Rule::Lcc2sp},
    {"lambertconformalconicspbelgium", T::LambertConformalConic, Rule::Lcc2sp},
    {"lambertconicnearconformal", T::LambertConformalConic, Rule::LccNear},
    {"albers", T::AlbersEqualAreaConic, Rule::Albers},
    {"albersconicequalarea", T::AlbersEqualAreaConic, Rule::Albers},
    {"albersequalarea", T::AlbersEqualAreaConic, Rule::Albers},
    {"hotineobliquemercator", T::HotineObliqueMercator, Rule::Hotine},
    {"hotineobliquemercatorazimuthcenter", T::HotineObliqueMercator, Rule::Hotine},
    {"hotineobliquemercatorazimuthnaturalorigin", T::HotineObliqueMercator, Rule::Hotine},
    {"hotineobliquemercatorvarianta", T::HotineObliqueMercator, Rule::Hotine},
    {"hotineobliquemercatorvariantb", T::HotineObliqueMercator, Rule::Hotine},
    {"labordeobliquemercator", T::Laborde, Rule::Laborde},
    {"rectifiedskeworthomorphiccenter", T::HotineObliqueMercator, Rule::HotineRectified},
    {"rectifiedskeworthomorphicnaturalorigin", T::HotineObliqueMercator, Rule::HotineRectified},
    {"stereographicnorthpole", T::PolarStereographic, Rule::StereNorth},
    {"stereographicsouthpole", T::PolarStereographic, Rule::StereSouth},
    {"polarstereographicvarianta", T::PolarStereographic, Rule::PolarA},
    {"polarstereographicvariantb", T::PolarStereographic, Rule::PolarB},
    {"polarstereographicvariantc", T::PolarStereographic, Rule::PolarC},
    {"polarstereographic", T::PolarStereographic, Rule::PolarGdal},
    {"geostationarysatellite", T::Geostationary, Rule::Geostationary},
    {"geostationarysatellitesweepy", T::Geostationary, Rule::Geostationary},
    {"geostationarysatellitesweepx", T::Geostationary, Rule::GeostationarySweepX},
    {"lambertcylindricalequalarea", T::CylindricalEqualArea, Rule::LatTs},
    {"cylindricalequalarea", T::CylindricalEqualArea, Rule::LatTs},
    {"equirectangular", T::Equirectangular, Rule::LatTs},
    {"eqc", T::Equirectangular, Rule::LatTs},
    {"platecarree", T::Equirectangular, Rule::LatTs},
    {"equidistantcylindrical", T::Equirectangular, Rule::LatTs},
    {"vandergrinteni", T::VanDerGrinten, Rule::Plain},
    {"hammeraitoff", T::Hammer, Rule::Plain},
    {"winkeli", T::WinkelI, Rule::WorldParallel},
    {"winkelii", T::WinkelII, Rule::WorldParallel},
    {"winkeltripel", T::WinkelTripel, Rule::WorldParallel},
    {"wagneriii", T::WagnerIII, Rule::WagnerIII},
    {"hatanoasymmetricalequalarea", T::Hatano, Rule::Plain},
    {"mcbrydethomasflatpolesine", T::MbtFps, Rule::Plain},
    {"mcbrydethomasflatpolarsine", T::MbtS, Rule::Plain},
    {"mcbrydethomasflatpolarparabolic", T::Mbtfpp, Rule::Plain},
    {"mcbrydethomasflatpolarquartic", T::Mbtfpq, Rule::Plain},
    {"flatpolarquartic", T::Mbtfpq, Rule::Plain},
    {"crasterparabolic", T::Craster, Rule::Plain},
    {"cassinisoldner", T::Cassini, Rule::Plain},
    {"bonne", T::Bonne, Rule::Bonne},
    {"americanpolyconic", T::Polyconic, Rule::Plain},
    {"twopointequidistant", T::TwoPointEquidistant, Rule::TwoPoint},
    {"euler", T::Euler, Rule::TwoParallels0},
    {"tissot", T::Tissot, Rule::TwoParallels0},
    {"murdochi", T::MurdochI, Rule::TwoParallels0},
    {"murdochii", T::MurdochII, Rule::TwoParallels0},
    {"murdochiii", T::MurdochIII, Rule::TwoParallels0},
    {"perspectiveconic", T::PerspectiveConic, Rule::TwoParallels0},
    {"equidistantconic", T::EquidistantConic, Rule::TwoParallels0},
    {"vitkovskyi", T::VitkovskyI, Rule::TwoParallels0},
    {"centralconic", T::CentralConic, Rule::CentralConic},
    {"loximuthal", T::Loximuthal, Rule::Loximuthal},
    {"lagrange", T::Lagrange, Rule::Lagrange},
    {"goodehomolosine", T::GoodeHomolosine, Rule::Goode},
});

// Kinds whose own variant name is not a method name.
constexpr auto kNotByVariantName = std::to_array<ProjectionTag>({
    T::Geocentric, T::Vertical, T::Utm, T::Geostationary, T::WebMercator,
    T::AlbersEqualAreaConic, T::HotineObliqueMercator, T::PolarStereographic, T::MbtFps, T::MbtS,
    T::Mbtfpp, T::Mbtfpq, T::Craster, T::Laborde,
});

// Methods whose origin is a projection centre: a latitude of centre wins
// over a latitude of origin.
constexpr auto kCentreMethods = std::to_array<std::string_view>({
    "krovak", "krovaknorthorientated", "azimuthalequidistant", "lambertazimuthalequalarea", "labordeobliquemercator",
    "hotineobliquemercatorazimuthcenter", "hotineobliquemercatorazimuthnaturalorigin",
    "rectifiedskeworthomorphiccenter", "rectifiedskeworthomorphicnaturalorigin",
    "hotineobliquemercatorvarianta", "hotineobliquemercatorvariantb", "hotineobliquemercator",
});

// Oblique Mercator methods whose false origin belongs to the natural origin
// (EPSG variant A); the kind counts from the projection centre.
constexpr auto kHotineNaturalOrigin = std::to_array<std::string_view>({
    "hotineobliquemercator", "hotineobliquemercatorvarianta", "hotineobliquemercatorazimuthnaturalorigin",
    "rectifiedskeworthomorphicnaturalorigin",
});

constexpr auto kAngularNames = std::to_array<std::string_view>({
    "w", "azimuth", "centralmeridian", "xyplanerotation", "initiallongitude", "latitudeoforigin",
    "latitudeofcenter", "longitudeofcenter", "longitudeoforigin", "standardparallel1",
    "standardparallel2", "latitudeof1stpoint", "latitudeof2ndpoint", "rectifiedgridangle",
    "longitudeof1stpoint", "longitudeof2ndpoint", "longitudeofnaturalorigin",
    "latitudeofnaturalorigin", "projectionlatitude", "latitudeofstandardparallel",
    // EPSG names of WKT2 texts.
    "latitudeoffalseorigin", "longitudeoffalseorigin", "latitudeof1ststandardparallel",
    "latitudeof2ndstandardparallel", "latitudeofprojectioncentre", "longitudeofprojectioncentre",
    "azimuthofinitialline", "anglefromrectifiedtoskewgrid", "colatitudeofconeaxis",
    "latitudeofpseudostandardparallel", "pseudostandardparallel1", "longitudeoftrueorigin",
    "latitudeoftrueorigin", "azimuthatprojectioncentre", "latitudeoftruescale", "centralparallel",
});

constexpr auto kLinearNames = std::to_array<std::string_view>({
    "falseeasting", "falsenorthing", "satelliteheight", "eastingatfalseorigin",
    "northingatfalseorigin", "eastingatprojectioncentre", "northingatprojectioncentre",
});

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view name) {
  for (std::string_view s : list) {
    if (s == name) return true;
  }
  return false;
}

std::optional<Method> find_method(std::string_view name) {
  for (const Method& m : kMethods) {
    if (m.name == name) return m;
  }
  for (int i = 0; i < kProjectionKindCount; ++i) {
    const auto tag = static_cast<ProjectionTag>(i);
    bool excluded = false;
    for (ProjectionTag t : kNotByVariantName) excluded = excluded || t == tag;
    if (excluded) continue;
    if (normalized(projection_kind_name(tag)) == name) return Method{name, tag, Rule::Plain};
  }
  return std::nullopt;
}

// A positive finite first number of a unit node, else nothing.
std::optional<double> unit_number(const WktNode* unit) {
  if (unit == nullptr) return std::nullopt;
  const double* n = unit->first_number();
  if (n == nullptr || !std::isfinite(*n) || !(*n > 0)) return std::nullopt;
  return *n;
}

// The CRS's linear unit (metres per unit): a direct LENGTHUNIT, else the
// last direct UNIT, else the unit of the first axis (WKT2), else metres.
double linear_unit(const WktNode& root) {
  if (auto u = unit_number(WktNode::child(root.values, {"LENGTHUNIT"}))) return *u;
  const WktNode* last_unit = nullptr;
  for (const WktValue& v : root.values) {
    if (v.is_node() && normalized(v.node().keyword) == "unit") last_unit = &v.node();
  }
  if (last_unit != nullptr) return unit_number(last_unit).value_or(1.0);
  if (const WktNode* axis = WktNode::child(root.values, {"AXIS"})) {
    if (auto u = unit_number(WktNode::child(axis->values, {"LENGTHUNIT", "UNIT"}))) return *u;
  }
  return 1.0;
}

// A value in an angular unit (radians per unit) as degrees. Degrees and
// grads are converted exactly: the written unit factors are rounded, and
// going through radians would turn 45 into 45.00000000000001.
double unit_to_degrees(double value, double unit) {
  if (std::fabs(unit / kDegree - 1.0) <= 1e-12) return value;
  if (std::fabs(unit / (kPi / 200.0) - 1.0) <= 1e-12) return value * 0.9;
  return value * unit * 180.0 / kPi;
}

ParamTable read_parameters(const std::vector<WktValue>& source, double angular_unit,
                           double linear) {
  ParamTable table;
  for (const WktValue& v : source) {
    if (!v.is_node() || normalized(v.node().keyword) != "parameter") continue;
    const WktNode& p = v.node();
    const std::string* text = p.first_text();
    const double* number = p.first_number();
    if (text == nullptr || number == nullptr) continue;
    const std::string name = normalized(*text);
    double value = *number;
    bool angular = is_angular_parameter(name);
    if (const WktNode* au = WktNode::child(p.values, {"ANGLEUNIT"})) {
      value = unit_to_degrees(value, unit_number(au).value_or(angular_unit));
    } else if (const WktNode* lu = WktNode::child(p.values, {"LENGTHUNIT", "UNIT"})) {
      value *= unit_number(lu).value_or(linear);
    } else if (angular) {
      value = unit_to_degrees(value, angular_unit);
    } else if (contains(kLinearNames, name)) {
      value *= linear;
    }
    table.insert_or_assign(name, value);
  }
  return table;
}

bool has(const ParamTable& t, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (t.count(std::string(n)) != 0) return true;
  }
  return false;
}

#define KX_SP1 "standardparallel1", "latitudeof1ststandardparallel"
#define KX_SP2 "standardparallel2", "latitudeof2ndstandardparallel"
#define KX_SCALE "scalefactor", "scalefactoratnaturalorigin", "scalefactoroninitialline", \
                 "scalefactoratprojectioncentre", "scalefactoronpseudostandardparallel"

Datum custom_datum(const Ellipsoid& e) { return Datum{DatumTransform::none(), "Custom", e}; }

ProjectionParams record(const Datum& datum, ProjectionKind kind, const Ellipsoid& e, double lon0,
                        double lat0, double fe, double fn, double scale) {
  return ProjectionParams{.datum = datum, .kind = kind, .ellipsoid = e, .lon0 = lon0,
                          .lat0 = lat0, .false_easting = fe, .false_northing = fn, .scale = scale};
}

std::string root_name(const WktNode& root, const char* fallback) {
  const std::string* text = root.first_text();
  return text != nullptr ? *text : std::string(fallback);
}

ProjResult<WktDefinition> geographic(const WktNode& root, ProjectionTag tag) {
  // A derived geographic CRS (a rotated pole) is not its base CRS: read as
  // the base, every point would be placed where the base puts it.
  if (WktNode::child(root.values, {"DERIVINGCONVERSION"}) != nullptr) {
    return kxbase::Err(unsupported("derived geographic CRS (a conversion of its base CRS)"));
  }
  const std::vector<WktValue>* values = &root.values;
  if (tag == T::Geographic && WktNode::child(root.values, {"DATUM", "GEODETICDATUM", "ENSEMBLE"}) == nullptr) {
    if (const WktNode* inner = WktNode::child(
            root.values, {"GEOGCS", "GEOGCRS", "GEODCRS", "GEODETICCRS", "BASEGEOGCRS", "BASEGEODCRS"})) {
      values = &inner->values;
    }
  }
  KX_ASSIGN_OR_RETURN(GeodeticContext ctx, parse_geodetic_context(*values));
  if (tag == T::Geographic) {
    // Coordinates are used as Greenwich degrees; any other meridian or unit
    // would be read as such and silently move every point.
    if (ctx.prime_meridian != 0) {
      return kxbase::Err(unsupported("geographic CRS with a prime meridian other than Greenwich"));
    }
    // WKT2 gives the unit on the axes rather than on the CRS.
    double unit = ctx.angular_unit;
    if (WktNode::child(*values, {"ANGLEUNIT", "UNIT"}) == nullptr) {
      if (const WktNode* axis = WktNode::child(root.values, {"AXIS"})) {
        unit = unit_number(WktNode::child(axis->values, {"ANGLEUNIT", "UNIT"})).value_or(unit);
      }
    }
    if (std::fabs(unit / kDegree - 1) > 1e-9) {
      return kxbase::Err(unsupported("geographic CRS with an angular unit other than degree"));
    }
  }
  const char* fallback = tag == T::Geographic ? "Unnamed geographic CRS" : "Unnamed geocentric CRS";
  return WktDefinition{root_name(root, fallback), ctx.datum,
                       record(custom_datum(ctx.ellipsoid), ProjectionKind::plain(tag),
                              ctx.ellipsoid, 0, 0, 0, 0, 1)};
}

// The directions of the first two AXIS nodes of a CRS, run together in
// lower case ("westnorth"); empty without two.
std::string axis_directions(const WktNode& root) {
  std::string out;
  int found = 0;
  for (const WktValue& v : root.values) {
    if (!v.is_node() || normalized(v.node().keyword) != "axis") continue;
    const WktNode& axis = v.node();
    int texts = 0;
    for (const WktValue& a : axis.values) {
      if (!a.is_text() || ++texts != 2) continue;
      out += kxbase::ascii_lower(a.text());
    }
    if (++found == 2) return out;
  }
  return {};
}

// Whether the PROJ4 extension of a WKT1 projected CRS says +sweep=x.
bool extension_sweeps_x(const WktNode& root) {
  const WktNode* ext = WktNode::child(root.values, {"EXTENSION"});
  if (ext == nullptr || ext->values.size() < 2 || !ext->values[0].is_text() || !ext->values[1].is_text()) return false;
  if (normalized(ext->values[0].text()) != "proj4") return false;
  const std::string& proj = ext->values[1].text();
  for (size_t at = proj.find("+sweep="); at != std::string::npos; at = proj.find("+sweep=", at + 1))
    if (at + 7 < proj.size() && (proj[at + 7] == 'x' || proj[at + 7] == 'X')) return true;
  return false;
}

ProjResult<WktDefinition> projected(const WktNode& root) {
  const WktNode* base = WktNode::child(
      root.values, {"GEOGCS", "BASEGEOGCRS", "GEOGCRS", "BASEGEODCRS", "GEODCRS"});
  if (base == nullptr) return kxbase::Err(unsupported("projected WKT missing geographic base CRS"));
  KX_ASSIGN_OR_RETURN(GeodeticContext ctx, parse_geodetic_context(base->values));
  const double A = ctx.angular_unit;
  const double PM = ctx.prime_meridian;
  const double L = linear_unit(root);

  const std::vector<WktValue>* source = &root.values;
  const std::string* method_text = nullptr;
  if (const WktNode* conversion = WktNode::child(root.values, {"CONVERSION"})) {
    const WktNode* method = WktNode::child(conversion->values, {"METHOD"});
    if (method != nullptr) method_text = method->first_text();
    if (method_text == nullptr) return kxbase::Err(unsupported("WKT2 conversion is missing METHOD"));
    source = &conversion->values;
  } else {
    const WktNode* projection = WktNode::child(root.values, {"PROJECTION"});
    if (projection != nullptr) method_text = projection->first_text();
    if (method_text == nullptr) {
      return kxbase::Err(unsupported("WKT1 projected CRS is missing PROJECTION"));
    }
  }
  const ParamTable t = read_parameters(*source, A, L);
  const std::string method_name = normalized(*method_text);

  double fe = param(t, {"falseeasting", "eastingatfalseorigin", "eastingatprojectioncentre"}, 0);
  double fn = param(t, {"falsenorthing", "northingatfalseorigin", "northingatprojectioncentre"}, 0);
  double k = param(t, {KX_SCALE}, 1);
  double lon0 = param(t, {"centralmeridian", "longitudeofcenter", "longitudeoforigin",
                          "longitudeofnaturalorigin", "initiallongitude", "longitudeoffalseorigin",
                          "longitudeofprojectioncentre"}, 0);
  double lat0 = param(t, {"latitudeoforigin", "latitudeofcenter", "projectionlatitude",
                          "latitudeofnaturalorigin", "latitudeoffalseorigin",
                          "latitudeofprojectioncentre"}, 0);
  const double phi0 = lat0;

  const std::optional<Method> method = find_method(method_name);
  if (!method) {
    return kxbase::Err(unsupported("unsupported WKT projection method '" + method_name + "'"));
  }
  if (contains(kCentreMethods, method_name)) {
    lon0 = param(t, {"centralmeridian", "longitudeofcenter", "longitudeoforigin",
                     "longitudeofprojectioncentre"}, lon0);
    lat0 = param(t, {"latitudeofcenter", "latitudeofprojectioncentre", "latitudeoforigin"}, lat0);
  }

  ProjectionKind kind = ProjectionKind::plain(method->tag);
  switch (method->rule) {
    case Rule::Plain:
      break;
    case Rule::Goode: {
      const double option = param(t, {"option"}, 0);
      if (option == 1) kind = ProjectionKind::plain(T::InterruptedGoodeHomolosine);
      else if (option == 2) kind = ProjectionKind::plain(T::InterruptedGoodeHomolosineOcean);
      else if (option != 0) return kxbase::Err(unsupported("Goode_Homolosine with an Option other than 0, 1 or 2"));
      break;
    }
    case Rule::Lcc:
      kind = ProjectionKind::lambert_conformal_conic(
          param(t, {KX_SP1}, phi0),
          has(t, {KX_SP2}) ? std::optional<double>(param(t, {KX_SP2}, phi0)) : std::nullopt);
      break;
    case Rule::Lcc2sp:
      kind = ProjectionKind::lambert_conformal_conic(param(t, {KX_SP1}, phi0), param(t, {KX_SP2}, phi0));
      break;
    case Rule::LccNear:
      kind = ProjectionKind::lambert_conformal_conic(phi0, std::nullopt);
      break;
    case Rule::Albers:
      kind = ProjectionKind::two_parallels(T::AlbersEqualAreaConic, param(t, {KX_SP1}, phi0),
                                           param(t, {KX_SP2}, phi0));
      break;
    case Rule::TwoParallels0:
      kind = ProjectionKind::two_parallels(method->tag, param(t, {KX_SP1}, 0), param(t, {KX_SP2}, 0));
      break;
    case Rule::CentralConic:
      kind = ProjectionKind::one_parallel(T::CentralConic, param(t, {KX_SP1}, phi0));
      break;
    case Rule::Loximuthal:
      // The central parallel: WKT1's latitude_of_origin, ESRI's
      // Central_Parallel, WKT2's latitude of natural origin.
      kind = ProjectionKind::one_parallel(
          T::Loximuthal, param(t, {KX_SP1, "centralparallel", "latitudeoforigin", "latitudeofnaturalorigin"}, 0));
      break;
    case Rule::Lagrange:
      kind = ProjectionKind::lagrange(param(t, {"latitudeoforigin", "standardparallel1"}, 0),
                                      param(t, {"w"}, 1.4));
      break;
    case Rule::LatTs:
      kind = ProjectionKind::with_lat_ts(method->tag, param(t, {KX_SP1}, 0));
      break;
    case Rule::Bonne:
      // The standard parallel is WKT1's standard_parallel_1 and the EPSG
      // method's latitude of natural origin; the ellipsoidal form is built
      // on it. A text giving neither keeps the spherical Bonne on 45°.
      if (has(t, {KX_SP1}) || has(t, {"latitudeoforigin", "latitudeofnaturalorigin"}))
        kind = ProjectionKind::with_lat_ts(T::Bonne, param(t, {KX_SP1}, phi0));
      break;
    case Rule::WorldParallel:
      if (has(t, {KX_SP1})) kind = ProjectionKind::with_lat_ts(method->tag, param(t, {KX_SP1}, 0));
      break;
    case Rule::WagnerIII:
      if (has(t, {"latitudeoftruescale", "latitudeoforigin"}))
        kind = ProjectionKind::with_lat_ts(T::WagnerIII, param(t, {"latitudeoftruescale", "latitudeoforigin"}, 0));
      break;
    case Rule::TwoPoint:
      kind = ProjectionKind::two_point_equidistant(
          param(t, {"longitudeof1stpoint"}, 0) + PM, param(t, {"latitudeof1stpoint"}, 0),
          param(t, {"longitudeof2ndpoint"}, 0) + PM, param(t, {"latitudeof2ndpoint"}, 0));
      break;
    case Rule::Geostationary:
    case Rule::GeostationarySweepX:
      // WKT1 has no sweep parameter: writers carry a sweep about x (GOES)
      // in the PROJ4 extension; without it the sweep is about y (Meteosat).
      kind = ProjectionKind::geostationary(param(t, {"satelliteheight"}, 35785831),
                                           method->rule == Rule::GeostationarySweepX || extension_sweeps_x(root));
      break;
    case Rule::Hotine: {
      const double azimuth = param(t, {"azimuth", "azimuthofinitialline", "azimuthatprojectioncentre"}, 0);
      const bool given = has(t, {"rectifiedgridangle", "anglefromrectifiedtoskewgrid"});
      kind = ProjectionKind::hotine_oblique_mercator(
          azimuth, given ? std::optional<double>(param(t, {"rectifiedgridangle", "anglefromrectifiedtoskewgrid"}, azimuth))
                         : std::nullopt);
      break;
    }
    case Rule::Laborde:
      kind = ProjectionKind::laborde(param(t, {"azimuth", "azimuthofinitialline"}, 0));
      break;
    case Rule::HotineRectified: {
      const double azimuth = param(t, {"azimuth", "azimuthofinitialline", "azimuthatprojectioncentre"}, 0);
      kind = ProjectionKind::hotine_oblique_mercator(
          azimuth, param(t, {"xyplanerotation", "rectifiedgridangle", "anglefromrectifiedtoskewgrid"}, azimuth));
      break;
    }
    // ESRI's pole forms are variant B: the origin is the pole, as for the
    // registry's grids, which identification compares with.
    case Rule::StereNorth:
      kind = ProjectionKind::polar_stereographic(true, param(t, {KX_SP1}, 90));
      lat0 = 90;
      break;
    case Rule::StereSouth:
      kind = ProjectionKind::polar_stereographic(false, param(t, {KX_SP1}, -90));
      lat0 = -90;
      break;
    case Rule::PolarA:
      kind = ProjectionKind::polar_stereographic(phi0 >= 0, std::nullopt);
      break;
    case Rule::PolarB: {
      const double lat_ts = param(t, {"latitudeofstandardparallel", KX_SP1}, phi0);
      kind = ProjectionKind::polar_stereographic(lat_ts >= 0, lat_ts);
      lat0 = lat_ts >= 0 ? 90 : -90;
      break;
    }
    case Rule::PolarC: {
      const double lat_ts = param(t, {"latitudeofstandardparallel", "standardparallel1"}, -90);
      kind = ProjectionKind::polar_stereographic(lat_ts >= 0, lat_ts);
      lat0 = lat_ts >= 0 ? 90 : -90;
      fe = param(t, {"eastingatfalseorigin"}, fe);
      fn = param(t, {"northingatfalseorigin"}, fn);
      // The false origin is where the standard parallel crosses the
      // longitude of origin, a distance ρF = a·mF from the pole (EPSG
      // Guidance Note 7-2, variant C): the pole lies ρF grid-south of it
      // for the north pole and grid-north of it for the south pole.
      const double sin_c = std::sin(lat_ts * kPi / 180);
      const double rho_f = ctx.ellipsoid.a * std::cos(lat_ts * kPi / 180) /
                           std::sqrt(1 - ctx.ellipsoid.e2 * sin_c * sin_c);
      fn += lat_ts >= 0 ? rho_f : -rho_f;
      break;
    }
    case Rule::PolarGdal:
      // Written with the pole as latitude of origin it is variant A (scale
      // at the pole); otherwise the latitude of origin is the true-scale
      // parallel of variant B.
      if (std::fabs(std::fabs(phi0) - 90) < 1e-9) {
        kind = ProjectionKind::polar_stereographic(phi0 >= 0, std::nullopt);
      } else {
        kind = ProjectionKind::polar_stereographic(phi0 >= 0, phi0);
        lat0 = phi0 >= 0 ? 90 : -90;
      }
      break;
    case Rule::Mercator:
      if (!has(t, {KX_SCALE}) && has(t, {KX_SP1})) {
        k = proj_string::mercator_scale_at_parallel(ctx.ellipsoid, param(t, {KX_SP1}, 0));
      }
      break;
    case Rule::Mercator2sp:
      k = proj_string::mercator_scale_at_parallel(ctx.ellipsoid, param(t, {KX_SP1}, 0));
      break;
    case Rule::Igac:
      k = 1 / (1 + param(t, {"height"}, 0) / 6371000);
      break;
  }
  // EPSG's south-orientated Bonne is the ellipsoidal one on the latitude
  // of natural origin.
  if (method_name == "bonnesouthorientated") {
    kind.lat_ts = param(t, {KX_SP1}, phi0);
  }
  // x counts westward from the false easting.
  if (method_name == "lambertconicconformalwestorientated") kind = kind.oriented(GridAxes::WestNorth);
  // A method that gives easting and northing may have its grid turned by
  // the text's AXIS nodes (WKT1 has no method for west-orientated Lambert or
  // the S-JTSK Krovak grids). Readers change the sign of the method's
  // easting and northing, false origin included; a turned grid reflects
  // about its false origin, so a reflected axis's false origin is negated.
  if (kind.axes == GridAxes::EastNorth && kind.tag != T::TransverseMercatorSouthOrientated &&
      kind.tag != T::BonneSouthOrientated) {
    const std::string turn = axis_directions(root);
    if (turn == "westnorth") {
      kind = kind.oriented(GridAxes::WestNorth);
      fe = -fe;
    } else if (turn == "southwest") {
      kind = kind.oriented(GridAxes::SouthWest);
      fe = -fe;
      fn = -fn;
    } else if (turn == "westsouth" && kind.tag == T::Bonne) {
      // EPSG's south-orientated Bonne, ellipsoidal on its standard parallel.
      kind.tag = T::BonneSouthOrientated;
      kind.lat_ts = param(t, {KX_SP1}, phi0);
      fe = -fe;
      fn = -fn;
    }
  }
  lon0 += PM;

  ProjectionParams params =
      record(custom_datum(ctx.ellipsoid), kind, ctx.ellipsoid, lon0, lat0, fe, fn, k);
  if (contains(kHotineNaturalOrigin, method_name)) {
    const XY offset = projections::hotine_variant_a_offset(params);
    params.false_easting += offset.x;
    params.false_northing += offset.y;
  }
  params = proj_string::on_authalic_sphere_if_spherical_only(std::move(params));
  return WktDefinition{root_name(root, "Unnamed projected CRS"), ctx.datum,
                       proj_string::in_linear_unit(std::move(params), L)};
}

#undef KX_SP1
#undef KX_SP2
#undef KX_SCALE

// The seven parameters of a WKT2 bound CRS's transformation to WGS 84.
std::optional<DatumTransform> bound_transform(const WktNode& root) {
  const WktNode* target = WktNode::child(root.values, {"TARGETCRS"});
  const WktNode* op = WktNode::child(root.values, {"ABRIDGEDTRANSFORMATION"});
  if (target == nullptr || op == nullptr) return std::nullopt;
  // Only a shift to WGS 84 fits the datum model.
  const WktNode* target_crs = nullptr;
  for (const WktValue& v : target->values) {
    if (v.is_node()) target_crs = &v.node();
  }
  if (target_crs == nullptr) return std::nullopt;
  const WktNode* target_datum = WktNode::child(target_crs->values, {"DATUM", "GEODETICDATUM", "ENSEMBLE"});
  if (target_datum == nullptr || target_datum->first_text() == nullptr) return std::nullopt;
  const std::optional<Datum> wgs = catalogue_datum(*target_datum->first_text());
  if (!wgs || wgs->name != "WGS 84") return std::nullopt;

  const WktNode* method = WktNode::child(op->values, {"METHOD"});
  if (method == nullptr || method->first_text() == nullptr) return std::nullopt;
  const std::string m = normalized(*method->first_text());
  std::array<double, 7> p{};
  constexpr std::array<std::string_view, 7> kNames = {
      "xaxistranslation", "yaxistranslation", "zaxistranslation", "xaxisrotation",
      "yaxisrotation",    "zaxisrotation",    "scaledifference"};
  // Factors to metres, arc-seconds and parts per million.
  constexpr std::array<double, 7> kTo = {1, 1, 1, 4.84813681109536e-6, 4.84813681109536e-6,
                                         4.84813681109536e-6, 1e-6};
  const bool abridged = normalized(op->keyword) == "abridgedtransformation";
  for (const WktValue& v : op->values) {
    if (!v.is_node() || normalized(v.node().keyword) != "parameter") continue;
    const WktNode& node = v.node();
    if (node.first_text() == nullptr || node.first_number() == nullptr) continue;
    const std::string name = normalized(*node.first_text());
    for (size_t i = 0; i < kNames.size(); ++i) {
      if (name != kNames[i]) continue;
      const std::optional<double> unit =
          unit_number(WktNode::child(node.values, {"ANGLEUNIT", "LENGTHUNIT", "SCALEUNIT", "UNIT"}));
      if (i == 6 && !unit && abridged) {
        // An abridged transformation states the scale as the factor itself
        // (1.0000067 for 6.7 ppm). The subtraction leaves noise below the
        // factor's own digits (6.699999999915 ppm), which would show in every
        // text written from it: whole nano-ppm are kept.
        p[i] = std::round((*node.first_number() - 1.0) * 1e15) / 1e9;
      } else {
        p[i] = *node.first_number() * (unit ? *unit / kTo[i] : 1.0);
      }
    }
  }
  if (m.find("geocentrictranslation") != std::string::npos) {
    return DatumTransform::three_parameter(p[0], p[1], p[2]);
  }
  const bool frame = m.find("coordinateframe") != std::string::npos;
  if (!frame && m.find("positionvector") == std::string::npos) return std::nullopt;
  return DatumTransform::helmert7(p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                                  frame ? HelmertConvention::CoordinateFrame
                                        : HelmertConvention::PositionVector);
}

ProjResult<WktDefinition> definition(const WktNode& root, bool allow_bound) {
  const std::string key = normalized(root.keyword);
  if (key == "geogcs" || key == "geogcrs" || key == "geodcrs" || key == "geodeticcrs") {
    // A WKT2 geodetic CRS on a Cartesian coordinate system is geocentric
    // (X, Y, Z), not longitude and latitude.
    if (const WktNode* cs = WktNode::child(root.values, {"CS"})) {
      const std::string* kind = cs->first_text();
      if (kind != nullptr && normalized(*kind) == "cartesian") return geographic(root, T::Geocentric);
    }
    return geographic(root, T::Geographic);
  }
  if (key == "geoccs" || key == "geocrs" || key == "geocentriccrs") return geographic(root, T::Geocentric);
  if (key == "vertcs" || key == "vertcrs" || key == "verticalcrs") {
    const Datum wgs84 = Datum::wgs84();
    return WktDefinition{root_name(root, "Unnamed vertical CRS"), wgs84,
                         record(wgs84, ProjectionKind::plain(T::Vertical), Ellipsoid::wgs84(), 0, 0,
                                0, 0, 1)};
  }
  if (key == "projcs" || key == "projcrs" || key == "projectedcrs") return projected(root);
  if (key == "compdcs" || key == "compoundcrs") {
    return kxbase::Err(unsupported("compound WKT requires compound_from_wkt()"));
  }
  if (key == "boundcrs" && allow_bound) {
    // A WKT2 bound CRS: the source CRS with its shift to WGS 84.
    const WktNode* source = WktNode::child(root.values, {"SOURCECRS"});
    const WktNode* inner = nullptr;
    if (source != nullptr) {
      for (const WktValue& v : source->values) {
        if (v.is_node()) {
          inner = &v.node();
          break;
        }
      }
    }
    if (inner == nullptr) return kxbase::Err(unsupported("WKT bound CRS is missing SOURCECRS"));
    KX_ASSIGN_OR_RETURN(WktDefinition def, definition(*inner, false));
    if (const auto shift = bound_transform(root)) def.datum.transform = *shift;
    return def;
  }
  return kxbase::Err(unsupported("unsupported WKT root '" + key + "'"));
}

}  // namespace

double param(const ParamTable& table, std::initializer_list<std::string_view> names,
             double fallback) {
  for (std::string_view n : names) {
    const auto it = table.find(std::string(n));
    if (it != table.end()) return it->second;
  }
  return fallback;
}

bool is_angular_parameter(std::string_view name) { return contains(kAngularNames, name); }

ProjResult<WktDefinition> definition_from_node(const WktNode& root) { return definition(root, true); }

ProjResult<Crs> build_crs_from_node(const WktNode& root) {
  KX_ASSIGN_OR_RETURN(WktDefinition def, definition_from_node(root));
  return Crs::create(def.name, def.datum, std::move(def.params));
}

}  // namespace wkt

namespace epsg {

ProjResult<Crs> from_wkt(std::string_view text) {
  if (auto code = epsg_from_wkt(text)) {
    if (auto crs = build_crs(*code)) return crs;
  }
  KX_ASSIGN_OR_RETURN(WktNode root, WktParser(text).parse());
  return wkt::build_crs_from_node(root);
}

}  // namespace epsg

ProjResult<Crs> Crs::from_wkt(std::string_view text) { return epsg::from_wkt(text); }

}  // namespace kxprojection
