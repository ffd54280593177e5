// Interior rows of the terrain products, four cells at a time.
//
// A row kernel evaluates `n` consecutive cells whose windows hold no nodata
// and lie wholly inside the raster: `up`, `mid` and `down` point at the
// western window column of the first cell in the rows above, at and below
// it. The arithmetic is that of the per-window formulas in kernels.h, in the
// same order and precision, written on GCC/Clang vector types so that the
// compiler emits packed instructions (SSE2 on any x86-64) instead of one
// library call per cell.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/ops/dem/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gorvex::ops::dem::rows {

// The constants of the slope formula: gradients times fy and fx, the root
// times f; degrees unless percent.
struct SlopeFactors {
  double fy, fx, f;
  bool percent, horn;
};

#if defined(__x86_64__)
// Whether this processor runs AVX2 code.
bool have_avx2();
// Slope of the first cells of a row, eight at a time, in 256-bit lanes (see
// slope_row); returns how many cells it did.
int64_t slope_cells_avx2(const float* up, const float* mid, const float* down, int64_t n, float* out,
                         const SlopeFactors& k);
int64_t slope_cells_avx2(const int32_t* up, const int32_t* mid, const int32_t* down, int64_t n, float* out,
                         const SlopeFactors& k);
// Aspect likewise, stopping before the first eight cells that hold a flat
// window or a non-finite gradient.
// The x gradient sums are multiplied by x_scale first (kernels::Params::aspect_x).
int64_t aspect_cells_avx2(const float* up, const float* mid, const float* down, int64_t n, float* out,
                          bool horn, bool trigonometric, double x_scale);
int64_t aspect_cells_avx2(const int32_t* up, const int32_t* mid, const int32_t* down, int64_t n, float* out,
                          bool horn, bool trigonometric, double x_scale);
#endif

using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using U4 = uint32_t __attribute__((vector_size(16)));
using D2 = double __attribute__((vector_size(16)));
using L2 = int64_t __attribute__((vector_size(16)));

template <class V, class T>
inline V load(const T* p) {
  V v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Four 64-bit floats as two halves.
struct D4 {
  D2 lo, hi;
};

inline D4 widen(F4 v) {
#if defined(__SSE2__)
  const __m128 m = reinterpret_cast<__m128&>(v);
  const __m128d lo = _mm_cvtps_pd(m), hi = _mm_cvtps_pd(_mm_movehl_ps(m, m));
  return {reinterpret_cast<const D2&>(lo), reinterpret_cast<const D2&>(hi)};
#else
  return {D2{v[0], v[1]}, D2{v[2], v[3]}};
#endif
}

inline D4 widen(I4 v) {
#if defined(__SSE2__)
  const __m128i m = reinterpret_cast<__m128i&>(v);
  const __m128d lo = _mm_cvtepi32_pd(m), hi = _mm_cvtepi32_pd(_mm_shuffle_epi32(m, 0xEE));
  return {reinterpret_cast<const D2&>(lo), reinterpret_cast<const D2&>(hi)};
#else
  return {D2{static_cast<double>(v[0]), static_cast<double>(v[1])},
          D2{static_cast<double>(v[2]), static_cast<double>(v[3])}};
#endif
}

// Rounds four 64-bit floats to 32-bit floats and stores them.
inline void store4(float* out, D4 v) {
#if defined(__SSE2__)
  const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(reinterpret_cast<__m128d&>(v.lo)),
                                 _mm_cvtpd_ps(reinterpret_cast<__m128d&>(v.hi)));
  _mm_storeu_ps(out, f);
#else
  const F4 f = {static_cast<float>(v.lo[0]), static_cast<float>(v.lo[1]), static_cast<float>(v.hi[0]),
                static_cast<float>(v.hi[1])};
  std::memcpy(out, &f, sizeof f);
#endif
}

