// PROJJSON to WKT1.
#include <array>
#include <cctype>
#include <cmath>
#include <limits>

#include "base/number_format.h"
#include "base/text.h"
#include "core/drivers/vector/projjson/projjson.h"
#include "core/drivers/vector/projjson/tables.h"

namespace gorvex::drivers::projjson {

namespace {

const Json* object_member(const Json* j, std::string_view key) {
  const Json* m = member(j, key);
  return m && m->is_object() ? m : nullptr;
}
std::optional<std::string> string_member(const Json* j, std::string_view key) {
  const Json* m = member(j, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}
std::optional<double> number_member(const Json* j, std::string_view key) {
  const Json* m = member(j, key);
  if (m && m->is_number()) return m->get<double>();
  return std::nullopt;
}
// A non-negative integer number as its value.
std::optional<uint64_t> non_negative_integer(const Json* j) {
  if (!j) return std::nullopt;
  if (j->is_number_unsigned()) return j->get<uint64_t>();
  if (j->is_number_integer() && j->get<int64_t>() >= 0) return static_cast<uint64_t>(j->get<int64_t>());
  return std::nullopt;
}
// The first element of the "axis" array of "coordinate_system", if any.
const Json* first_axis(const Json& crs) {
  const Json* axes = member(object_member(&crs, "coordinate_system"), "axis");
  if (!axes || !axes->is_array() || axes->empty()) return nullptr;
  return &(*axes)[0];
}

std::string num(double v) { return kxbase::format_shortest(v); }

struct MethodRow {
  std::string_view name;
  uint32_t code;
  std::string_view wkt1;
  std::span<const std::pair<std::string_view, uint32_t>> params;
};

using P = std::pair<std::string_view, uint32_t>;
constexpr P kSetA[] = {{"latitude_of_origin", 8801}, {"central_meridian", 8802}, {"scale_factor", 8805},
                       {"false_easting", 8806}, {"false_northing", 8807}};
constexpr P kSetB[] = {{"standard_parallel_1", 8823}, {"central_meridian", 8802}, {"false_easting", 8806},
                       {"false_northing", 8807}};
constexpr P kSetC[] = {{"latitude_of_center", 8801}, {"longitude_of_center", 8802}, {"false_easting", 8806},
                       {"false_northing", 8807}};
constexpr P kLcc2[] = {{"standard_parallel_1", 8823}, {"standard_parallel_2", 8824}, {"latitude_of_origin", 8821},
                       {"central_meridian", 8822}, {"false_easting", 8826}, {"false_northing", 8827}};
constexpr P kAlbers[] = {{"standard_parallel_1", 8823}, {"standard_parallel_2", 8824}, {"latitude_of_center", 8821},
                         {"longitude_of_center", 8822}, {"false_easting", 8826}, {"false_northing", 8827}};
constexpr P kLaborde[] = {{"latitude_of_center", 8811}, {"longitude_of_center", 8812}, {"azimuth", 8813},
                          {"scale_factor", 8815}, {"false_easting", 8806}, {"false_northing", 8807}};
constexpr P kPolarB[] = {{"latitude_of_origin", 8832}, {"central_meridian", 8833}, {"false_easting", 8806},
                         {"false_northing", 8807}};
constexpr P kSinusoidal[] = {{"longitude_of_center", 8802}, {"false_easting", 8806}, {"false_northing", 8807}};
constexpr P kCentral[] = {{"central_meridian", 8802}, {"false_easting", 8806}, {"false_northing", 8807}};
constexpr P kNatural[] = {{"latitude_of_origin", 8801}, {"central_meridian", 8802}, {"false_easting", 8806},
                          {"false_northing", 8807}};
constexpr P kHotineA[] = {{"latitude_of_center", 8811}, {"longitude_of_center", 8812}, {"azimuth", 8813},
                          {"rectified_grid_angle", 8814}, {"scale_factor", 8815}, {"false_easting", 8806},
                          {"false_northing", 8807}};
constexpr P kHotineB[] = {{"latitude_of_center", 8811}, {"longitude_of_center", 8812}, {"azimuth", 8813},
                          {"rectified_grid_angle", 8814}, {"scale_factor", 8815}, {"false_easting", 8816},
                          {"false_northing", 8817}};
constexpr P kKrovak[] = {{"latitude_of_center", 8811}, {"longitude_of_center", 8833}, {"azimuth", 1036},
                         {"pseudo_standard_parallel_1", 8818}, {"scale_factor", 8819}, {"false_easting", 8806},
                         {"false_northing", 8807}};
constexpr P kCassini[] = {{"latitude_of_origin", 8801}, {"central_meridian", 8802}, {"false_easting", 8806},
                          {"false_northing", 8807}};

// Scanned in order; the first row matching by code or by name wins.
const MethodRow kMethods[] = {
    {"Transverse Mercator", 9807, "Transverse_Mercator", kSetA},
    {"Transverse Mercator (South Orientated)", 9808, "Transverse_Mercator_South_Orientated", kSetA},
    {"Mercator (variant A)", 9804, "Mercator_1SP", kSetA},
    {"Mercator (variant B)", 9805, "Mercator_2SP", kSetB},
    {"Lambert Conic Conformal (1SP)", 9801, "Lambert_Conformal_Conic_1SP", kSetA},
    {"Lambert Conic Conformal (2SP)", 9802, "Lambert_Conformal_Conic_2SP", kLcc2},
    {"Albers Equal Area", 9822, "Albers_Conic_Equal_Area", kAlbers},
    {"Equidistant Conic", 1119, "Equidistant_Conic", kAlbers},
    {"Lambert Azimuthal Equal Area", 9820, "Lambert_Azimuthal_Equal_Area", kSetC},
    {"Azimuthal Equidistant", 1125, "Azimuthal_Equidistant", kSetC},
    {"Polar Stereographic (variant A)", 9810, "Polar_Stereographic", kSetA},
    {"Polar Stereographic (variant B)", 9829, "Polar_Stereographic", kPolarB},
    {"Oblique Stereographic", 9809, "Oblique_Stereographic", kSetA},
    {"Stereographic", 0, "Stereographic", kSetA},
    {"Equidistant Cylindrical", 1028, "Equirectangular", kSetB},
    {"Sinusoidal", 0, "Sinusoidal", kSinusoidal},
    {"Lambert Cylindrical Equal Area", 9835, "Cylindrical_Equal_Area", kSetB},
    {"Cassini-Soldner", 9806, "Cassini_Soldner", kCassini},
    // Spherical forms and methods beyond the EPSG core, as PROJ names them.
    {"Lambert Azimuthal Equal Area (Spherical)", 1027, "Lambert_Azimuthal_Equal_Area", kSetC},
    {"Equidistant Cylindrical (Spherical)", 1029, "Equirectangular", kSetB},
    {"Mercator (Spherical)", 1026, "Mercator_1SP", kSetA},
    {"Lambert Conic Conformal (2SP Belgium)", 9803, "Lambert_Conformal_Conic_2SP_Belgium", kLcc2},
    {"Hotine Oblique Mercator (variant A)", 9812, "Hotine_Oblique_Mercator", kHotineA},
    {"Hotine Oblique Mercator (variant B)", 9815, "Hotine_Oblique_Mercator_Azimuth_Center", kHotineB},
    {"Krovak", 9819, "Krovak", kKrovak},
    {"Laborde Oblique Mercator", 9813, "Laborde_Oblique_Mercator", kLaborde},
    // Its easting and northing axes are written out, which WKT1 readers need.
    {"Krovak (North Orientated)", 1041, "Krovak", kKrovak},
    // WKT1 states it as a Mercator with a PROJ4 extension on the sphere.
    {"Popular Visualisation Pseudo Mercator", 1024, "Mercator_1SP", kSetA},
    {"American Polyconic", 9818, "Polyconic", kNatural},
    {"Orthographic", 9840, "Orthographic", kNatural},
    {"New Zealand Map Grid", 9811, "New_Zealand_Map_Grid", kNatural},
    {"Equal Earth", 1078, "Equal_Earth", kCentral},
    {"Robinson", 0, "Robinson", kCentral},
    {"Mollweide", 0, "Mollweide", kCentral},
    {"Eckert IV", 0, "Eckert_IV", kCentral},
    {"Eckert VI", 0, "Eckert_VI", kCentral},
    {"Miller Cylindrical", 0, "Miller_Cylindrical", kCentral},
    {"Van Der Grinten", 0, "Van_der_Grinten_I", kCentral},
    {"Natural Earth", 0, "Natural_Earth", kCentral},
    {"Winkel Tripel", 0, "Winkel_Tripel", kCentral},
    {"Gall Stereographic", 0, "Gall_Stereographic", kCentral},
};

struct NamedUnit {
  std::string_view name;
  double factor;
};
constexpr std::pair<std::string_view, NamedUnit> kUnits[] = {
    {"metre", {"metre", 1.0}},
    {"degree", {"degree", tables::kDegree}},
    {"foot", {"foot", 0.3048}},
    {"US survey foot", {"US survey foot", 0.304800609601219}},
};

// EPSG names of the parameters above: a PROJJSON parameter may come without
// its "id" (the member is optional), and is then known by its name alone.
constexpr std::pair<uint32_t, std::string_view> kParamNames[] = {
    {1036, "Co-latitude of cone axis"},
    {8801, "Latitude of natural origin"},
    {8802, "Longitude of natural origin"},
    {8805, "Scale factor at natural origin"},
    {8806, "False easting"},
    {8807, "False northing"},
    {8811, "Latitude of projection centre"},
    {8812, "Longitude of projection centre"},
    {8813, "Azimuth of initial line"},
    {8813, "Azimuth at projection centre"},
    {8814, "Angle from Rectified to Skew Grid"},
    {8815, "Scale factor on initial line"},
    {8815, "Scale factor at projection centre"},
    {8816, "Easting at projection centre"},
    {8817, "Northing at projection centre"},
    {8818, "Latitude of pseudo standard parallel"},
    {8819, "Scale factor on pseudo standard parallel"},
    {8821, "Latitude of false origin"},
    {8822, "Longitude of false origin"},
    {8823, "Latitude of 1st standard parallel"},
    {8824, "Latitude of 2nd standard parallel"},
    {8826, "Easting at false origin"},
    {8827, "Northing at false origin"},
    {8832, "Latitude of standard parallel"},
    {8833, "Longitude of origin"},
};

// The EPSG code of a conversion parameter: its id, else its name.
std::optional<uint64_t> parameter_code(const Json& p) {
  if (auto c = non_negative_integer(member(object_member(&p, "id"), "code"))) return c;
  const auto name = string_member(&p, "name");
  if (!name) return std::nullopt;
  for (const auto& [code, epsg_name] : kParamNames)
    if (kxbase::ascii_iequals(epsg_name, *name)) return code;
  return std::nullopt;
}

using kxbase::ascii_upper;

std::string authority(const Json& crs) {
  if (auto code = epsg(crs)) return ",AUTHORITY[\"EPSG\",\"" + std::to_string(*code) + "\"]";
  return "";
}

// A method PROJ has no EPSG name for ("PROJ omerc no_rot"): its parameters
// are PROJ's own keys, so the CRS is that PROJ string over the base CRS's
// ellipsoid, carried as WKT1 does it (the custom_proj4 projection with a
// PROJ4 extension).
std::optional<std::string> proj_method_wkt(const Json& crs, const std::string& base, std::string_view method) {
  constexpr std::string_view kProj = "PROJ ";
  if (!method.starts_with(kProj)) return std::nullopt;
  std::string proj;
  bool first = true;
  for (size_t i = kProj.size(); i < method.size();) {
    const size_t end = std::min(method.find(' ', i), method.size());
    const std::string_view word = method.substr(i, end - i);
    i = end + 1;
    if (word.empty()) continue;
    for (char c : word)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '=' || c == '-' || c == ','))
        return std::nullopt;
    proj += first ? "+proj=" : " +";
    proj += word;
    first = false;
  }
  if (first) return std::nullopt;
  const Json* params = member(object_member(&crs, "conversion"), "parameters");
  if (!params || !params->is_array()) return std::nullopt;
  for (const auto& p : *params) {
    const auto key = string_member(&p, "name");
    const Json* value = member(&p, "value");
    if (!key || key->empty() || !value || !value->is_number()) return std::nullopt;
    for (char c : *key)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return std::nullopt;
    double v = value->get<double>();
    // PROJ keys hold degrees and metres.
    if (const Json* unit = member(&p, "unit"); unit && unit->is_object()) {
      const double c = number_member(unit, "conversion_factor").value_or(1.0);
      const auto type = string_member(unit, "type");
      if (type == "LinearUnit") v *= c;
      else if (type == "AngularUnit") v = c * v / tables::kDegree;
    }
    proj += " +" + *key + "=" + num(v);
  }
  // The figure of the base CRS (its SPHEROID node's numbers).
  const size_t sph = base.find("SPHEROID[");
  if (sph == std::string::npos) return std::nullopt;
  const size_t c1 = base.find(',', sph), c2 = c1 == std::string::npos ? c1 : base.find(',', c1 + 1);
  const size_t close = c2 == std::string::npos ? c2 : base.find(']', c2);
  if (close == std::string::npos) return std::nullopt;
  const std::string a = base.substr(c1 + 1, c2 - c1 - 1), rf = base.substr(c2 + 1, close - c2 - 1);
  proj += rf == "0" ? " +R=" + a : " +a=" + a + " +rf=" + rf;
  const auto [unit_name, factor] = unit_wkt(member(first_axis(crs), "unit"), true);
  if (factor != 1.0) proj += " +to_meter=" + num(factor);
  else proj += " +units=m";
  proj += " +no_defs";
  const std::string name = string_member(&crs, "name").value_or("unnamed");
  return "PROJCS[\"" + wkt_str(name) + "\"," + base + ",PROJECTION[\"custom_proj4\"],UNIT[\"" + wkt_str(unit_name) +
         "\"," + num(factor) + "],EXTENSION[\"PROJ4\",\"" + proj + "\"]]";
}

// The major axis as the SPHEROID node of a GEOGCS text writes it.
std::string spheroid_a(const std::string& geogcs) {
  const size_t sph = geogcs.find("SPHEROID[");
  const size_t c1 = sph == std::string::npos ? sph : geogcs.find(',', sph);
  const size_t c2 = c1 == std::string::npos ? c1 : geogcs.find(',', c1 + 1);
  if (c2 == std::string::npos) return "6378137";
  return geogcs.substr(c1 + 1, c2 - c1 - 1);
}

// Does a geographic CRS object sit on a sphere (a radius, a zero inverse
// flattening or equal semi-axes)?
bool on_sphere(const Json& geog) {
  const Json* datum = object_member(&geog, "datum");
  if (!datum) datum = object_member(&geog, "datum_ensemble");
  const Json* ell = object_member(datum, "ellipsoid");
  if (!ell) return false;
  if (member(ell, "radius")) return true;
  if (auto rf = number_member(ell, "inverse_flattening")) return *rf == 0.0;
  const Json* a = member(ell, "semi_major_axis");
  const Json* b = member(ell, "semi_minor_axis");
  return a && b && *a == *b;
}

std::optional<std::string> projected_wkt(const Json& crs) {
  const Json* base_crs = object_member(&crs, "base_crs");
  if (!base_crs) return std::nullopt;
  auto base = geog_wkt(*base_crs);
  if (!base) return std::nullopt;

  const Json* conversion = object_member(&crs, "conversion");
  const Json* method = object_member(conversion, "method");
  const auto method_code = non_negative_integer(member(object_member(method, "id"), "code"));
  const std::string method_name = string_member(method, "name").value_or("");
  const MethodRow* row = nullptr;
  for (const auto& r : kMethods) {
    if ((method_code && *method_code == r.code) || kxbase::ascii_iequals(r.name, method_name)) {
      row = &r;
      break;
    }
  }
  if (!row) return proj_method_wkt(crs, *base, method_name);
  // WKT1 has no spherical variants: on an ellipsoid its method would use the
  // ellipsoidal formulas (12 km off for the US National Atlas grid).
  if (row->name.ends_with("(Spherical)") && !on_sphere(*base_crs)) return std::nullopt;

  const std::string name = string_member(&crs, "name").value_or("unnamed");
  std::string out = "PROJCS[\"" + wkt_str(name) + "\"," + *base + ",PROJECTION[\"" + std::string(row->wkt1) + "\"]";

  const Json* params = member(conversion, "parameters");
  if (!params || !params->is_array()) return std::nullopt;

  const auto [unit_name, factor] = unit_wkt(member(first_axis(crs), "unit"), true);
  // WKT1 angular parameters are in the base CRS's angular unit (grads for
  // NTF (Paris)), radians per unit here.
  const double angular = unit_wkt(member(first_axis(*base_crs), "unit"), false).second;
  double lon0 = 0, x0 = 0, y0 = 0;
  for (const auto& [wkt_name, code] : row->params) {
    const Json* found = nullptr;
    for (const auto& p : *params) {
      auto c = parameter_code(p);
      if (c && *c == code) {
        found = &p;
        break;
      }
    }
    if (!found) continue;
    const Json* value = member(found, "value");
    if (!value || !value->is_number()) return std::nullopt;
    double v = value->get<double>();
    const Json* unit = member(found, "unit");
    if (unit && unit->is_string() && unit->get<std::string>() == "metre") {
      v = v / factor;
    } else if (unit && unit->is_string() && unit->get<std::string>() == "degree") {
      v = v * tables::kDegree / angular;
    } else if (unit && unit->is_object()) {
      const double c = number_member(unit, "conversion_factor").value_or(1.0);
      const auto type = string_member(unit, "type");
      if (type == "LinearUnit") v = (c * v) / factor;
      else if (type == "AngularUnit") v = (c * v) / angular;
    }
    out += ",PARAMETER[\"" + std::string(wkt_name) + "\"," + num(v) + "]";
    if (wkt_name == std::string_view("central_meridian")) lon0 = v;
    if (wkt_name == std::string_view("false_easting")) x0 = v * factor;
    if (wkt_name == std::string_view("false_northing")) y0 = v * factor;
  }
  out += ",UNIT[\"" + wkt_str(unit_name) + "\"," + num(factor) + "]";
  if (row->code == 1024) {
    const std::string a = spheroid_a(*base);
    out += ",EXTENSION[\"PROJ4\",\"+proj=merc +a=" + a + " +b=" + a + " +lat_ts=0 +lon_0=" + num(lon0) +
           " +x_0=" + num(x0) + " +y_0=" + num(y0) + " +k=1 +units=m +nadgrids=@null +wktext +no_defs\"]";
  }

  const Json* axes = member(object_member(&crs, "coordinate_system"), "axis");
  if (axes && axes->is_array() && axes->size() == 2) {
    for (const auto& axis : *axes) {
      const std::string axis_name = string_member(&axis, "name").value_or("Easting");
      const std::string direction = string_member(&axis, "direction").value_or("east");
      out += ",AXIS[\"" + wkt_str(axis_name) + "\"," + ascii_upper(direction) + "]";
    }
  } else {
    out += ",AXIS[\"Easting\",EAST],AXIS[\"Northing\",NORTH]";
  }
  return out + authority(crs) + "]";
}

}  // namespace

