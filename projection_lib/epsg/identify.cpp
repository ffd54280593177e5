// Scored EPSG identification.
#include "base/text.h"
#include "projection_lib/epsg/identify.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/thread_pool.h"
#include "projection_lib/crs.h"
#include "projection_lib/epsg/known_codes.h"
#include "projection_lib/epsg/metadata.h"
#include "projection_lib/epsg/references.h"
#include "projection_lib/epsg/registry.h"
#include "projection_lib/epsg/stored_wkt.h"
#include "projection_lib/wkt/wkt_builder.h"
#include "projection_lib/wkt/wkt_parser.h"

namespace kxprojection::epsg {

namespace {

constexpr double kThreshold = 70.0;
constexpr size_t kReported = 5;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string_view strip_epsg_suffix(std::string_view name) {
  const size_t cut = name.rfind(" (EPSG:");
  return cut == std::string_view::npos ? name : name.substr(0, cut);
}

// "At most" comparisons: a NaN difference never passes.
bool within(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

bool has_axis_marker(std::string_view name) { return contains(name, "(E-N)") || contains(name, "(N-E)"); }

CrsCandidate candidate_of(const Crs& crs, uint32_t code) {
  const ProjectionParams& p = crs.projection().params();
  const Ellipsoid& e = crs.datum().ellipsoid;
  CrsCandidate c;
  c.label = std::string(projection_kind_label(p.kind.tag));
  c.datum = normalize_datum_name(crs.datum().name);
  c.name = normalize_name(strip_epsg_suffix(crs.name()));
  c.ellipsoid_name = std::string(e.name);
  c.a = e.a, c.b = e.b, c.f = e.f, c.e2 = e.e2, c.e = e.e, c.ep2 = e.ep2;
  c.lon0 = p.lon0, c.lat0 = p.lat0, c.false_easting = p.false_easting;
  c.false_northing = p.false_northing, c.scale = p.scale;
  c.code = code;
  if (p.kind.tag == ProjectionTag::Utm) {
    c.utm_zone = p.kind.zone;
    c.utm_south = p.kind.south;
  }
  return c;
}

std::vector<CrsCandidate> build_candidates() {
  // Every code the registry builds, those defined by stored texts included:
  // without them a state plane zone or a national grid defined that way
  // could only be matched to a neighbour of similar figures. Answers are
  // checked against the code's own definition in any case.
  // Codes EPSG never assigned are no answer: a text identified as one would
  // be written out under a code no other program resolves.
  std::vector<uint32_t> codes = known_epsg_codes();
  std::erase_if(codes, [](uint32_t code) { return !defined_by_epsg(code); });
  // Thousands of CRS constructions: built on the worker pool, one slot per
  // code so the result keeps code order.
  std::vector<std::optional<CrsCandidate>> slots(codes.size());
  kxbase::global_pool().parallel_for(codes.size(), [&](size_t i) {
    auto built = build_crs(codes[i]);
    if (built) slots[i] = candidate_of(*built, codes[i]);
  });
  std::vector<CrsCandidate> out;
  out.reserve(codes.size());
  for (auto& s : slots) {
    if (s) out.push_back(std::move(*s));
  }
  return out;
}

bool same_ellipsoid(const CrsCandidate& c, const Ellipsoid& e) {
  return c.a == e.a && c.b == e.b && c.f == e.f && c.e2 == e.e2 && c.e == e.e &&
         c.ep2 == e.ep2 && c.ellipsoid_name == e.name;
}

std::optional<std::string_view> ellipsoid_token(std::string_view ellipsoid_name) {
  const std::string n = normalize_name(ellipsoid_name);
  if (contains(n, "grs80")) return "grs80";
  if (contains(n, "wgs84") || contains(n, "wgs1984")) return "wgs84";
  if (contains(n, "wgs72") || contains(n, "wgs1972")) return "wgs72";
  if (contains(n, "clarke1866")) return "clarke1866";
  return std::nullopt;
}

bool names_overlap(std::string_view m, std::string_view candidate) {
  return !m.empty() && (contains(candidate, m) || contains(m, candidate));
}

// Highest total first; equal totals put the larger code first.
void rank(std::vector<EpsgIdentifyCandidate>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const EpsgIdentifyCandidate& x, const EpsgIdentifyCandidate& y) {
                     if (x.total_score != y.total_score) return x.total_score > y.total_score;
                     return x.code > y.code;
                   });
}

// NaN totals sort as lowest.
double sortable(double v) { return std::isnan(v) ? -INFINITY : v; }

struct Subject {
  std::string label;
  std::string datum;
  std::string match_name;
  std::optional<UtmZoneHint> zone_hint;
  bool utm = false;
  uint8_t zone = 0;
  bool south = false;
  const Ellipsoid* ellipsoid = nullptr;
  const ProjectionParams* params = nullptr;
};

}  // namespace