inline D2 sqrt2(D2 v) {
#if defined(__SSE2__)
  const __m128d r = _mm_sqrt_pd(reinterpret_cast<__m128d&>(v));
  return reinterpret_cast<const D2&>(r);
#else
  return D2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// m ? a : b lane by lane, m being all ones or all zeros per lane.
inline D2 select(L2 m, D2 a, D2 b) {
  return reinterpret_cast<D2>((reinterpret_cast<L2>(a) & m) | (reinterpret_cast<L2>(b) & ~m));
}

// Samples of four neighbouring cells: 32-bit floats, or integers as
// unsigned lanes so that sums wrap as the per-window formulas' do.
template <class T>
using Lanes = std::conditional_t<std::is_same_v<T, float>, F4, U4>;

inline F4 to_float(F4 v) { return v; }
inline F4 to_float(U4 v) { return __builtin_convertvector(reinterpret_cast<I4>(v), F4); }
inline D4 widen(U4 v) { return widen(reinterpret_cast<I4>(v)); }

// The gradient sums of the four windows as 64-bit floats.
template <class V>
inline void gradient4(const V* w, GradientAlg alg, D4& gx, D4& gy) {
  if (alg == GradientAlg::Horn) {
    gx = widen((((w[0] + w[3]) + w[3]) + w[6]) - (((w[2] + w[5]) + w[5]) + w[8]));
    gy = widen((((w[6] + w[7]) + w[7]) + w[8]) - (((w[0] + w[1]) + w[1]) + w[2]));
  } else {
    gx = widen(w[3] - w[5]);
    gy = widen(w[7] - w[1]);
  }
}

// atan(y / x) for y, x >= 0 (not both zero; y / x may be +inf or NaN),
// branch free and with one division: the classic three-interval reduction
// (y/x > tan 3pi/8: pi/2 - atan(x/y); y/x > 0.66: pi/4 + atan((y-x)/(y+x)))
// and the degree 4/5 rational approximation of the Cephes library, accurate
// to about one unit in the last place of a double.
inline D2 atan_ratio(D2 y, D2 x) {
  constexpr double kT3P8 = 2.41421356237309504880, kMoreBits = 6.123233995736765886130e-17;
  const D2 zero = {0, 0};
  const L2 big = y > kT3P8 * x, mid = (y > 0.66 * x) & ~big;
  const D2 num = select(big, -x, select(mid, y - x, y));
  const D2 den = select(big, y, select(mid, y + x, x));
  const D2 r = num / den;
  const D2 base = select(big, zero + 1.57079632679489661923, select(mid, zero + 0.78539816339744830962, zero));
  const D2 extra = select(big, zero + kMoreBits, select(mid, zero + 0.5 * kMoreBits, zero));
  const D2 z = r * r;
  const D2 p = (((-8.750608600031904122785e-1 * z - 1.615753718733365076637e1) * z - 7.500855792314704667340e1) * z -
                1.228866684490136173410e2) *
                   z -
               6.485021904942025371773e1;
  const D2 q = ((((z + 2.485846490142306297962e1) * z + 1.650270098316988542046e2) * z + 4.328810604912902668951e2) *
                    z +
                4.853903996359136964868e2) *
                   z +
               1.945506571482613964425e2;
  const D2 t = r * (z * p / q) + r;
  return base + (t + extra);
}

inline D2 atan_nonnegative(D2 x) { return atan_ratio(x, D2{1, 1}); }

// Runs `body` on the nine sample lanes of four cells at a time and `tail`
// (a per-window kernel) on the last cells of the row.
template <class T, class Body, class Tail>
inline void each4(const T* up, const T* mid, const T* down, int64_t n, float* out, const Body& body,
                  const Tail& tail) {
  using V = Lanes<T>;
  int64_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const V w[9] = {load<V>(up + j),   load<V>(up + j + 1),   load<V>(up + j + 2),
                    load<V>(mid + j),  load<V>(mid + j + 1),  load<V>(mid + j + 2),
                    load<V>(down + j), load<V>(down + j + 1), load<V>(down + j + 2)};
    body(w, out + j);
  }
  for (; j < n; ++j) {
    const T w[9] = {up[j], up[j + 1], up[j + 2], mid[j], mid[j + 1], mid[j + 2], down[j], down[j + 1], down[j + 2]};
    out[j] = tail(w);
  }
}

inline void store4(float* out, F4 v) { std::memcpy(out, &v, sizeof v); }

// Slope in degrees or percent, as kernels::slope.
template <class T>
void slope_row(const T* up, const T* mid, const T* down, int64_t n, float* out, const kernels::Params& p) {
  // Products with the reciprocals instead of quotients: within an ulp of a
  // double, far below a float's; 1/8 and 1/2 are exact.
  const SlopeFactors k{p.neg_inv_ns, p.inv_ew, p.alg == GradientAlg::Horn ? 0.125 : 0.5, p.percent,
                       p.alg == GradientAlg::Horn};
  int64_t done = 0;
#if defined(__x86_64__)
  if (have_avx2()) done = slope_cells_avx2(up, mid, down, n, out, k);
#endif
  const auto half = [&](D2 gx, D2 gy) {
    const D2 a = gy * k.fy, b = gx * k.fx;
    const D2 s = sqrt2(a * a + b * b) * k.f;
    return k.percent ? s * 100.0 : atan_nonnegative(s) * 57.29577951308232;
  };
  each4(
      up + done, mid + done, down + done, n - done, out + done,
      [&](const Lanes<T>* w, float* o) {
        D4 gx, gy;
        gradient4(w, p.alg, gx, gy);
        store4(o, D4{half(gx.lo, gy.lo), half(gx.hi, gy.hi)});
      },
      [&](const T* w) { return kernels::slope(w, p); });
}

