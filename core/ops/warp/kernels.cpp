// The interpolating row kernels: nearest, bilinear, cubic, cubic spline and
// Lanczos, with the output conversion of Sink.
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/ops/warp/context.h"

namespace gorvex::ops::warp {
namespace {

using DT = kxraster::DataType;

bool is_unsigned(DT t) { return t == DT::U8 || t == DT::U16 || t == DT::U32 || t == DT::U64; }

// The warp kernels K(t), chosen at compile time in the hot loops.
template <Resampling::Value R>
inline double kernel(double t) {
  const double a = std::fabs(t);
  if constexpr (R == Resampling::Bilinear) {
    // max(1 − |t|, 0) without a branch: the side of 1 that |t| falls on
    // changes from pixel to pixel when downsampling and mispredicts.
    const double v = 1 - a;
#if defined(__SSE2__)
    // maxsd(v, 0) is exactly v > 0 ? v : 0 (NaN and −0 give +0).
    return _mm_cvtsd_f64(_mm_max_sd(_mm_set_sd(v), _mm_setzero_pd()));
#else
    return v > 0 ? v : 0.0;
#endif
  } else if constexpr (R == Resampling::Cubic) {
    if (a <= 1) return 1.5 * a * a * a - 2.5 * t * t + 1;
    if (a <= 2) return -0.5 * a * a * a + 2.5 * t * t - 4 * a + 2;
    return 0;
  } else if constexpr (R == Resampling::CubicSpline) {
    // The B-spline sum without its (t − 2)³₊ term, as the reference warper
    // evaluates it: beyond t = 2 (reached only when downsampling widens the
    // window) the weights then turn negative instead of 0.
    auto cube = [](double u) { return u > 0 ? u * u * u : 0.0; };
    return cube(t + 2) - 4 * cube(t + 1) + 6 * cube(t) - 4 * cube(t - 1);
  } else {
    if (t == 0) return 1;
    if (a > 3) return 0;
    const double pt = M_PI * t;
    const double s = std::sin(pt / 3);
    return s * s * (3 - 4 * s * s) / ((pt / 3) * pt);
  }
}

// floor without the library call (the baseline instruction set has no
// rounding instruction); the positions it sees are finite window offsets.
inline int64_t floor_i(double v) {
  const int64_t t = static_cast<int64_t>(v);
  return static_cast<double>(t) > v ? t - 1 : t;
}

constexpr int64_t kMaxTaps = 64;

// The geometry of one band read: window origin and size, stride.
struct Window {
  int64_t x0, y0, cols, rows;
  size_t stride;
};

inline bool valid_at(const Window& w, std::span<const uint8_t> mask, int64_t c, int64_t k) {
  if (c < 0 || k < 0 || c >= w.cols || k >= w.rows) return false;
  if (mask.empty()) return true;
  return mask[static_cast<size_t>(w.x0 + c) + w.stride * static_cast<size_t>(w.y0 + k)] != 0;
}
// Whether the source pixel that holds position (x, y) (source pixels, X0 and
// Y0 the window's origin) is valid, picked as the nearest rule picks it. The
// interpolating kernels give no value where it is not: a hole in the mask
// stays a hole as far as its edge, instead of filling from its valid rim.
inline bool holder_valid(const Window& w, std::span<const uint8_t> mask, double x, double y, double X0, double Y0) {
  if (mask.empty()) return true;
  int64_t jx = static_cast<int64_t>(std::trunc(x + 1e-10)) - static_cast<int64_t>(X0);
  int64_t jy = static_cast<int64_t>(std::trunc(y + 1e-10)) - static_cast<int64_t>(Y0);
  if (jx == w.cols) jx = w.cols - 1;
  if (jy == w.rows) jy = w.rows - 1;
  return valid_at(w, mask, jx, jy);
}

template <class T>
inline double value_at(const Window& w, std::span<const T> band, int64_t c, int64_t k) {
  return band[static_cast<size_t>(w.x0 + c) + w.stride * static_cast<size_t>(w.y0 + k)];
}

template <class T>
std::optional<double> four_sample(const Window& w, std::span<const T> band, std::span<const uint8_t> mask,
                                  int64_t ix, int64_t iy, double fx, double fy) {
  const int64_t c0 = std::max<int64_t>(ix, 0), k0 = std::max<int64_t>(iy, 0);
  const double wx0 = ix == -1 ? 1 : 1 - fx, wx1 = 1 - wx0;
  const double wy0 = iy == -1 ? 1 : 1 - fy, wy1 = 1 - wy0;
  double S = 0, A = 0;
  const int64_t cs[2] = {c0, c0 + 1}, ks[2] = {k0, k0 + 1};
  const double wxs[2] = {wx0, wx1}, wys[2] = {wy0, wy1};
  for (int b = 0; b < 2; ++b)
    for (int a = 0; a < 2; ++a) {
      if (!valid_at(w, mask, cs[a], ks[b])) continue;
      const double wt = wxs[a] * wys[b];
      S += wt;
      A += wt * value_at(w, band, cs[a], ks[b]);
    }
  if (S == 1) return A;
  if (S < 1e-5) return std::nullopt;
  return A / S;
}

void cubic_weights(double f, double out[4]) {
  out[0] = ((2 - f) * f - 1) * f / 2;
  out[1] = (3 * f - 5) * f * f / 2 + 1;
  out[2] = ((4 - 3 * f) * f + 1) * f / 2;
  out[3] = (f - 1) * f * f / 2;
}

template <class T>
std::optional<double> sixteen_sample(const Window& w, std::span<const T> band, std::span<const uint8_t> mask,
                                     int64_t ix, int64_t iy, double fx, double fy) {
  if (ix - 1 < 0 || iy - 1 < 0 || ix + 2 >= w.cols || iy + 2 >= w.rows)
    return four_sample(w, band, mask, ix, iy, fx, fy);
  if (!mask.empty()) {
    for (int64_t k = iy - 1; k <= iy + 2; ++k)
      for (int64_t c = ix - 1; c <= ix + 2; ++c)
        if (!valid_at(w, mask, c, k)) return four_sample(w, band, mask, ix, iy, fx, fy);
  }
  double wx[4], wy[4];
  cubic_weights(fx, wx);
  cubic_weights(fy, wy);
  double v = 0;
  for (int b = 0; b < 4; ++b) {
    const T* row = band.data() + static_cast<size_t>(w.x0 + ix - 1) + w.stride * static_cast<size_t>(w.y0 + iy - 1 + b);
    const double r = wx[0] * double(row[0]) + wx[1] * double(row[1]) + wx[2] * double(row[2]) + wx[3] * double(row[3]);
    v += wy[b] * r;
  }
  return v;
}

// Per-pixel geometry of the general rule: the sample offsets kept and their
// kernel weights, shared by every band.
struct GeneralTaps {
  int64_t xa, xb, ya, yb;
  double wx[kMaxTaps], wy[kMaxTaps];
  bool empty;
};

// The tap counts and kernel scales of the general rule, fixed per chunk.
struct TapPlan {
  int64_t Nx, Ny;
  double sx, sy;
};

template <Resampling::Value M>
TapPlan tap_plan(double scx, double scy) {
  constexpr int64_t R = M == Resampling::Bilinear ? 1 : M == Resampling::Lanczos ? 3 : 2;
  auto count = [](double s) -> int64_t {
    if (s < 1) {
      const double v = std::ceil(static_cast<double>(R) / s);
      return v >= 1e9 ? 1000000000 : static_cast<int64_t>(v);
    }
    return R;
  };
  return {count(scx), count(scy), scx < 1 ? scx : 1, scy < 1 ? scy : 1};
}

template <Resampling::Value M>
[[gnu::always_inline]] inline bool general_taps(const Window& w, int64_t ix, int64_t iy, double fx, double fy, const TapPlan& p, GeneralTaps& g) {
  constexpr int64_t R = M == Resampling::Bilinear ? 1 : M == Resampling::Lanczos ? 3 : 2;
  const int64_t Nx = p.Nx, Ny = p.Ny;
  const double sx = p.sx, sy = p.sy;
  int64_t xa = (R % 2 == 0) ? 1 - Nx : -Nx, xb = Nx;
  int64_t ya = (R % 2 == 0) ? 1 - Ny : -Ny, yb = Ny;
  xa = std::max(xa, -ix);
  xb = std::min(xb, w.cols - 1 - ix);
  ya = std::max(ya, -iy);
  yb = std::min(yb, w.rows - 1 - iy);
  if constexpr (M == Resampling::Lanczos) {
    while (xa <= xb && std::fabs((static_cast<double>(xa) - fx) * sx) > 3) ++xa;
    while (xb >= xa && std::fabs((static_cast<double>(xb) - fx) * sx) > 3) --xb;
    while (ya <= yb && std::fabs((static_cast<double>(ya) - fy) * sy) > 3) ++ya;
    while (yb >= ya && std::fabs((static_cast<double>(yb) - fy) * sy) > 3) --yb;
  }
  // Wider windows than the scratch arrays hold (extreme downsampling) take
  // the slow road.
  if (xb - xa + 1 > kMaxTaps || yb - ya + 1 > kMaxTaps) return false;
  g.xa = xa, g.xb = xb, g.ya = ya, g.yb = yb;
  g.empty = ya > yb;
  for (int64_t o = xa; o <= xb; ++o) g.wx[o - xa] = kernel<M>((static_cast<double>(o) - fx) * sx);
  for (int64_t o = ya; o <= yb; ++o) g.wy[o - ya] = kernel<M>((static_cast<double>(o) - fy) * sy);
  return true;
}

template <Resampling::Value M, class T>
std::optional<double> general_apply(const Window& w, std::span<const T> band, std::span<const uint8_t> mask,
                                    int64_t ix, int64_t iy, const GeneralTaps& g) {
  if (g.empty) return std::nullopt;
  if constexpr (M == Resampling::Lanczos) {
    if (!mask.empty()) {
      int64_t valid = 0;
      for (int64_t oy = g.ya; oy <= g.yb; ++oy)
        for (int64_t ox = g.xa; ox <= g.xb; ++ox) valid += valid_at(w, mask, ix + ox, iy + oy);
      const int64_t total = (g.xb >= g.xa ? g.xb - g.xa + 1 : 0) * (g.yb - g.ya + 1);
      if (valid < total / 2) return std::nullopt;
    }
  }
  double A = 0, S = 0;
  for (int64_t oy = g.ya; oy <= g.yb; ++oy) {
    const double wy = g.wy[oy - g.ya];
    const int64_t k = iy + oy;
    double a = 0, b = 0;
    if (mask.empty()) {
      const T* row = band.data() + static_cast<size_t>(w.x0 + ix) + w.stride * static_cast<size_t>(w.y0 + k);
      for (int64_t ox = g.xa; ox <= g.xb; ++ox) {
        const double wx = g.wx[ox - g.xa];
        a += wx * double(row[ox]);
        b += wx;
      }
    } else {
      for (int64_t ox = g.xa; ox <= g.xb; ++ox) {
        if (!valid_at(w, mask, ix + ox, k)) continue;
        const double wx = g.wx[ox - g.xa];
        a += wx * value_at(w, band, ix + ox, k);
        b += wx;
      }
    }
    A += a * wy;
    S += b * wy;
  }
  if (S < 1e-6) return std::nullopt;
  if (S >= 0.99999 && S <= 1.00001) return A;
  return A / S;
}

// The general rule for windows too wide for GeneralTaps.
template <Resampling::Value M, class T>
std::optional<double> general_wide(const Window& w, std::span<const T> band, std::span<const uint8_t> mask,
                                   int64_t ix, int64_t iy, double fx, double fy, double scx, double scy) {
  constexpr int64_t R = M == Resampling::Bilinear ? 1 : M == Resampling::Lanczos ? 3 : 2;
  auto count = [](double s) -> int64_t {
    if (s < 1) {
      const double v = std::ceil(static_cast<double>(R) / s);
      return v >= 1e9 ? 1000000000 : static_cast<int64_t>(v);
    }
    return R;
  };
  const int64_t Nx = count(scx), Ny = count(scy);
  const double sx = scx < 1 ? scx : 1, sy = scy < 1 ? scy : 1;
  int64_t xa = (R % 2 == 0) ? 1 - Nx : -Nx, xb = Nx;
  int64_t ya = (R % 2 == 0) ? 1 - Ny : -Ny, yb = Ny;
  xa = std::max(xa, -ix);
  xb = std::min(xb, w.cols - 1 - ix);
  ya = std::max(ya, -iy);
  yb = std::min(yb, w.rows - 1 - iy);
  if constexpr (M == Resampling::Lanczos) {
    while (xa <= xb && std::fabs((static_cast<double>(xa) - fx) * sx) > 3) ++xa;
    while (xb >= xa && std::fabs((static_cast<double>(xb) - fx) * sx) > 3) --xb;
    while (ya <= yb && std::fabs((static_cast<double>(ya) - fy) * sy) > 3) ++ya;
    while (yb >= ya && std::fabs((static_cast<double>(yb) - fy) * sy) > 3) --yb;
    if (ya > yb) return std::nullopt;
    if (!mask.empty()) {
      int64_t valid = 0;
      for (int64_t oy = ya; oy <= yb; ++oy)
        for (int64_t ox = xa; ox <= xb; ++ox) valid += valid_at(w, mask, ix + ox, iy + oy);
      const int64_t total = (xb >= xa ? xb - xa + 1 : 0) * (yb - ya + 1);
      if (valid < total / 2) return std::nullopt;
    }
  }
  std::vector<double> wxs(static_cast<size_t>(xb >= xa ? xb - xa + 1 : 0));
  for (int64_t ox = xa; ox <= xb; ++ox) wxs[static_cast<size_t>(ox - xa)] = kernel<M>((static_cast<double>(ox) - fx) * sx);
  double A = 0, S = 0;
  for (int64_t oy = ya; oy <= yb; ++oy) {
    const double wy = kernel<M>((static_cast<double>(oy) - fy) * sy);
    const int64_t k = iy + oy;
    double a = 0, b = 0;
    for (int64_t ox = xa; ox <= xb; ++ox) {
      if (!valid_at(w, mask, ix + ox, k)) continue;
      const double wx = wxs[static_cast<size_t>(ox - xa)];
      a += wx * value_at(w, band, ix + ox, k);
      b += wx;
    }
    A += a * wy;
    S += b * wy;
  }
  if (S < 1e-6) return std::nullopt;
  if (S >= 0.99999 && S <= 1.00001) return A;
  return A / S;
}

}  // namespace

double Sink::value_slow(double v) const {
  double out = warp_round(v, data_type);
  if (!adjust || !nodata || out != *nodata) return out;
  switch (data_type) {
    case DT::F64: {
      if (out == std::numeric_limits<double>::max()) return std::nextafter(out, 0.0);
      return std::nextafter(out, INFINITY);
    }
    case DT::F32: {
      const float f = static_cast<float>(out);
      if (f == std::numeric_limits<float>::max()) return std::nextafter(f, 0.0f);
      return std::nextafter(f, INFINITY);
    }
    default: {
      if (is_unsigned(data_type)) return out == 0 ? 1 : out - 1;
      const double lo = integer_range(data_type).lo;
      return out == lo ? lo + 1 : out - 1;
    }
  }
}

namespace {

bool any_mask(const SourceData& src, size_t bands) {
  for (size_t b = 0; b < bands; ++b)
    if (!src.masks[b].empty()) return true;
  return false;
}

// The rows of the interpolating kernels. Each walks the pixels of one output
// row whose source position (xs, ys) was resolved (ok[i] = 1), with the
// kernel chosen once for the row instead of per pixel. They compute exactly
// what the per-pixel samplers above compute, operation for operation; the
// unmasked forms only skip the validity tests and compute the weight sums
// once per pixel instead of once per band.

template <class T>
void nearest_row(const Window& win, std::span<const std::span<const T>> bands, const SourceData& src,
                 const Sinks& sink, const double* xs, const double* ys, const uint8_t* ok, size_t n, double X0,
                 double Y0, std::span<double* const> outputs) {
  const size_t band_count = bands.size();
  const int64_t x0 = static_cast<int64_t>(X0), y0 = static_cast<int64_t>(Y0);
  for (size_t i = 0; i < n; ++i) {
    if (!ok[i]) continue;
    // Offsets into the chunk's source window.
    int64_t jx = static_cast<int64_t>(std::trunc(xs[i] + 1e-10)) - x0;
    int64_t jy = static_cast<int64_t>(std::trunc(ys[i] + 1e-10)) - y0;
    if (jx == win.cols) jx = win.cols - 1;
    if (jy == win.rows) jy = win.rows - 1;
    for (size_t b = 0; b < band_count; ++b) {
      if (!valid_at(win, src.masks[b], jx, jy)) continue;
      outputs[b][i] = sink[b].value(value_at(win, bands[b], jx, jy));
    }
  }
}

// Full-scale bilinear: four_sample, with the inner pixels of unmasked bands
// read without the per-tap tests (all four taps valid).
template <class T>
struct BilinearRow {
  const Window& win;
  std::span<const std::span<const T>> bands;
  const SourceData& src;
  const Sinks& sink;
  const double* xs;
  const double* ys;
  const uint8_t* ok;
  size_t n;
  double X0, Y0;
  std::span<double* const> outputs;
  bool masked = any_mask(src, bands.size());

