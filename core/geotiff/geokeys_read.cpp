// GeoKeys to CRS fields. Key ids and codes are those of the GeoTIFF 1.0
// standard (section 6.3); EPSG codes are looked up through crs_link.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "base/number_format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/crs/def.h"
#include "core/crs/epsg.h"
#include "core/crs/user_crs_cache.h"
#include "core/drivers/common/crs_text.h"
#include "core/geotiff/crs_link.h"
#include "core/geotiff/geokeys.h"

namespace gorvex::geotiff {

namespace {

constexpr uint16_t kDoubles = 34736;
constexpr uint16_t kAscii = 34737;

std::string num(double v) { return kxbase::format_shortest(v); }

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Replaces "{}" placeholders in order.
std::string fmt(std::string_view pattern, std::initializer_list<std::string> args) {
  std::string out;
  auto it = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && it != args.end()) {
      out += *it++;
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::optional<double> first_of(const GeoKeys& k, std::initializer_list<uint16_t> ids, bool lenient) {
  for (uint16_t id : ids) {
    auto v = lenient ? k.number(id) : k.double_value(id);
    if (v) return v;
  }
  return std::nullopt;
}

std::optional<uint32_t> utm_code(uint32_t zone, bool north, bool nad83, bool nad27) {
  if (!north) {
    if (nad83 || nad27) return std::nullopt;
    if (zone >= 1 && zone <= 60) return 32700 + zone;
    return std::nullopt;
  }
  if (nad83) return zone >= 1 && zone <= 23 ? std::optional<uint32_t>(26900 + zone) : std::nullopt;
  if (nad27) return zone >= 1 && zone <= 22 ? std::optional<uint32_t>(26700 + zone) : std::nullopt;
  return zone >= 1 && zone <= 60 ? std::optional<uint32_t>(32600 + zone) : std::nullopt;
}

// Stage A, steps 5-7.
std::optional<uint32_t> identify_projected(const GeoKeys& k) {
  std::string citation;
  if (auto g = k.ascii(1026)) citation = *g;
  else if (auto p = k.ascii(3073)) citation = *p;
  const auto geog = k.short_value(2048);
  const bool nad83 = geog == 4269 || citation.find("NAD83") != std::string::npos;
  const bool nad27 = geog == 4267 || citation.find("NAD27") != std::string::npos;
  if (auto proj = k.short_value(3074); proj && *proj >= 16001 && *proj <= 16160 &&
                                       !(*proj > 16060 && *proj < 16101)) {
    const bool north = *proj <= 16060;
    return utm_code(north ? *proj - 16000u : *proj - 16100u, north, nad83, nad27);
  }
  if (auto zone = parse_utm_citation(citation)) return utm_code(zone->first, zone->second, nad83, nad27);
  std::string_view text = citation;
  text = text.substr(0, text.find('|'));
  text = kxbase::ascii_trim(text);
  if (text.empty()) return std::nullopt;
  if (auto code = crs_link::epsg_from_srs_reference(text)) return code;
  return identify_by_name(text);
}

std::optional<std::string> ellipsoid_text(const GeoKeys& k);
bool code_is_definition(std::string_view proj, uint32_t code);

// The PROJ datum and ellipsoid text of the keys' geographic system as its
// codes give it: a known datum, another EPSG geographic CRS's own definition,
// an EPSG ellipsoid or the user-defined ellipsoid figures; none when the keys
// give none of these.
std::optional<std::string> coded_geographic_text(const GeoKeys& k) {
  std::optional<uint32_t> datum_code;
  if (auto g = k.short_value(2048); g && *g != 32767) datum_code = *g + 2000u;
  else if (auto d = k.short_value(2050)) datum_code = *d;
  std::string datum;
  switch (datum_code.value_or(0)) {
    case 6258: case 6283: case 6167: case 6619: datum = "+ellps=GRS80 +towgs84=0,0,0"; break;
    case 6267: datum = "+datum=NAD27"; break;
    case 6269: datum = "+datum=NAD83"; break;
    case 6322: datum = "+ellps=WGS72"; break;
    case 6326: datum = "+datum=WGS84"; break;
    default:
      if (auto g = k.short_value(2048); g && *g != 32767 && *g != 0) {
        if (auto text = crs_link::geographic_proj_text(*g)) return text;
      }
      // A registry datum under a user-defined geographic system: the
      // datum's own geographic CRS (code 4xxx of datum 6xxx) holds its
      // ellipsoid and shift.
      if (datum_code && *datum_code > 6000 && *datum_code < 7000 && *datum_code != 32767) {
        if (auto text = crs_link::geographic_proj_text(*datum_code - 2000)) return text;
      }
      if (auto e = ellipsoid_text(k)) datum = *e;
      else return std::nullopt;
      // GeogTOWGS84: three translations or seven position vector figures.
      if (auto shift = k.double_values(2062); shift && (shift->size() == 3 || shift->size() == 7)) {
        datum += " +towgs84=";
        for (size_t i = 0; i < shift->size(); ++i) datum += (i ? "," : "") + num((*shift)[i]);
      }
  }
  return datum;
}

// Semi-major axis and inverse flattening (0 for a sphere) of the ellipsoid a
// PROJ datum or ellipsoid text names; none for texts not known here.
std::optional<std::pair<double, double>> figures_of(std::string_view text) {
  struct Named {
    std::string_view token;
    double a, rf;
  };
  static constexpr Named kNamed[] = {
      {"+datum=WGS84", 6378137, 298.257223563}, {"+ellps=WGS84", 6378137, 298.257223563},
      {"+datum=NAD83", 6378137, 298.257222101}, {"+ellps=GRS80", 6378137, 298.257222101},
      {"+datum=NAD27", 6378206.4, 294.978698213898}, {"+ellps=clrk66", 6378206.4, 294.978698213898},
      {"+ellps=WGS72", 6378135, 298.26}, {"+ellps=bessel", 6377397.155, 299.1528128},
      {"+ellps=intl", 6378388, 297}};
  for (const Named& n : kNamed) {
    const size_t at = text.find(n.token);
    if (at != std::string_view::npos && (at + n.token.size() == text.size() || text[at + n.token.size()] == ' '))
      return std::make_pair(n.a, n.rf);
  }
  return std::nullopt;
}

// The keys' own ellipsoid figures (GeogSemiMajorAxis with GeogInvFlattening
// or GeogSemiMinorAxis) as PROJ text, where they differ from the ellipsoid of
// the datum or geographic code the keys also name: the figures are what the
// file's writer used, and what the other readers of these files take.
std::optional<std::string> overriding_ellipsoid(const GeoKeys& k) {
  const auto a = k.double_value(2057);
  if (!a || !(*a > 0)) return std::nullopt;
  const auto rf_key = k.double_value(2059), b = k.double_value(2058);
  double rf = 0;
  if (rf_key && *rf_key > 0) rf = *rf_key;
  else if (b && *b > 0 && *b < *a) rf = *a / (*a - *b);
  else if (!(b && *b == *a)) return std::nullopt;
  const std::optional<std::string> coded = coded_geographic_text(k);
  if (!coded) return std::nullopt;
  const auto known = figures_of(*coded);
  if (!known) return std::nullopt;
  const bool same_rf = (rf == 0 && known->second == 0) || std::fabs(rf - known->second) <= 1e-9 * known->second;
  if (std::fabs(*a - known->first) <= 1e-3 && same_rf) return std::nullopt;
  return rf == 0 ? "+R=" + num(*a) : "+a=" + num(*a) + " +rf=" + num(rf);
}

std::optional<std::string> geographic_text(const GeoKeys& k) {
  if (auto own = overriding_ellipsoid(k)) return own;
  return coded_geographic_text(k);
}

#include "core/geotiff/geokey_codes.inc"

template <class Row>
const Row* row_of(std::span<const Row> rows, uint32_t code) {
  for (const Row& r : rows)
    if (r.code == code) return &r;
  return nullptr;
}

constexpr double kRadToDeg = 57.29577951308232;

// Degrees per unit of the keys' angles (GeogAngularUnitsGeoKey, or the size
// of a user-defined unit in radians); none for a code that is not a unit of
// a fixed size (the sexagesimal packings).
std::optional<double> angular_unit(const GeoKeys& k) {
  const auto code = k.short_value(2054);
  if (code && *code != 32767) {
    // The units of exact size in degrees, kept exact.
    if (*code == 9102 || *code == 9122) return 1.0;
    if (*code == 9105 || *code == 9106) return 0.9;
    if (*code == 9103) return 1.0 / 60;
    if (*code == 9104) return 1.0 / 3600;
    if (const UnitRow* r = row_of<UnitRow>(kAngularUnits, *code)) return r->value * kRadToDeg;
    return std::nullopt;
  }
  if (auto size = k.double_value(2055); size && *size > 0 && std::isfinite(*size)) return *size * kRadToDeg;
  return 1.0;
}

// Metres per unit of the projected coordinates and of the false origin
// (ProjLinearUnitsGeoKey, or the size of a user-defined unit); none for a
// code that is no linear unit.
std::optional<double> linear_unit(const GeoKeys& k) {
  const auto code = k.short_value(3076);
  if (!code) return 1.0;
  if (*code == 32767) {
    if (auto size = k.double_value(3077); size && *size > 0 && std::isfinite(*size)) return *size;
    return std::nullopt;
  }
  if (const UnitRow* r = row_of<UnitRow>(kLinearUnits, *code)) return r->value;
  return std::nullopt;
}

// The PROJ units term of a unit of `metres` per unit.
std::string units_term(double metres) {
  if (metres == 1.0) return "+units=m";
  if (metres == 0.3048) return "+units=ft";
  if (metres == 1200.0 / 3937.0) return "+units=us-ft";
  if (metres == 1000.0) return "+units=km";
  return "+to_meter=" + num(metres);
}

// Degrees east of Greenwich of the keys' prime meridian: its code, else its
// longitude (GeogPrimeMeridianLongGeoKey, in the keys' angular unit).
std::optional<double> prime_meridian(const GeoKeys& k, double degrees_per_unit) {
  if (auto code = k.short_value(2051); code && *code != 32767) {
    if (const UnitRow* r = row_of<UnitRow>(kPrimeMeridians, *code)) return r->value;
    return std::nullopt;
  }
  if (auto lon = k.number(2061)) return *lon * degrees_per_unit;
  return 0.0;
}

// The PROJ text of an ellipsoid's figures.
std::string figure_text(double a, double rf) {
  return rf == 0 ? "+R=" + num(a) : "+a=" + num(a) + " +rf=" + num(rf);
}

// The keys' ellipsoid when no geographic or datum code gives it: an EPSG
// ellipsoid code, else the user-defined figures.
std::optional<std::string> ellipsoid_text(const GeoKeys& k) {
  if (auto code = k.short_value(2056); code && *code != 32767) {
    switch (*code) {
      case 7004: return "+ellps=bessel";
      case 7008: return "+ellps=clrk66";
      case 7019: return "+ellps=GRS80";
      case 7022: return "+ellps=intl";
      case 7030: return "+ellps=WGS84";
      default: break;
    }
    if (const EllipsoidRow* r = row_of<EllipsoidRow>(kEllipsoidRows, *code)) return figure_text(r->a, r->rf);
    return std::nullopt;
  }
  auto a = k.double_value(2057);
  if (!a || !(*a > 0)) return std::nullopt;
  auto rf = k.double_value(2059);
  auto b = k.double_value(2058);
  if (rf && *rf > 0) return figure_text(*a, *rf);
  if (b && *b > 0 && *b < *a) return figure_text(*a, *a / (*a - *b));
  return figure_text(*a, 0);
}

// The datum, ellipsoid and prime meridian of the keys' geographic system as
// PROJ text (without +proj), and the degrees per unit of their angles; none
// when the keys name a code or unit not known here.
struct Geographic {
  std::string text;
  double degrees_per_unit = 1.0;
};

std::optional<Geographic> keys_geographic(const GeoKeys& k) {
  Geographic g;
  const auto unit = angular_unit(k);
  if (!unit) return std::nullopt;
  g.degrees_per_unit = *unit;
  const auto geog = k.short_value(2048);
  if (geog && *geog != 32767 && *geog != 0) {
    // A registry geographic CRS: its own datum and prime meridian, with
    // figures beside it that differ taking the ellipsoid's place.
    auto text = geographic_text(k);
    if (!text) return std::nullopt;
    g.text = *text;
    return g;
  }
  std::optional<std::string> datum;
  const bool says_nothing = !geog && !k.short_value(2050) && !k.short_value(2056) && !k.double_value(2057);
  if (says_nothing) datum = "+datum=WGS84";  // as the other readers of these files assume
  else if (k.short_value(2050) == uint16_t{6152}) datum = "+datum=NAD83";
  else if (auto d = k.short_value(2050); d && *d != 32767 && *d != 0) {
    datum = coded_geographic_text(k);
    if (datum && datum->find("+pm=") != std::string::npos) {
      // The datum's own geographic CRS counts from its own meridian.
      const size_t at = datum->find(" +pm=");
      const size_t end = datum->find(' ', at + 1);
      datum->erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    if (auto own = overriding_ellipsoid(k)) datum = own;
  }
  if (!datum) {
    datum = ellipsoid_text(k);
    if (!datum) return std::nullopt;
    // GeogTOWGS84: three translations or seven position vector figures.
    if (auto shift = k.double_values(2062); shift && (shift->size() == 3 || shift->size() == 7)) {
      *datum += " +towgs84=";
      for (size_t i = 0; i < shift->size(); ++i) *datum += (i ? "," : "") + num((*shift)[i]);
    }
  }
  const auto pm = prime_meridian(k, g.degrees_per_unit);
  if (!pm) return std::nullopt;
  g.text = *datum;
  if (*pm != 0) g.text += " +pm=" + num(*pm);
  return g;
}

// The geographic CRS of the registry datum a user-defined geographic system
// names (GeogGeodeticDatumGeoKey 6xxx, whose own CRS is 4xxx): only where the
// keys take the datum as the registry defines it (no figures of their own)
// and count from its prime meridian.
std::optional<uint32_t> registry_datum_geographic(const GeoKeys& k) {
  if (auto g = k.short_value(2048); g && *g != 32767 && *g != 0) return std::nullopt;
  const auto d = k.short_value(2050);
  if (!d || *d <= 6000 || *d >= 7000) return std::nullopt;
  if (overriding_ellipsoid(k)) return std::nullopt;
  const uint32_t code = *d - 2000u;
  const crs::epsg::Entry* entry = crs::epsg::get(code);
  if (!entry || entry->datum != *d) return std::nullopt;
  const std::optional<std::string> wkt = crs_link::registry_wkt(code);
  if (!wkt || !wkt->starts_with("GEOGCS[")) return std::nullopt;
  const size_t primem = wkt->find("PRIMEM[");
  const size_t comma = primem == std::string::npos ? primem : wkt->find(',', primem);
  if (comma == std::string::npos) return std::nullopt;
  const double theirs = std::strtod(wkt->c_str() + comma + 1, nullptr);
  const auto unit = angular_unit(k);
  if (!unit) return std::nullopt;
  const auto pm = prime_meridian(k, *unit);
  if (!pm || std::fabs(*pm - theirs) > 1e-9) return std::nullopt;
  return code;
}

// `wkt` with its first node opening with `keyword` (e.g. "DATUM[") replaced
// by the first such node of `other`; none when either has no such node.
std::optional<std::string> with_node_of(const std::string& wkt, const std::string& other, std::string_view keyword) {
  auto node = [&](std::string_view text) -> std::optional<std::pair<size_t, size_t>> {
    const size_t at = text.find(keyword);
    if (at == std::string_view::npos) return std::nullopt;
    int depth = 0;
    bool quoted = false;
    for (size_t i = at; i < text.size(); ++i) {
      if (text[i] == '"') quoted = !quoted;
      if (quoted) continue;
      if (text[i] == '[') ++depth;
      if (text[i] == ']' && --depth == 0) return std::make_pair(at, i + 1);
    }
    return std::nullopt;
  };
  const auto mine = node(wkt), theirs = node(other);
  if (!mine || !theirs) return std::nullopt;
  return wkt.substr(0, mine->first) + other.substr(theirs->first, theirs->second - theirs->first) + wkt.substr(mine->second);
}

// The text's DATUM node replaced by the one of the registry's geographic CRS
// `code`; none when either has no such node.
std::optional<std::string> with_registry_datum(const std::string& wkt, uint32_t code) {
  const std::optional<std::string> registry = crs_link::registry_wkt(code);
  if (!registry) return std::nullopt;
  return with_node_of(wkt, *registry, "DATUM[");
}

// The PROJ text of user-defined projection keys (ProjCoordTransGeoKey and
// its parameters, GeoTIFF 1.0 section 6.3.3.3): angles in the geographic
// system's angular unit, the false origin in the projected linear unit.
// None when a method, unit or code is not known here: such a CRS is reported
// as unreadable rather than guessed.
std::optional<std::string> projected_text(const GeoKeys& k, const Geographic& g) {
  auto ct = k.short_value(3075);
  if (!ct) return std::nullopt;
  const auto metres = linear_unit(k);
  if (!metres) return std::nullopt;
  const double deg = g.degrees_per_unit;
  auto angle = [&](std::initializer_list<uint16_t> ids) -> std::optional<double> {
    if (auto v = first_of(k, ids, true)) return *v * deg;
    return std::nullopt;
  };
  const double lon0 = angle({3080, 3088, 3084, 3095}).value_or(0);
  const double lat0 = angle({3081, 3089, 3085}).value_or(0);
  const double fe = first_of(k, {3082, 3086, 3090}, true).value_or(0) * *metres;
  const double fn = first_of(k, {3083, 3087, 3091}, true).value_or(0) * *metres;
  const double kk = first_of(k, {3092, 3093}, true).value_or(1);
  const auto sp1 = angle({3078}), sp2 = angle({3079});
  const std::string origin = "+lat_0=" + num(lat0) + " +lon_0=" + num(lon0);
  std::string m;
  switch (*ct) {
    case 1: m = fmt("tmerc {} +k={}", {origin, num(kk)}); break;
    case 27: m = fmt("tmerc {} +k={} +axis=wsu", {origin, num(kk)}); break;
    case 3:
    case 9815: {
      // Hotine oblique Mercator: method 3 keeps the false origin at the
      // natural origin (EPSG variant A, as other writers store it), 9815 at
      // the projection centre (variant B); the grid angle has its own key.
      auto az = angle({3094});
      if (!az) return std::nullopt;
      const double gamma = angle({3096}).value_or(*az);
      m = fmt("omerc {}+lat_0={} +lonc={} +alpha={} +gamma={} +k={}",
              {*ct == 3 ? "+no_uoff " : "", num(lat0), num(lon0), num(*az), num(gamma), num(kk)});
      break;
    }
    case 4: {
      auto az = angle({3094});
      if (!az) return std::nullopt;
      m = fmt("labrd {} +azi={} +k={}", {origin, num(*az), num(kk)});
      break;
    }
    case 7:
      // Variant B names its standard parallel; variant A its scale.
      m = sp1 ? fmt("merc +lat_ts={} +lon_0={}", {num(*sp1), num(lon0)})
              : fmt("merc +lon_0={} +k={}", {num(lon0), num(kk)});
      break;
    case 8:
      if (!sp1) return std::nullopt;
      m = fmt("lcc +lat_1={} +lat_2={} {}", {num(*sp1), num(sp2.value_or(*sp1)), origin});
      break;
    case 9: m = fmt("lcc +lat_1={} {} +k_0={}", {num(lat0), origin, num(kk)}); break;
    case 10: m = "laea " + origin; break;
    case 11:
      if (!sp1) return std::nullopt;
      m = fmt("aea +lat_1={} +lat_2={} {}", {num(*sp1), num(sp2.value_or(*sp1)), origin});
      break;
    case 12: m = "aeqd " + origin; break;
    case 13:
      if (!sp1) return std::nullopt;
      m = fmt("eqdc +lat_1={} +lat_2={} {}", {num(*sp1), num(sp2.value_or(*sp1)), origin});
      break;
    case 14: m = fmt("stere {} +k={}", {origin, num(kk)}); break;
    case 15: {
      // Polar stereographic: a standard parallel, or a latitude of origin
      // off the pole, is the latitude of true scale (variant B); at the
      // pole the scale at the origin holds (variant A).
      const double lon = angle({3095, 3080, 3088}).value_or(0);
      const auto ts = sp1 ? sp1 : (std::fabs(std::fabs(lat0) - 90) > 1e-9 ? std::optional<double>(lat0) : std::nullopt);
      if (ts)
        m = fmt("stere +lat_0={} +lat_ts={} +lon_0={}", {*ts < 0 ? "-90" : "90", num(*ts), num(lon)});
      else
        m = fmt("stere +lat_0={} +lon_0={} +k={}", {lat0 < 0 ? "-90" : "90", num(lon), num(kk)});
      break;
    }
    case 16: m = fmt("sterea {} +k={}", {origin, num(kk)}); break;
    case 17: m = fmt("eqc +lat_ts={} {}", {num(sp1.value_or(0)), origin}); break;
    case 18: m = "cass " + origin; break;
    case 19: m = "gnom " + origin; break;
    case 20: m = "mill +lon_0=" + num(lon0); break;
    case 21: m = "ortho " + origin; break;
    case 22: m = "poly " + origin; break;
    case 23: m = "robin +lon_0=" + num(lon0); break;
    case 24: m = "sinu +lon_0=" + num(lon0); break;
    case 25: m = "vandg +lon_0=" + num(lon0); break;
    case 26: m = "nzmg " + origin; break;
    case 28: m = fmt("cea +lat_ts={} +lon_0={}", {num(sp1.value_or(0)), num(lon0)}); break;
    default: return std::nullopt;
  }
  return "+proj=" + m + " +x_0=" + num(fe) + " +y_0=" + num(fn) + " " + g.text + " " + units_term(*metres) +
         " +no_defs";
}

// The PROJ text of user-defined keys: a geographic system, or a projection
// given by its method keys or by a UTM ProjectionGeoKey.
std::optional<std::string> record_proj_text(const GeoKeys& k) {
  auto model = k.short_value(1024);
  if (!model) return std::nullopt;
  auto g = keys_geographic(k);
  if (!g) return std::nullopt;
  if (*model == 2) {
    std::string text = "+proj=longlat " + g->text;
    if (g->degrees_per_unit != 1.0) text += " +to_deg=" + num(g->degrees_per_unit);
    return text;
  }
  if (*model != 1) return std::nullopt;
  if (k.short_value(3075)) return projected_text(k, *g);
  // A UTM zone code alone names the zone of the keys' own datum only when
  // they state one; otherwise the citation decides (identify_projected).
  const bool own_datum = k.short_value(2048) == uint16_t{32767} || k.short_value(2050) || k.short_value(2056) ||
                         k.double_value(2057);
  if (auto proj = k.short_value(3074); own_datum && proj && *proj >= 16001 && *proj <= 16160 && !(*proj > 16060 && *proj < 16101)) {
    const auto metres = linear_unit(k);
    if (!metres) return std::nullopt;
    const bool north = *proj <= 16060;
    return "+proj=utm +zone=" + std::to_string(north ? *proj - 16000 : *proj - 16100) + (north ? "" : " +south") +
           " " + g->text + " " + units_term(*metres) + " +no_defs";
  }
  return std::nullopt;
}

// The CRS name of a user-defined system's citation (GTCitationGeoKey, else
// PCSCitationGeoKey): none for the placeholder names and for GDAL's and ESRI's
// composite citations ("GCS Name = ...|", "ESRI PE String = ...").
std::optional<std::string> citation_name(const GeoKeys& k) {
  for (uint16_t id : {uint16_t{1026}, uint16_t{3073}}) {
    auto c = k.ascii_esri(id);
    if (!c) continue;
    const std::string_view t = kxbase::ascii_trim(*c);
    if (t.empty() || t == "unnamed" || t == "unknown" || t.find('|') != std::string_view::npos ||
        t.find(" = ") != std::string_view::npos)
      continue;
    return std::string(t);
  }
  return std::nullopt;
}

constexpr std::string_view kEsriPe = "ESRI PE String = ";

// Does a citation hold an ESRI WKT (the form other writers give a CRS the
// keys cannot state)?
bool has_esri_string(const GeoKeys& k) {
  for (uint16_t id : {uint16_t{3073}, uint16_t{1026}, uint16_t{2049}}) {
    auto piece = k.ascii_esri(id);
    if (piece && piece->compare(0, kEsriPe.size(), kEsriPe) == 0) return true;
  }
  return false;
}

// Stage C.
std::optional<kxraster::CrsInfo> identified_record(const GeoKeys& k) {
  constexpr std::string_view kEsri = "ESRI PE String = ";
  for (uint16_t id : {uint16_t{3073}, uint16_t{1026}, uint16_t{2049}}) {
    auto piece = k.ascii_esri(id);
    if (!piece || piece->compare(0, kEsri.size(), kEsri) != 0) continue;
    kxraster::CrsInfo info;
    info.wkt = std::string(kxbase::ascii_trim(std::string_view(*piece).substr(kEsri.size())));
    info.epsg = crs_link::identify_wkt(*info.wkt);
    return info;
  }
  auto text = record_proj_text(k);
  if (!text) return std::nullopt;
  const std::string proj(kxbase::ascii_trim(*text));
  kxraster::CrsInfo info = crs_link::crs_info_from_proj4(proj);
  if (!info.wkt || info.wkt->find("PRIMEM[\"Greenwich\"") != std::string::npos) {
    // The spatial reference layer's reading keeps a prime meridian that the
    // catalogue's PROJ-text entry point drops.
    if (auto read = drivers::common::parse_crs_text(proj); read.ok() && read.value().wkt)
      info.wkt = read.value().wkt;
  }
  if (!info.wkt) info.wkt = crs_link::esri_wkt_from_proj(proj);
  if (info.epsg && !code_is_definition(proj, *info.epsg)) info.epsg.reset();
  // A geographic system counted in another angular unit: its WKT names the
  // unit, in which its coordinates are read.
  const size_t to_deg = proj.find("+to_deg=");
  if (info.wkt && to_deg != std::string::npos && info.wkt->starts_with("GEOGCS[")) {
    const double degrees = std::strtod(proj.c_str() + to_deg + 8, nullptr);
    const size_t unit = info.wkt->rfind("UNIT[");
    const size_t close = unit == std::string::npos ? unit : info.wkt->find(']', unit);
    if (close == std::string::npos || !(degrees > 0)) return std::nullopt;
    info.wkt = info.wkt->substr(0, unit) + "UNIT[\"unit\"," + num(degrees * 0.017453292519943295) + "]" +
               info.wkt->substr(close + 1);
    info.epsg.reset();
  }
  return info;
}

}  // namespace

std::optional<GeoKeys::Key> GeoKeys::entry(uint16_t id) const {
  for (size_t i = 4; i + 4 <= keys_.size(); i += 4) {
    if (keys_[i] == id) return Key{keys_[i + 1], keys_[i + 2], keys_[i + 3]};
  }
  return std::nullopt;
}

std::optional<uint16_t> GeoKeys::short_value(uint16_t id) const {
  auto e = entry(id);
  if (!e || e->location != 0) return std::nullopt;
  return e->value;
}

std::optional<double> GeoKeys::double_value(uint16_t id) const {
  auto e = entry(id);
  if (!e || e->location != kDoubles || e->value >= doubles_.size()) return std::nullopt;
  return doubles_[e->value];
}

std::optional<std::vector<double>> GeoKeys::double_values(uint16_t id) const {
  auto e = entry(id);
  if (!e || e->location != kDoubles || size_t{e->value} + e->count > doubles_.size()) return std::nullopt;
  return std::vector<double>(doubles_.begin() + e->value, doubles_.begin() + e->value + e->count);
}

std::optional<double> GeoKeys::number(uint16_t id) const {
  if (auto s = short_value(id)) return static_cast<double>(*s);
  return double_value(id);
}

std::optional<std::string> GeoKeys::piece(uint16_t id, bool strip_nul) const {
  auto e = entry(id);
  if (!e || e->location != kAscii || !ascii_) return std::nullopt;
  // The block is as stored: offsets count its bytes, and the piece is
  // decoded after the cut (invalid bytes of a Latin-1 citation become
  // U+FFFD in that key alone).
  const std::string& t = *ascii_;
  const size_t start = std::min<size_t>(e->value, t.size());
  const size_t end = std::min<size_t>(size_t{e->value} + e->count, t.size());
  // Only a UTF-8 block has characters for a piece to cut.
  if (kxbase::is_valid_utf8(t)) {
    if (start < t.size() && is_cont(static_cast<unsigned char>(t[start]))) return std::nullopt;
    if (end < t.size() && is_cont(static_cast<unsigned char>(t[end]))) return std::nullopt;
  }
  std::string s = t.substr(start, end - start);
  while (!s.empty() && (s.back() == '|' || (strip_nul && s.back() == '\0'))) s.pop_back();
  return kxbase::utf8_lossy(s);
}

std::optional<std::string> GeoKeys::ascii(uint16_t id) const { return piece(id, false); }
std::optional<std::string> GeoKeys::ascii_esri(uint16_t id) const { return piece(id, true); }

std::string leading_digits(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return std::string(text.substr(0, i));
}

std::optional<std::pair<uint32_t, bool>> parse_utm_citation(std::string_view citation) {
  const std::string low = kxbase::ascii_lower(citation);
  const size_t at = low.find("utm zone");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(low).substr(at + 8);
  while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.front()))) rest.remove_prefix(1);
  const std::string digits = leading_digits(rest);
  uint32_t zone = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), zone);
  if (digits.empty() || ec != std::errc()) return std::nullopt;
  std::string_view after = rest.substr(digits.size());
  const bool south = (!after.empty() && after.front() == 's') || after.find("south") != std::string_view::npos;
  return std::make_pair(zone, !south);
}