bool is_axis_variant(uint32_t code) {
  const auto info = epsg_info(code);
  return info && has_axis_marker(info->name);
}

std::string normalize_name(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out.push_back(c);
    }
  }
  return out;
}

std::string normalize_datum_name(std::string_view text) {
  std::string n = normalize_name(text);
  if (n.size() > 1 && n[0] == 'd') n.erase(0, 1);
  replace_all(n, "northamerican1983", "nad83");
  replace_all(n, "northamerican1927", "nad27");
  replace_all(n, "worldgeodeticsystem1984", "wgs84");
  replace_all(n, "worldgeodeticsystem1972", "wgs72");
  replace_all(n, "wgs1984", "wgs84");
  replace_all(n, "wgs1972", "wgs72");
  replace_all(n, "gda1994", "gda94");
  return n;
}

std::optional<std::string_view> datum_family(std::string_view normalized_datum) {
  static constexpr std::string_view kFamilies[] = {"nad83csrs", "nad83",   "nad27",    "wgs84",
                                                   "wgs72",     "etrs89",  "gda2020",  "gda94",
                                                   "nzgd2000",  "sirgas2000"};
  for (std::string_view f : kFamilies) {
    if (contains(normalized_datum, f)) return f;
  }
  return std::nullopt;
}

std::string_view projection_kind_label(ProjectionTag tag) { return projection_kind_name(tag); }

std::optional<UtmZoneHint> extract_utm_zone_hint(std::string_view n) {
  const size_t at = n.find("zone");
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + 4;
  const size_t start = i;
  unsigned value = 0;
  while (i < n.size() && n[i] >= '0' && n[i] <= '9') {
    value = value * 10 + static_cast<unsigned>(n[i] - '0');
    if (value > 255) return std::nullopt;
    ++i;
  }
  if (i == start || value < 1 || value > 60) return std::nullopt;
  return UtmZoneHint{static_cast<uint8_t>(value), i < n.size() && n[i] == 's'};
}

const std::vector<CrsCandidate>& crs_candidates() {
  static const std::vector<CrsCandidate> table = build_candidates();
  return table;
}