  bool inner(int64_t ix, int64_t iy) const { return ix >= 0 && iy >= 0 && ix + 1 < win.cols && iy + 1 < win.rows; }

  void one(size_t i) const {
    if (!ok[i]) return;
    const double xr = xs[i] - X0 - 0.5, yr = ys[i] - Y0 - 0.5;
    const int64_t ix = floor_i(xr), iy = floor_i(yr);
    const double fx = xr - static_cast<double>(ix), fy = yr - static_cast<double>(iy);
    if (masked || !inner(ix, iy)) {
      for (size_t b = 0; b < bands.size(); ++b) {
        if (!holder_valid(win, src.masks[b], xs[i], ys[i], X0, Y0)) continue;
        if (auto v = four_sample(win, bands[b], src.masks[b], ix, iy, fx, fy)) outputs[b][i] = sink[b].value(*v);
      }
      return;
    }
    const double wx0 = 1 - fx, wx1 = 1 - wx0;
    const double wy0 = 1 - fy, wy1 = 1 - wy0;
    const double w00 = wx0 * wy0, w10 = wx1 * wy0, w01 = wx0 * wy1, w11 = wx1 * wy1;
    const double S = 0.0 + w00 + w10 + w01 + w11;
    const size_t at = static_cast<size_t>(win.x0 + ix) + win.stride * static_cast<size_t>(win.y0 + iy);
    for (size_t b = 0; b < bands.size(); ++b) {
      const T* p = bands[b].data() + at;
      const T* q = p + win.stride;
      const double A = 0.0 + w00 * double(p[0]) + w10 * double(p[1]) + w01 * double(q[0]) + w11 * double(q[1]);
      outputs[b][i] = sink[b].value(S == 1 ? A : A / S);
    }
  }

