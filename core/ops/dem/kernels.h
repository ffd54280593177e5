// The per-window formulas of the terrain products. A window is nine samples
// NW, N, NE, W, C, E, SW, S, SE (row 0 is north). Integer windows add and
// subtract in wrapping 32-bit arithmetic, float windows in 32-bit floats;
// hillshade, slope and aspect continue in 64-bit floats after the gradient
// sums.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/ops/dem/dem.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gorvex::ops::dem::kernels {

template <class T>
inline T wadd(T a, T b) {
  if constexpr (std::is_same_v<T, int32_t>)
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
  else
    return a + b;
}
template <class T>
inline T wsub(T a, T b) {
  if constexpr (std::is_same_v<T, int32_t>)
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  else
    return a - b;
}

// Gradient sums (gx, gy) as 64-bit floats.
template <class T>
inline void gradient(const T* w, GradientAlg alg, double& gx, double& gy) {
  if (alg == GradientAlg::Horn) {
    const T a = wadd(wadd(wadd(w[0], w[3]), w[3]), w[6]);
    const T b = wadd(wadd(wadd(w[2], w[5]), w[5]), w[8]);
    const T c = wadd(wadd(wadd(w[6], w[7]), w[7]), w[8]);
    const T d = wadd(wadd(wadd(w[0], w[1]), w[1]), w[2]);
    gx = static_cast<double>(wsub(a, b));
    gy = static_cast<double>(wsub(c, d));
  } else {
    gx = static_cast<double>(wsub(w[3], w[5]));
    gy = static_cast<double>(wsub(w[7], w[1]));
  }
}

struct Params {
  GradientAlg alg = GradientAlg::Horn;
  double zf = 0, alt = 0, az = 0;
  double inv_ew = 1, neg_inv_ns = -1;  // x = gx * inv_ew, y = gy * neg_inv_ns
  double ew = 1, ns = 1;
  // ns / ew: the x gradient sum times this is in the y sum's ground units,
  // so that aspect follows the ground slope on rectangular and geographic
  // cells (exactly 1 on square cells, where nothing changes).
  double aspect_x = 1;
  double c1 = 0, c2 = 0, d1 = 0, d2 = 0, m = 0, c225 = 0;
  double k1 = 0, k2 = 0, k3 = 0;
  double sin_alt = 0;
  bool percent = false, trigonometric = false;
  float flat = -9999;
};

inline Params make_params(const DemOptions& o, double ew, double ns) {
  Params p;
  p.alg = o.alg;
  p.zf = o.alg == GradientAlg::Horn ? o.z / 8 : o.z / 2;
  p.alt = o.altitude * 0.017453292519943295;
  p.az = o.azimuth * 0.017453292519943295;
  p.ew = ew;
  p.ns = ns;
  p.inv_ew = 1 / ew;
  p.neg_inv_ns = -1 / ns;
  p.aspect_x = ew == ns ? 1.0 : ns / ew;
  const double calt_zf = std::cos(p.alt) * p.zf;
  p.c1 = std::cos(p.az) * calt_zf * 254;
  p.c2 = std::sin(p.az) * calt_zf * 254;
  p.d1 = std::cos(p.az) * calt_zf;
  p.d2 = std::sin(p.az) * calt_zf;
  p.m = 127 * calt_zf;
  p.c225 = -89.80256121069155 * calt_zf;
  p.k1 = -p.c1 / ew;
  p.k2 = p.c2 / ew;
  p.k3 = (1 / ew) * (p.zf * p.zf) * (1 / ew);
  p.sin_alt = std::sin(p.alt);
  p.percent = o.percent;
  p.trigonometric = o.trigonometric;
  p.flat = o.zero_for_flat ? 0.0f : -9999.0f;
  return p;
}

template <class T>
float hillshade(const T* w, const Params& p) {
  double gx, gy;
  gradient(w, p.alg, gx, gy);
  const double x = gx * p.inv_ew, y = gy * p.neg_inv_ns;
  const double v = (254 * p.sin_alt - (y * p.c1 - x * p.c2)) / std::sqrt((y * y + x * x) * p.zf * p.zf + 1);
  return static_cast<float>(v <= 0 ? 1.0 : v + 1);
}

template <class T>
float hillshade_square(const T* w, const Params& p) {
  double gx, gy;
  gradient(w, GradientAlg::Horn, gx, gy);
  const double v = (254 * p.sin_alt + (-gy) * p.k1 + gx * p.k2) / std::sqrt((gy * gy + gx * gx) * p.k3 + 1);
  return static_cast<float>(v <= 0 ? 1.0 : v + 1);
}

inline float approx_rsqrt(float d) {
#if defined(__x86_64__)
  return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(d)));
#else
  return 1.0f / std::sqrt(d);
#endif
}

template <class T>
float hillshade_fast(const T* w, const Params& p) {
  double gx, gy;
  gradient(w, GradientAlg::Horn, gx, gy);
  const double num = 254 * p.sin_alt + (-gy) * p.k1 + gx * p.k2;
  const double d = (gy * gy + gx * gx) * p.k3 + 1;
  const double r0 = approx_rsqrt(static_cast<float>(d));
  const double r = ((r0 * r0) * (d * -0.5) + 1.5) * r0;
  const float v = static_cast<float>(num * r) + 1.0f;
  return std::isnan(v) ? v : std::max(1.0f, v);
}

