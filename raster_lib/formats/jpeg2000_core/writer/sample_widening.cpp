#include "raster_lib/formats/jpeg2000_core/writer/sample_widening.h"

#include <algorithm>
#include <cmath>

#include "base/thread_pool.h"

namespace kxraster::formats::jpeg2000_core {
namespace {

// Chunks of this many samples are widened on the worker pool; smaller inputs
// stay on the calling thread.
constexpr size_t kChunk = size_t{1} << 18;

template <class T, class F>
std::vector<int32_t> widen_with(std::span<const T> samples, F convert) {
  std::vector<int32_t> out(samples.size());
  const size_t chunks = (samples.size() + kChunk - 1) / kChunk;
  auto run = [&](size_t c) {
    const size_t begin = c * kChunk, end = std::min(samples.size(), begin + kChunk);
    for (size_t i = begin; i < end; ++i) out[i] = convert(samples[i]);
  };
  if (chunks <= 1) {
    if (chunks == 1) run(0);
  } else {
    kxbase::global_pool().parallel_for(chunks, run);
  }
  return out;
}

}  // namespace

int32_t float_to_i32_truncated(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t <= -2147483648.0) return INT32_MIN;
  if (t >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(t);
}

std::vector<int32_t> widen_samples(std::span<const uint8_t> samples) {
  return widen_with(samples, [](uint8_t v) { return int32_t{v}; });
}
std::vector<int32_t> widen_samples(std::span<const uint16_t> samples) {
  return widen_with(samples, [](uint16_t v) { return int32_t{v}; });
}
std::vector<int32_t> widen_samples(std::span<const int16_t> samples) {
  return widen_with(samples, [](int16_t v) { return int32_t{v}; });
}
std::vector<int32_t> widen_samples(std::span<const float> samples) {
  return widen_with(samples, [](float v) { return float_to_i32_truncated(v); });
}
std::vector<int32_t> widen_samples(std::span<const double> samples) {
  return widen_with(samples, [](double v) { return float_to_i32_truncated(v); });
}

uint8_t signed_bits_needed(std::span<const int32_t> samples, uint8_t minimum) {
  int32_t lo = 0, hi = 0;
  for (int32_t v : samples) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // n bits hold -2^(n-1) .. 2^(n-1) - 1.
  uint8_t bits = std::max<uint8_t>(minimum, 1);
  while (bits < 32 && (int64_t{lo} < -(int64_t{1} << (bits - 1)) || int64_t{hi} > (int64_t{1} << (bits - 1)) - 1))
    ++bits;
  return bits;
}

}  // namespace kxraster::formats::jpeg2000_core