  void run() const {
#if defined(__SSE2__)
    // Two neighbouring inner pixels at once, one per SSE2 lane, each lane
    // performing one()'s operations in its order (the same bits).
    if (!masked && win.cols < (int64_t{1} << 30) && win.rows < (int64_t{1} << 30)) {
      const __m128d x0 = _mm_set1_pd(X0), y0 = _mm_set1_pd(Y0), half = _mm_set1_pd(0.5);
      const __m128d one_v = _mm_set1_pd(1.0), zero = _mm_setzero_pd();
      auto floor_pd = [&](__m128d v) {
        const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
        return _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, v), one_v));
      };
      const size_t stride = win.stride;
      size_t i = 0;
      for (; i + 1 < n; i += 2) {
        if (!ok[i] || !ok[i + 1]) {
          one(i);
          one(i + 1);
          continue;
        }
        const __m128d xr = _mm_sub_pd(_mm_sub_pd(_mm_loadu_pd(xs + i), x0), half);
        const __m128d yr = _mm_sub_pd(_mm_sub_pd(_mm_loadu_pd(ys + i), y0), half);
        const __m128d ixd = floor_pd(xr), iyd = floor_pd(yr);
        alignas(16) double ixs[2], iys[2];
        _mm_store_pd(ixs, ixd);
        _mm_store_pd(iys, iyd);
        const int64_t ix0 = static_cast<int64_t>(ixs[0]), ix1 = static_cast<int64_t>(ixs[1]);
        const int64_t iy0 = static_cast<int64_t>(iys[0]), iy1 = static_cast<int64_t>(iys[1]);
        if (!inner(ix0, iy0) || !inner(ix1, iy1)) {
          one(i);
          one(i + 1);
          continue;
        }
        const __m128d wx0 = _mm_sub_pd(one_v, _mm_sub_pd(xr, ixd)), wx1 = _mm_sub_pd(one_v, wx0);
        const __m128d wy0 = _mm_sub_pd(one_v, _mm_sub_pd(yr, iyd)), wy1 = _mm_sub_pd(one_v, wy0);
        const __m128d w00 = _mm_mul_pd(wx0, wy0), w10 = _mm_mul_pd(wx1, wy0);
        const __m128d w01 = _mm_mul_pd(wx0, wy1), w11 = _mm_mul_pd(wx1, wy1);
        const __m128d S = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_add_pd(zero, w00), w10), w01), w11);
        alignas(16) double sv[2];
        _mm_store_pd(sv, S);
        const size_t at0 = static_cast<size_t>(win.x0 + ix0) + stride * static_cast<size_t>(win.y0 + iy0);
        const size_t at1 = static_cast<size_t>(win.x0 + ix1) + stride * static_cast<size_t>(win.y0 + iy1);
        for (size_t b = 0; b < bands.size(); ++b) {
          const T* p0 = bands[b].data() + at0;
          const T* p1 = bands[b].data() + at1;
          const T* q0 = p0 + stride;
          const T* q1 = p1 + stride;
          __m128d A = _mm_add_pd(zero, _mm_mul_pd(w00, _mm_set_pd(double(p1[0]), double(p0[0]))));
          A = _mm_add_pd(A, _mm_mul_pd(w10, _mm_set_pd(double(p1[1]), double(p0[1]))));
          A = _mm_add_pd(A, _mm_mul_pd(w01, _mm_set_pd(double(q1[0]), double(q0[0]))));
          A = _mm_add_pd(A, _mm_mul_pd(w11, _mm_set_pd(double(q1[1]), double(q0[1]))));
          alignas(16) double av[2], qv[2];
          _mm_store_pd(av, A);
          _mm_store_pd(qv, _mm_div_pd(A, S));
          outputs[b][i] = sink[b].value(sv[0] == 1 ? av[0] : qv[0]);
          outputs[b][i + 1] = sink[b].value(sv[1] == 1 ? av[1] : qv[1]);
        }
      }
      if (i < n) one(i);
      return;
    }