namespace {

// The ranking of the catalogue: an exact pass over the candidates' stored
// figures, else a score of how much of the definition they share. Keeps up
// to `keep` ranked candidates; the caller verifies and decides.
EpsgIdentifyReport rank_candidates(const Crs& crs, IdentifyPolicy policy,
                                   const std::optional<std::string>& datum_hint,
                                   const std::optional<std::string>& ellipsoid_hint,
                                   const std::optional<std::string>& name_hint, size_t kept) {
  const ProjectionParams& p = crs.projection().params();
  Subject s;
  s.label = std::string(projection_kind_label(p.kind.tag));
  s.datum = normalize_datum_name(crs.datum().name);
  if (datum_hint && !(!s.datum.empty() && contains(s.datum, *datum_hint))) s.datum = *datum_hint;
  const std::string n = normalize_name(strip_epsg_suffix(crs.name()));
  s.match_name = !n.empty() ? n : name_hint.value_or(std::string());
  s.zone_hint = extract_utm_zone_hint(n);
  s.utm = p.kind.tag == ProjectionTag::Utm;
  s.zone = p.kind.zone;
  s.south = p.kind.south;
  s.ellipsoid = &crs.datum().ellipsoid;
  s.params = &p;

  const std::vector<CrsCandidate>& table = crs_candidates();
  EpsgIdentifyReport report;

  // Exact pass.
  std::vector<EpsgIdentifyCandidate> exact;
  const auto subject_family = datum_family(s.datum);
  // A transverse Mercator text on a UTM zone's figures is that zone: the
  // registry builds its UTM grids as such, and only their copies in another
  // axis order as plain transverse Mercator.
  const bool tm_subject = s.label == projection_kind_label(ProjectionTag::TransverseMercator);
  for (const CrsCandidate& c : table) {
    const bool same_kind = c.label == s.label || (tm_subject && c.utm_zone);
    if (!same_kind || c.datum != s.datum || !same_ellipsoid(c, *s.ellipsoid)) continue;
    if (s.utm && (c.utm_zone != s.zone || c.utm_south != s.south)) continue;
    if (!within(c.lon0, p.lon0, 1e-8) || !within(c.lat0, p.lat0, 1e-8) ||
        !within(c.false_easting, p.false_easting, 1e-4) ||
        !within(c.false_northing, p.false_northing, 1e-4) || !within(c.scale, p.scale, 1e-10)) {
      continue;
    }
    double x = names_overlap(s.match_name, c.name) ? 10 : 0;
    if (!s.utm && subject_family == "wgs84" && c.code == 4326) x += 20;
    exact.push_back(EpsgIdentifyCandidate{200 + x, 40, 20, 10, s.utm ? 30.0 : 0.0, 100, x, c.code});
  }
  if (!exact.empty()) {
    rank(exact);
    if (exact.size() > kept) exact.resize(kept);
    report.best_code = exact.front().code;
    report.threshold_met = true;
    report.candidates = std::move(exact);
    return report;
  }

  // Scored pass.
  std::vector<EpsgIdentifyCandidate> scored;
  scored.reserve(table.size());
  const bool m_csrs = contains(s.match_name, "csrs") && !contains(s.match_name, "csrsv");
  for (const CrsCandidate& c : table) {
    EpsgIdentifyCandidate r;
    r.code = c.code;
    if (c.label == s.label) {
      r.kind_score = 40;
    } else if ((c.label == "Utm" && s.label == "TransverseMercator") ||
               (c.label == "TransverseMercator" && s.label == "Utm")) {
      r.kind_score = 30;
    }
    if (c.datum == s.datum) {
      r.datum_score = 20;
    } else if (!s.datum.empty()) {
      const auto fc = datum_family(c.datum);
      if (subject_family && fc) {
        if (*subject_family == *fc) {
          r.datum_score = 12;
        } else if ((*subject_family == "nad83csrs" && *fc == "nad83") ||
                   (*subject_family == "nad83" && *fc == "nad83csrs")) {
          r.datum_score = 8;
        } else {
          r.datum_score = -20;
        }
      }
    }
    if (same_ellipsoid(c, *s.ellipsoid)) {
      r.ellipsoid_score = 10;
    } else if (ellipsoid_hint) {
      const auto token = ellipsoid_token(c.ellipsoid_name);
      if (token) r.ellipsoid_score = *token == *ellipsoid_hint ? 8 : -6;
    }
    if (c.utm_zone) {
      if (s.utm) {
        if (*c.utm_zone == s.zone) r.zone_score += 20;
        if (*c.utm_south == s.south) r.zone_score += 10;
      }
      if (s.zone_hint) {
        if (*c.utm_zone == s.zone_hint->zone) r.zone_score += 20;
        if (*c.utm_south == s.zone_hint->south) r.zone_score += 10;
      }
    }
    if (within(c.lon0, p.lon0, 0.001)) r.parameter_score += 7;
    if (within(c.lat0, p.lat0, 0.001)) r.parameter_score += 7;
    if (within(c.false_easting, p.false_easting, 10)) r.parameter_score += 5;
    if (within(c.false_northing, p.false_northing, 10)) r.parameter_score += 5;
    if (within(c.scale, p.scale, 1e-6)) r.parameter_score += 6;
    if (names_overlap(s.match_name, c.name)) r.name_score += 8;
    if (name_hint) {
      const std::string& h = *name_hint;
      if (contains(h, "greekgrid")) r.name_score += contains(c.name, "greekgrid") ? 14 : -4;
      if (contains(h, "etrs")) r.name_score += contains(c.name, "etrs") ? 10 : -6;
      if (contains(h, "britishnationalgrid") &&
          (contains(c.name, "britishnationalgrid") || contains(c.name, "osgb"))) {
        r.name_score += 10;
      }
      if ((contains(h, "portugaltm06") || contains(h, "tm06")) &&
          (contains(c.name, "tm06") || contains(c.name, "portugal"))) {
        r.name_score += 10;
      }
    }
    if (m_csrs) {
      if (contains(c.name, "csrsv")) {
        r.name_score -= 6;
      } else if (contains(c.name, "nad83csrs")) {
        r.name_score += 6;
      }
    }
    r.total_score = r.kind_score + r.datum_score + r.ellipsoid_score + r.zone_score +
                    r.parameter_score + r.name_score;
    scored.push_back(r);
  }
  // Only the first five are reported: select them, then rank those.
  const auto better = [](const EpsgIdentifyCandidate& x, const EpsgIdentifyCandidate& y) {
    const double tx = sortable(x.total_score), ty = sortable(y.total_score);
    if (tx != ty) return tx > ty;
    return x.code > y.code;
  };
  const size_t keep = std::min(kept, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(keep), scored.end(),
                    better);
  scored.resize(keep);
  if (scored.empty()) return report;
  const double best = scored.front().total_score;
  if (!(best >= kThreshold)) {
    report.candidates = std::move(scored);
    return report;
  }
  report.threshold_met = true;
  if (scored.size() >= 2 && std::fabs(best - scored[1].total_score) <= 1e-9) report.ambiguous = true;
  if (!(report.ambiguous && policy == IdentifyPolicy::Strict)) report.best_code = scored.front().code;
  report.candidates = std::move(scored);
  return report;
}

bool same_ellipsoid_figure(const Ellipsoid& x, const Ellipsoid& y) {
  if (!(std::fabs(x.a - y.a) <= 1e-3)) return false;
  if ((x.f == 0.0) != (y.f == 0.0)) return false;
  return x.f == 0.0 || std::fabs(1.0 / x.f - 1.0 / y.f) <= 1e-6 * std::max(1.0, std::fabs(1.0 / x.f));
}

// Do two datums reach WGS 84 alike at (lon, lat)? Equal transforms do;
// otherwise both are applied to the same point and must land within 1 cm
// (grid-based transforms only agree when they are the same).
bool same_datum_shift(const Datum& x, const Datum& y, double lon, double lat) {
  if (x.transform == y.transform) return true;
  if (x.transform.is_grid() || y.transform.is_grid()) return false;
  constexpr double kRad = 3.14159265358979323846 / 180.0;
  const Geocentric gx = datum::geodetic_to_ecef(x.ellipsoid, lat * kRad, lon * kRad, 0.0);
  const Geocentric gy = datum::geodetic_to_ecef(y.ellipsoid, lat * kRad, lon * kRad, 0.0);
  auto wx = x.to_wgs84_ecef(gx.x, gx.y, gx.z);
  auto wy = y.to_wgs84_ecef(gy.x, gy.y, gy.z);
  if (!wx.ok() || !wy.ok()) return false;
  const double d = std::hypot(wx.value().x - wy.value().x, wx.value().y - wy.value().y, wx.value().z - wy.value().z);
  return d <= 0.01;
}

}  // namespace

