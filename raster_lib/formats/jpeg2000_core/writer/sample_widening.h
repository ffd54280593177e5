// Widening of the writer's typed samples to the 32-bit signed integers the
// encoders work on, and the signed bit depth that holds a set of them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kxraster::formats::jpeg2000_core {

// Truncation toward zero, saturated to the 32-bit signed range; NaN gives 0.
int32_t float_to_i32_truncated(double v);

std::vector<int32_t> widen_samples(std::span<const uint8_t> samples);
std::vector<int32_t> widen_samples(std::span<const uint16_t> samples);
std::vector<int32_t> widen_samples(std::span<const int16_t> samples);
std::vector<int32_t> widen_samples(std::span<const float> samples);
std::vector<int32_t> widen_samples(std::span<const double> samples);

// The fewest bits whose two's complement holds every sample, at least
// `minimum` (and at most 32).
uint8_t signed_bits_needed(std::span<const int32_t> samples, uint8_t minimum);

}  // namespace kxraster::formats::jpeg2000_core