#endif
    for (size_t i = 0; i < n; ++i) one(i);
  }
};

template <class T>
void cubic_row(const Window& win, std::span<const std::span<const T>> bands, const SourceData& src,
               const Sinks& sink, const double* xs, const double* ys, const uint8_t* ok, size_t n, double X0,
               double Y0, std::span<double* const> outputs) {
  const size_t band_count = bands.size();
  for (size_t i = 0; i < n; ++i) {
    if (!ok[i]) continue;
    const double xr = xs[i] - X0 - 0.5, yr = ys[i] - Y0 - 0.5;
    const int64_t ix = floor_i(xr), iy = floor_i(yr);
    const double fx = xr - static_cast<double>(ix), fy = yr - static_cast<double>(iy);
    for (size_t b = 0; b < band_count; ++b) {
      if (!holder_valid(win, src.masks[b], xs[i], ys[i], X0, Y0)) continue;
      if (auto v = sixteen_sample(win, bands[b], src.masks[b], ix, iy, fx, fy)) outputs[b][i] = sink[b].value(*v);
    }
  }
}

// Σ_k wy[k] · (Σ_j wx[j] · row_k[j]) summed in general_apply's order, with
// the tap count of a row fixed at compile time for the usual widths.
template <int NX, class T>
inline double accumulate_fixed(const T* row, size_t stride, const double* wx, const double* wy, int64_t ny) {
  double A = 0;
  for (int64_t k = 0; k < ny; ++k, row += stride) {
    double a = 0;
    for (int j = 0; j < NX; ++j) a += wx[j] * double(row[j]);
    A += a * wy[k];
  }
  return A;
}

