// The resampling kernels and the area statistics shared by the VRT window
// resampler and warp.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "core/ops/toolkit.h"

namespace gorvex::ops {

// Radius of the interpolation kernels (Nearest..Lanczos): 1, 1, 2, 2, 3.
double kernel_radius(Resampling r);

// The kernel weight at distance x (Nearest, Bilinear, Cubic with a = -0.5,
// the cubic B-spline without its 1/6, Lanczos-3).
inline double kernel_weight(Resampling r, double x) {
  const double a = std::fabs(x);
  switch (r) {
    case Resampling::Nearest: return a < 0.5 ? 1 : 0;
    case Resampling::Bilinear: return a <= 1 ? 1 - a : 0;
    case Resampling::Cubic:
      if (a <= 1) return x * x * (1.5 * a - 2.5) + 1;
      if (a <= 2) return -4 * a + x * x * (-0.5 * a + 2.5) + 2;
      return 0;
    case Resampling::CubicSpline: {
      if (x <= -2) return 0;
      double v = (x + 2) * (x + 2) * (x + 2);
      if (x + 1 > 0) v -= 4 * (x + 1) * (x + 1) * (x + 1);
      if (x > 0) v += 6 * x * x * x;
      if (x - 1 > 0) v -= 4 * (x - 1) * (x - 1) * (x - 1);
      return v;
    }
    case Resampling::Lanczos: {
      if (x == 0) return 1;
      if (a > 3) return 0;
      const double px = M_PI * x;
      const double s = std::sin(px / 3);
      return s * s * (3 - 4 * s * s) / (px / 3 * px);
    }
    default: return 0;
  }
}

// One weighted sample of an area statistic.
struct Sample {
  double value;
  double weight;
};

// Reduces the samples of one output pixel with an area method (Average ..
// Sum); none for an empty list, a kernel method, or Average/Rms without
// positive weight. With small_int, Mode compares values rounded half away
// from zero. The samples may be reordered (Med, Q1, Q3 sort them).
std::optional<double> area_value(Resampling method, std::span<Sample> samples, bool small_int);

}  // namespace gorvex::ops