const Json* member(const Json* j, std::string_view key) {
  if (!j || !j->is_object()) return nullptr;
  auto it = j->find(key);
  return it == j->end() ? nullptr : &*it;
}

std::string wkt_str(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out;
}

std::pair<std::string, double> unit_wkt(const Json* unit, bool linear) {
  if (unit && unit->is_string()) {
    const std::string s = unit->get<std::string>();
    for (const auto& [key, u] : kUnits)
      if (s == key) return {std::string(u.name), u.factor};
  } else if (unit && unit->is_object()) {
    return {string_member(unit, "name").value_or("unknown"), number_member(unit, "conversion_factor").value_or(1.0)};
  }
  return linear ? std::pair<std::string, double>{"metre", 1.0} : std::pair<std::string, double>{"degree", tables::kDegree};
}

std::optional<uint32_t> epsg(const Json& crs) {
  const Json* id = member(&crs, "id");
  if (!id) {
    const Json* ids = member(&crs, "ids");
    if (!ids || !ids->is_array() || ids->empty()) return std::nullopt;
    id = &(*ids)[0];
  }
  const auto auth = string_member(id, "authority");
  if (!auth || !kxbase::ascii_iequals(*auth, "EPSG")) return std::nullopt;
  const Json* code = member(id, "code");
  if (auto n = non_negative_integer(code)) return static_cast<uint32_t>(*n);
  if (code && code->is_string()) {
    std::string_view s = code->get_ref<const std::string&>();
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || s.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + uint64_t(c - '0');
    }
    if (v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(v);
  }
  return std::nullopt;
}

