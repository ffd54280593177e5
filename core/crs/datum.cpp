#include "core/crs/datum.h"

#include <cmath>

namespace gorvex::crs::datum {

namespace {

constexpr double kArcSecToRad = 4.84813681109536e-06;  // pi / 648000

Point cart_forward(const math::Ell& ell, const Point& g) {
  double lam = g[0], phi = g[1], h = g[2];
  double sphi = std::sin(phi), cphi = std::cos(phi);
  double n = ell.a / std::sqrt(1.0 - ell.es * sphi * sphi);
  return {(n + h) * cphi * std::cos(lam), (n + h) * cphi * std::sin(lam), (n * ell.one_es + h) * sphi};
}

Point cart_backward(const math::Ell& ell, const Point& c) {
  double x = c[0], y = c[1], z = c[2];
  double p = std::hypot(x, y);
  double lam = std::atan2(y, x);
  if (ell.es == 0.0) {
    double phi = std::atan2(z, p);
    return {lam, phi, std::hypot(p, z) - ell.a};
  }
  double b = ell.a * std::sqrt(ell.one_es);
  double ep2 = ell.es / ell.one_es;
  double theta = std::atan2(z * ell.a, p * b);
  double st = std::sin(theta), ct = std::cos(theta);
  double phi = std::atan2(z + ep2 * b * st * st * st, p - ell.es * ell.a * ct * ct * ct);
  double sphi = std::sin(phi), cphi = std::cos(phi);
  double n = ell.a / std::sqrt(1.0 - ell.es * sphi * sphi);
  // Near a pole p / cos(phi) loses all precision; take the height from Z.
  double h = std::fabs(cphi) < 1e-6 ? z / sphi - ell.one_es * n : p / cphi - n;
  return {lam, phi, h};
}

Point helmert_forward(const Step& s, const Point& v) {
  double d0 = v[0] - s.p[0], d1 = v[1] - s.p[1], d2 = v[2] - s.p[2];
  const auto& r = s.r;
  return {s.m * (r[0] * d0 + r[1] * d1 + r[2] * d2) + s.t[0] + s.p[0],
          s.m * (r[3] * d0 + r[4] * d1 + r[5] * d2) + s.t[1] + s.p[1],
          s.m * (r[6] * d0 + r[7] * d1 + r[8] * d2) + s.t[2] + s.p[2]};
}

// The transpose stands for the inverse, also for the small-angle matrix (its
// error is of second order in the rotations, far below the data's accuracy).
Point helmert_backward(const Step& s, const Point& v) {
  double d0 = v[0] - s.t[0] - s.p[0], d1 = v[1] - s.t[1] - s.p[1], d2 = v[2] - s.t[2] - s.p[2];
  const auto& r = s.r;
  return {(r[0] * d0 + r[3] * d1 + r[6] * d2) / s.m + s.p[0],
          (r[1] * d0 + r[4] * d1 + r[7] * d2) / s.m + s.p[1],
          (r[2] * d0 + r[5] * d1 + r[8] * d2) / s.m + s.p[2]};
}

double value_or(const Params& params, std::string_view key, double fallback) {
  return params.f64(key).value_or(fallback);
}

void set_rotation(Step& s, double rx, double ry, double rz, bool exact, bool coordinate_frame) {
  if (exact) {
    double cx = std::cos(rx), sx = std::sin(rx);
    double cy = std::cos(ry), sy = std::sin(ry);
    double cz = std::cos(rz), sz = std::sin(rz);
    s.r = {cy * cz, -cy * sz, sy,
           sx * sy * cz + cx * sz, cx * cz - sx * sy * sz, -sx * cy,
           sx * sz - cx * sy * cz, cx * sy * sz + sx * cz, cx * cy};
  } else {
    s.r = {1.0, -rz, ry,
           rz, 1.0, -rx,
           -ry, rx, 1.0};
  }
  if (coordinate_frame) {
    std::swap(s.r[1], s.r[3]);
    std::swap(s.r[2], s.r[6]);
    std::swap(s.r[5], s.r[7]);
  }
}

}  // namespace

std::optional<math::Ell> ellipsoid(const Params& params) {
  if (auto r = params.f64("R")) return math::Ell::from_es(*r, 0.0);
  if (auto a = params.f64("a")) {
    if (auto rf = params.f64("rf")) return math::Ell::from_rf(*a, *rf);
    if (auto b = params.f64("b")) return math::Ell::from_b(*a, *b);
    if (auto f = params.f64("f")) return math::Ell::from_es(*a, 2.0 * *f - *f * *f);
    if (auto es = params.f64("es")) return math::Ell::from_es(*a, *es);
    if (auto e = params.f64("e")) return math::Ell::from_es(*a, *e * *e);
    if (auto name = params.str("ellps")) {
      if (auto row = math::Ell::named(*name)) return math::Ell::from_es(*a, row->es);
    }
    return math::Ell::from_es(*a, 0.0);
  }
  if (auto name = params.str("ellps")) return math::Ell::named(*name);
  return std::nullopt;
}

std::optional<Step> Step::build(std::string_view name, bool inverted, const Params& params) {
  Step s;
  s.inverted = inverted;
  if (name == "cart") {
    auto ell = ellipsoid(params);
    if (!ell) return std::nullopt;
    s.kind = Kind::Cart;
    s.ell = *ell;
    return s;
  }
  if (name == "helmert" || name == "molobadekas") {
    s.kind = Kind::Helmert;
    s.t = {value_or(params, "x", 0), value_or(params, "y", 0), value_or(params, "z", 0)};
    double rx = value_or(params, "rx", 0) * kArcSecToRad;
    double ry = value_or(params, "ry", 0) * kArcSecToRad;
    double rz = value_or(params, "rz", 0) * kArcSecToRad;
    if (auto ppm = params.f64("s")) s.m = 1.0 + *ppm * 1e-6;
    s.p = {value_or(params, "px", 0), value_or(params, "py", 0), value_or(params, "pz", 0)};
    bool coordinate_frame = params.str("convention") == std::optional<std::string>("coordinate_frame");
    set_rotation(s, rx, ry, rz, params.has("exact"), coordinate_frame);
    return s;
  }
  if (name == "geogoffset") {
    s.kind = Kind::GeogOffset;
    s.dlon = value_or(params, "dlon", 0) * kArcSecToRad;
    s.dlat = value_or(params, "dlat", 0) * kArcSecToRad;
    return s;
  }
  return std::nullopt;
}

Point Step::apply(const Point& pt, bool inverse) const {
  bool backwards = inverse != inverted;
  switch (kind) {
    case Kind::Cart:
      return backwards ? cart_backward(ell, pt) : cart_forward(ell, pt);
    case Kind::Helmert:
      return backwards ? helmert_backward(*this, pt) : helmert_forward(*this, pt);
    case Kind::GeogOffset:
      return backwards ? Point{pt[0] - dlon, pt[1] - dlat, pt[2]} : Point{pt[0] + dlon, pt[1] + dlat, pt[2]};
  }
  return pt;
}

Point Op::apply(const Point& pt, bool inverse) const {
  Point v = pt;
  if (inverse) {
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) v = it->apply(v, true);
  } else {
    for (const Step& s : steps) v = s.apply(v, false);
  }
  return v;
}

std::vector<Step> towgs84_steps(const math::Ell& ell, const std::vector<double>& values) {
  auto at = [&](size_t i) { return i < values.size() ? values[i] : 0.0; };
  Step cart;
  cart.kind = Step::Kind::Cart;
  cart.ell = ell;

  Step helmert;
  helmert.kind = Step::Kind::Helmert;
  helmert.t = {at(0), at(1), at(2)};
  set_rotation(helmert, at(3) * kArcSecToRad, at(4) * kArcSecToRad, at(5) * kArcSecToRad, false, false);
  if (values.size() >= 7) helmert.m = 1.0 + at(6) * 1e-6;

  Step back;
  back.kind = Step::Kind::Cart;
  back.inverted = true;
  back.ell = math::wgs84();
  return {cart, helmert, back};
}

}  // namespace gorvex::crs::datum
