// Slope and aspect cells in 256-bit lanes, for processors with AVX2 (chosen at
// run time). The arithmetic is that of the 128-bit kernels in row_kernels.h,
// operation for operation and without fused multiply-adds, so both give the
// same values. Only intrinsics and functions of this file are used here: no
// shared inline code is compiled for AVX2 and reused elsewhere.
#include "core/ops/dem/row_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace gorvex::ops::dem::rows {

namespace {

#define GX_AVX2 __attribute__((target("avx2"), always_inline)) inline

GX_AVX2 __m256d splat(double v) { return _mm256_set1_pd(v); }

GX_AVX2 __m256d atan_ratio8(__m256d y, __m256d x) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d big = _mm256_cmp_pd(y, _mm256_mul_pd(splat(2.41421356237309504880), x), _CMP_GT_OQ);
  const __m256d mid = _mm256_andnot_pd(big, _mm256_cmp_pd(y, _mm256_mul_pd(splat(0.66), x), _CMP_GT_OQ));
  const __m256d neg_x = _mm256_sub_pd(zero, x);
  const __m256d num = _mm256_blendv_pd(_mm256_blendv_pd(y, _mm256_sub_pd(y, x), mid), neg_x, big);
  const __m256d den = _mm256_blendv_pd(_mm256_blendv_pd(x, _mm256_add_pd(y, x), mid), y, big);
  const __m256d r = _mm256_div_pd(num, den);
  const __m256d base =
      _mm256_blendv_pd(_mm256_blendv_pd(zero, splat(0.78539816339744830962), mid), splat(1.57079632679489661923), big);
  const __m256d extra = _mm256_blendv_pd(_mm256_blendv_pd(zero, splat(0.5 * 6.123233995736765886130e-17), mid),
                                         splat(6.123233995736765886130e-17), big);
  const __m256d z = _mm256_mul_pd(r, r);
  __m256d p = _mm256_sub_pd(_mm256_mul_pd(splat(-8.750608600031904122785e-1), z), splat(1.615753718733365076637e1));
  p = _mm256_sub_pd(_mm256_mul_pd(p, z), splat(7.500855792314704667340e1));
  p = _mm256_sub_pd(_mm256_mul_pd(p, z), splat(1.228866684490136173410e2));
  p = _mm256_sub_pd(_mm256_mul_pd(p, z), splat(6.485021904942025371773e1));
  __m256d q = _mm256_add_pd(z, splat(2.485846490142306297962e1));
  q = _mm256_add_pd(_mm256_mul_pd(q, z), splat(1.650270098316988542046e2));
  q = _mm256_add_pd(_mm256_mul_pd(q, z), splat(4.328810604912902668951e2));
  q = _mm256_add_pd(_mm256_mul_pd(q, z), splat(4.853903996359136964868e2));
  q = _mm256_add_pd(_mm256_mul_pd(q, z), splat(1.945506571482613964425e2));
  const __m256d t = _mm256_add_pd(_mm256_mul_pd(r, _mm256_div_pd(_mm256_mul_pd(z, p), q)), r);
  return _mm256_add_pd(base, _mm256_add_pd(t, extra));
}

// The gradient sums of eight windows, in two halves of four doubles.
struct Gradients {
  __m256d x_lo, x_hi, y_lo, y_hi;
};

GX_AVX2 void widen(__m256 v, __m256d& lo, __m256d& hi) {
  lo = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
  hi = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}

GX_AVX2 void widen(__m256i v, __m256d& lo, __m256d& hi) {
  lo = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
  hi = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
}

GX_AVX2 __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
GX_AVX2 __m256i load8(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
GX_AVX2 __m256 add8(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
GX_AVX2 __m256i add8(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
GX_AVX2 __m256 sub8(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
GX_AVX2 __m256i sub8(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }

// Float samples add in 32-bit floats, integers in wrapping 32-bit integers.
template <class T>
GX_AVX2 Gradients gradients8(const T* up, const T* mid, const T* down, bool horn) {
  using V = decltype(load8(up));
  V x, y;
  if (horn) {
    const V w0 = load8(up), w1 = load8(up + 1), w2 = load8(up + 2), w3 = load8(mid), w5 = load8(mid + 2);
    const V w6 = load8(down), w7 = load8(down + 1), w8 = load8(down + 2);
    x = sub8(add8(add8(add8(w0, w3), w3), w6), add8(add8(add8(w2, w5), w5), w8));
    y = sub8(add8(add8(add8(w6, w7), w7), w8), add8(add8(add8(w0, w1), w1), w2));
  } else {
    x = sub8(load8(mid), load8(mid + 2));
    y = sub8(load8(down + 1), load8(up + 1));
  }
  Gradients g;
  widen(x, g.x_lo, g.x_hi);
  widen(y, g.y_lo, g.y_hi);
  return g;
}

GX_AVX2 void store8(float* out, __m256d lo, __m256d hi) {
  _mm256_storeu_ps(out, _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)));
}

GX_AVX2 __m256d slope4(__m256d gx, __m256d gy, const SlopeFactors& k) {
  const __m256d a = _mm256_mul_pd(gy, splat(k.fy)), b = _mm256_mul_pd(gx, splat(k.fx));
  const __m256d s = _mm256_mul_pd(_mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(a, a), _mm256_mul_pd(b, b))), splat(k.f));
  return k.percent ? _mm256_mul_pd(s, splat(100.0)) : _mm256_mul_pd(atan_ratio8(s, splat(1.0)), splat(57.29577951308232));
}

