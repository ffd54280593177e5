// The CRS an Imagine layer's projection nodes hold: Eprj_ProParameters (a
// GCTP projection number with its fifteen parameters, angles in radians and
// lengths in metres), its Eprj_Datum and Eprj_Spheroid, and the map units
// and name of Eprj_MapInfo. Files written without an ESRI PE string (the
// common case for files made by the Imagine software itself) state their CRS
// only here.
//
// The records are read at the offsets their fixed data-dictionary layouts
// give ("0:pc" and "0:pd" are a count, a pointer and the items inline; "1:*o"
// is a count, a pointer and the object inline).
#include <cmath>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "core/drivers/common/crs_text.h"
#include "core/drivers/hfa/hfa.h"

namespace gorvex::drivers::hfa {

namespace {

constexpr double kDeg = 180.0 / 3.14159265358979323846;

// A "0:pc" text field at `pos`: its text (up to a NUL) and the position after it.
std::optional<std::pair<std::string, uint64_t>> text_field(const File& f, uint64_t pos) {
  auto n = f.u32(pos);
  if (!n.ok()) return std::nullopt;
  const uint64_t at = pos + 8;
  const auto b = f.bytes();
  if (at > b.size() || b.size() - at < n.value()) return std::nullopt;
  std::string s(reinterpret_cast<const char*>(b.data() + at), n.value());
  s.resize(std::strlen(s.c_str()));
  return std::pair{s, at + n.value()};
}

// A "0:pd" list of doubles at `pos` and the position after it.
std::optional<std::pair<std::vector<double>, uint64_t>> doubles_field(const File& f, uint64_t pos) {
  auto n = f.u32(pos);
  if (!n.ok() || n.value() > 64) return std::nullopt;
  std::vector<double> v;
  for (uint32_t i = 0; i < n.value(); ++i) {
    auto d = f.f64(pos + 8 + 8 * uint64_t{i});
    if (!d.ok()) return std::nullopt;
    v.push_back(d.value());
  }
  return std::pair{std::move(v), pos + 8 + 8 * uint64_t{n.value()}};
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string quoted(std::string_view text) { return kxbase::double_quoted(text); }

// Imagine's own short datum names, as the registry spells them in WKT1.
std::string datum_wkt_name(const std::string& name) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"WGS 84", "WGS_1984"},
      {"WGS 72", "WGS_1972"},
      {"NAD83", "North_American_Datum_1983"},
      {"NAD27", "North_American_Datum_1927"},
      {"European 1950", "European_Datum_1950"},
      {"ETRS89", "European_Terrestrial_Reference_System_1989"},
  };
  for (const auto& [imagine, wkt] : kNames)
    if (kxbase::ascii_iequals(name, imagine)) return std::string(wkt);
  return name;
}

struct Unit {
  std::string_view name;
  double metres;
};

// The map units of Eprj_MapInfo; none for units this reader does not know.
std::optional<Unit> linear_unit(std::string_view units) {
  const std::string u = kxbase::ascii_lower(units);
  if (u.empty() || u == "meters" || u == "metres" || u == "meter" || u == "metre") return Unit{"metre", 1.0};
  if (u == "feet" || u == "us_survey_feet" || u == "us survey feet")
    return Unit{"US survey foot", 0.3048006096012192};
  if (u == "international_feet" || u == "international feet") return Unit{"foot", 0.3048};
  return std::nullopt;
}

struct Parameter {
  std::string_view name;
  double value;
};

}  // namespace