// The fast square-cell hillshade, as kernels::hillshade_fast.
template <class T>
void hillshade_fast_row(const T* up, const T* mid, const T* down, int64_t n, float* out, const kernels::Params& p) {
  const double c0 = 254 * p.sin_alt;
  each4(
      up, mid, down, n, out,
      [&](const Lanes<T>* w, float* o) {
        D4 gx, gy, num, d;
        gradient4(w, GradientAlg::Horn, gx, gy);
        num.lo = c0 + (-gy.lo) * p.k1 + gx.lo * p.k2;
        num.hi = c0 + (-gy.hi) * p.k1 + gx.hi * p.k2;
        d.lo = (gy.lo * gy.lo + gx.lo * gx.lo) * p.k3 + 1;
        d.hi = (gy.hi * gy.hi + gx.hi * gx.hi) * p.k3 + 1;
        F4 df;
        store4(reinterpret_cast<float*>(&df), d);
#if defined(__SSE2__)
        const __m128 e = _mm_rsqrt_ps(reinterpret_cast<__m128&>(df));
        const D4 r0 = widen(reinterpret_cast<const F4&>(e));
#else
        const D4 r0 = widen(F4{1.0f / std::sqrt(df[0]), 1.0f / std::sqrt(df[1]), 1.0f / std::sqrt(df[2]),
                               1.0f / std::sqrt(df[3])});
#endif
        D4 v;
        v.lo = num.lo * (((r0.lo * r0.lo) * (d.lo * -0.5) + 1.5) * r0.lo);
        v.hi = num.hi * (((r0.hi * r0.hi) * (d.hi * -0.5) + 1.5) * r0.hi);
        F4 f;
        store4(reinterpret_cast<float*>(&f), v);
        f = f + 1.0f;
        // NaN stays NaN; anything else is at least 1.
        const I4 low = f <= 1.0f;
        f = reinterpret_cast<F4>((reinterpret_cast<I4>(f) & ~low) | (reinterpret_cast<I4>(F4{} + 1.0f) & low));
        store4(o, f);
      },
      [&](const T* w) { return kernels::hillshade_fast(w, p); });
}

// atan2(y, x) for lanes that are not both zero and not infinite.
inline D2 atan2_finite(D2 y, D2 x) {
  const L2 sign = {INT64_MIN, INT64_MIN};
  const D2 ax = reinterpret_cast<D2>(reinterpret_cast<L2>(x) & ~sign);
  const D2 ay = reinterpret_cast<D2>(reinterpret_cast<L2>(y) & ~sign);
  const D2 pi = D2{} + 3.14159265358979323846;
  const D2 t = atan_ratio(ay, ax);
  const D2 q = select(x < 0.0, pi - t, t);
  return reinterpret_cast<D2>(reinterpret_cast<L2>(q) | (reinterpret_cast<L2>(y) & sign));
}

// Aspect, as kernels::aspect, four cells at a time.
template <class T>
void aspect_cells(const T* up, const T* mid, const T* down, int64_t n, float* out, const kernels::Params& p) {
  const auto kernel = [&](const T* w) { return kernels::aspect(w, p); };
  each4(
      up, mid, down, n, out,
      [&](const Lanes<T>* w, float* o) {
        D4 gx, gy;
        gradient4(w, p.alg, gx, gy);
        gx.lo = gx.lo * p.aspect_x;
        gx.hi = gx.hi * p.aspect_x;
        // x * 0 is 0 for finite x only.
        const L2 odd_lo = ((gx.lo == 0.0) & (gy.lo == 0.0)) | ~((gx.lo * 0.0 == 0.0) & (gy.lo * 0.0 == 0.0));
        const L2 odd_hi = ((gx.hi == 0.0) & (gy.hi == 0.0)) | ~((gx.hi * 0.0 == 0.0) & (gy.hi * 0.0 == 0.0));
        if ((odd_lo[0] | odd_lo[1] | odd_hi[0] | odd_hi[1]) != 0) {
          // Flat windows and non-finite gradients: one window at a time.
          for (int k = 0; k < 4; ++k) {
            const int64_t j = o - out + k;
            const T win[9] = {up[j],   up[j + 1],   up[j + 2],   mid[j],     mid[j + 1],
                              mid[j + 2], down[j], down[j + 1], down[j + 2]};
            o[k] = kernel(win);
          }
          return;
        }
        D4 deg;
        deg.lo = atan2_finite(gy.lo, gx.lo) * 57.29577951308232;
        deg.hi = atan2_finite(gy.hi, gx.hi) * 57.29577951308232;
        F4 a;
        store4(reinterpret_cast<float*>(&a), deg);
        F4 r;
        if (!p.trigonometric) r = a > 90.0f ? 450.0f - a : 90.0f - a;
        else r = a < 0.0f ? a + 360.0f : a;
        r = r == 360.0f ? F4{} : r;
        store4(o, r);
      },
      kernel);
}

