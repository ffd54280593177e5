// WKT1 to PROJJSON: projected CRSs.
#include <cmath>
#include <cstdlib>
#include <span>

#include "base/text.h"
#include "core/drivers/vector/projjson/builders.h"
#include "core/drivers/vector/projjson/tables.h"

namespace gorvex::drivers::projjson {

namespace {

enum class UnitKind : uint8_t { Angle, Scale, Length };

struct ParamRow {
  std::span<const std::string_view> wkt1_names;
  std::string_view name;
  uint32_t code;
  UnitKind kind;
};

constexpr std::string_view kLatitudes[] = {"latitude_of_origin", "latitude_of_center"};
constexpr std::string_view kLongitudes[] = {"central_meridian", "longitude_of_center", "longitude_of_origin"};
constexpr std::string_view kScale[] = {"scale_factor"};
constexpr std::string_view kEasting[] = {"false_easting"};
constexpr std::string_view kNorthing[] = {"false_northing"};
constexpr std::string_view kParallel1[] = {"standard_parallel_1"};
constexpr std::string_view kParallel2[] = {"standard_parallel_2"};
constexpr std::string_view kAzimuth[] = {"azimuth"};
constexpr std::string_view kGridAngle[] = {"rectified_grid_angle"};
constexpr std::string_view kPolarLatitude[] = {"latitude_of_origin", "standard_parallel_1"};

using U = UnitKind;
constexpr ParamRow kNatural[] = {
    {kLatitudes, "Latitude of natural origin", 8801, U::Angle},
    {kLongitudes, "Longitude of natural origin", 8802, U::Angle},
    {kScale, "Scale factor at natural origin", 8805, U::Scale},
    {kEasting, "False easting", 8806, U::Length},
    {kNorthing, "False northing", 8807, U::Length},
};
constexpr ParamRow kNaturalNoScale[] = {kNatural[0], kNatural[1], kNatural[3], kNatural[4]};
constexpr ParamRow kFalseOrigin[] = {
    {kLatitudes, "Latitude of false origin", 8821, U::Angle},
    {kLongitudes, "Longitude of false origin", 8822, U::Angle},
    {kParallel1, "Latitude of 1st standard parallel", 8823, U::Angle},
    {kParallel2, "Latitude of 2nd standard parallel", 8824, U::Angle},
    {kEasting, "Easting at false origin", 8826, U::Length},
    {kNorthing, "Northing at false origin", 8827, U::Length},
};
constexpr ParamRow kFirstParallel[] = {
    {kParallel1, "Latitude of 1st standard parallel", 8823, U::Angle},
    {kLongitudes, "Longitude of natural origin", 8802, U::Angle},
    {kEasting, "False easting", 8806, U::Length},
    {kNorthing, "False northing", 8807, U::Length},
};
constexpr ParamRow kLongitudeSet[] = {kNatural[1], kNatural[3], kNatural[4]};
constexpr ParamRow kCentreB[] = {
    {kLatitudes, "Latitude of projection centre", 8811, U::Angle},
    {kLongitudes, "Longitude of projection centre", 8812, U::Angle},
    {kAzimuth, "Azimuth of initial line", 8813, U::Angle},
    {kGridAngle, "Angle from Rectified to Skew Grid", 8814, U::Angle},
    {kScale, "Scale factor on initial line", 8815, U::Scale},
    {kEasting, "Easting at projection centre", 8816, U::Length},
    {kNorthing, "Northing at projection centre", 8817, U::Length},
};
constexpr ParamRow kLabordeParams[] = {kCentreB[0], kCentreB[1], kCentreB[2], kCentreB[4], kNatural[3], kNatural[4]};
constexpr ParamRow kCentreA[] = {kCentreB[0], kCentreB[1], kCentreB[2], kCentreB[3], kCentreB[4],
                                 kNatural[3], kNatural[4]};
constexpr ParamRow kPolarB[] = {
    {kPolarLatitude, "Latitude of standard parallel", 8832, U::Angle},
    {kLongitudes, "Longitude of origin", 8833, U::Angle},
    {kEasting, "False easting", 8806, U::Length},
    {kNorthing, "False northing", 8807, U::Length},
};

struct Method {
  std::string_view name;
  uint32_t code;  // 0: the method has no EPSG code
  std::span<const ParamRow> params;
};

constexpr Method kTm{"Transverse Mercator", 9807, kNatural};
constexpr Method kTmSouth{"Transverse Mercator (South Orientated)", 9808, kNatural};
constexpr Method kMercatorA{"Mercator (variant A)", 9804, kNatural};
constexpr Method kMercatorB{"Mercator (variant B)", 9805, kFirstParallel};
constexpr Method kLcc1{"Lambert Conic Conformal (1SP)", 9801, kNatural};
constexpr Method kLcc2{"Lambert Conic Conformal (2SP)", 9802, kFalseOrigin};
constexpr Method kAlbers{"Albers Equal Area", 9822, kFalseOrigin};
constexpr Method kEqdc{"Equidistant Conic", 1119, kFalseOrigin};
constexpr Method kLaborde{"Laborde Oblique Mercator", 9813, kLabordeParams};
constexpr Method kLaea{"Lambert Azimuthal Equal Area", 9820, kNaturalNoScale};
constexpr Method kAeqd{"Azimuthal Equidistant", 1125, kNaturalNoScale};
constexpr Method kPolarA{"Polar Stereographic (variant A)", 9810, kNatural};
constexpr Method kPolarVariantB{"Polar Stereographic (variant B)", 9829, kPolarB};
constexpr Method kObliqueStereo{"Oblique Stereographic", 9809, kNatural};
constexpr Method kStereo{"Stereographic", 0, kNatural};
constexpr Method kEqc{"Equidistant Cylindrical", 1028, kFirstParallel};
constexpr Method kSinusoidal{"Sinusoidal", 0, kLongitudeSet};
constexpr Method kCea{"Lambert Cylindrical Equal Area", 9835, kFirstParallel};
constexpr Method kCassini{"Cassini-Soldner", 9806, kNaturalNoScale};
constexpr Method kHotineA{"Hotine Oblique Mercator (variant A)", 9812, kCentreA};
constexpr Method kHotineB{"Hotine Oblique Mercator (variant B)", 9815, kCentreB};
constexpr Method kPseudoMercator{"Popular Visualisation Pseudo Mercator", 1024, kNaturalNoScale};
// The spherical forms on the authalic sphere (PROJ's +R_A), which WKT1 has
// no method name for: they come with the PROJ string as an extension.
constexpr Method kLaeaSpherical{"Lambert Azimuthal Equal Area (Spherical)", 1027, kNaturalNoScale};
constexpr Method kCeaSpherical{"Lambert Cylindrical Equal Area (Spherical)", 9834, kFirstParallel};

// Keys are lower-case WKT1 projection names.
struct Key {
  std::string_view key;
  const Method* method;
};
constexpr Key kKeys[] = {
    {"transverse_mercator", &kTm},
    {"gauss_kruger", &kTm},
    {"transverse_mercator_south_orientated", &kTmSouth},
    {"mercator_1sp", &kMercatorA},
    {"mercator_2sp", &kMercatorB},
    {"lambert_conformal_conic_1sp", &kLcc1},
    {"lambert_conformal_conic_2sp", &kLcc2},
    {"albers", &kAlbers},
    {"albers_conic_equal_area", &kAlbers},
    {"equidistant_conic", &kEqdc},
    {"laborde_oblique_mercator", &kLaborde},
    {"lambert_azimuthal_equal_area", &kLaea},
    {"azimuthal_equidistant", &kAeqd},
    {"oblique_stereographic", &kObliqueStereo},
    {"double_stereographic", &kObliqueStereo},
    {"stereographic", &kStereo},
    {"equirectangular", &kEqc},
    {"equidistant_cylindrical", &kEqc},
    {"plate_carree", &kEqc},
    {"sinusoidal", &kSinusoidal},
    {"cylindrical_equal_area", &kCea},
    {"cassini", &kCassini},
    {"cassini_soldner", &kCassini},
    {"hotine_oblique_mercator", &kHotineA},
    {"hotine_oblique_mercator_azimuth_center", &kHotineB},
};

Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

using kxbase::ascii_lower;

// The first PARAMETER naming any of `names` decides; its value when numeric.
std::optional<double> parameter(const Node& projcs, std::span<const std::string_view> names) {
  for (const Node* p : projcs.children("PARAMETER")) {
    const std::string* name = p->text(0);
    if (!name) continue;
    for (std::string_view n : names)
      if (kxbase::ascii_iequals(*name, n)) return p->number(1);
  }
  return std::nullopt;
}

bool has_parameter(const Node& projcs, std::string_view name) {
  for (const Node* p : projcs.children("PARAMETER")) {
    const std::string* n = p->text(0);
    if (n && kxbase::ascii_iequals(*n, name)) return true;
  }
  return false;
}

const Method* method_of(const Node& projcs, const Node& projection) {
  // A Mercator on a sphere of the WGS 84 major axis is the web Pseudo Mercator.
  if (const Node* ext = projcs.child("EXTENSION")) {
    const std::string* t = ext->args.size() >= 2 ? ext->text(1) : nullptr;
    if (t && t->find("+proj=merc") != std::string::npos && t->find("+a=6378137") != std::string::npos &&
        t->find("+b=6378137") != std::string::npos)
      return &kPseudoMercator;
    if (t && t->find(" +R_A") != std::string::npos) {
      if (t->starts_with("+proj=laea ")) return &kLaeaSpherical;
      if (t->starts_with("+proj=cea ")) return &kCeaSpherical;
    }
  }
  const std::string* text = projection.text(0);
  const std::string key = text ? ascii_lower(*text) : "";
  if (key == "mercator") return has_parameter(projcs, "standard_parallel_1") ? &kMercatorB : &kMercatorA;
  if (key == "lambert_conformal_conic") return has_parameter(projcs, "standard_parallel_2") ? &kLcc2 : &kLcc1;
  if (key == "polar_stereographic" || key == "stereographic_north_pole" || key == "stereographic_south_pole") {
    // Variant A has its origin at a pole; any other latitude is variant B's standard parallel.
    for (const Node* p : projcs.children("PARAMETER")) {
      const std::string* n = p->text(0);
      if (!n || !(kxbase::ascii_iequals(*n, "standard_parallel_1") || kxbase::ascii_iequals(*n, "latitude_of_origin")))
        continue;
      const auto x = p->args.size() >= 2 ? p->number(1) : std::nullopt;
      if (!x) return &kPolarA;
      return std::fabs(std::fabs(*x) - 90.0) < 1e-9 ? &kPolarA : &kPolarVariantB;
    }
    return &kPolarA;
  }
  for (const auto& k : kKeys)
    if (k.key == key) return k.method;
  return nullptr;
}

std::string abbreviation(const std::string& name) {
  if (name == "Easting") return "E";
  if (name == "Westing") return "W";
  if (name == "Northing") return "N";
  if (name == "Southing") return "S";
  if (name.empty()) return "";
  // The first character, whole even when it takes several UTF-8 bytes.
  size_t n = 1;
  while (n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) ++n;
  return name.substr(0, n);
}

// The meridian along which a polar axis points, in (-180, 180].
double axis_meridian(double lon0, const std::string& name, const std::string& direction) {
  double b;
  if (name == "Easting") b = lon0 + 90;
  else b = direction == "south" ? lon0 + 180 : lon0;
  double r = std::fmod(b + 180, 360);
  if (r < 0) r += 360;
  r -= 180;
  return r == -180 ? 180 : r;
}

// The conversion of a PROJ string no EPSG method names (the custom_proj4
// projection of WKT1), as PROJ's own PROJJSON states it: the method
// "PROJ <name> <flags>" and each numeric parameter under its PROJ key, in
// degrees, metres or unity. None for a string without a projection.
std::optional<Json> proj_string_conversion(std::string_view proj) {
  std::string name;
  std::string flags;
  Json params = Json::array();
  // Keys of the datum, the unit and the text itself are not the conversion's.
  constexpr std::string_view kSkipped[] = {"proj", "ellps", "datum", "towgs84", "nadgrids", "a", "b", "rf", "f", "R",
                                           "units", "to_meter", "no_defs", "type", "wktext", "pm", "axis"};
  size_t i = 0;
  while (i < proj.size()) {
    while (i < proj.size() && (proj[i] == ' ' || proj[i] == '\t')) ++i;
    size_t end = i;
    while (end < proj.size() && proj[end] != ' ' && proj[end] != '\t') ++end;
    std::string_view word = proj.substr(i, end - i);
    i = end;
    if (word.empty()) continue;
    if (word.front() == '+') word.remove_prefix(1);
    const size_t eq = word.find('=');
    const std::string_view key = word.substr(0, eq);
    if (key == "proj" && eq != std::string_view::npos) name = std::string(word.substr(eq + 1));
    bool skipped = false;
    for (std::string_view k : kSkipped) skipped = skipped || key == k;
    if (skipped || key.empty()) continue;
    if (eq == std::string_view::npos) {
      flags += " " + std::string(key);
      continue;
    }
    const std::string text(word.substr(eq + 1));
    char* stop = nullptr;
    const double v = std::strtod(text.c_str(), &stop);
    if (stop == text.c_str() || *stop != '\0' || !std::isfinite(v)) return std::nullopt;
    Json p = Json::object();
    p["name"] = std::string(key);
    p["value"] = v;
    const bool length = key == "x_0" || key == "y_0" || key == "h" || key == "h_0";
    const bool scale = key == "k" || key == "k_0";
    p["unit"] = length ? "metre" : scale ? "unity" : "degree";
    params.push_back(std::move(p));
  }
  if (name.empty()) return std::nullopt;
  Json method = Json::object();
  method["name"] = "PROJ " + name + flags;
  Json conversion = Json::object();
  conversion["name"] = "unknown";
  conversion["method"] = std::move(method);
  conversion["parameters"] = std::move(params);
  return conversion;
}

}  // namespace

std::optional<Json> projected(const Node& projcs, bool north_first, bool registry_polar) {
  const Node* geogcs = projcs.child("GEOGCS");
  if (!geogcs) return std::nullopt;
  auto base = geographic(*geogcs, geogcs->epsg().has_value());
  if (!base) return std::nullopt;
  const Json linear = unit(projcs.child("UNIT"), "LinearUnit");
  // A PROJ string in a PROJ4 extension of the custom_proj4 projection: its
  // conversion as PROJ names it, in metres along easting and northing.
  if (const Node* projection = projcs.child("PROJECTION");
      projection && projection->text(0) && kxbase::ascii_iequals(*projection->text(0), "custom_proj4")) {
    const Node* ext = projcs.child("EXTENSION");
    const std::string* text = ext && ext->args.size() >= 2 ? ext->text(1) : nullptr;
    std::optional<Json> conversion = text ? proj_string_conversion(*text) : std::nullopt;
    if (!conversion) return std::nullopt;
    Json axes = Json::array();
    for (const auto& [axis_name, direction] : {std::pair{"Easting", "east"}, std::pair{"Northing", "north"}}) {
      Json a = Json::object();
      a["name"] = axis_name;
      a["abbreviation"] = std::string(1, axis_name[0]);
      a["direction"] = direction;
      a["unit"] = "metre";
      axes.push_back(std::move(a));
    }
    Json crs = Json::object();
    crs["type"] = "ProjectedCRS";
    const std::string* name = projcs.text(0);
    crs["name"] = name ? *name : "unknown";
    crs["base_crs"] = std::move(*base);
    crs["conversion"] = std::move(*conversion);
    Json cs = Json::object();
    cs["subtype"] = "Cartesian";
    cs["axis"] = std::move(axes);
    crs["coordinate_system"] = std::move(cs);
    return crs;
  }
  // WKT1 gives a projection's angles in its GEOGCS's angular unit (grads
  // for the NTF (Paris) grids): the parameters keep that unit.
  const Json angular = unit(geogcs->child("UNIT"), "AngularUnit");
  const Node* projection = projcs.child("PROJECTION");
  if (!projection) return std::nullopt;
  const Method* method = method_of(projcs, *projection);
  if (!method) return std::nullopt;

  Json params = Json::array();
  for (const auto& row : method->params) {
    Json p = Json::object();
    p["name"] = std::string(row.name);
    p["value"] = number(parameter(projcs, row.wkt1_names).value_or(row.kind == U::Scale ? 1.0 : 0.0));
    p["unit"] = row.kind == U::Angle ? angular : row.kind == U::Scale ? Json("unity") : linear;
    p["id"] = id(row.code);
    params.push_back(std::move(p));
  }
  Json method_json = Json::object();
  method_json["name"] = std::string(method->name);
  if (method->code != 0) method_json["id"] = id(method->code);
  Json conversion = Json::object();
  conversion["name"] = "unnamed (" + std::string(method->name) + ")";
  conversion["method"] = std::move(method_json);
  conversion["parameters"] = std::move(params);

  // Axes: two AXIS nodes with text directions as written, else Easting/Northing.
  const bool polar = std::string_view(method->name).starts_with("Polar Stereographic");
  const double lon0 = parameter(projcs, kLongitudes).value_or(0.0);
  std::vector<std::pair<std::string, std::string>> axes;
  const auto nodes = projcs.children("AXIS");
  bool usable = nodes.size() == 2;
  for (const Node* n : nodes) usable = usable && n->args.size() >= 2 && n->text(1);
  if (usable) {
    for (const Node* n : nodes) {
      const std::string* name = n->text(0);
      axes.emplace_back(name ? *name : "", ascii_lower(*n->text(1)));
    }
  } else if (polar && registry_polar) {
    // The registry's polar grids count both axes from the pole along
    // meridians: towards it (south) round the north pole, away from it
    // round the south pole.
    const bool north_pole = parameter(projcs, kPolarLatitude).value_or(90.0) >= 0;
    const std::string d = north_pole ? "south" : "north";
    axes = {{"Easting", d}, {"Northing", d}};
  } else if (north_first) {
    axes = {{"Northing", "north"}, {"Easting", "east"}};
  } else {
    axes = {{"Easting", "east"}, {"Northing", "north"}};
  }
  Json axis_list = Json::array();
  for (const auto& [name, direction] : axes) {
    Json a = Json::object();
    a["name"] = name;
    a["abbreviation"] = abbreviation(name);
    a["direction"] = direction;
    a["unit"] = linear;
    if (polar && (direction == "north" || direction == "south")) {
      Json m = Json::object();
      m["longitude"] = number(axis_meridian(lon0, name, direction));
      a["meridian"] = std::move(m);
    }
    axis_list.push_back(std::move(a));
  }

  Json crs = Json::object();
  crs["type"] = "ProjectedCRS";
  const std::string* name = projcs.text(0);
  crs["name"] = name ? *name : "";
  crs["base_crs"] = std::move(*base);
  crs["conversion"] = std::move(conversion);
  Json cs = Json::object();
  cs["subtype"] = "Cartesian";
  cs["axis"] = std::move(axis_list);
  crs["coordinate_system"] = std::move(cs);
  if (auto c = projcs.epsg()) crs["id"] = id(*c);
  return crs;
}

}  // namespace gorvex::drivers::projjson
