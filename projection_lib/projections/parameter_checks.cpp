// The construction checks of every projection kind, applied by
// build_projection before the kind's factory runs, so that a factory may
// assume its parameters pass them. The conditions are tested in the order
// listed per kind; angles are radians after conversion from degrees.
//
// Positivity tests are written as !(v > 0) so that a NaN parameter is
// refused like a non-positive one instead of reaching the formulas.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "projection_lib/projections/projection_support.h"

namespace kxprojection::projections {

namespace {

using Vec = std::array<double, 3>;

Vec unit(double lon, double lat) {
  return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }
Vec add(const Vec& a, const Vec& b, double k = 1) {
  return {a[0] + k * b[0], a[1] + k * b[1], a[2] + k * b[2]};
}
Vec scaled(const Vec& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }
// Normalises `v`; false when its length is ≤ 1e-15 (or not a number).
bool normalise(Vec& v) {
  const double n = norm(v);
  if (!(n > 1e-15)) return false;
  v = scaled(v, 1 / n);
  return true;
}

ProjResult<void> fail(const char* param, const std::string& reason) {
  return kxbase::Err(ProjectionError::invalid_param(param, reason));
}

// The frame of the oblique Mercator: centre P, local east E and north N,
// central-line direction D, its pole G, the orthogonalised centre U and
// the along-line direction V. Any degenerate normalisation is refused.
ProjResult<void> check_oblique_frame(double lon0, double lat0, double azimuth) {
  const ProjResult<void> degenerate = fail("oblique_mercator", "degenerate projection orientation");
  const Vec p = unit(lon0, lat0);
  Vec e = cross(Vec{0, 0, 1}, p);
  if (!normalise(e)) return degenerate;
  Vec n = cross(p, e);
  if (!normalise(n)) return degenerate;
  Vec d = add(scaled(n, std::cos(azimuth)), e, std::sin(azimuth));
  if (!normalise(d)) return degenerate;
  Vec g = cross(p, d);
  if (!normalise(g)) return degenerate;
  Vec u = add(p, g, -dot(p, g));
  if (!normalise(u)) return degenerate;
  Vec v = cross(g, u);
  if (!normalise(v)) return degenerate;
  return {};
}

ProjResult<void> check_standard_parallel(const Ellipsoid& ell, double lat_ts) {
  const double c = std::cos(lat_ts);
  const double s = std::sin(lat_ts);
  const double k = std::fabs(ell.e) < 1e-15 ? c : c / std::sqrt(1 - ell.e2 * s * s);
  if (std::fabs(k) < 1e-15) {
    return fail("lat_ts", "standard parallel too close to ±90° for cylindrical equal area");
  }
  return {};
}

const char* two_parallel_label(ProjectionTag tag) {
  switch (tag) {
    case ProjectionTag::Euler: return "Euler";
    case ProjectionTag::Tissot: return "Tissot";
    case ProjectionTag::MurdochI: return "Murdoch I";
    case ProjectionTag::MurdochII: return "Murdoch II";
    case ProjectionTag::MurdochIII: return "Murdoch III";
    case ProjectionTag::VitkovskyI: return "Vitkovsky I";
    case ProjectionTag::PerspectiveConic: return "Perspective Conic";
    default: return nullptr;
  }
}

}  // namespace

ProjResult<void> check_parameters(const ProjectionParams& p) {
  const ProjectionKind& k = p.kind;
  switch (k.tag) {
    case ProjectionTag::Geostationary:
      if (!(k.satellite_height > 0)) return fail("satellite_height", "must be positive");
      return {};
    case ProjectionTag::TwoPointEquidistant: {
      const Vec p1 = unit(to_rad(k.lon1), to_rad(k.lat1));
      const Vec p2 = unit(to_rad(k.lon2), to_rad(k.lat2.value_or(0)));
      const double d = std::acos(std::clamp(dot(p1, p2), -1.0, 1.0));
      if (!(d > 1e-12) || !(std::fabs(kPi - d) > 1e-10)) {
        return fail("TwoPointEquidistant", "control points must be distinct and non-antipodal");
      }
      if (!(norm(cross(p1, p2)) > 1e-15) || !(norm(add(p1, p2)) > 1e-15)) {
        return fail("TwoPointEquidistant", "degenerate basis");
      }
      return {};
    }
    case ProjectionTag::Krovak:
      if (std::fabs(std::tan(to_rad(p.lat0) / 2 + kPi / 4)) < 1e-18) {
        return fail("lat0", "lat0/2 + PI/4 must not approach 0");
      }
      return {};
    case ProjectionTag::HotineObliqueMercator:
      if (!(p.scale > 0)) return fail("scale", "must be positive");
      return check_oblique_frame(to_rad(p.lon0), to_rad(p.lat0), to_rad(k.azimuth));
    case ProjectionTag::Laborde:
      // The Gauss sphere's latitude of origin divides by sin φ0: the centre
      // lies strictly between the equator and a pole.
      if (!(p.scale > 0)) return fail("scale", "must be positive");
      if (!(std::fabs(p.lat0) >= 1e-9 && std::fabs(p.lat0) < 90)) {
        return fail("lat0", "Laborde requires a latitude of centre strictly between the equator and a pole");
      }
      return {};
    case ProjectionTag::EquidistantConic: {
      const double lat2 = k.lat2.value_or(k.lat1);
      if (!(std::fabs(k.lat1) <= 90) || !(std::fabs(lat2) <= 90)) {
        return fail("lat1/lat2", "Equidistant Conic standard parallels must lie within [-90, 90]");
      }
      if (!(std::fabs(to_rad(k.lat1 + lat2)) >= 1e-10)) {
        return fail("lat1/lat2", "Equidistant Conic requires |lat1+lat2|>0");
      }
      return {};
    }
    case ProjectionTag::CentralConic:
      if (!(std::fabs(to_rad(k.lat1)) >= 1e-10)) {
        return fail("lat1", "Central Conic requires |lat1| > 0");
      }
      return {};
    case ProjectionTag::Lagrange:
      if (!(k.w > 0)) return fail("w", "must be > 0");
      if (!(std::fabs(std::fabs(std::sin(to_rad(k.lat1))) - 1) >= 1e-10)) {
        return fail("lat1", "|lat1| must be < 90°");
      }
      return {};
    case ProjectionTag::Euler:
    case ProjectionTag::Tissot:
    case ProjectionTag::MurdochI:
    case ProjectionTag::MurdochII:
    case ProjectionTag::MurdochIII:
    case ProjectionTag::VitkovskyI:
    case ProjectionTag::PerspectiveConic: {
      const double lat1 = to_rad(k.lat1), lat2 = to_rad(k.lat2.value_or(k.lat1));
      if (!(std::fabs((lat2 - lat1) / 2) >= 1e-10) || !(std::fabs((lat1 + lat2) / 2) >= 1e-10)) {
        return fail("lat1/lat2", std::string(two_parallel_label(k.tag)) +
                                     " requires |lat1-lat2|>0 and |lat1+lat2|>0");
      }
      if (k.tag == ProjectionTag::PerspectiveConic &&
          !(std::fabs(to_rad(p.lat0) - (lat1 + lat2) / 2) < 1.5707963266948965)) {
        return fail("lat0/lat1/lat2",
                    "Perspective Conic requires |lat0 - 0.5*(lat1+lat2)| < 90°");
      }
      return {};
    }
    case ProjectionTag::CylindricalEqualArea:
      return check_standard_parallel(p.ellipsoid, to_rad(k.lat_ts.value_or(0)));
    case ProjectionTag::Bonne:
    case ProjectionTag::BonneSouthOrientated:
      // The ellipsoidal form's cone apex is at a·m1/sin φ1: the equator
      // (the sinusoidal limit) and the poles have no cone.
      if (k.lat_ts && !(std::fabs(*k.lat_ts) >= 1e-9 && std::fabs(*k.lat_ts) < 90)) {
        return fail("lat_ts", "Bonne standard parallel must lie strictly between the equator and a pole");
      }
      return {};
    case ProjectionTag::GallPeters:
      return check_standard_parallel(p.ellipsoid, to_rad(45.0));
    case ProjectionTag::Behrmann:
      return check_standard_parallel(p.ellipsoid, to_rad(30.0));
    case ProjectionTag::HoboDyer:
      return check_standard_parallel(p.ellipsoid, to_rad(37.5));
    case ProjectionTag::TransverseCylindricalEqualArea:
      if (!(std::fabs(p.scale) >= 1e-12)) return fail("scale", "must be non-zero");
      return {};
    default:
      return {};
  }
}

}  // namespace kxprojection::projections
