// GeoKeys to CRS fields. Key ids and codes are those of the GeoTIFF 1.0
// standard (section 6.3); EPSG codes are looked up through crs_link.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "base/number_format.h"
#include "base/text.h"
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
      switch (k.short_value(2056).value_or(0)) {
        case 7004: datum = "+ellps=bessel"; break;
        case 7008: datum = "+ellps=clrk66"; break;
        case 7019: datum = "+ellps=GRS80"; break;
        case 7022: datum = "+ellps=intl"; break;
        case 7030: datum = "+ellps=WGS84"; break;
        case 7035: case 7047: datum = "+R=6371007.181"; break;
        default: {
          auto a = k.double_value(2057);
          if (!a) return std::nullopt;
          auto rf = k.double_value(2059);
          auto b = k.double_value(2058);
          if (rf && *rf > 0) datum = "+a=" + num(*a) + " +rf=" + num(*rf);
          else if (b) datum = "+a=" + num(*a) + " +b=" + num(*b);
          else datum = "+R=" + num(*a);
        }
      }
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

// Stage B.
std::optional<std::string> user_proj_text(const GeoKeys& k) {
  std::optional<uint32_t> geog;
  if (auto g = k.short_value(2048); g && *g != 32767) geog = *g;
  else if (auto d = k.short_value(2050)) {
    if (*d == 6269 || *d == 6152) geog = 4269;
    else if (*d == 6267) geog = 4267;
  }
  // The keys' own geographic system when they give one (an EPSG code or a
  // user-defined ellipsoid); WGS 84 only when they say nothing about it.
  std::string datum = geog == 4269u ? "+datum=NAD83" : geog == 4267u ? "+datum=NAD27" : "";
  if (auto own = overriding_ellipsoid(k)) datum = *own;
  if (datum.empty()) datum = geographic_text(k).value_or("+datum=WGS84");
  double factor = 1.0;
  std::string unit = "+units=m";
  if (auto u = k.short_value(3076)) {
    if (*u == 9002) factor = 0.3048, unit = "+units=ft";
    else if (*u == 9003) factor = 0.3048006096012192, unit = "+units=us-ft";
    else if (*u == 32767) {
      if (auto size = k.double_value(3077); size && *size > 0) factor = *size, unit = "+to_meter=" + num(*size);
    }
  }
  const double lon0 = first_of(k, {3080, 3084, 3088}, true).value_or(0);
  const double lat0 = first_of(k, {3081, 3085, 3089}, true).value_or(0);
  const double fe = first_of(k, {3082, 3086, 3090}, true).value_or(0) * factor;
  const double fn = first_of(k, {3083, 3087, 3091}, true).value_or(0) * factor;
  const double kk = first_of(k, {3092, 3093}, true).value_or(1);
  const auto sp1 = k.number(3078), sp2 = k.number(3079);
  auto ct = k.short_value(3075);
  if (!ct) return std::nullopt;
  std::string text;
  switch (*ct) {
    case 1: text = fmt("+proj=tmerc +lat_0={} +lon_0={} +k={} +x_0={} +y_0={}", {num(lat0), num(lon0), num(kk), num(fe), num(fn)}); break;
    case 7: text = fmt("+proj=merc +lon_0={} +k={} +x_0={} +y_0={}", {num(lon0), num(kk), num(fe), num(fn)}); break;
    case 8: text = fmt("+proj=lcc +lat_0={} +lon_0={} +lat_1={} +lat_2={} +x_0={} +y_0={}", {num(lat0), num(lon0), num(sp1.value_or(0)), num(sp2.value_or(0)), num(fe), num(fn)}); break;
    case 9: text = fmt("+proj=lcc +lat_0={} +lat_1={} +lon_0={} +k_0={} +x_0={} +y_0={}", {num(lat0), num(lat0), num(lon0), num(kk), num(fe), num(fn)}); break;
    case 10: text = fmt("+proj=laea +lat_0={} +lon_0={} +x_0={} +y_0={}", {num(lat0), num(lon0), num(fe), num(fn)}); break;
    case 11: text = fmt("+proj=aea +lat_0={} +lon_0={} +lat_1={} +lat_2={} +x_0={} +y_0={}", {num(lat0), num(lon0), num(sp1.value_or(0)), num(sp2.value_or(0)), num(fe), num(fn)}); break;
    case 12: text = fmt("+proj=aeqd +lat_0={} +lon_0={} +x_0={} +y_0={}", {num(lat0), num(lon0), num(fe), num(fn)}); break;
    case 14: text = fmt("+proj=stere +lat_0={} +lon_0={} +k={} +x_0={} +y_0={}", {num(lat0), num(lon0), num(kk), num(fe), num(fn)}); break;
    case 15: {
      const double pole = k.number(3095).value_or(lon0);
      // Without a standard parallel and a scale, a latitude of origin off
      // the pole is the latitude of true scale (as writers store it).
      const auto ts = sp1 ? sp1
                          : (!k.number(3092) && std::fabs(std::fabs(lat0) - 90) > 1e-9 ? std::optional<double>(lat0)
                                                                                       : std::nullopt);
      if (ts) {
        text = fmt("+proj=stere +lat_0={} +lat_ts={} +lon_0={} +x_0={} +y_0={}", {*ts < 0 ? "-90" : "90", num(*ts), num(pole), num(fe), num(fn)});
      } else {
        text = fmt("+proj=stere +lat_0={} +lon_0={} +k={} +x_0={} +y_0={}", {lat0 < 0 ? "-90" : "90", num(pole), num(kk), num(fe), num(fn)});
      }
      break;
    }
    case 16: text = fmt("+proj=sterea +lat_0={} +lon_0={} +k={} +x_0={} +y_0={}", {num(lat0), num(lon0), num(kk), num(fe), num(fn)}); break;
    case 17: text = fmt("+proj=eqc +lat_ts={} +lon_0={} +x_0={} +y_0={}", {num(sp1.value_or(lat0)), num(lon0), num(fe), num(fn)}); break;
    case 24: text = fmt("+proj=sinu +lon_0={} +x_0={} +y_0={}", {num(lon0), num(fe), num(fn)}); break;
    default: return std::nullopt;
  }
  return text + " " + datum + " " + unit + " +no_defs";
}