template <class T>
__attribute__((target("avx2"))) int64_t slope_cells(const T* up, const T* mid, const T* down, int64_t n, float* out,
                                                    const SlopeFactors& k) {
  int64_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const Gradients g = gradients8(up + j, mid + j, down + j, k.horn);
    store8(out + j, slope4(g.x_lo, g.y_lo, k), slope4(g.x_hi, g.y_hi, k));
  }
  return j;
}

// Aspect in degrees of four cells, as aspect_cells in row_kernels.h.
GX_AVX2 __m128 aspect4(__m256d gx, __m256d gy, bool trigonometric) {
  const __m256d sign = splat(-0.0);
  const __m256d ax = _mm256_andnot_pd(sign, gx), ay = _mm256_andnot_pd(sign, gy);
  const __m256d t = atan_ratio8(ay, ax);
  const __m256d q = _mm256_blendv_pd(t, _mm256_sub_pd(splat(3.14159265358979323846), t),
                                     _mm256_cmp_pd(gx, _mm256_setzero_pd(), _CMP_LT_OQ));
  const __m256d angle = _mm256_or_pd(q, _mm256_and_pd(gy, sign));
  const __m128 a = _mm256_cvtpd_ps(_mm256_mul_pd(angle, splat(57.29577951308232)));
  __m128 r;
  if (!trigonometric)
    r = _mm_blendv_ps(_mm_sub_ps(_mm_set1_ps(90.0f), a), _mm_sub_ps(_mm_set1_ps(450.0f), a),
                      _mm_cmp_ps(a, _mm_set1_ps(90.0f), _CMP_GT_OQ));
  else
    r = _mm_blendv_ps(a, _mm_add_ps(a, _mm_set1_ps(360.0f)), _mm_cmp_ps(a, _mm_setzero_ps(), _CMP_LT_OQ));
  return _mm_andnot_ps(_mm_cmp_ps(r, _mm_set1_ps(360.0f), _CMP_EQ_OQ), r);
}

// Lanes where both components are zero, or either is not finite (x * 0 is
// 0 for finite x only).
GX_AVX2 bool any_odd(__m256d gx, __m256d gy) {
  const __m256d zero = _mm256_setzero_pd();
  const __m256d flat = _mm256_and_pd(_mm256_cmp_pd(gx, zero, _CMP_EQ_OQ), _mm256_cmp_pd(gy, zero, _CMP_EQ_OQ));
  const __m256d finite = _mm256_and_pd(_mm256_cmp_pd(_mm256_mul_pd(gx, zero), zero, _CMP_EQ_OQ),
                                       _mm256_cmp_pd(_mm256_mul_pd(gy, zero), zero, _CMP_EQ_OQ));
  return _mm256_movemask_pd(flat) != 0 || _mm256_movemask_pd(finite) != 0xF;
}

template <class T>
__attribute__((target("avx2"))) int64_t aspect_cells(const T* up, const T* mid, const T* down, int64_t n, float* out,
                                                     bool horn, bool trigonometric, double x_scale) {
  int64_t j = 0;
  for (; j + 8 <= n; j += 8) {
    Gradients g = gradients8(up + j, mid + j, down + j, horn);
    g.x_lo = _mm256_mul_pd(g.x_lo, splat(x_scale));
    g.x_hi = _mm256_mul_pd(g.x_hi, splat(x_scale));
    if (any_odd(g.x_lo, g.y_lo) || any_odd(g.x_hi, g.y_hi)) break;
    _mm256_storeu_ps(out + j, _mm256_set_m128(aspect4(g.x_hi, g.y_hi, trigonometric),
                                               aspect4(g.x_lo, g.y_lo, trigonometric)));
  }
  return j;
}

#undef GX_AVX2

}  // namespace

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

int64_t slope_cells_avx2(const float* up, const float* mid, const float* down, int64_t n, float* out,
                         const SlopeFactors& k) {
  return slope_cells(up, mid, down, n, out, k);
}

int64_t slope_cells_avx2(const int32_t* up, const int32_t* mid, const int32_t* down, int64_t n, float* out,
                         const SlopeFactors& k) {
  return slope_cells(up, mid, down, n, out, k);
}

int64_t aspect_cells_avx2(const float* up, const float* mid, const float* down, int64_t n, float* out, bool horn,
                          bool trigonometric, double x_scale) {
  return aspect_cells(up, mid, down, n, out, horn, trigonometric, x_scale);
}

int64_t aspect_cells_avx2(const int32_t* up, const int32_t* mid, const int32_t* down, int64_t n, float* out,
                          bool horn, bool trigonometric, double x_scale) {
  return aspect_cells(up, mid, down, n, out, horn, trigonometric, x_scale);
}

}  // namespace gorvex::ops::dem::rows

#endif