std::optional<uint32_t> identify_by_name(std::string_view name) { return crs_link::identify_by_name(name); }

void apply_geokeys(GeoTags& tags, std::span<const uint16_t> keys,
                   const std::optional<std::vector<double>>& doubles,
                   const std::optional<std::string>& ascii) {
  const std::vector<double> none;
  GeoKeys k(keys, doubles ? std::span<const double>(*doubles) : std::span<const double>(none),
            ascii ? &*ascii : nullptr);
  tags.pixel_is_point = false;
  tags.epsg.reset();
  if (keys.size() < 5) return;
  tags.pixel_is_point = k.short_value(1025) == uint16_t{2};
  tags.datum_geographic = registry_datum_geographic(k);
  if (auto pcs = k.short_value(3072); pcs && *pcs != 0 && *pcs != 32767) {
    tags.epsg = *pcs;
    return;
  }
  auto model = k.short_value(1024);
  if (model == uint16_t{2}) {
    // A geographic CRS's code wins over figures beside it, as it does in the
    // other readers of these files.
    if (auto g = k.short_value(2048); g && *g != 0 && *g != 32767) {
      tags.epsg = *g;
      return;
    }
  } else if (model == uint16_t{1}) {
    // A citation names the CRS only when the keys define none of their own: a
    // user-defined system keeps its own parameters whatever it is called, and
    // a UTM zone on a user-defined datum is that datum's zone.
    const bool user_defined = k.short_value(3075).has_value();
    const auto geog = k.short_value(2048);
    const bool own_datum = (geog == uint16_t{32767} || !geog) &&
                           (k.short_value(2050) || k.short_value(2056) || k.double_value(2057));
    if (auto code = user_defined || own_datum ? std::nullopt : identify_projected(k)) {
      tags.epsg = code;
      return;
    }
    if (!has_esri_string(k)) {
      if (auto proj = record_proj_text(k)) {
        tags.proj = std::move(proj);
        tags.name = citation_name(k);
        // Under user-defined projection keys the ellipsoid figures beside the
        // geographic code make a geographic CRS of their own.
        if (geog && *geog != 0 && *geog != 32767 && !overriding_ellipsoid(k)) tags.geographic = *geog;
        return;
      }
    }
  }
  tags.crs = identified_record(k);
  // A code found for the figures of a registry datum's system names that
  // datum's own CRS only: NAD83(HARN) keys are no NAD 83 (EPSG:4269).
  if (tags.crs && tags.crs->epsg && tags.datum_geographic) {
    const crs::epsg::Entry* found = crs::epsg::get(*tags.crs->epsg);
    const crs::epsg::Entry* named = crs::epsg::get(*tags.datum_geographic);
    if (!found || !named || found->datum != named->datum) tags.crs->epsg.reset();
  }
  if (tags.crs) tags.epsg = tags.crs->epsg;
}