// Aspect of a row: eight cells at a time where AVX2 runs, the cells it
// leaves four at a time.
template <class T>
void aspect_row(const T* up, const T* mid, const T* down, int64_t n, float* out, const kernels::Params& p) {
#if defined(__x86_64__)
  if (have_avx2()) {
    const bool horn = p.alg == GradientAlg::Horn;
    for (int64_t j = 0; j < n;) {
      j += aspect_cells_avx2(up + j, mid + j, down + j, n - j, out + j, horn, p.trigonometric, p.aspect_x);
      const int64_t m = std::min<int64_t>(8, n - j);
      aspect_cells(up + j, mid + j, down + j, m, out + j, p);
      j += m;
    }
    return;
  }
#endif
  aspect_cells(up, mid, down, n, out, p);
}

// TRI (Riley): root of the summed squared differences, summed in 64 bits.
template <class T>
void tri_riley_row(const T* up, const T* mid, const T* down, int64_t n, float* out, const kernels::Params& p) {
  each4(
      up, mid, down, n, out,
      [&](const Lanes<T>* w, float* o) {
        D4 s{D2{}, D2{}};
        for (int k : {0, 1, 2, 3, 5, 6, 7, 8}) {
          const D4 d = widen(w[k] - w[4]);
          s.lo = s.lo + d.lo * d.lo;
          s.hi = s.hi + d.hi * d.hi;
        }
        store4(o, D4{sqrt2(s.lo), sqrt2(s.hi)});
      },
      [&](const T* w) { return kernels::tri_riley(w, p); });
}

// TRI (Wilson): mean absolute difference.
template <class T>
void tri_wilson_row(const T* up, const T* mid, const T* down, int64_t n, float* out, const kernels::Params& p) {
  each4(
      up, mid, down, n, out,
      [&](const Lanes<T>* w, float* o) {
        if constexpr (std::is_same_v<T, float>) {
          const I4 abs_mask = I4{} + 0x7FFFFFFF;
          F4 s{};
          for (int k : {0, 1, 2, 3, 5, 6, 7, 8})
            s = s + reinterpret_cast<F4>(reinterpret_cast<I4>(w[k] - w[4]) & abs_mask);
          store4(o, s * 0.125f);
        } else {
          U4 s{};
          for (int k : {0, 1, 2, 3, 5, 6, 7, 8}) {
            const U4 d = w[k] - w[4];
            const U4 neg = reinterpret_cast<U4>(reinterpret_cast<I4>(d) < 0);
            s = s + ((0u - d) & neg) + (d & ~neg);
          }
          store4(o, to_float(s) * 0.125f);
        }
      },
      [&](const T* w) { return kernels::tri_wilson(w, p); });
}

// TPI: the centre less the mean of its neighbours.
template <class T>
void tpi_row(const T* up, const T* mid, const T* down, int64_t n, float* out, const kernels::Params& p) {
  each4(
      up, mid, down, n, out,
      [&](const Lanes<T>* w, float* o) {
        Lanes<T> s{};
        for (int k : {0, 1, 2, 3, 5, 6, 7, 8}) s = s + w[k];
        store4(o, to_float(s) * -0.125f + to_float(w[4]));
      },
      [&](const T* w) { return kernels::tpi(w, p); });
}

// Roughness: the largest less the smallest sample of the window.
template <class T>
void roughness_row(const T* up, const T* mid, const T* down, int64_t n, float* out, const kernels::Params& p) {
  each4(
      up, mid, down, n, out,
      [&](const Lanes<T>* w, float* o) {
        if constexpr (std::is_same_v<T, float>) {
          F4 lo = w[0], hi = w[0];
          for (int k = 1; k < 9; ++k) {
            hi = w[k] > hi ? w[k] : hi;
            lo = w[k] < lo ? w[k] : lo;
          }
          store4(o, hi - lo);
        } else {
          I4 lo = reinterpret_cast<I4>(w[0]), hi = lo;
          for (int k = 1; k < 9; ++k) {
            const I4 v = reinterpret_cast<I4>(w[k]);
            hi = v > hi ? v : hi;
            lo = v < lo ? v : lo;
          }
          store4(o, to_float(reinterpret_cast<U4>(hi) - reinterpret_cast<U4>(lo)));
        }
      },
      [&](const T* w) { return kernels::roughness(w, p); });
}

}  // namespace gorvex::ops::dem::rows