std::optional<std::string> geog_wkt(const Json& crs) {
  const Json* datum = object_member(&crs, "datum");
  if (!datum) datum = object_member(&crs, "datum_ensemble");
  if (!datum) return std::nullopt;
  const Json* ellipsoid = object_member(datum, "ellipsoid");
  const auto radius = number_member(ellipsoid, "radius");
  const auto a = radius ? radius : number_member(ellipsoid, "semi_major_axis");
  if (!a) return std::nullopt;
  double rf = 0;
  if (radius) {
    rf = 0;  // a sphere
  } else if (auto inv = number_member(ellipsoid, "inverse_flattening")) {
    rf = *inv;
  } else if (auto b = number_member(ellipsoid, "semi_minor_axis")) {
    rf = *a != *b ? *a / (*a - *b) : 0.0;
  }

  std::string datum_name = string_member(datum, "name").value_or("unknown");
  static constexpr std::string_view kEnsemble = " ensemble";
  while (datum_name.size() >= kEnsemble.size() &&
         datum_name.compare(datum_name.size() - kEnsemble.size(), kEnsemble.size(), kEnsemble) == 0)
    datum_name.resize(datum_name.size() - kEnsemble.size());
  std::string wkt_datum;
  for (const auto& row : tables::datums()) {
    if (datum_name == row.name) {
      wkt_datum = std::string(row.wkt1_names.front());
      break;
    }
  }
  if (wkt_datum.empty()) {
    size_t b = 0, e = datum_name.size();
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (b < e && ws(datum_name[b])) ++b;
    while (e > b && ws(datum_name[e - 1])) --e;
    wkt_datum = datum_name.substr(b, e - b);
    for (char& c : wkt_datum)
      if (c == ' ') c = '_';
  }

  const auto [unit_name, factor] = unit_wkt(member(first_axis(crs), "unit"), false);
  // The prime meridian belongs to the datum (where PROJ writes it); a
  // CRS-level one is read too. Its longitude is degrees, or a value with its
  // own unit; WKT1 counts it in degrees whatever the CRS's unit.
  const Json* pm = member(datum, "prime_meridian");
  if (!pm) pm = member(&crs, "prime_meridian");
  double pm_lon = number_member(pm, "longitude").value_or(0.0);
  if (const Json* lon = object_member(pm, "longitude")) {
    const auto value = number_member(lon, "value");
    if (!value) return std::nullopt;
    const double to_rad = unit_wkt(member(lon, "unit"), false).second;
    pm_lon = *value * to_rad * 57.29577951308232;
  }
  const std::string pm_name = string_member(pm, "name").value_or("Greenwich");

  std::string out = "GEOGCS[\"" + wkt_str(string_member(&crs, "name").value_or("unknown")) + "\",DATUM[\"" +
                    wkt_str(wkt_datum) + "\",SPHEROID[\"" + wkt_str(string_member(ellipsoid, "name").value_or("unknown")) +
                    "\"," + num(*a) + "," + num(rf) + "]],PRIMEM[\"" + wkt_str(pm_name) + "\"," + num(pm_lon) +
                    "],UNIT[\"" + wkt_str(unit_name) + "\"," + num(factor) + "]";
  return out + authority(crs) + "]";
}

