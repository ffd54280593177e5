#include "raster_lib/formats/jpeg2000_core/entropy/block_encoder.h"

#include <string>

#include "raster_lib/formats/jpeg2000_core/entropy/mq_coder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/own_block_grid.h"

namespace kxraster::formats::jpeg2000_core::entropy {
namespace {

uint32_t magnitude_of(int32_t c) { return c < 0 ? 0u - uint32_t(c) : uint32_t(c); }

}  // namespace

uint32_t block_bit_planes(std::span<const int32_t> coefficients) {
  uint32_t all = 0;
  for (int32_t c : coefficients) all |= magnitude_of(c);
  uint32_t bits = 0;
  while (bits < 32 && (all >> bits) != 0) ++bits;
  return bits == 0 ? 1 : bits;
}

Jp2Result<std::vector<uint8_t>> encode_block(std::span<const int32_t> coefficients, uint32_t width, uint32_t height,
                                             uint32_t num_planes) {
  const size_t n = size_t(width) * height;
  if (coefficients.size() != n) return kxbase::Err(Jp2Error::data_size_mismatch(n, coefficients.size()));
  if (num_planes > 32)
    return kxbase::Err(Jp2Error::unsupported_coding_parameter("block stream of " + std::to_string(num_planes) +
                                                              " bit-planes (at most 32)"));
  uint32_t largest = 0;
  std::vector<uint32_t> magnitude(n);
  for (size_t i = 0; i < n; ++i) {
    magnitude[i] = magnitude_of(coefficients[i]);
    if (magnitude[i] > largest) largest = magnitude[i];
  }
  if (num_planes < 32 && (uint64_t(largest) >> num_planes) != 0)
    return kxbase::Err(Jp2Error::arithmetic_overflow("coefficient magnitude " + std::to_string(largest) +
                                                     " does not fit in " + std::to_string(num_planes) +
                                                     " bit-planes"));

  MqEncoder mq(own_initial_contexts());
  detail::OwnBlockGrid g;
  g.reset(width, height);
  for (uint32_t p = num_planes; p-- > 0;) {
    const auto stamp = uint8_t(p + 1);
    // Pass 1: samples with a significant neighbour at the moment they are reached.
    for (size_t y = 0, i = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x, ++i) {
        const size_t k = g.at(x, y);
        if (g.sig[k] || g.count[k] == 0) continue;
        const int bit = int((magnitude[i] >> p) & 1);
        mq.encode(bit, 1 + g.count[k]);
        g.pass1[k] = stamp;
        if (bit) {
          g.make_significant(k);
          mq.encode(coefficients[i] < 0, detail::kOwnCtxSign);
        }
      }
    }
    // Pass 2: refinement of samples significant since an earlier plane.
    for (size_t y = 0, i = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x, ++i) {
        const size_t k = g.at(x, y);
        if (!g.sig[k] || (uint64_t(magnitude[i]) >> (p + 1)) == 0) continue;
        mq.encode(int((magnitude[i] >> p) & 1),
                  g.count[k] ? detail::kOwnCtxRefineNeighbour : detail::kOwnCtxRefineAlone);
      }
    }
    // Pass 3: every sample neither significant nor coded by pass 1.
    for (size_t y = 0, i = 0; y < height; ++y) {
      for (uint32_t x = 0; x < width; ++x, ++i) {
        const size_t k = g.at(x, y);
        if (g.sig[k] || g.pass1[k] == stamp) continue;
        const int bit = int((magnitude[i] >> p) & 1);
        mq.encode(bit, detail::kOwnCtxCleanup);
        if (bit) {
          g.make_significant(k);
          mq.encode(coefficients[i] < 0, detail::kOwnCtxSign);
        }
      }
    }
  }
  return mq.flush();
}

}  // namespace kxraster::formats::jpeg2000_core::entropy