template <class T>
float combined(const T* w, const Params& p) {
  double gx, gy;
  gradient(w, p.alg, gx, gy);
  const double x = gx * p.inv_ew, y = gy * p.neg_inv_ns;
  const double s = (y * y + x * x) * p.zf * p.zf;
  const double c = (p.sin_alt - (y * p.d1 - x * p.d2)) / std::sqrt(s + 1);
  const double v = std::atan(std::sqrt(s)) * std::acos(c) * -0.4052847345693511 + 1;
  return static_cast<float>(v <= 0 ? 1.0 : v * 254 + 1);
}

inline double max0(double t) { return t <= 0 ? 0 : t; }

template <class T>
float multidirectional(const T* w, const Params& p) {
  double gx, gy;
  gradient(w, p.alg, gx, gy);
  const double x = gx * p.inv_ew, y = gy * p.neg_inv_ns;
  const double q = y * y + x * x;
  if (q == 0) return static_cast<float>(254 * p.sin_alt + 1);
  const double s = 127 * p.sin_alt;
  const double w1 = q * 0.5 - x * y;
  const double t1 = w1 * max0(s + (x - y) * p.c225);
  const double t2 = x * x * max0(s - x * p.m);
  const double t3 = (q - w1) * max0(s + (x + y) * p.c225);
  const double t4 = y * y * max0(s - y * p.m);
  return static_cast<float>(((t1 + t2) + t3 + t4) / q / std::sqrt(q * p.zf * p.zf + 1) + 1);
}

template <class T>
float igor(const T* w, const Params& p) {
  constexpr double kTwoPi = 6.283185307179586, kPi = 3.141592653589793;
  double gx, gy;
  gradient(w, p.alg, gx, gy);
  const double x = gx * p.inv_ew, y = gy * p.neg_inv_ns;
  const double slope = std::atan(p.zf * std::sqrt(x * x + y * y));
  const double theta = std::atan2(gy, gx);
  double a1 = std::fmod(theta, kTwoPi);
  if (a1 < 0) a1 += kTwoPi;
  double a2 = std::fmod(4.71238898038469 - p.az, kTwoPi);
  if (a2 < 0) a2 += kTwoPi;
  double d = std::fabs(a1 - a2);
  if (d > kPi) d = kTwoPi - d;
  return static_cast<float>(255 * (1 - (1 - d / kPi) * (slope * 57.29577951308232 / 90)));
}

template <class T>
float slope(const T* w, const Params& p) {
  double gx, gy;
  gradient(w, p.alg, gx, gy);
  const double a = gy / (-p.ns), b = gx / p.ew;
  const double s = std::sqrt(a * a + b * b) / (p.alg == GradientAlg::Horn ? 8 : 2);
  return static_cast<float>(p.percent ? s * 100 : std::atan(s) * 57.29577951308232);
}

template <class T>
float aspect(const T* w, const Params& p) {
  double gx, gy;
  gradient(w, p.alg, gx, gy);
  if (gx == 0 && gy == 0) return p.flat;
  gx *= p.aspect_x;
  const float a = static_cast<float>(std::atan2(gy, gx) / 0.017453292519943295);
  float r;
  if (!p.trigonometric) r = a > 90 ? 450.0f - a : 90.0f - a;
  else r = a < 0 ? a + 360.0f : a;
  return r == 360.0f ? 0.0f : r;
}

template <class T>
float tri_riley(const T* w, const Params&) {
  double s = 0;
  for (int k : {0, 1, 2, 3, 5, 6, 7, 8}) {
    const double d = static_cast<double>(wsub(w[k], w[4]));
    s += d * d;
  }
  return static_cast<float>(std::sqrt(s));
}

template <class T>
float tri_wilson(const T* w, const Params&) {
  if constexpr (std::is_same_v<T, int32_t>) {
    int32_t s = 0;
    for (int k : {0, 1, 2, 3, 5, 6, 7, 8}) {
      const int32_t d = wsub(w[k], w[4]);
      s = wadd(s, d < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(d)) : d);
    }
    return static_cast<float>(s) * 0.125f;
  } else {
    float s = 0;
    for (int k : {0, 1, 2, 3, 5, 6, 7, 8}) s += std::fabs(w[k] - w[4]);
    return s * 0.125f;
  }
}

template <class T>
float tpi(const T* w, const Params&) {
  if constexpr (std::is_same_v<T, int32_t>) {
    int32_t s = 0;
    for (int k : {0, 1, 2, 3, 5, 6, 7, 8}) s = wadd(s, w[k]);
    return static_cast<float>(s) * -0.125f + static_cast<float>(w[4]);
  } else {
    float s = 0;
    for (int k : {0, 1, 2, 3, 5, 6, 7, 8}) s += w[k];
    return s * -0.125f + w[4];
  }
}

template <class T>
float roughness(const T* w, const Params&) {
  T lo = w[0], hi = w[0];
  for (int k = 1; k < 9; ++k) {
    if (w[k] > hi) hi = w[k];
    if (w[k] < lo) lo = w[k];
  }
  return static_cast<float>(wsub(hi, lo));
}

}  // namespace gorvex::ops::dem::kernels