template <class T>
inline double accumulate(const T* row, size_t stride, const double* wx, const double* wy, int64_t nx, int64_t ny) {
  switch (nx) {
    case 2: return accumulate_fixed<2, T>(row, stride, wx, wy, ny);
    case 3: return accumulate_fixed<3, T>(row, stride, wx, wy, ny);
    case 4: return accumulate_fixed<4, T>(row, stride, wx, wy, ny);
    case 5: return accumulate_fixed<5, T>(row, stride, wx, wy, ny);
    case 6: return accumulate_fixed<6, T>(row, stride, wx, wy, ny);
    case 7: return accumulate_fixed<7, T>(row, stride, wx, wy, ny);
    default: break;
  }
  double A = 0;
  for (int64_t k = 0; k < ny; ++k, row += stride) {
    double a = 0;
    for (int64_t j = 0; j < nx; ++j) a += wx[j] * double(row[j]);
    A += a * wy[k];
  }
  return A;
}

// The general rule over a row. The tap plan is fixed per chunk; without
// masks the weight sum S is the same for every band and is found once.
template <Resampling::Value M, class T>
struct GeneralRow {
  const Window& win;
  std::span<const std::span<const T>> bands;
  const SourceData& src;
  const Sinks& sink;
  const double* xs;
  const double* ys;
  const uint8_t* ok;
  size_t n;
  double X0, Y0;
  std::span<double* const> outputs;
  TapPlan plan = tap_plan<M>(src.scale_x, src.scale_y);
  bool masked = any_mask(src, bands.size());

