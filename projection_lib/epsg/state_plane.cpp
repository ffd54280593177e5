// The State Plane builders and the codes built on them outside the NAD83
// block: the NAD83, HARN, NSRS2007 and 2011 series, the FIPS-named codes
// 2204-2289 with 3338, and the county and local systems of NAD83(2011).
//
// The table (state_plane_codes.inc, one row per code) carries the EPSG
// definition of each code. Where the long-standing definitions of these
// codes put points of the EPSG definition more than 1 mm away, the row holds
// EPSG's values instead:
// - NAD83 and HARN series: angles to 12 decimals (six decimals, e.g.
//   -85.833333 for -85°50', move points by 3 to 5 cm).
// - 2227: standard parallels 38°26' and 37°04' (not lat1 = lat0 = 36.5).
// - 2229-2234, 2236-2238, 2248, 2263, 2272, 2273, 2283-2286: these codes are
//   the US survey foot (2273: international foot) zones EPSG names, e.g.
//   2229 "NAD83 / California zone 5 (ftUS)", not metre zones with lat1 =
//   lat0; name, unit and parameters are EPSG's.
// - 3338: "NAD83 / Alaska Albers" (Albers equal-area, 55° and 65°, origin
//   50°N 154°W), not a transverse Mercator "Alaska zone 1".
// - Alaska zone 1 (26931, 3468, 6394) and Michigan Oblique Mercator (6497):
//   EPSG's Hotine variant A, false origin at the natural origin.
// - 26979 (Kentucky North): EPSG gives both standard parallels as 37°58'.
// - IaRCS zones 7057-7070: US survey feet; zones 1, 2, 4, 5, 10 and 12 are
//   Lambert conformal conics with one parallel (scale at the origin).
// - RMTCRS 7111-7114, 7116, 7117: Lambert conformal conics with one parallel.
#include "projection_lib/epsg/state_plane.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "projection_lib/epsg/definition.h"
#include "projection_lib/epsg/state_plane_rows.h"

