// Quantisation tables of the standard codestream writer.
//
// Subbands are numbered in codestream order: 0 the LL band, then HL, LH, HH
// of each level from the coarsest (3 levels + 1 entries).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kxraster::formats::jpeg2000_core {

// log2 of a subband's nominal gain: LL 0, HL and LH 1, HH 2.
inline uint32_t subband_gain_log2(size_t index) { return index == 0 ? 0 : ((index - 1) % 3 == 2 ? 2 : 1); }

// The decomposition level a subband belongs to (the LL band: `levels`).
inline uint32_t subband_level(size_t index, uint8_t levels) {
  return index == 0 ? levels : levels - static_cast<uint32_t>((index - 1) / 3);
}

// The exponents of an unquantised (reversible) table: B + gain, at most 31
// (the field has five bits). `extra_guard` is how far each entry fell short
// of B + gain because of that cap: the guard bits must make it up.
struct ReversibleExponents {
  std::vector<uint8_t> exponents;
  uint32_t extra_guard = 0;  // the largest shortfall
};
ReversibleExponents reversible_exponents(uint8_t levels, uint8_t bit_depth);

// The L2 norm of the synthesis (inverse 9/7) basis function of one
// coefficient of the subband, as the decoder's inverse transform scales it.
double synthesis_norm_97(size_t index, uint8_t levels);

// One step of the scalar expounded table, Delta = 2^(R - e) (1 + m / 2^11)
// with R = bit depth + gain: the exponent and mantissa nearest below the
// wanted step (a finer step, never a coarser one, unless the exponent field
// runs out at either end).
struct StepCode {
  uint8_t exponent = 0;
  uint16_t mantissa = 0;
  double step = 1.0;  // the step the pair stands for
};
StepCode encode_step(double step, uint32_t range_bits);

// The steps Delta_b = base / norm_b: every subband adds the same error per
// coefficient to the output samples.
std::vector<StepCode> steps_for_base(uint8_t levels, uint8_t bit_depth, double base);

// The mean squared error in the samples that a peak signal-to-noise ratio
// of `quality_db` allows at `bit_depth`.
double target_mse(uint8_t bit_depth, double quality_db);

// Coefficients drawn evenly from every subband of every component, to
// predict the error a base step gives: each carries its subband's nominal
// step (1 / norm) and the weight of one coefficient's squared error in the
// mean squared error of the output samples.
struct CoefficientSample {
  std::vector<float> values;
  std::vector<float> unit_steps;  // per value
  std::vector<float> weights;     // per value
};

// The base step whose predicted error (deadzone quantiser, reconstruction
// at the middle of each bin) is as close to `mse` as bisection finds,
// never above it when the sample predicts anything.
double base_step_for_mse(const CoefficientSample& sample, double mse);

}  // namespace kxraster::formats::jpeg2000_core