  // One pixel at (ix + fx, iy + fy) in the window.
  void pixel(size_t i, int64_t ix, int64_t iy, double fx, double fy) const {
    GeneralTaps g;
    const bool fits = general_taps<M>(win, ix, iy, fx, fy, plan, g);
    if (masked || !fits) {
      for (size_t b = 0; b < bands.size(); ++b) {
        if (!holder_valid(win, src.masks[b], xs[i], ys[i], X0, Y0)) continue;
        const std::optional<double> v =
            fits ? general_apply<M, T>(win, bands[b], src.masks[b], ix, iy, g)
                 : general_wide<M, T>(win, bands[b], src.masks[b], ix, iy, fx, fy, src.scale_x, src.scale_y);
        if (v) outputs[b][i] = sink[b].value(*v);
      }
      return;
    }
    if (g.empty) return;
    const int64_t nx = g.xb - g.xa + 1, ny = g.yb - g.ya + 1;
    double bsum = 0;
    for (int64_t k = 0; k < nx; ++k) bsum += g.wx[k];
    double S = 0;
    for (int64_t k = 0; k < ny; ++k) S += bsum * g.wy[k];
    if (S < 1e-6) return;
    const bool unit = S >= 0.99999 && S <= 1.00001;
    const size_t at = static_cast<size_t>(win.x0 + ix + g.xa) + win.stride * static_cast<size_t>(win.y0 + iy + g.ya);
    for (size_t b = 0; b < bands.size(); ++b) {
      const double A = accumulate<T>(bands[b].data() + at, win.stride, g.wx, g.wy, nx, ny);
      outputs[b][i] = sink[b].value(unit ? A : A / S);
    }
  }

  // Every pixel, those whose taps all lie inside the window with NX × NY
  // taps (odd counts, centred) fixed at compile time: the same operations
  // as pixel(), with the weights kept in registers.
  template <int NX, int NY>
  void one_fixed(size_t i) const {
    constexpr int64_t hx = (NX - 1) / 2, hy = (NY - 1) / 2;
    if (!ok[i]) return;
    const double xr = xs[i] - X0 - 0.5, yr = ys[i] - Y0 - 0.5;
    const int64_t ix = floor_i(xr), iy = floor_i(yr);
    const double fx = xr - static_cast<double>(ix), fy = yr - static_cast<double>(iy);
    if (ix < hx || iy < hy || ix + hx > win.cols - 1 || iy + hy > win.rows - 1) return pixel(i, ix, iy, fx, fy);
    double wx[NX], wy[NY];
    for (int j = 0; j < NX; ++j) wx[j] = kernel<M>((static_cast<double>(j - hx) - fx) * plan.sx);
    for (int k = 0; k < NY; ++k) wy[k] = kernel<M>((static_cast<double>(k - hy) - fy) * plan.sy);
    double bsum = 0;
    for (int j = 0; j < NX; ++j) bsum += wx[j];
    double S = 0;
    for (int k = 0; k < NY; ++k) S += bsum * wy[k];
    if (S < 1e-6) return;
    const bool unit = S >= 0.99999 && S <= 1.00001;
    const size_t stride = win.stride;
    const size_t at = static_cast<size_t>(win.x0 + ix - hx) + stride * static_cast<size_t>(win.y0 + iy - hy);
    for (size_t b = 0; b < bands.size(); ++b) {
      const T* row = bands[b].data() + at;
      double A = 0;
      for (int k = 0; k < NY; ++k, row += stride) {
        double a = 0;
        for (int j = 0; j < NX; ++j) a += wx[j] * double(row[j]);
        A += a * wy[k];
      }
      outputs[b][i] = sink[b].value(unit ? A : A / S);
    }
  }