// Stage C, steps 2-6: the PROJ text of the user-defined keys, read strictly.
std::optional<std::string> record_proj_text(const GeoKeys& k) {
  auto model = k.short_value(1024);
  if (!model) return std::nullopt;
  auto geographic = geographic_text(k);
  if (!geographic) return std::nullopt;
  const std::string& datum = *geographic;
  if (*model == 2) return "+proj=longlat " + datum;
  if (*model != 1) return std::nullopt;
  double factor = 1.0;
  std::string unit = "+units=m";
  if (auto u = k.short_value(3076)) {
    if (*u == 9002) factor = 0.3048, unit = "+units=ft";
    else if (*u == 9003) factor = 0.3048006096012192, unit = "+units=us-ft";
    else if (*u == 32767) {
      if (auto size = k.double_value(3077); size && *size > 0) factor = *size, unit = "+to_meter=" + num(*size);
    }
  }
  const double lon0 = first_of(k, {3080, 3084, 3088, 3095}, false).value_or(0);
  const double lat0 = first_of(k, {3081, 3085, 3089}, false).value_or(0);
  const double fe = first_of(k, {3082, 3086}, false).value_or(0) * factor;
  const double fn = first_of(k, {3083, 3087}, false).value_or(0) * factor;
  const double kk = first_of(k, {3092, 3093}, false).value_or(1);
  const auto sp1 = k.double_value(3078);
  const double sp2 = k.double_value(3079).value_or(sp1.value_or(0));
  const std::string offsets = "+x_0=" + num(fe) + " +y_0=" + num(fn);
  auto ct = k.short_value(3075);
  if (!ct) return std::nullopt;
  std::string method;
  switch (*ct) {
    case 1: method = fmt("tmerc +lat_0={} +lon_0={} +k={} {}", {num(lat0), num(lon0), num(kk), offsets}); break;
    case 3:
    case 9815: {
      // Hotine oblique Mercator: method 3 keeps the false origin at the
      // natural origin (EPSG variant A, as other writers store it), 9815 at
      // the projection centre (variant B); the grid angle has its own key.
      auto az = k.double_value(3094);
      if (!az) return std::nullopt;
      const double gamma = k.double_value(3096).value_or(*az);
      method = fmt("omerc {}+lat_0={} +lonc={} +alpha={} +gamma={} +k={} {}",
                   {*ct == 3 ? "+no_uoff " : "", num(lat0), num(lon0), num(*az), num(gamma), num(kk), offsets});
      break;
    }
    case 7:
      method = sp1 ? fmt("merc +lon_0={} +lat_ts={} {}", {num(lon0), num(*sp1), offsets})
                   : fmt("merc +lon_0={} +k={} {}", {num(lon0), num(kk), offsets});
      break;
    case 8:
      if (!sp1) return std::nullopt;
      method = fmt("lcc +lat_1={} +lat_2={} +lat_0={} +lon_0={} {}", {num(*sp1), num(sp2), num(lat0), num(lon0), offsets});
      break;
    case 9: method = fmt("lcc +lat_1={} +lat_0={} +lon_0={} +k_0={} {}", {num(lat0), num(lat0), num(lon0), num(kk), offsets}); break;
    case 10: method = fmt("laea +lat_0={} +lon_0={} {}", {num(lat0), num(lon0), offsets}); break;
    case 11:
      if (!sp1) return std::nullopt;
      method = fmt("aea +lat_1={} +lat_2={} +lat_0={} +lon_0={} {}", {num(*sp1), num(sp2), num(lat0), num(lon0), offsets});
      break;
    case 12: method = fmt("aeqd +lat_0={} +lon_0={} {}", {num(lat0), num(lon0), offsets}); break;
    case 14: method = fmt("stere +lat_0={} +lon_0={} +k={} {}", {num(lat0), num(lon0), num(kk), offsets}); break;
    case 15: {
      const double lat = k.double_value(3081).value_or(90);
      const std::string L = lat < 0 ? "-90" : "90";
      auto scale = k.double_value(3092);
      if (scale && !sp1 && std::abs(std::abs(lat) - 90) < 1e-9)
        method = fmt("stere +lat_0={} +lon_0={} +k={} {}", {L, num(lon0), num(*scale), offsets});
      else
        method = fmt("stere +lat_0={} +lat_ts={} +lon_0={} {}", {L, num(sp1.value_or(lat)), num(lon0), offsets});
      break;
    }
    case 16: method = fmt("sterea +lat_0={} +lon_0={} +k={} {}", {num(lat0), num(lon0), num(kk), offsets}); break;
    case 17: method = fmt("eqc +lat_ts={} +lat_0={} +lon_0={} {}", {num(sp1.value_or(0)), num(lat0), num(lon0), offsets}); break;
    case 24: method = fmt("sinu +lon_0={} {}", {num(lon0), offsets}); break;
    case 26: method = fmt("nzmg +lat_0={} +lon_0={} {}", {num(lat0), num(lon0), offsets}); break;
    default: return std::nullopt;
  }
  return "+proj=" + method + " " + datum + " " + unit;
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
  if (!info.wkt) info.wkt = crs_link::esri_wkt_from_proj(proj);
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
  const std::string& t = *ascii_;
  const size_t start = std::min<size_t>(e->value, t.size());
  const size_t end = std::min<size_t>(size_t{e->value} + e->count, t.size());
  if (start < t.size() && is_cont(static_cast<unsigned char>(t[start]))) return std::nullopt;
  if (end < t.size() && is_cont(static_cast<unsigned char>(t[end]))) return std::nullopt;
  std::string s = t.substr(start, end - start);
  while (!s.empty() && (s.back() == '|' || (strip_nul && s.back() == '\0'))) s.pop_back();
  return s;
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
    // user-defined system keeps its own parameters whatever it is called.
    const bool user_defined = k.short_value(3075).has_value();
    if (auto code = user_defined ? std::nullopt : identify_projected(k)) {
      tags.epsg = code;
      return;
    }
    if (auto proj = user_proj_text(k)) {
      tags.proj = std::move(proj);
      tags.name = citation_name(k);
      // Under user-defined projection keys the ellipsoid figures beside the
      // geographic code make a geographic CRS of their own.
      if (auto g = k.short_value(2048); g && *g != 0 && *g != 32767 && !overriding_ellipsoid(k))
        tags.geographic = *g;
      return;
    }
  }
  tags.crs = identified_record(k);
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
  auto node = [](std::string_view text) -> std::optional<std::pair<size_t, size_t>> {
    const size_t at = text.find("GEOGCS[");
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
  const auto mine = node(wkt), theirs = node(*geog);
  if (!mine || !theirs) return std::nullopt;
  return wkt.substr(0, mine->first) + geog->substr(theirs->first, theirs->second - theirs->first) +
         wkt.substr(mine->second);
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
    return info;
  }
  if (crs) return *crs;
  return {};
}

}  // namespace gorvex::geotiff
