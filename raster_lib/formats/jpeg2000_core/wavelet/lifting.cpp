#include "raster_lib/formats/jpeg2000_core/wavelet/lifting.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/wavelet/lifting_steps.h"

namespace kxraster::formats::jpeg2000_core {

void fwd_lift_53(std::span<int32_t> x) {
  const size_t n = x.size();
  if (n < 2) return;
  lifting_steps::line_step(x.data(), n, 1, n, lifting_steps::Predict53{});
  lifting_steps::line_step(x.data(), n, 0, n, lifting_steps::Update53{});
}

void inv_lift_53(std::span<int32_t> x) { inv_lift_53_phase(x, false); }

void inv_lift_53_phase(std::span<int32_t> x, bool phase) {
  const size_t n = x.size();
  if (n < 2) {
    if (n == 1 && phase) x[0] /= 2;
    return;
  }
  const size_t lo = phase ? 1 : 0, hi = phase ? 0 : 1;
  lifting_steps::line_step(x.data(), n, lo, n, lifting_steps::UndoUpdate53{});
  lifting_steps::line_step(x.data(), n, hi, n, lifting_steps::UndoPredict53{});
}

void fwd_lift_97(std::span<double> x) {
  const size_t n = x.size();
  if (n < 2) return;
  const size_t even_end = 2 * (n / 2) - 1;  // the last even position taking part is 2 * (n/2 - 1)
  double* p = x.data();
  lifting_steps::line_step(p, n, 1, n, lifting_steps::Lift97{kAlpha});
  lifting_steps::line_step(p, n, 0, even_end, lifting_steps::Lift97{kBeta});
  lifting_steps::line_step(p, n, 1, n, lifting_steps::Lift97{kGamma});
  lifting_steps::line_step(p, n, 0, even_end, lifting_steps::Lift97{kDelta});
  for (size_t i = 0; i < n; ++i) p[i] *= (i & 1) ? kInvK : kK;
}

void inv_lift_97(std::span<double> x) {
  const size_t n = x.size();
  if (n < 2) return;
  const size_t even_end = 2 * (n / 2) - 1;
  double* p = x.data();
  for (size_t i = 0; i < n; ++i) p[i] *= (i & 1) ? kK : kInvK;
  lifting_steps::line_step(p, n, 0, even_end, lifting_steps::Lift97{-kDelta});
  lifting_steps::line_step(p, n, 1, n, lifting_steps::Lift97{-kGamma});
  lifting_steps::line_step(p, n, 0, even_end, lifting_steps::Lift97{-kBeta});
  lifting_steps::line_step(p, n, 1, n, lifting_steps::Lift97{-kAlpha});
}

void inv_lift_97_phase(std::span<double> x, bool phase) {
  const size_t n = x.size();
  if (n < 2) {
    if (n == 1 && phase) x[0] *= 0.5;
    return;
  }
  double* p = x.data();
  const size_t lo = phase ? 1 : 0, hi = phase ? 0 : 1;
  for (size_t i = 0; i < n; ++i) p[i] *= ((i & 1) == lo) ? kK : kInvK;
  lifting_steps::line_step(p, n, lo, n, lifting_steps::Lift97{-kDelta});
  lifting_steps::line_step(p, n, hi, n, lifting_steps::Lift97{-kGamma});
  lifting_steps::line_step(p, n, lo, n, lifting_steps::Lift97{-kBeta});
  lifting_steps::line_step(p, n, hi, n, lifting_steps::Lift97{-kAlpha});
}

namespace {

template <class T>
void deinterleave_t(std::span<T> x, std::span<T> scratch) {
  const size_t n = x.size();
  if (n < 2) return;
  const size_t lows = (n + 1) / 2;
  for (size_t k = 0; k < n; ++k) scratch[(k & 1) ? lows + k / 2 : k / 2] = x[k];
  std::copy_n(scratch.begin(), n, x.begin());
}

template <class T>
void interleave_t(std::span<T> x, bool phase, std::span<T> scratch) {
  const size_t n = x.size();
  if (n < 2) return;
  const size_t lows = phase ? n / 2 : (n + 1) / 2;
  const size_t lo = phase ? 1 : 0, hi = 1 - lo;
  for (size_t i = 0; i < lows; ++i) scratch[2 * i + lo] = x[i];
  for (size_t i = lows; i < n; ++i) scratch[2 * (i - lows) + hi] = x[i];
  std::copy_n(scratch.begin(), n, x.begin());
}

}  // namespace

void deinterleave_i(std::span<int32_t> x, std::span<int32_t> scratch) { deinterleave_t(x, scratch); }
void deinterleave_f(std::span<double> x, std::span<double> scratch) { deinterleave_t(x, scratch); }

void interleave_f(std::span<double> x) {
  std::vector<double> scratch(x.size());
  interleave_t(x, false, std::span<double>(scratch));
}
void interleave_f(std::span<double> x, std::span<double> scratch) { interleave_t(x, false, scratch); }
void interleave_i(std::span<int32_t> x, std::span<int32_t> scratch) { interleave_t(x, false, scratch); }

void interleave_with_phase(std::span<int32_t> x, bool phase) {
  std::vector<int32_t> scratch(x.size());
  interleave_t(x, phase, std::span<int32_t>(scratch));
}
void interleave_with_phase(std::span<int32_t> x, bool phase, std::span<int32_t> scratch) {
  interleave_t(x, phase, scratch);
}
void interleave_with_phase_f(std::span<double> x, bool phase, std::span<double> scratch) {
  interleave_t(x, phase, scratch);
}

int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

}  // namespace kxraster::formats::jpeg2000_core
