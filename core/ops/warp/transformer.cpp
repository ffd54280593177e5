#include "core/ops/warp/transformer.h"

#include <algorithm>
#include <cmath>

#include "core/crs/def_new.h"

namespace gorvex::ops::warp {

std::optional<Geotransform> invert_geotransform(const Geotransform& g) {
  if (g[2] != 0 || g[4] != 0) {
    const double det = g[1] * g[5] - g[2] * g[4];
    if (!(std::fabs(det) >= 1e-15)) return std::nullopt;
    const double r = 1 / det;
    return Geotransform{(g[2] * g[3] - g[5] * g[0]) * r, g[5] * r, -g[2] * r,
                        (g[0] * g[4] - g[3] * g[1]) * r, -g[4] * r, g[1] * r};
  }
  if (g[1] == 0 || g[5] == 0) return std::nullopt;
  return Geotransform{-g[0] / g[1], 1 / g[1], 0, -g[3] / g[5], 0, 1 / g[5]};
}

Result<GenImgProj> GenImgProj::make(const Geotransform& src_gt, uint64_t src_width, uint64_t src_height,
                                    const crs::SpatialRef& src_srs, const crs::SpatialRef& dst_srs) {
  GenImgProj g;
  g.src_gt_ = src_gt;
  const std::optional<Geotransform> inv = invert_geotransform(src_gt);
  if (!inv) return kxbase::Err(Error::invalid_data("the source geotransform is not invertible"));
  g.src_inv_ = *inv;
  if (!src_srs.is_empty() && !dst_srs.is_empty() && !src_srs.same_as(dst_srs)) {
    KX_ASSIGN_OR_RETURN(crs::Transformer fwd, crs::Transformer::make(src_srs, dst_srs));
    KX_ASSIGN_OR_RETURN(crs::Transformer back, crs::Transformer::make(dst_srs, src_srs));
    g.forward_.emplace(std::move(fwd));
    g.inverse_.emplace(std::move(back));
  }
  if (g.inverse_) {
    Result<crs::Def> def = crs::def_of(dst_srs);
    if (def.ok() && def.value().is_geographic() && def.value().to_deg > 0) g.dst_turn_ = 360 / def.value().to_deg;
  }
  // Only a geographic source with longitude first has longitudes to wrap.
  if (!src_srs.is_empty()) {
    Result<crs::Def> def = crs::def_of(src_srs);
    if (def.ok() && def.value().is_geographic() && def.value().axis[0] == 'e' && def.value().to_deg > 0) {
      const double w = static_cast<double>(src_width), h = static_cast<double>(src_height);
      double west = INFINITY, east = -INFINITY;
      for (const auto& c : {std::array<double, 2>{0, 0}, {w, 0}, {0, h}, {w, h}}) {
        const double x = apply_geotransform(src_gt, c[0], c[1])[0];
        west = std::min(west, x);
        east = std::max(east, x);
      }
      if (std::isfinite(west) && std::isfinite(east)) {
        g.west_ = west;
        g.east_ = east;
        g.turn_ = 360 / def.value().to_deg;
      }
    }
  }
  return g;
}

std::optional<std::array<double, 2>> GenImgProj::to_source_crs(double x, double y) const {
  if (inverse_) {
    Result<std::array<double, 2>> r = inverse_->transform(x, y);
    if (!r.ok()) return std::nullopt;
    // Beyond the outline of a world map (Equal Earth, Mollweide...) an
    // inverse projection may answer with some other place, its longitude
    // wrapped round; such a point has no source. It is told by mapping the
    // answer forward again: a point of the map lands back where it was.
    if (Result<std::array<double, 2>> f = forward_->transform(r.value()[0], r.value()[1]); f.ok()) {
      double dx = std::fabs(f.value()[0] - x);
      if (dst_turn_ != 0) dx = std::fabs(std::remainder(f.value()[0] - x, dst_turn_));
      const double dy = std::fabs(f.value()[1] - y);
      const double tol = 1e-6 * std::max({1.0, std::fabs(x), std::fabs(y)});
      if (!(dx <= tol && dy <= tol) && std::isfinite(f.value()[0]) && std::isfinite(f.value()[1])) return std::nullopt;
    }
    x = r.value()[0];
    y = r.value()[1];
  }
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  if (turn_ != 0 && (x < west_ || x > east_)) {
    // An inverse projection may land a rounding step past the source's edge
    // (-180.00000000000003 for the west edge of the world): that is the edge
    // itself, not a longitude to wrap round onto the opposite edge.
    const double step = 1e-12 * turn_;
    if (x < west_ && x >= west_ - step) {
      x = west_;
    } else if (x > east_ && x <= east_ + step) {
      x = east_;
    } else {
      // Into [centre - turn / 2, centre + turn / 2).
      const double centre = (west_ + east_) * 0.5;
      x -= std::floor((x - centre) / turn_ + 0.5) * turn_;
    }
  }
  return std::array<double, 2>{x, y};
}

void GenImgProj::set_destination(const Geotransform& dst_gt) {
  dst_gt_ = dst_gt;
  dst_inv_ = invert_geotransform(dst_gt).value_or(kIdentityGeotransform);
}

std::optional<std::array<double, 2>> GenImgProj::point(double x, double y, bool to_source) const {
  if (to_source) {
    const auto p = apply_geotransform(dst_gt_, x, y);
    const std::optional<std::array<double, 2>> s = to_source_crs(p[0], p[1]);
    if (!s) return std::nullopt;
    return apply_geotransform(src_inv_, (*s)[0], (*s)[1]);
  }
  const auto g = apply_geotransform(src_gt_, x, y);
  double X = g[0];
  double Y = g[1];
  if (forward_) {
    Result<std::array<double, 2>> r = forward_->transform(X, Y);
    if (!r.ok()) return std::nullopt;
    X = r.value()[0];
    Y = r.value()[1];
  }
  if (!std::isfinite(X) || !std::isfinite(Y)) return std::nullopt;
  return apply_geotransform(dst_inv_, X, Y);
}

void GenImgProj::transform(std::span<double> xs, std::span<double> ys, std::span<uint8_t> ok) const {
  for (size_t i = 0; i < xs.size(); ++i) {
    const std::optional<std::array<double, 2>> p = point(xs[i], ys[i], true);
    ok[i] = p ? 1 : 0;
    if (p) {
      xs[i] = (*p)[0];
      ys[i] = (*p)[1];
    }
  }
}

void Approx::exact_one(double* xs, double* ys, uint8_t* ok, size_t i) const {
  const std::optional<std::array<double, 2>> p = gen_->point(xs[i], ys[i], true);
  ok[i] = p ? 1 : 0;
  if (p) {
    xs[i] = (*p)[0];
    ys[i] = (*p)[1];
  }
}

void Approx::transform(std::span<double> xs_s, std::span<double> ys_s, std::span<uint8_t> ok_s) const {
  const size_t n = xs_s.size();
  if (n == 0) return;
  double* xs = xs_s.data();
  double* ys = ys_s.data();
  uint8_t* ok = ok_s.data();
  const size_t m = (n - 1) / 2;
  const bool try_approx = n >= 6 && ys[0] == ys[n - 1] && ys[0] == ys[m] && xs[0] != xs[n - 1] &&
                          xs[0] != xs[m] && max_error_ != 0;
  if (!try_approx) {
    for (size_t i = 0; i < n; ++i) exact_one(xs, ys, ok, i);
    return;
  }
  double sx[3] = {xs[0], xs[m], xs[n - 1]};
  double sy[3] = {ys[0], ys[m], ys[n - 1]};
  uint8_t sok[3];
  gen_->transform(sx, sy, sok);
  if (sok[0] && sok[1] && sok[2]) {
    internal(xs, ys, ok, n, sx, sy);
  } else {
    gen_->transform(xs_s, ys_s, ok_s);
  }
}

// Works in place on points [0, n) of the caller's row; sx, sy hold the exact
// results of points 0, m and n − 1.
void Approx::internal(double* xs, double* ys, uint8_t* ok, size_t n, const double sx[3], const double sy[3]) const {
  const size_t m = (n - 1) / 2;
  const double span = xs[n - 1] - xs[0];
  const double dX = (sx[2] - sx[0]) / span;
  const double dY = (sy[2] - sy[0]) / span;
  const double dm = xs[m] - xs[0];
  const double err = std::fabs(sy[0] + dY * dm - sy[1]) + std::fabs(sx[0] + dX * dm - sx[1]);
  if (err <= max_error_ || std::isnan(err)) {
    // Point 0's input x is read by all the others: it is replaced last.
    for (size_t i = n; i-- > 0;) {
      const double d = xs[i] - xs[0];
      xs[i] = sx[0] + dX * d;
      ys[i] = sy[0] + dY * d;
      ok[i] = 1;
    }
    return;
  }
  const size_t m1 = m >= 1 ? (m - 1) / 2 : 0;
  const size_t m2 = m >= 1 ? m - 1 : 0;
  const size_t m3 = m + (n - m - 1) / 2;
  bool first_exact = n < 13 || ys[0] != ys[m1] || ys[0] != ys[m2] || xs[0] == xs[m2] || xs[0] == xs[m1];
  bool second_exact =
      n - m < 6 || xs[n - 1] == xs[m] || ys[m3] != ys[m] || ys[m] != ys[n - 1] || xs[m] == xs[m3];

  double p1[2] = {0, 0}, p2[2] = {0, 0}, p3[2] = {0, 0};
  bool fallback = false;
  if (!first_exact) {
    const auto a = gen_->point(xs[m1], ys[m1], true);
    const auto b = gen_->point(xs[m2], ys[m2], true);
    if (!a || !b) fallback = true;
    else {
      p1[0] = (*a)[0], p1[1] = (*a)[1];
      p2[0] = (*b)[0], p2[1] = (*b)[1];
    }
  }
  if (!second_exact && !fallback) {
    const auto c = gen_->point(xs[m3], ys[m3], true);
    if (!c) fallback = true;
    else p3[0] = (*c)[0], p3[1] = (*c)[1];
  }
  if (fallback) first_exact = second_exact = true;

  if (first_exact) {
    for (size_t i = 1; i < m; ++i) exact_one(xs, ys, ok, i);
    xs[0] = sx[0], ys[0] = sy[0], ok[0] = 1;
  } else {
    const double fx[3] = {sx[0], p1[0], p2[0]};
    const double fy[3] = {sy[0], p1[1], p2[1]};
    internal(xs, ys, ok, m, fx, fy);
  }
  if (second_exact) {
    for (size_t i = m + 1; i + 1 < n; ++i) exact_one(xs, ys, ok, i);
    xs[m] = sx[1], ys[m] = sy[1], ok[m] = 1;
    xs[n - 1] = sx[2], ys[n - 1] = sy[2], ok[n - 1] = 1;
  } else {
    const double gx[3] = {sx[1], p3[0], sx[2]};
    const double gy[3] = {sy[1], p3[1], sy[2]};
    internal(xs + m, ys + m, ok + m, n - m, gx, gy);
  }
}

}  // namespace gorvex::ops::warp
