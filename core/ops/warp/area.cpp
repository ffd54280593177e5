// The area row kernels: every output pixel summarises the source pixels its
// footprint covers (average, rms, mode, min, max, quartiles), or adds them up
// weighted by the covered share of each (sum).
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/ops/resample_kernels.h"
#include "core/ops/warp/context.h"

namespace gorvex::ops::warp {
namespace {

template <class T>
void area_row_impl(const WarpContext& ctx, const Chunk& chunk, const SourceData& src,
                   std::span<const std::span<const T>> bands, const Sinks& sink, uint64_t r,
                   std::span<double* const> outputs) {
  const Approx* approx = ctx.approx;
  const Resampling resampling = ctx.resampling;
  const size_t n = static_cast<size_t>(chunk.cols);
  std::vector<double> xa(n), ya(n), xb(n), yb(n);
  std::vector<uint8_t> oka(n, 0), okb(n, 0);
  std::vector<Sample> samples;
  const double top = static_cast<double>(chunk.row_off + r);
  for (size_t i = 0; i < n; ++i) {
    xa[i] = static_cast<double>(chunk.col_off + i);
    ya[i] = top;
    xb[i] = xa[i] + 1;
    yb[i] = top + 1;
  }
  approx->transform(xa, ya, oka);
  approx->transform(xb, yb, okb);
  const double X0 = static_cast<double>(chunk.src_col_off), Y0 = static_cast<double>(chunk.src_row_off);
  const double W = static_cast<double>(chunk.src_cols), H = static_cast<double>(chunk.src_rows);
  const int64_t Wi = static_cast<int64_t>(chunk.src_cols), Hi = static_cast<int64_t>(chunk.src_rows);
  auto margin = [](double s) {
    const double c = std::ceil(1 / s);
    return 2 * std::max(c, 1.0);
  };
  const double mx = margin(src.scale_x), my = margin(src.scale_y);
  const bool small_int = sink.data_type == kxraster::DataType::U8 || sink.data_type == kxraster::DataType::I8 ||
                         sink.data_type == kxraster::DataType::U16 || sink.data_type == kxraster::DataType::I16;
  const size_t stride = src.stride;
  std::vector<double> wx, wy;
  for (size_t i = 0; i < n; ++i) {
    if (!oka[i] || !okb[i]) continue;
    const double ax = xa[i] - X0, ay = ya[i] - Y0, bx = xb[i] - X0, by = yb[i] - Y0;
    auto in_margin = [&](double x, double y) { return x >= -mx && x <= W + mx && y >= -my && y <= H + my; };
    if (!in_margin(ax, ay) || !in_margin(bx, by)) continue;
    const double x_lo = std::min(ax, bx), x_hi = std::max(ax, bx);
    const double y_lo = std::min(ay, by), y_hi = std::max(ay, by);
    if (!(x_hi > -1e-10 && x_lo < W + 1e-10 && y_hi > -1e-10 && y_lo < H + 1e-10)) continue;
    auto range = [](double lo, double hi, int64_t size, int64_t& a, int64_t& b) {
      a = std::max<int64_t>(static_cast<int64_t>(std::floor(lo + 1e-10)), 0);
      const int64_t end = static_cast<int64_t>(std::ceil(hi - 1e-10));
      b = std::min<int64_t>(end, size);
      if (b <= a && end < size) b = b + 1;
    };
    int64_t c0, c1, k0, k1;
    range(x_lo, x_hi, Wi, c0, c1);
    range(y_lo, y_hi, Hi, k0, k1);
    if (c1 <= c0 || k1 <= k0) continue;
    auto weights = [](int64_t a, int64_t b, double lo, double hi, std::vector<double>& out) {
      out.assign(static_cast<size_t>(b - a), 1.0);
      if (b - a == 1) return;
      out.front() = static_cast<double>(a) + 1 - lo;
      out.back() = hi - static_cast<double>(b - 1);
    };
    weights(c0, c1, x_lo, x_hi, wx);
    weights(k0, k1, y_lo, y_hi, wy);
    for (size_t band = 0; band < bands.size(); ++band) {
      const std::span<const T> values = bands[band];
      const std::span<const uint8_t> mask = src.masks[band];
      samples.clear();
      for (int64_t k = k0; k < k1; ++k) {
        const size_t row = stride * static_cast<size_t>(chunk.src_row_off - src.origin_y + static_cast<uint64_t>(k)) +
                           static_cast<size_t>(chunk.src_col_off - src.origin_x);
        for (int64_t c = c0; c < c1; ++c) {
          const size_t idx = row + static_cast<size_t>(c);
          if (!mask.empty() && !mask[idx]) continue;
          samples.push_back({double(values[idx]), wx[static_cast<size_t>(c - c0)] * wy[static_cast<size_t>(k - k0)]});
        }
      }
      const std::optional<double> v = area_value(resampling, samples, small_int);
      if (v) outputs[band][i] = sink[band].value(*v);
    }
  }
}

// A point of a footprint in window pixel coordinates.
struct Pt {
  double x, y;
};

// Up to 4 + 4 vertices: each of the four half-planes a quadrilateral is
// clipped by adds at most one.
struct Polygon {
  Pt v[12];
  int n = 0;
};

// The part of `in` on the kept side of an axis-aligned line (Sutherland-
// Hodgman): axis 0 clips x, axis 1 clips y; `upper` keeps coordinates at
// most `at`, else at least `at`.
Polygon clip(const Polygon& in, int axis, double at, bool upper) {
  Polygon out;
  auto coord = [axis](const Pt& p) { return axis == 0 ? p.x : p.y; };
  auto keep = [&](const Pt& p) { return upper ? coord(p) <= at : coord(p) >= at; };
  for (int i = 0; i < in.n; ++i) {
    const Pt& a = in.v[i];
    const Pt& b = in.v[(i + 1) % in.n];
    const bool ka = keep(a), kb = keep(b);
    if (ka) out.v[out.n++] = a;
    if (ka != kb) {
      const double t = (at - coord(a)) / (coord(b) - coord(a));
      Pt c{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
      if (axis == 0) c.x = at;
      else c.y = at;
      out.v[out.n++] = c;
    }
  }
  return out;
}

double area_of(const Polygon& p) {
  double a = 0;
  for (int i = 0; i < p.n; ++i) {
    const Pt& u = p.v[i];
    const Pt& w = p.v[(i + 1) % p.n];
    a += u.x * w.y - w.x * u.y;
  }
  return std::fabs(a) * 0.5;
}

// Sum: each output pixel gets the source values weighted by the share of
// each source pixel's area its footprint covers, the footprint being the
// quadrilateral of its four mapped corners. Neighbouring pixels share their
// corners exactly, so the footprints tile the source and totals are kept.
// Corner lines inside a chunk are interpolated (the same line gives the same
// points in both rows that share it); the chunk's top and bottom lines are
// transformed exactly, so that chunks of different widths meet on the same
// points.
template <class T>
void sum_row_impl(const WarpContext& ctx, const Chunk& chunk, const SourceData& src,
                  std::span<const std::span<const T>> bands, const Sinks& sink, uint64_t r,
                  std::span<double* const> outputs) {
  const size_t n = static_cast<size_t>(chunk.cols);
  const double X0 = static_cast<double>(chunk.src_col_off), Y0 = static_cast<double>(chunk.src_row_off);
  const int64_t Wi = static_cast<int64_t>(chunk.src_cols), Hi = static_cast<int64_t>(chunk.src_rows);
  const double W = static_cast<double>(Wi), H = static_cast<double>(Hi);
  auto corner_line = [&](double y, bool exact, std::vector<double>& xs, std::vector<double>& ys,
                         std::vector<uint8_t>& ok) {
    xs.resize(n + 1);
    ys.assign(n + 1, y);
    ok.assign(n + 1, 0);
    for (size_t i = 0; i <= n; ++i) xs[i] = static_cast<double>(chunk.col_off + i);
    if (exact) ctx.exact->transform(xs, ys, ok);
    else ctx.approx->transform(xs, ys, ok);
    for (size_t i = 0; i <= n; ++i) {
      xs[i] -= X0;
      ys[i] -= Y0;
      if (std::isnan(xs[i]) || std::isnan(ys[i])) ok[i] = 0;
    }
  };
  std::vector<double> tx, ty, bx, by;
  std::vector<uint8_t> tok, bok;
  const double top = static_cast<double>(chunk.row_off + r);
  corner_line(top, r == 0, tx, ty, tok);
  corner_line(top + 1, r + 1 == chunk.rows, bx, by, bok);
  const size_t stride = src.stride;
  std::vector<double> sums(bands.size());
  std::vector<uint8_t> hit(bands.size());
  for (size_t i = 0; i < n; ++i) {
    if (!tok[i] || !tok[i + 1] || !bok[i] || !bok[i + 1]) continue;
    Polygon quad;
    quad.v[0] = {tx[i], ty[i]};
    quad.v[1] = {tx[i + 1], ty[i + 1]};
    quad.v[2] = {bx[i + 1], by[i + 1]};
    quad.v[3] = {bx[i], by[i]};
    quad.n = 4;
    double x_lo = INFINITY, x_hi = -INFINITY, y_lo = INFINITY, y_hi = -INFINITY;
    for (int k = 0; k < 4; ++k) {
      x_lo = std::min(x_lo, quad.v[k].x), x_hi = std::max(x_hi, quad.v[k].x);
      y_lo = std::min(y_lo, quad.v[k].y), y_hi = std::max(y_hi, quad.v[k].y);
    }
    if (!(x_hi > 0 && x_lo < W && y_hi > 0 && y_lo < H)) continue;
    const int64_t c0 = std::max<int64_t>(static_cast<int64_t>(std::floor(x_lo)), 0);
    const int64_t c1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(x_hi)), Wi);
    const int64_t k0 = std::max<int64_t>(static_cast<int64_t>(std::floor(y_lo)), 0);
    const int64_t k1 = std::min<int64_t>(static_cast<int64_t>(std::ceil(y_hi)), Hi);
    std::fill(sums.begin(), sums.end(), 0.0);
    std::fill(hit.begin(), hit.end(), uint8_t{0});
    for (int64_t k = k0; k < k1; ++k) {
      const Polygon strip = clip(clip(quad, 1, static_cast<double>(k), false), 1, static_cast<double>(k + 1), true);
      if (strip.n < 3) continue;
      double s_lo = INFINITY, s_hi = -INFINITY;
      for (int v = 0; v < strip.n; ++v) s_lo = std::min(s_lo, strip.v[v].x), s_hi = std::max(s_hi, strip.v[v].x);
      const int64_t a = std::max<int64_t>(static_cast<int64_t>(std::floor(s_lo)), c0);
      const int64_t b = std::min<int64_t>(static_cast<int64_t>(std::ceil(s_hi)), c1);
      const size_t row = stride * static_cast<size_t>(chunk.src_row_off - src.origin_y + static_cast<uint64_t>(k)) +
                         static_cast<size_t>(chunk.src_col_off - src.origin_x);
      for (int64_t c = a; c < b; ++c) {
        const double share =
            area_of(clip(clip(strip, 0, static_cast<double>(c), false), 0, static_cast<double>(c + 1), true));
        if (!(share > 0)) continue;
        const size_t idx = row + static_cast<size_t>(c);
        for (size_t band = 0; band < bands.size(); ++band) {
          const std::span<const uint8_t> mask = src.masks[band];
          if (!mask.empty() && !mask[idx]) continue;
          sums[band] += double(bands[band][idx]) * share;
          hit[band] = 1;
        }
      }
    }
    for (size_t band = 0; band < bands.size(); ++band)
      if (hit[band]) outputs[band][i] = sink[band].value(sums[band]);
  }
}

}  // namespace

void WarpContext::warp_area_row(const Chunk& chunk, const SourceData& src, const Sinks& sink, uint64_t r,
                                std::span<double* const> outputs) const {
  if (resampling == Resampling::Sum) {
    if (!src.bands_f32.empty()) sum_row_impl<float>(*this, chunk, src, src.bands_f32, sink, r, outputs);
    else sum_row_impl<double>(*this, chunk, src, src.bands, sink, r, outputs);
    return;
  }
  if (!src.bands_f32.empty()) area_row_impl<float>(*this, chunk, src, src.bands_f32, sink, r, outputs);
  else area_row_impl<double>(*this, chunk, src, src.bands, sink, r, outputs);
}

}  // namespace gorvex::ops::warp