namespace {

// Does the candidate of `code` carry a datum name of its own? The registry
// calls a datum it builds from bare ellipsoid figures "Custom", as readers
// do for texts that name none; two such names say nothing.
bool names_a_datum(uint32_t code) {
  const auto& table = crs_candidates();
  auto it = std::lower_bound(table.begin(), table.end(), code,
                             [](const CrsCandidate& c, uint32_t v) { return c.code < v; });
  if (it == table.end() || it->code != code) return false;
  return !it->datum.empty() && it->datum != "custom" && it->datum != "unknown" && it->datum != "unnamed";
}

}  // namespace

namespace {

// figures_agree, or with `datum_known` the same without the datum's shift:
// for a subject whose datum is already known to be the code's by its name.
bool agree_with_code(const Crs& subject, uint32_t code, bool datum_known) {
  auto built = Crs::from_epsg(code);
  if (!built.ok()) return false;
  const Crs& coded = built.value();
  // A registry CRS built from bare ellipsoid figures ("Custom" datum) with no
  // shift says nothing about its datum's shift to WGS 84, which the EPSG
  // dataset may well define: it cannot be shown to equal any subject.
  const std::string_view coded_datum = coded.datum().name;
  if (!datum_known && (coded_datum.empty() || coded_datum == "Custom" || coded_datum == "unknown") &&
      coded.datum().transform.kind == DatumTransformKind::None) {
    return false;
  }
  const bool geographic = subject.kind() == ProjectionTag::Geographic;
  if (geographic != (coded.kind() == ProjectionTag::Geographic)) return false;
  if (!same_ellipsoid_figure(subject.datum().ellipsoid, coded.datum().ellipsoid)) return false;
  // Web Mercator projects on the datum's semi-major axis whatever figure its
  // parameters hold; the sampled positions compare it.
  const bool web = subject.kind() == ProjectionTag::WebMercator && coded.kind() == ProjectionTag::WebMercator;
  if (!web && !same_ellipsoid_figure(subject.projection().params().ellipsoid, coded.projection().params().ellipsoid))
    return false;

  if (subject.kind() != coded.kind() &&
      (subject.kind() == ProjectionTag::Geocentric || subject.kind() == ProjectionTag::Vertical ||
       coded.kind() == ProjectionTag::Geocentric || coded.kind() == ProjectionTag::Vertical)) {
    return false;
  }
  if (subject.kind() == ProjectionTag::Geocentric || subject.kind() == ProjectionTag::Vertical) {
    return same_datum_shift(subject.datum(), coded.datum(), 0.0, 0.0);
  }

  // Sample points over the code's area of use (around the subject's origin
  // when the catalogue has none): method, every parameter, units, axis order
  // and prime meridian all show in the projected positions.
  std::array<double, 4> box;
  if (auto area = epsg_area_of_use(code)) {
    box = *area;
  } else {
    const ProjectionParams& p = subject.projection().params();
    box = {p.lon0 - 1.0, std::max(-89.0, p.lat0 - 1.0), p.lon0 + 1.0, std::min(89.0, p.lat0 + 1.0)};
  }
  double west = box[0], south = box[1], east = box[2], north = box[3];
  if (east < west) east += 360.0;
  int compared = 0;
  for (double fy : {0.1, 0.5, 0.9}) {
    for (double fx : {0.1, 0.5, 0.9}) {
      double lon = west + (east - west) * fx;
      if (lon > 180.0) lon -= 360.0;
      const double lat = south + (north - south) * fy;
      auto a = subject.forward(lon, lat);
      auto b = coded.forward(lon, lat);
      if (a.ok() != b.ok()) return false;
      if (!a.ok()) continue;
      const double tolerance = geographic ? 1e-9 : 1e-3;
      if (!(std::fabs(a.value().x - b.value().x) <= tolerance && std::fabs(a.value().y - b.value().y) <= tolerance))
        return false;
      ++compared;
    }
  }
  if (compared == 0) return false;
  if (datum_known) return true;
  double lon = west + (east - west) * 0.5;
  if (lon > 180.0) lon -= 360.0;
  return same_datum_shift(subject.datum(), coded.datum(), lon, (south + north) * 0.5);
}

}  // namespace

