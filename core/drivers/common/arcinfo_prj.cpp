#include "core/drivers/common/arcinfo_prj.h"

#include <charconv>
#include <cmath>
#include <map>
#include <vector>

#include "base/text.h"
#include "base/text_number.h"

namespace gorvex::drivers::common {

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= text.size() && out.size() < 256) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    // A comment runs to the end of the line.
    if (const size_t c = line.find("/*"); c != std::string_view::npos) line = line.substr(0, c);
    line = kxbase::ascii_trim(line);
    if (!line.empty()) out.push_back(line);
    at = end + 1;
  }
  return out;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > b) out.push_back(line.substr(b, i - b));
  }
  return out;
}

std::optional<double> number(std::string_view w) {
  double v = 0;
  const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
  if (r.ec != std::errc() || r.ptr != w.data() + w.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// A parameter line: "d m s" (the sign of the degrees applying to the whole
// angle) or one number.
std::optional<double> parameter(std::string_view line) {
  const std::vector<std::string_view> w = words(line);
  if (w.empty() || w.size() > 3) return std::nullopt;
  double total = 0, scale = 1;
  bool negative = false;
  for (size_t i = 0; i < w.size(); ++i) {
    const std::optional<double> v = number(w[i]);
    if (!v) return std::nullopt;
    if (i == 0) negative = std::signbit(*v);
    total += std::fabs(*v) / scale;
    scale *= 60;
  }
  return negative ? -total : total;
}

struct Datum {
  std::string_view proj;  // +datum= or +ellps= term
  unsigned geographic;    // EPSG code of the geographic CRS; 0 for none
};

std::optional<Datum> datum_of(const std::string& datum, const std::string& spheroid) {
  if (datum == "WGS84") return Datum{"+datum=WGS84", 4326};
  if (datum == "NAD83") return Datum{"+datum=NAD83", 4269};
  if (datum == "NAD27") return Datum{"+datum=NAD27", 4267};
  if (!datum.empty()) return std::nullopt;  // a datum not known here: not guessed from the spheroid
  static const std::map<std::string, std::string_view> kSpheroids = {
      {"WGS84", "+ellps=WGS84"},         {"GRS80", "+ellps=GRS80"},         {"CLARKE1866", "+ellps=clrk66"},
      {"CLARKE1880", "+ellps=clrk80"},   {"INTERNATIONAL1909", "+ellps=intl"}, {"BESSEL", "+ellps=bessel"},
      {"KRASOVSKY", "+ellps=krass"},     {"WGS72", "+ellps=WGS72"},         {"AIRY", "+ellps=airy"},
      {"AUSTRALIAN", "+ellps=aust_SA"},  {"SPHERE", "+R=6370997"},
  };
  const auto it = kSpheroids.find(spheroid.empty() ? "WGS84" : spheroid);
  if (it == kSpheroids.end()) return std::nullopt;
  return Datum{it->second, 0};
}

// Shortest round-trip digits in positional form (500000, not 5e+05).
std::string fmt(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

bool is_arcinfo_prj(std::string_view text) {
  const std::vector<std::string_view> l = lines_of(text.substr(0, 4096));
  if (l.empty()) return false;
  const std::vector<std::string_view> w = words(l.front());
  return w.size() == 2 && kxbase::ascii_lower(w[0]) == "projection";
}

std::optional<std::string> arcinfo_prj_definition(std::string_view text) {
  if (text.size() > 65536 || !is_arcinfo_prj(text)) return std::nullopt;
  std::map<std::string, std::string> keys;
  std::vector<double> params;
  bool in_parameters = false;
  for (std::string_view line : lines_of(text)) {
    const std::vector<std::string_view> w = words(line);
    const std::string key = kxbase::ascii_upper(w[0]);
    if (!in_parameters && key == "PARAMETERS") {
      in_parameters = true;
      continue;
    }
    if (in_parameters) {
      const std::optional<double> v = parameter(line);
      if (!v) return std::nullopt;
      params.push_back(*v);
      continue;
    }
    keys[key] = w.size() > 1 ? kxbase::ascii_upper(w[1]) : std::string();
  }
  const std::string projection = keys["PROJECTION"];
  const std::optional<Datum> datum = datum_of(keys["DATUM"], keys["SPHEROID"]);
  if (!datum) return std::nullopt;
  const std::string units = keys["UNITS"];

  if (projection == "GEOGRAPHIC") {
    if (!units.empty() && units != "DD") return std::nullopt;
    if (datum->geographic) return "EPSG:" + std::to_string(datum->geographic);
    return "+proj=longlat " + std::string(datum->proj) + " +no_defs +type=crs";
  }

  std::string unit_term;
  if (units.empty() || units == "METERS") unit_term = "+units=m";
  else if (units == "FEET") unit_term = "+units=us-ft";
  else return std::nullopt;

  if (projection == "UTM") {
    const std::optional<double> z = number(keys["ZONE"]);
    if (!z || *z != std::trunc(*z) || std::fabs(*z) < 1 || std::fabs(*z) > 60) return std::nullopt;
    const int zone = static_cast<int>(std::fabs(*z));
    // A negative zone, or a false northing of 10,000 km (Yshift), is the
    // zone's southern half.
    const std::optional<double> yshift = keys.count("YSHIFT") ? number(keys["YSHIFT"]) : std::optional<double>(0.0);
    if (!yshift) return std::nullopt;
    const bool south = *z < 0 || *yshift == -10000000.0 || *yshift == 10000000.0;
    if (!south && *yshift != 0.0) return std::nullopt;
    if (unit_term == "+units=m") {
      if (datum->geographic == 4326) return "EPSG:" + std::to_string((south ? 32700 : 32600) + zone);
      if (datum->geographic == 4269 && !south && zone <= 23) return "EPSG:" + std::to_string(26900 + zone);
      if (datum->geographic == 4267 && !south && zone <= 22) return "EPSG:" + std::to_string(26700 + zone);
    }
    return "+proj=utm +zone=" + std::to_string(zone) + (south ? " +south " : " ") + std::string(datum->proj) + " " +
           unit_term + " +no_defs +type=crs";
  }
  // Conic projections: 1st and 2nd standard parallels, central meridian,
  // latitude of origin, false easting, false northing.
  if (projection == "ALBERS" || projection == "LAMBERT") {
    if (params.size() != 6) return std::nullopt;
    return std::string(projection == "ALBERS" ? "+proj=aea" : "+proj=lcc") + " +lat_1=" + fmt(params[0]) +
           " +lat_2=" + fmt(params[1]) + " +lon_0=" + fmt(params[2]) + " +lat_0=" + fmt(params[3]) +
           " +x_0=" + fmt(params[4]) + " +y_0=" + fmt(params[5]) + " " + std::string(datum->proj) + " " + unit_term +
           " +no_defs +type=crs";
  }
  // Transverse Mercator: scale factor, central meridian, latitude of
  // origin, false easting, false northing.
  if (projection == "TRANSVERSE") {
    if (params.size() != 5) return std::nullopt;
    return "+proj=tmerc +k_0=" + fmt(params[0]) + " +lon_0=" + fmt(params[1]) + " +lat_0=" + fmt(params[2]) +
           " +x_0=" + fmt(params[3]) + " +y_0=" + fmt(params[4]) + " " + std::string(datum->proj) + " " + unit_term +
           " +no_defs +type=crs";
  }
  return std::nullopt;
}

std::string arcinfo_prj_notice(std::string_view path, std::string_view text) {
  std::string projection = "?";
  for (std::string_view line : lines_of(text.substr(0, 4096))) {
    const std::vector<std::string_view> w = words(line);
    if (w.size() == 2 && kxbase::ascii_lower(w[0]) == "projection") projection = std::string(w[1]);
  }
  return "'" + std::string(path) + "': the .prj names the CRS in the keyword form (Projection " + projection +
         "), with a projection, datum or unit this reader does not know: the data has no CRS";
}

}  // namespace gorvex::drivers::common
