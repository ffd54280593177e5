#include "raster_lib/formats/jpeg2000_core/writer/quantisation_steps.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "raster_lib/formats/jpeg2000_core/wavelet/dwt.h"

namespace kxraster::formats::jpeg2000_core {

ReversibleExponents reversible_exponents(uint8_t levels, uint8_t bit_depth) {
  ReversibleExponents r;
  const size_t count = 3 * size_t{levels} + 1;
  r.exponents.reserve(count);
  for (size_t b = 0; b < count; ++b) {
    const uint32_t want = uint32_t{bit_depth} + subband_gain_log2(b);
    r.exponents.push_back(static_cast<uint8_t>(std::min<uint32_t>(want, 31)));
    if (want > 31) r.extra_guard = std::max(r.extra_guard, want - 31);
  }
  return r;
}

namespace {

// Levels measured with the inverse transform itself; deeper levels double
// the 2-D norm (sqrt 2 per dimension) to well under a percent.
constexpr uint32_t kMeasuredLevels = 12;

// The 1-D norm of an impulse in the low (or high) band of level n of an
// n-level decomposition, measured on a single row far from its ends.
double measure_norm_1d(uint32_t n, bool high) {
  if (n == 0) return 1.0;
  const uint32_t band = 32;
  const uint32_t width = band << n;
  std::vector<double> row(width, 0.0);
  row[high ? (width >> n) + band / 2 : band / 2] = 1.0;
  inv_dwt_97_proper_in_place(row, width, 1, static_cast<uint8_t>(n), 0, 0);
  double sum = 0.0;
  for (double v : row) sum += v * v;
  return std::sqrt(sum);
}

struct NormTable {
  std::array<double, kMeasuredLevels + 1> low{}, high{};
  NormTable() {
    for (uint32_t n = 0; n <= kMeasuredLevels; ++n) {
      low[n] = measure_norm_1d(n, false);
      high[n] = n == 0 ? 1.0 : measure_norm_1d(n, true);
    }
  }
  double get(uint32_t n, bool is_high) const {
    const uint32_t m = std::min(n, kMeasuredLevels);
    const double v = is_high ? high[m] : low[m];
    return v * std::pow(std::sqrt(2.0), static_cast<double>(n - m));
  }
};

const NormTable& norms() {
  static const NormTable table;
  return table;
}

}  // namespace

double synthesis_norm_97(size_t index, uint8_t levels) {
  const uint32_t n = subband_level(index, levels);
  const NormTable& t = norms();
  if (index == 0) return t.get(n, false) * t.get(n, false);
  switch ((index - 1) % 3) {
    case 0:
    case 1: return t.get(n, true) * t.get(n, false);  // HL, LH
    default: return t.get(n, true) * t.get(n, true);  // HH
  }
}

StepCode encode_step(double step, uint32_t range_bits) {
  StepCode c;
  const double x = step / std::ldexp(1.0, static_cast<int>(range_bits));
  int e = 0, m = 0;
  if (!(x > 0)) {
    e = 31;  // no step (or NaN): the finest there is
  } else if (!std::isfinite(x) || x >= 2.0) {
    m = 2047;  // the coarsest
  } else {
    const double l = std::floor(std::log2(x));
    e = l < -64 ? 64 : -static_cast<int>(l);
    double mant = x * std::ldexp(1.0, e);  // in [1, 2) up to rounding
    if (mant >= 2.0) { --e; mant /= 2.0; }
    if (mant < 1.0) { ++e; mant *= 2.0; }
    m = static_cast<int>(std::floor((mant - 1.0) * 2048.0));
    if (e > 31) { e = 31; m = 0; }
    if (e < 0) { e = 0; m = 2047; }
  }
  c.exponent = static_cast<uint8_t>(e);
  c.mantissa = static_cast<uint16_t>(std::clamp(m, 0, 2047));
  c.step = std::ldexp(1.0 + c.mantissa / 2048.0, static_cast<int>(range_bits) - e);
  return c;
}

std::vector<StepCode> steps_for_base(uint8_t levels, uint8_t bit_depth, double base) {
  const size_t count = 3 * size_t{levels} + 1;
  std::vector<StepCode> steps;
  steps.reserve(count);
  for (size_t b = 0; b < count; ++b)
    steps.push_back(encode_step(base / synthesis_norm_97(b, levels), uint32_t{bit_depth} + subband_gain_log2(b)));
  return steps;
}

double target_mse(uint8_t bit_depth, double quality_db) {
  const double peak = std::ldexp(1.0, bit_depth) - 1.0;
  return peak * peak / std::pow(10.0, quality_db / 10.0);
}

namespace {

double predicted_mse(const CoefficientSample& s, double base) {
  double sum = 0.0;
  const size_t n = s.values.size();
  for (size_t i = 0; i < n; ++i) {
    const double step = base * s.unit_steps[i];
    const double a = std::fabs(double{s.values[i]});
    const double q = std::floor(a / step);
    const double e = q == 0 ? a : a - (q + 0.5) * step;
    sum += s.weights[i] * e * e;
  }
  return sum;
}

}  // namespace

double base_step_for_mse(const CoefficientSample& sample, double mse) {
  // Uniform noise of step^2 / 12 per coefficient is the first guess; the
  // deadzone makes the real error larger, by how much depends on the image.
  const double guess = std::sqrt(12.0 * mse);
  if (sample.values.empty() || !(mse > 0)) return guess;
  double lo = guess / 64.0, hi = guess * 4.0;
  if (predicted_mse(sample, hi) <= mse) return hi;
  if (predicted_mse(sample, lo) > mse) return lo;
  for (int k = 0; k < 24; ++k) {
    const double mid = std::sqrt(lo * hi);
    if (predicted_mse(sample, mid) <= mse) lo = mid;
    else hi = mid;
  }
  return lo;
}

}  // namespace kxraster::formats::jpeg2000_core