bool figures_agree(const Crs& subject, uint32_t code) { return agree_with_code(subject, code, false); }

bool positions_agree(const Crs& subject, uint32_t code) { return agree_with_code(subject, code, true); }

bool datums_agree(const Crs& subject, uint32_t code) {
  auto built = Crs::from_epsg(code);
  if (!built.ok()) return false;
  const Crs& coded = built.value();
  if ((subject.kind() == ProjectionTag::Geographic) != (coded.kind() == ProjectionTag::Geographic)) return false;
  if (!same_ellipsoid_figure(subject.datum().ellipsoid, coded.datum().ellipsoid)) return false;
  double lon = 0.0, lat = 0.0;
  if (auto area = epsg_area_of_use(code)) {
    double east = (*area)[2];
    if (east < (*area)[0]) east += 360.0;
    lon = ((*area)[0] + east) * 0.5;
    if (lon > 180.0) lon -= 360.0;
    lat = ((*area)[1] + (*area)[3]) * 0.5;
  }
  return same_datum_shift(subject.datum(), coded.datum(), lon, lat);
}

EpsgIdentifyReport identify_epsg_from_crs_report_internal(
    const Crs& crs, IdentifyPolicy policy, const std::optional<std::string>& datum_hint,
    const std::optional<std::string>& ellipsoid_hint, const std::optional<std::string>& name_hint) {
  // Scores only propose: a code is accepted when its own definition has the
  // subject's figures, or a custom CRS would come back as a registry code on
  // another meridian, ellipsoid or datum.
  constexpr size_t kVerified = 20;
  EpsgIdentifyReport report = rank_candidates(crs, policy, datum_hint, ellipsoid_hint, name_hint, kVerified);
  const bool exact = report.threshold_met && !report.candidates.empty() && report.candidates.front().total_score >= 200 &&
                     report.candidates.front().total_score < 999;
  std::vector<EpsgIdentifyCandidate> agreeing;
  const bool geographic = crs.kind() == ProjectionTag::Geographic;
  if (report.threshold_met) {
    for (const EpsgIdentifyCandidate& c : report.candidates) {
      if (!exact && !(c.total_score >= kThreshold)) break;
      // A geographic CRS is its datum: dozens of codes share each ellipsoid
      // and a null shift, so only a candidate of the subject's own datum (by
      // name or family) stands for it.
      if (!exact && geographic && (c.datum_score < 12 || !names_a_datum(c.code))) continue;
      if (figures_agree(crs, c.code)) agreeing.push_back(c);
    }
  }
  report.best_code.reset();
  report.ambiguous = false;
  if (!agreeing.empty()) {
    report.ambiguous = !exact && agreeing.size() >= 2 &&
                       std::fabs(agreeing[0].total_score - agreeing[1].total_score) <= 1e-9;
    if (!(report.ambiguous && policy == IdentifyPolicy::Strict)) report.best_code = agreeing.front().code;
  }
  // Candidates whose figures match lead the reported list, in rank order.
  std::stable_partition(report.candidates.begin(), report.candidates.end(), [&](const EpsgIdentifyCandidate& c) {
    return std::any_of(agreeing.begin(), agreeing.end(), [&](const EpsgIdentifyCandidate& a) { return a.code == c.code; });
  });
  if (report.candidates.size() > kReported) report.candidates.resize(kReported);
  return report;
}