std::optional<kxraster::CrsInfo> projection_crs(const File& f, const Node& projection, const Node* datum,
                                                std::string_view map_name, std::string_view map_units) {
  uint64_t p = projection.data;
  auto pro_type = f.u16(p);
  if (!pro_type.ok() || pro_type.value() != 0) return std::nullopt;  // external projections are not described
  auto number = f.u32(p + 2);
  if (!number.ok()) return std::nullopt;
  auto exe = text_field(f, p + 6);
  if (!exe) return std::nullopt;
  auto pro_name = text_field(f, exe->second);
  if (!pro_name) return std::nullopt;
  auto zone_raw = f.u32(pro_name->second);
  if (!zone_raw.ok()) return std::nullopt;
  const int32_t zone = static_cast<int32_t>(zone_raw.value());
  auto params = doubles_field(f, pro_name->second + 4);
  if (!params) return std::nullopt;
  std::vector<double> pp = params->first;
  pp.resize(15, 0.0);
  // The spheroid object, inline after its count and pointer.
  auto has_spheroid = f.u32(params->second);
  if (!has_spheroid.ok() || has_spheroid.value() == 0) return std::nullopt;
  auto sphere_name = text_field(f, params->second + 8);
  if (!sphere_name) return std::nullopt;
  auto a = f.f64(sphere_name->second), b = f.f64(sphere_name->second + 8);
  if (!a.ok() || !b.ok() || !(a.value() > 0) || !(b.value() > 0) || b.value() > a.value()) return std::nullopt;
  const double rf = a.value() == b.value() ? 0.0 : a.value() / (a.value() - b.value());

  // The datum: its name, and a shift when the file gives one.
  std::string datum_name = "unknown";
  std::string towgs84;
  if (datum) {
    if (auto name = text_field(f, datum->data)) {
      if (!name->first.empty()) datum_name = datum_wkt_name(name->first);
      auto type = f.u16(name->second);
      auto shift = doubles_field(f, name->second + 2);
      // A parametric datum of three translations (rotations and scale
      // absent or zero): the sign convention of rotations is not stated.
      if (type.ok() && type.value() == 0 && shift && shift->first.size() >= 3) {
        const auto& s = shift->first;
        bool translations_only = true;
        for (size_t i = 3; i < s.size(); ++i) translations_only = translations_only && s[i] == 0;
        if (translations_only && (s[0] != 0 || s[1] != 0 || s[2] != 0))
          towgs84 = ",TOWGS84[" + num(s[0]) + "," + num(s[1]) + "," + num(s[2]) + ",0,0,0,0]";
      }
    }
  }
  const std::string geogcs = "GEOGCS[" + quoted(datum_name) + ",DATUM[" + quoted(datum_name) + ",SPHEROID[" +
                             quoted(sphere_name->first) + "," + num(a.value()) + "," + num(rf) + "]" + towgs84 +
                             "],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]]";
  if (number.value() == 0) return common::crs_from_text(geogcs);

  const std::optional<Unit> unit = linear_unit(map_units);
  if (!unit) return std::nullopt;
  const double fe = pp[6] / unit->metres, fn = pp[7] / unit->metres;
  const double lon = pp[4] * kDeg, lat = pp[5] * kDeg;
  std::string method;
  std::vector<Parameter> q;
  switch (number.value()) {
    case 1: {  // UTM: the zone, its hemisphere in the fourth parameter
      if (zone < 1 || zone > 60) return std::nullopt;
      const bool south = pp[3] < 0;
      method = "Transverse_Mercator";
      q = {{"latitude_of_origin", 0},
           {"central_meridian", zone * 6.0 - 183.0},
           {"scale_factor", 0.9996},
           {"false_easting", 500000 / unit->metres},
           {"false_northing", (south ? 10000000.0 : 0.0) / unit->metres}};
      break;
    }
    case 3:
      method = "Albers_Conic_Equal_Area";
      q = {{"standard_parallel_1", pp[2] * kDeg}, {"standard_parallel_2", pp[3] * kDeg}, {"latitude_of_center", lat},
           {"longitude_of_center", lon},          {"false_easting", fe},                 {"false_northing", fn}};
      break;
    case 4:
      method = "Lambert_Conformal_Conic_2SP";
      q = {{"standard_parallel_1", pp[2] * kDeg}, {"standard_parallel_2", pp[3] * kDeg}, {"latitude_of_origin", lat},
           {"central_meridian", lon},             {"false_easting", fe},                 {"false_northing", fn}};
      break;
    case 5:  // Mercator: the fifth parameter is the latitude of true scale
      if (pp[5] == 0) {
        method = "Mercator_1SP";
        q = {{"central_meridian", lon}, {"scale_factor", 1}, {"false_easting", fe}, {"false_northing", fn}};
      } else {
        method = "Mercator_2SP";
        q = {{"standard_parallel_1", lat}, {"central_meridian", lon}, {"false_easting", fe}, {"false_northing", fn}};
      }
      break;
    case 6:  // Polar stereographic: the latitude of true scale and the pole's meridian
      method = "Polar_Stereographic";
      q = {{"latitude_of_origin", lat}, {"central_meridian", lon}, {"false_easting", fe}, {"false_northing", fn}};
      break;
    case 7:
      method = "Polyconic";
      q = {{"latitude_of_origin", lat}, {"central_meridian", lon}, {"false_easting", fe}, {"false_northing", fn}};
      break;
    case 9:
      method = "Transverse_Mercator";
      q = {{"latitude_of_origin", lat}, {"central_meridian", lon}, {"scale_factor", pp[2]},
           {"false_easting", fe},       {"false_northing", fn}};
      break;
    case 10:
      method = "Stereographic";
      q = {{"latitude_of_origin", lat}, {"central_meridian", lon}, {"scale_factor", 1},
           {"false_easting", fe},       {"false_northing", fn}};
      break;
    case 11:
      method = "Lambert_Azimuthal_Equal_Area";
      q = {{"latitude_of_center", lat}, {"longitude_of_center", lon}, {"false_easting", fe}, {"false_northing", fn}};
      break;
    case 12:
      method = "Azimuthal_Equidistant";
      q = {{"latitude_of_center", lat}, {"longitude_of_center", lon}, {"false_easting", fe}, {"false_northing", fn}};
      break;
    case 16:
      method = "Sinusoidal";
      q = {{"longitude_of_center", lon}, {"false_easting", fe}, {"false_northing", fn}};
      break;
    case 17:
      method = "Equirectangular";
      q = {{"standard_parallel_1", lat}, {"central_meridian", lon}, {"false_easting", fe}, {"false_northing", fn}};
      break;
    case 20:  // Hotine oblique Mercator, only in its azimuth form (mode 1)
      if (pp[12] == 0) return std::nullopt;
      method = "Hotine_Oblique_Mercator_Azimuth_Center";
      q = {{"latitude_of_center", lat},    {"longitude_of_center", lon},
           {"azimuth", pp[3] * kDeg},      {"rectified_grid_angle", pp[3] * kDeg},
           {"scale_factor", pp[2]},        {"false_easting", fe},
           {"false_northing", fn}};
      break;
    default: return std::nullopt;  // State Plane by zone number and the rarer GCTP methods
  }
  std::string name(kxbase::ascii_trim(map_name));
  if (name.empty()) name = pro_name->first.empty() ? "unnamed" : pro_name->first;
  std::string wkt = "PROJCS[" + quoted(name) + "," + geogcs + ",PROJECTION[" + quoted(method) + "]";
  for (const Parameter& x : q) wkt += ",PARAMETER[" + quoted(x.name) + "," + num(x.value) + "]";
  wkt += ",UNIT[" + quoted(unit->name) + "," + num(unit->metres) + "]]";
  return common::crs_from_text(wkt);
}

}  // namespace gorvex::drivers::hfa