namespace {

// Is the target of a bound CRS WGS 84 (the only hub a TOWGS84 node names)?
bool is_wgs84(const Json* crs) {
  if (!crs) return false;
  if (auto code = epsg(*crs); code && (*code == 4326 || *code == 4979 || *code == 4978)) return true;
  const Json* datum = object_member(crs, "datum");
  if (!datum) datum = object_member(crs, "datum_ensemble");
  const auto name = string_member(datum, "name");
  return name && (name->starts_with("World Geodetic System 1984") || *name == "WGS_1984" || *name == "WGS 84");
}

// The seven TOWGS84 figures (position vector convention) of a bound CRS's
// Helmert or translation transformation; none for any other method.
std::optional<std::array<double, 7>> towgs84_of(const Json* transformation) {
  const Json* method = object_member(transformation, "method");
  const auto code = non_negative_integer(member(object_member(method, "id"), "code"));
  const std::string name = string_member(method, "name").value_or("");
  const auto named = [&](std::string_view prefix) { return name.rfind(prefix, 0) == 0; };
  bool frame = false;
  if (code == 9603u || code == 1031u || named("Geocentric translations")) {
  } else if (code == 9606u || code == 1033u || named("Position Vector transformation")) {
  } else if (code == 9607u || code == 1032u || named("Coordinate Frame rotation")) {
    frame = true;
  } else {
    return std::nullopt;
  }
  std::array<double, 7> v{};
  const Json* params = member(transformation, "parameters");
  if (!params || !params->is_array()) return std::nullopt;
  constexpr uint32_t kCodes[7] = {8605, 8606, 8607, 8608, 8609, 8610, 8611};
  for (const auto& p : *params) {
    const auto c = non_negative_integer(member(object_member(&p, "id"), "code"));
    const auto value = number_member(&p, "value");
    if (!c || !value) continue;
    for (size_t i = 0; i < 7; ++i) {
      if (*c != kCodes[i]) continue;
      double x = *value;
      const Json* unit = member(&p, "unit");
      if (i >= 3 && i < 6 && unit && unit->is_object()) {
        // Rotations in arc-seconds as TOWGS84 counts them.
        const double factor = number_member(unit, "conversion_factor").value_or(tables::kDegree / 3600.0);
        const double ratio = factor / (tables::kDegree / 3600.0);
        if (std::fabs(ratio - 1.0) > 1e-9) x *= ratio;
      } else if (i == 6 && unit && unit->is_object()) {
        const double ratio = number_member(unit, "conversion_factor").value_or(1e-6) / 1e-6;
        if (std::fabs(ratio - 1.0) > 1e-9) x *= ratio;
      }
      v[i] = x;
    }
  }
  if (frame)
    for (size_t i = 3; i < 6; ++i) v[i] = -v[i];
  return v;
}

// A bound CRS: its source CRS's WKT with the shift to WGS 84 as a TOWGS84
// node of the datum. Other hubs or methods cannot be written in WKT1.
std::optional<std::string> bound_wkt(const Json& crs) {
  const Json* source = object_member(&crs, "source_crs");
  if (!source || !is_wgs84(object_member(&crs, "target_crs"))) return std::nullopt;
  const auto shift = towgs84_of(object_member(&crs, "transformation"));
  if (!shift) return std::nullopt;
  const auto type = string_member(source, "type");
  std::optional<std::string> wkt;
  if (type == "GeographicCRS") wkt = geog_wkt(*source);
  else if (type == "ProjectedCRS") wkt = projected_wkt(*source);
  if (!wkt) return std::nullopt;
  const size_t spheroid = wkt->find(",SPHEROID[");
  if (spheroid == std::string::npos) return std::nullopt;
  // The spheroid node holds a quoted name and two numbers.
  size_t close = wkt->find('"', spheroid + 10);
  close = close == std::string::npos ? close : wkt->find('"', close + 1);
  close = close == std::string::npos ? close : wkt->find(']', close);
  if (close == std::string::npos) return std::nullopt;
  std::string node = ",TOWGS84[";
  for (size_t i = 0; i < 7; ++i) node += (i ? "," : "") + num((*shift)[i]);
  node += "]";
  wkt->insert(close + 1, node);
  return wkt;
}

}  // namespace

std::optional<std::string> to_wkt1(const Json& crs) {
  const auto type = string_member(&crs, "type");
  if (type == "GeographicCRS") return geog_wkt(crs);
  if (type == "ProjectedCRS") return projected_wkt(crs);
  if (type == "BoundCRS") return bound_wkt(crs);
  return std::nullopt;
}

}  // namespace gorvex::drivers::projjson