  // Every pixel; those whose NX × NY taps (odd counts, centred) all lie in
  // the window take one_fixed: the same operations as pixel(), with the
  // weights kept in registers.
  template <int NX, int NY>
  void run_fixed() const {
#if defined(__SSE2__)
    if (win.cols < (int64_t{1} << 30) && win.rows < (int64_t{1} << 30)) return run_fixed_pairs<NX, NY>();
#endif
    for (size_t i = 0; i < n; ++i) one_fixed<NX, NY>(i);
  }

#if defined(__SSE2__)
  // run_fixed for bilinear, two neighbouring pixels at once, one per SSE2
  // lane: each lane performs the scalar form's operations in its order, so
  // gives the same bits, and the two dependency chains (position, weights,
  // sums, division) overlap. Window offsets must fit in 31 bits (the
  // conversion to integers is 32-bit).
  template <int NX, int NY>
  void run_fixed_pairs() const {
    constexpr int64_t hx = (NX - 1) / 2, hy = (NY - 1) / 2;
    const size_t stride = win.stride;
    const __m128d x0 = _mm_set1_pd(X0), y0 = _mm_set1_pd(Y0), half = _mm_set1_pd(0.5), one = _mm_set1_pd(1.0);
    const __m128d sx = _mm_set1_pd(plan.sx), sy = _mm_set1_pd(plan.sy), zero = _mm_setzero_pd();
    const __m128d abs_mask = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));
    auto floor_pd = [&](__m128d v) {
      const __m128d t = _mm_cvtepi32_pd(_mm_cvttpd_epi32(v));
      return _mm_sub_pd(t, _mm_and_pd(_mm_cmpgt_pd(t, v), one));
    };
    auto weight = [&](double c, __m128d f, __m128d s) {
      const __m128d a = _mm_and_pd(_mm_mul_pd(_mm_sub_pd(_mm_set1_pd(c), f), s), abs_mask);
      return _mm_max_pd(_mm_sub_pd(one, a), zero);
    };
    size_t i = 0;
    for (; i + 1 < n; i += 2) {
      if (!ok[i] || !ok[i + 1]) {
        one_fixed<NX, NY>(i);
        one_fixed<NX, NY>(i + 1);
        continue;
      }
      const __m128d xr = _mm_sub_pd(_mm_sub_pd(_mm_loadu_pd(xs + i), x0), half);
      const __m128d yr = _mm_sub_pd(_mm_sub_pd(_mm_loadu_pd(ys + i), y0), half);
      const __m128d ixd = floor_pd(xr), iyd = floor_pd(yr);
      alignas(16) double ixs[2], iys[2];
      _mm_store_pd(ixs, ixd);
      _mm_store_pd(iys, iyd);
      const int64_t ix0 = static_cast<int64_t>(ixs[0]), ix1 = static_cast<int64_t>(ixs[1]);
      const int64_t iy0 = static_cast<int64_t>(iys[0]), iy1 = static_cast<int64_t>(iys[1]);
      auto inner = [&](int64_t ix, int64_t iy) {
        return ix >= hx && iy >= hy && ix + hx <= win.cols - 1 && iy + hy <= win.rows - 1;
      };
      if (!inner(ix0, iy0) || !inner(ix1, iy1)) {
        one_fixed<NX, NY>(i);
        one_fixed<NX, NY>(i + 1);
        continue;
      }
      const __m128d fx = _mm_sub_pd(xr, ixd), fy = _mm_sub_pd(yr, iyd);
      __m128d wx[NX], wy[NY];
      for (int j = 0; j < NX; ++j) wx[j] = weight(static_cast<double>(j - hx), fx, sx);
      for (int k = 0; k < NY; ++k) wy[k] = weight(static_cast<double>(k - hy), fy, sy);
      __m128d bsum = zero;
      for (int j = 0; j < NX; ++j) bsum = _mm_add_pd(bsum, wx[j]);
      __m128d S = zero;
      for (int k = 0; k < NY; ++k) S = _mm_add_pd(S, _mm_mul_pd(bsum, wy[k]));
      alignas(16) double sv[2];
      _mm_store_pd(sv, S);
      const bool live0 = !(sv[0] < 1e-6), live1 = !(sv[1] < 1e-6);
      const bool unit0 = sv[0] >= 0.99999 && sv[0] <= 1.00001, unit1 = sv[1] >= 0.99999 && sv[1] <= 1.00001;
      const size_t at0 = static_cast<size_t>(win.x0 + ix0 - hx) + stride * static_cast<size_t>(win.y0 + iy0 - hy);
      const size_t at1 = static_cast<size_t>(win.x0 + ix1 - hx) + stride * static_cast<size_t>(win.y0 + iy1 - hy);
      for (size_t b = 0; b < bands.size(); ++b) {
        const T* r0 = bands[b].data() + at0;
        const T* r1 = bands[b].data() + at1;
        __m128d A = zero;
        for (int k = 0; k < NY; ++k, r0 += stride, r1 += stride) {
          __m128d a = zero;
          for (int j = 0; j < NX; ++j) a = _mm_add_pd(a, _mm_mul_pd(wx[j], _mm_set_pd(double(r1[j]), double(r0[j]))));
          A = _mm_add_pd(A, _mm_mul_pd(a, wy[k]));
        }
        alignas(16) double av[2], qv[2];
        _mm_store_pd(av, A);
        _mm_store_pd(qv, _mm_div_pd(A, S));
        if (live0) outputs[b][i] = sink[b].value(unit0 ? av[0] : qv[0]);
        if (live1) outputs[b][i + 1] = sink[b].value(unit1 ? av[1] : qv[1]);
      }
    }
    if (i < n) one_fixed<NX, NY>(i);
  }