std::optional<uint32_t> identify_epsg_from_crs(const Crs& crs) {
  return identify_epsg_from_crs_report_internal(crs, IdentifyPolicy::Lenient, std::nullopt,
                                                std::nullopt, std::nullopt)
      .best_code;
}

namespace {

std::optional<std::string> datum_hint_of(std::string_view t) {
  const auto has = [&](std::string_view x) { return contains(t, x); };
  if (has("nad83csrs") || has("northamerican1983csrs")) return "nad83csrs";
  if (has("nad83") || has("northamerican1983")) return "nad83";
  if (has("nad27") || has("northamerican1927")) return "nad27";
  if (has("wgs84") || has("wgs1984")) return "wgs84";
  if (has("wgs72") || has("wgs1972")) return "wgs72";
  if (has("etrs89")) return "etrs89";
  if (has("gda2020")) return "gda2020";
  if (has("gda1994") || has("gda94")) return "gda94";
  if (has("nzgd2000")) return "nzgd2000";
  if (has("sirgas2000")) return "sirgas2000";
  return std::nullopt;
}

std::optional<std::string> ellipsoid_hint_of(std::string_view t) {
  if (contains(t, "grs1980")) return "grs80";
  if (contains(t, "wgs1984") || contains(t, "wgs84")) return "wgs84";
  if (contains(t, "wgs1972") || contains(t, "wgs72")) return "wgs72";
  if (contains(t, "clarke1866")) return "clarke1866";
  return std::nullopt;
}

std::optional<std::string> name_hint_of(std::string_view wkt) {
  const size_t open = wkt.find('"');
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = wkt.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = wkt.substr(open + 1, close - open - 1);
  while (!inner.empty() && kxbase::ascii_is_space(inner.front())) inner.remove_prefix(1);
  while (!inner.empty() && kxbase::ascii_is_space(inner.back())) inner.remove_suffix(1);
  if (inner.empty()) return std::nullopt;
  return normalize_name(inner);
}

}  // namespace

std::optional<EpsgIdentifyReport> identify_epsg_from_wkt_report(std::string_view wkt,
                                                                IdentifyPolicy policy) {
  if (auto code = epsg_from_wkt(wkt)) {
    EpsgIdentifyReport report;
    EpsgIdentifyCandidate c;
    c.total_score = 999;
    c.code = *code;
    report.candidates.push_back(c);
    report.best_code = *code;
    report.threshold_met = true;
    report.from_authority = true;
    return report;
  }
  const std::string t = normalize_name(wkt);
  const auto datum_hint = datum_hint_of(t);
  const auto ellipsoid_hint = ellipsoid_hint_of(t);
  const auto name_hint = name_hint_of(wkt);
  auto root = WktParser(wkt).parse();
  if (!root) return std::nullopt;
  auto crs = wkt::build_crs_from_node(*root);
  if (!crs) return std::nullopt;
  return identify_epsg_from_crs_report_internal(*crs, policy, datum_hint, ellipsoid_hint, name_hint);
}

std::optional<uint32_t> identify_epsg_from_wkt_with_policy(std::string_view wkt,
                                                           IdentifyPolicy policy) {
  auto report = identify_epsg_from_wkt_report(wkt, policy);
  if (!report) return std::nullopt;
  return report->best_code;
}

}  // namespace kxprojection::epsg
