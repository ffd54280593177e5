// Projecting and unprojecting with a definition, and the queries built on it.
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/crs/def.h"

namespace gorvex::crs {

namespace {

constexpr double kLonTolerance = 3.141592653590793;  // pi + 1e-12
constexpr double kLatTolerance = 1.5707963267958966;  // pi/2 + 1e-12
constexpr double kMaxPlane = 1000.0;                  // units of the semi-major axis
constexpr double kPoleSlack = 1e-7;                   // radians (0.6 m)
constexpr double kPoleReach = 1e-5;                   // radians (64 m)

// Near a pole most forwards are flat in latitude (the distance to the pole
// goes with its square, or the pole is a line), so Newton steps and series
// stop up to a metre short of it. The pole is the answer whenever it
// projects as close to (x, y) as the inverse's own point does.
double settle_at_pole(const Proj& proj, double x, double y, double lam, double phi) {
  if (!(std::fabs(kHalfPi - std::fabs(phi)) < kPoleReach)) return phi;
  const double pole = std::copysign(kHalfPi, phi);
  lam = wrap_lon(lam);
  const auto at_pole = proj.fwd(lam, pole);
  if (!at_pole) return phi;
  const auto here = proj.fwd(lam, phi);
  // Within a few units of rounding of (x, y) the two cannot be told apart,
  // and a flat forward puts points 1e-8 rad from the pole that close.
  const double slack = 4.0 * std::numeric_limits<double>::epsilon() * std::max({1.0, std::fabs(x), std::fabs(y)});
  const double miss_pole = std::hypot(at_pole->x - x, at_pole->y - y);
  if (here && !(miss_pole <= std::hypot(here->x - x, here->y - y) + slack)) return phi;
  return pole;
}

// Axis letters applied to (x, y): e -> x, w -> -x, n -> y, s -> -y.
double axis_value(char letter, double x, double y) {
  switch (letter) {
    case 'e': return x;
    case 'w': return -x;
    case 'n': return y;
    default: return -y;
  }
}

// A longitude moved by whole turns into [centre - pi, centre + pi]; one
// already inside stays (0 is 0 both around 180 and around -180).
double wrap_around(double lam, double centre) {
  constexpr double kTurn = 2.0 * kPi;
  if (lam < centre - kPi) return lam + kTurn * std::ceil((centre - kPi - lam) / kTurn);
  if (lam > centre + kPi) return lam - kTurn * std::ceil((lam - centre - kPi) / kTurn);
  return lam;
}

}  // namespace

double wrap_lon(double lam) {
  if (std::fabs(lam) <= kLonTolerance) return lam;
  // One fmod, whatever the magnitude: no loop that a huge input could stall.
  double r = std::fmod(lam + kPi, 2.0 * kPi);
  if (r < 0.0) r += 2.0 * kPi;
  r -= kPi;
  if (lam > 0.0 && r == -kPi) r = kPi;
  return r;
}

std::optional<std::array<double, 2>> Def::project(double lon, double lat) const {
  double lam = lon - pm;
  double x, y;
  if (proj) {
    if (!(std::fabs(lat) <= kLatTolerance)) return std::nullopt;
    lam = wrap_lon(lam - lam0);
    if (!std::isfinite(lam)) return std::nullopt;
    auto p = proj->fwd(lam, lat);
    if (!p) return std::nullopt;
    x = (ell.a * p->x + x0) / to_meter;
    y = (ell.a * p->y + y0) / to_meter;
  } else {
    // A geographic CRS counts longitudes from its own central meridian
    // (+lon_0) and may answer them around another centre than 0 (+lon_wrap).
    lam = wrap_lon(lam - lam0);
    if (lon_wrap) lam = wrap_around(lam, *lon_wrap);
    x = lam * kRadToDeg / to_deg;
    y = lat * kRadToDeg / to_deg;
  }
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  if (axis[0] == 'e' && axis[1] == 'n') return std::array<double, 2>{x, y};
  return std::array<double, 2>{axis_value(axis[0], x, y), axis_value(axis[1], x, y)};
}

std::optional<std::array<double, 2>> Def::unproject(double x_in, double y_in) const {
  double e = x_in, n = y_in;
  if (!(axis[0] == 'e' && axis[1] == 'n')) {
    e = 0.0;
    n = 0.0;
    auto place = [&](char letter, double v) {
      switch (letter) {
        case 'e': e = v; break;
        case 'w': e = -v; break;
        case 'n': n = v; break;
        default: n = -v; break;
      }
    };
    place(axis[0], x_in);
    place(axis[1], y_in);
  }
  double lam, phi;
  if (proj) {
    double x = (to_meter * e - x0) / ell.a, y = (to_meter * n - y0) / ell.a;
    // Non-finite input would only wander through the iterations, and a
    // coordinate a thousand earth radii out is no projected position at all:
    // periodic formulas would still turn it into some latitude.
    if (!(std::fabs(x) <= kMaxPlane) || !(std::fabs(y) <= kMaxPlane)) return std::nullopt;
    auto p = proj->inv(x, y);
    if (!p) return std::nullopt;
    lam = p->x + lam0;
    phi = settle_at_pole(*proj, x, y, p->x, p->y);
    // Series and iterations can end a hair beyond a pole (a few 1e-11 rad
    // for the pole's own coordinates); no inverse answers a latitude past it.
    if (std::fabs(phi) > kHalfPi) {
      if (!(std::fabs(phi) <= kHalfPi + kPoleSlack)) return std::nullopt;
      phi = std::copysign(kHalfPi, phi);
    }
  } else {
    lam = e * to_deg * kDegToRad + lam0;
    phi = n * to_deg * kDegToRad;
  }
  if (!std::isfinite(lam) || !std::isfinite(phi)) return std::nullopt;
  return std::array<double, 2>{wrap_lon(lam + pm), phi};
}

bool Def::same_conversion(const Def& first, const Def& second) {
  if (!first.proj) {
    return !second.proj && std::fabs(first.to_deg - second.to_deg) < 1e-12 && std::fabs(first.pm - second.pm) < 1e-9 &&
           std::fabs(first.lam0 - second.lam0) < 1e-12 && first.lon_wrap.has_value() == second.lon_wrap.has_value() &&
           (!first.lon_wrap || std::fabs(*first.lon_wrap - *second.lon_wrap) < 1e-12) && first.axis == second.axis;
  }
  if (!second.proj) return false;
  double c = std::clamp(first.phi0 * kRadToDeg, -89.0, 89.0);
  double m = (first.lam0 + first.pm) * kRadToDeg;
  const double offsets[] = {-0.5, 0.0, 0.5};
  for (double dlon : offsets) {
    for (double dlat : offsets) {
      double lon = (m + dlon) * kDegToRad;
      double lat = std::clamp(c + dlat, -89.9, 89.9) * kDegToRad;
      auto p1 = first.project(lon, lat);
      auto p2 = second.project(lon, lat);
      if (!p1 && !p2) continue;
      if (!p1 || !p2) return false;
      double dx = (*p1)[0] * first.to_meter - (*p2)[0] * second.to_meter;
      double dy = (*p1)[1] * first.to_meter - (*p2)[1] * second.to_meter;
      if (!(std::sqrt(dx * dx + dy * dy) < 0.05)) return false;
    }
  }
  return true;
}

std::vector<Box> Def::areas(const datum::Op& op) const {
  std::vector<Box> out;
  if (!proj) return out;
  const auto [w, s, e, n] = op.area;
  if (e - w >= 360.0 && n - s >= 180.0) return out;
  Box boxes[2];
  int count = 0;
  if (w <= e) {
    boxes[count++] = {w, s, e, n};
  } else {
    boxes[count++] = {w, s, 180.0, n};
    boxes[count++] = {-180.0, s, e, n};
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (int b = 0; b < count; ++b) {
    const auto [bw, bs, be, bn] = boxes[b];
    double xmin = kInf, ymin = kInf, xmax = -kInf, ymax = -kInf;
    auto widen = [&](double lon_deg, double lat_deg) {
      auto p = project(lon_deg * kDegToRad, lat_deg * kDegToRad);
      if (!p) return;
      xmin = std::min(xmin, (*p)[0]);
      ymin = std::min(ymin, (*p)[1]);
      xmax = std::max(xmax, (*p)[0]);
      ymax = std::max(ymax, (*p)[1]);
    };
    for (int i = 0; i <= 20; ++i) {
      double t = i / 20.0;
      double lon = bw + (be - bw) * t;
      double lat = bs + (bn - bs) * t;
      widen(lon, bs);
      widen(lon, bn);
      widen(bw, lat);
      widen(be, lat);
    }
    if (std::isfinite(xmin)) out.push_back({xmin, ymin, xmax, ymax});
  }
  return out;
}

}  // namespace gorvex::crs