#endif

  void run() const {
    // Bilinear taps span −N..N on each axis; the usual spans have a
    // compiled form.
    if constexpr (M == Resampling::Bilinear) {
      if (!masked) {
        const int64_t nx = 2 * plan.Nx + 1, ny = 2 * plan.Ny + 1;
        switch (nx * 16 + ny) {
          case 3 * 16 + 3: return run_fixed<3, 3>();
          case 3 * 16 + 5: return run_fixed<3, 5>();
          case 5 * 16 + 3: return run_fixed<5, 3>();
          case 5 * 16 + 5: return run_fixed<5, 5>();
          case 3 * 16 + 7: return run_fixed<3, 7>();
          case 7 * 16 + 3: return run_fixed<7, 3>();
          default: break;
        }
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (!ok[i]) continue;
      const double xr = xs[i] - X0 - 0.5, yr = ys[i] - Y0 - 0.5;
      const int64_t ix = floor_i(xr), iy = floor_i(yr);
      pixel(i, ix, iy, xr - static_cast<double>(ix), yr - static_cast<double>(iy));
    }
  }
};

template <class T>
void warp_row_impl(const WarpContext& ctx, const Chunk& chunk, const SourceData& src,
                   std::span<const std::span<const T>> bands, const Sinks& sink, uint64_t r,
                   std::span<double* const> outputs) {
  const Approx* approx = ctx.approx;
  const GenImgProj* exact = ctx.exact;
  const Resampling resampling = ctx.resampling;
  const size_t n = static_cast<size_t>(chunk.cols);
  std::vector<double> xs(n), ys(n);
  std::vector<uint8_t> ok(n, 0);
  const double y_out = static_cast<double>(chunk.row_off + r) + 0.5;
  for (size_t i = 0; i < n; ++i) {
    xs[i] = static_cast<double>(chunk.col_off + i) + 0.5;
    ys[i] = y_out;
  }
  approx->transform(xs, ys, ok);
  const double X0 = static_cast<double>(chunk.src_col_off), Y0 = static_cast<double>(chunk.src_row_off);
  const double X1 = X0 + static_cast<double>(chunk.src_cols), Y1 = Y0 + static_cast<double>(chunk.src_rows);
  const Window win{static_cast<int64_t>(chunk.src_col_off - src.origin_x),
                   static_cast<int64_t>(chunk.src_row_off - src.origin_y), static_cast<int64_t>(chunk.src_cols),
                   static_cast<int64_t>(chunk.src_rows), src.stride};
  auto inside = [&](double x, double y) { return x >= X0 && y >= Y0 && x + 1e-10 <= X1 && y + 1e-10 <= Y1; };
  // The source position of every pixel: the approximate one, or the exact
  // one for a pixel just outside the window; ok[i] = 0 where none is read.
  for (size_t i = 0; i < n; ++i) {
    if (!ok[i]) continue;
    const double x = xs[i], y = ys[i];
    if (std::isnan(x) || std::isnan(y)) {
      ok[i] = 0;
      continue;
    }
    if (inside(x, y)) continue;
    bool near;
    if (!(x >= X0)) near = x > X0 - 1;
    else if (!(y >= Y0)) near = y > Y0 - 1;
    else if (!(x + 1e-10 <= X1)) near = x < X1 + 1;
    else near = y < Y1 + 1;
    ok[i] = 0;
    if (!near) continue;
    const auto p = exact->point(static_cast<double>(chunk.col_off + i) + 0.5, y_out, true);
    if (!p || !inside((*p)[0], (*p)[1])) continue;
    xs[i] = (*p)[0];
    ys[i] = (*p)[1];
    ok[i] = 1;
  }
  const bool nearest = resampling == Resampling::Nearest || chunk.src_cols == 1 || chunk.src_rows == 1;
  const bool full_scale = src.scale_x >= 0.95 && src.scale_y >= 0.95;
  if (nearest) return nearest_row<T>(win, bands, src, sink, xs.data(), ys.data(), ok.data(), n, X0, Y0, outputs);
  if (full_scale && resampling == Resampling::Bilinear)
    return BilinearRow<T>{win, bands, src, sink, xs.data(), ys.data(), ok.data(), n, X0, Y0, outputs}.run();
  if (full_scale && resampling == Resampling::Cubic)
    return cubic_row<T>(win, bands, src, sink, xs.data(), ys.data(), ok.data(), n, X0, Y0, outputs);
  auto run = [&]<Resampling::Value M>() {
    GeneralRow<M, T>{win, bands, src, sink, xs.data(), ys.data(), ok.data(), n, X0, Y0, outputs}.run();
  };
  switch (resampling) {
    case Resampling::Bilinear: run.template operator()<Resampling::Bilinear>(); break;
    case Resampling::Cubic: run.template operator()<Resampling::Cubic>(); break;
    case Resampling::CubicSpline: run.template operator()<Resampling::CubicSpline>(); break;
    default: run.template operator()<Resampling::Lanczos>(); break;
  }
}

}  // namespace

void WarpContext::warp_row(const Chunk& chunk, const SourceData& src, const Sinks& sink, uint64_t r,
                           std::span<double* const> outputs) const {
  if (!src.bands_f32.empty()) warp_row_impl<float>(*this, chunk, src, src.bands_f32, sink, r, outputs);
  else warp_row_impl<double>(*this, chunk, src, src.bands, sink, r, outputs);
}

}  // namespace gorvex::ops::warp