namespace {

// The WKT with its first quoted name (the CRS's own) replaced.
std::string with_top_name(const std::string& wkt, std::string_view name) {
  const size_t open = wkt.find('"');
  if (open == std::string::npos) return wkt;
  size_t close = open + 1;
  while (close < wkt.size()) {
    if (wkt[close] == '"') {
      if (close + 1 < wkt.size() && wkt[close + 1] == '"') {
        close += 2;
        continue;
      }
      break;
    }
    ++close;
  }
  if (close >= wkt.size()) return wkt;
  std::string quoted;
  for (char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return wkt.substr(0, open + 1) + quoted + wkt.substr(close);
}

// The WKT1 with its GEOGCS node replaced by the geographic CRS of `code`
// (same figure: the PROJ string was made from it); none when either has
// no such node.
std::optional<std::string> with_geographic(const std::string& wkt, uint32_t code) {
  const std::optional<std::string> geog = crs_link::registry_wkt(code);
  if (!geog || !geog->starts_with("GEOGCS[")) return std::nullopt;
  return with_node_of(wkt, *geog, "GEOGCS[");
}

// Does the registry's definition of `code` place points as the PROJ text of
// the keys does: the same ellipsoid, prime meridian and conversion? A code
// is named for the keys only then, whatever its name or citation.
bool code_is_definition(std::string_view proj, uint32_t code) {
  if (proj.find("+init=") != std::string_view::npos) return true;  // names the code itself
  auto mine = crs::Def::from_proj(proj);
  auto theirs = crs::user_crs("EPSG:" + std::to_string(code));
  if (!mine.ok() || !theirs.ok() || !theirs.value()->def) return false;
  const crs::Def& a = mine.value();
  const crs::Def& b = *theirs.value()->def;
  if (a.is_geographic() != b.is_geographic()) return false;
  if (std::fabs(a.ell.a - b.ell.a) > 1e-3 || std::fabs(a.ell.es - b.ell.es) > 1e-12) return false;
  if (std::fabs(a.pm - b.pm) > 1e-9) return false;
  if (a.is_geographic()) return std::fabs(a.to_deg - b.to_deg) < 1e-12;
  return crs::Def::same_conversion(a, b) && crs::Def::same_conversion(b, a);
}

}  // namespace

kxraster::CrsInfo GeoTags::crs_info() const {
  if (gcps_only()) return {};
  if (epsg) return crs_link::crs_info_from_epsg(*epsg);
  if (proj) {
    kxraster::CrsInfo info = crs_link::crs_info_from_proj_reference(*proj).value_or(kxraster::CrsInfo{});
    // The keys carry the figures; the citation keeps the name the CRS was
    // written with.
    if (name && info.wkt) info.wkt = with_top_name(*info.wkt, *name);
    if (geographic && info.wkt) {
      if (auto w = with_geographic(*info.wkt, *geographic)) {
        info.wkt = std::move(w);
        info.epsg = crs_link::identify_wkt(*info.wkt);
      }
    }
    if (info.epsg && !code_is_definition(*proj, *info.epsg)) info.epsg.reset();
    // A linear unit the WKT has no name for: its text states the false origin
    // in the unit, which the closing UNIT node must then name too.
    const size_t to_meter = proj->find("+to_meter=");
    if (info.wkt && to_meter != std::string::npos && info.wkt->starts_with("PROJCS[")) {
      const double metres = std::strtod(proj->c_str() + to_meter + 10, nullptr);
      const size_t unit = info.wkt->rfind("UNIT[");
      const size_t close = unit == std::string::npos ? unit : info.wkt->find(']', unit);
      const std::string_view node = close == std::string::npos ? std::string_view()
                                                              : std::string_view(*info.wkt).substr(unit, close - unit);
      if (metres > 0 && (node.ends_with(",1.0") || node.ends_with(",1"))) {
        info.wkt = info.wkt->substr(0, unit) + "UNIT[\"unit\"," + num(metres) + "]" + info.wkt->substr(close + 1);
        info.epsg.reset();
      }
    }
    if (datum_geographic && info.wkt && !info.epsg) {
      if (auto w = with_registry_datum(*info.wkt, *datum_geographic)) info.wkt = std::move(w);
    }
    return info;
  }
  if (crs) {
    kxraster::CrsInfo info = *crs;
    if (datum_geographic && info.wkt && !info.epsg) {
      if (auto w = with_registry_datum(*info.wkt, *datum_geographic)) info.wkt = std::move(w);
    }
    return info;
  }
  return {};
}

}  // namespace gorvex::geotiff