namespace kxprojection::epsg {

namespace {

constexpr std::string_view kFootName = "GRS80 (ft)";
constexpr std::string_view kUsFootName = "GRS80 (ftUS)";

// The one construction all builders share; `foot` 0 keeps the datum's
// metre ellipsoid.
ProjResult<Crs> build(uint32_t code, std::string_view name, const Datum& datum, double foot,
                      ProjectionKind kind, double lon0, double lat0, double scale, double fe,
                      double fn) {
  const Ellipsoid ellipsoid =
      foot == 0 ? datum.ellipsoid
                : foot_ellipsoid(datum.ellipsoid, foot,
                                 foot == kUsSurveyFoot ? kUsFootName : kFootName);
  DefinitionValues v{.kind = kind,
                     .lon0 = lon0,
                     .lat0 = lat0,
                     .false_easting = fe,
                     .false_northing = fn,
                     .scale = scale};
  return assemble_crs(with_epsg_suffix(name, code), datum, ellipsoid, v);
}

ProjResult<Crs> tm(uint32_t code, std::string_view name, const Datum& datum, double foot,
                   double lon0, double lat0, double scale, double fe, double fn) {
  return build(code, name, datum, foot, ProjectionKind::plain(ProjectionTag::TransverseMercator),
               lon0, lat0, scale, fe, fn);
}

ProjResult<Crs> lcc(uint32_t code, std::string_view name, const Datum& datum, double foot,
                    double lon0, double lat1, double lat2, double lat0, double fe, double fn) {
  return build(code, name, datum, foot, ProjectionKind::lambert_conformal_conic(lat1, lat2), lon0,
               lat0, 1.0, fe, fn);
}

}  // namespace

Ellipsoid foot_ellipsoid(const Ellipsoid& metres, double foot, std::string_view name) {
  const double a = metres.a / foot;
  const double rf = 1 / metres.f;
  const double f = 1 / rf;
  const double b = (1 - f) * a;
  const double e2 = (f + f) - f * f;
  return Ellipsoid{name, a, b, f, e2, std::sqrt(e2), e2 / (1 - e2)};
}

ProjResult<Crs> us_state_plane_tm(uint32_t code, std::string_view name, const Datum& datum,
                                  double lon0, double lat0, double scale, double fe, double fn) {
  return tm(code, name, datum, 0, lon0, lat0, scale, fe, fn);
}

ProjResult<Crs> us_state_plane_tm_ft(uint32_t code, std::string_view name, const Datum& datum,
                                     double lon0, double lat0, double scale, double fe,
                                     double fn) {
  return tm(code, name, datum, kInternationalFoot, lon0, lat0, scale, fe, fn);
}

ProjResult<Crs> us_state_plane_tm_ftus(uint32_t code, std::string_view name, const Datum& datum,
                                       double lon0, double lat0, double scale, double fe,
                                       double fn) {
  return tm(code, name, datum, kUsSurveyFoot, lon0, lat0, scale, fe, fn);
}

ProjResult<Crs> us_state_plane_lcc(uint32_t code, std::string_view name, const Datum& datum,
                                   double lon0, double lat1, double lat2, double lat0, double fe,
                                   double fn) {
  return lcc(code, name, datum, 0, lon0, lat1, lat2, lat0, fe, fn);
}

ProjResult<Crs> us_state_plane_lcc_ft(uint32_t code, std::string_view name, const Datum& datum,
                                      double lon0, double lat1, double lat2, double lat0,
                                      double fe, double fn) {
  return lcc(code, name, datum, kInternationalFoot, lon0, lat1, lat2, lat0, fe, fn);
}

ProjResult<Crs> us_state_plane_lcc_ftus(uint32_t code, std::string_view name, const Datum& datum,
                                        double lon0, double lat1, double lat2, double lat0,
                                        double fe, double fn) {
  return lcc(code, name, datum, kUsSurveyFoot, lon0, lat1, lat2, lat0, fe, fn);
}

ProjResult<Crs> us_state_plane_omerc(uint32_t code, std::string_view name, const Datum& datum,
                                     double lon0, double lat0, double azimuth, double scale,
                                     double fe, double fn) {
  return build(code, name, datum, 0, ProjectionKind::hotine_oblique_mercator(azimuth, std::nullopt),
               lon0, lat0, scale, fe, fn);
}

// EPSG Guidance Note 7-2, "Hotine Oblique Mercator": variant A writes
// E = v cos γc + u sin γc + FE, variant B E = v cos γc + (u − uc) sin γc + Ec
// (and N likewise with cos and −sin), so Ec = FE + uc sin γc and
// Nc = FN + uc cos γc, with uc the u of the projection centre:
// uc = (A/B) atan(√(D² − 1) / cos αc) sign(φc), or A (λc − λ0) when αc = 90°.
FalseOrigin hotine_centre_false_origin(const Ellipsoid& ellipsoid, double lat_c, double lon_c,
                                       double azimuth, double scale, double fe, double fn) {
  constexpr double kDeg = M_PI / 180;
  const double e2 = ellipsoid.e2;
  const double phi = lat_c * kDeg, alpha = azimuth * kDeg;
  const double s = std::sin(phi), c = std::cos(phi);
  const double b = std::sqrt(1 + e2 * c * c * c * c / (1 - e2));
  const double a = ellipsoid.a * b * scale * std::sqrt(1 - e2) / (1 - e2 * s * s);
  const double d = b * std::sqrt(1 - e2) / (c * std::sqrt(1 - e2 * s * s));
  const double d2m1 = std::max(0.0, d * d - 1);
  double uc;
  if (std::fabs(std::cos(alpha)) < 1e-12) {
    const double f = d + std::copysign(std::sqrt(d2m1), phi);
    const double g = (f - 1 / f) / 2;
    const double gamma0 = std::asin(std::clamp(std::sin(alpha) / d, -1.0, 1.0));
    const double lam0 = lon_c * kDeg - std::asin(std::clamp(g * std::tan(gamma0), -1.0, 1.0)) / b;
    uc = a * (lon_c * kDeg - lam0);
  } else {
    uc = (a / b) * std::atan(std::sqrt(d2m1) / std::cos(alpha)) * (phi < 0 ? -1 : 1);
  }
  return {fe + uc * std::sin(alpha), fn + uc * std::cos(alpha)};
}

namespace state_plane {

namespace {

Datum datum_of(DatumKey key) {
  switch (key) {
    case DatumKey::Nad83: return catalog::datum("NAD 83");
    case DatumKey::Nad27: return catalog::datum("NAD 27");
    case DatumKey::Nsrs2007: return catalog::datum("NAD83(NSRS2007)");
    case DatumKey::Harn: return catalog::datum("NAD83(HARN)");
    case DatumKey::Csrs: return catalog::datum("NAD83 (CSRS)");
    case DatumKey::Reunion1947: return catalog::datum("Reunion 1947");
  }
  std::abort();
}

}  // namespace

ProjResult<Crs> build_row(const Row& r) {
  const Datum datum = datum_of(r.datum);
  const double* v = r.v;
  switch (r.method) {
    case Method::Tm: return us_state_plane_tm(r.code, r.name, datum, v[0], v[1], v[2], v[3], v[4]);
    case Method::TmFt:
      return us_state_plane_tm_ft(r.code, r.name, datum, v[0], v[1], v[2], v[3], v[4]);
    case Method::TmFtUs:
      return us_state_plane_tm_ftus(r.code, r.name, datum, v[0], v[1], v[2], v[3], v[4]);
    case Method::Lcc:
      return us_state_plane_lcc(r.code, r.name, datum, v[0], v[1], v[2], v[3], v[4], v[5]);
    case Method::LccFt:
      return us_state_plane_lcc_ft(r.code, r.name, datum, v[0], v[1], v[2], v[3], v[4], v[5]);
    case Method::LccFtUs:
      return us_state_plane_lcc_ftus(r.code, r.name, datum, v[0], v[1], v[2], v[3], v[4], v[5]);
    case Method::Lcc1Sp:
    case Method::Lcc1SpFtUs:
      return build(r.code, r.name, datum, r.method == Method::Lcc1Sp ? 0 : kUsSurveyFoot,
                   ProjectionKind::lambert_conformal_conic(v[1], std::nullopt), v[0], v[1], v[2],
                   v[3], v[4]);
    case Method::Omerc:
      return us_state_plane_omerc(r.code, r.name, datum, v[0], v[1], v[2], v[3], v[4], v[5]);
    case Method::OmercNaturalOrigin: {
      const FalseOrigin o =
          hotine_centre_false_origin(datum.ellipsoid, v[1], v[0], v[2], v[3], v[4], v[5]);
      return us_state_plane_omerc(r.code, r.name, datum, v[0], v[1], v[2], v[3], o.easting,
                                  o.northing);
    }
    case Method::Albers:
      return build(r.code, r.name, datum, 0,
                   ProjectionKind::two_parallels(ProjectionTag::AlbersEqualAreaConic, v[1], v[2]),
                   v[0], v[3], 1.0, v[4], v[5]);
  }
  std::abort();
}

}  // namespace state_plane

namespace {

using state_plane::Row;
using M = state_plane::Method;
using D = state_plane::DatumKey;

// Sorted by code.
constexpr Row kRows[] = {
#include "projection_lib/epsg/state_plane_codes.inc"
};

}  // namespace

std::optional<ProjResult<Crs>> state_plane_crs(uint32_t code) {
  const Row* end = std::end(kRows);
  const Row* it =
      std::lower_bound(std::begin(kRows), end, code, [](const Row& r, uint32_t c) { return r.code < c; });
  if (it == end || it->code != code) return std::nullopt;
  return state_plane::build_row(*it);
}

}  // namespace kxprojection::epsg
