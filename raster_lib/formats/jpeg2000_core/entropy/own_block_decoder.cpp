// Decoder of the codec's own block stream, the mirror of block_encoder.cpp.
#include <string>

#include "raster_lib/formats/jpeg2000_core/entropy/block_decoder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/mq_coder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/own_block_grid.h"
#include "raster_lib/formats/jpeg2000_core/entropy/trace_format.h"

namespace kxraster::formats::jpeg2000_core::entropy {

OwnBlockDecode decode_block_with_consumed(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                          uint32_t num_bp) {
  return decode_block_with_consumed(data, width, height, num_bp, BlockSwitches::from_environment());
}

OwnBlockDecode decode_block_with_consumed(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                          uint32_t num_bp, const BlockSwitches& switches) {
  if (num_bp > 32) num_bp = 32;
  const size_t n = size_t(width) * height;
  OwnBlockDecode result;
  result.coefficients.assign(n, 0);
  MqDecoder mq(data, own_initial_contexts());
  std::vector<detail::SampleRecord> records;

  // Empty data carries no decisions: the block is all zeros.
  if (n != 0 && num_bp != 0 && !data.empty()) {
    thread_local detail::OwnBlockGrid g;
    thread_local std::vector<uint32_t> magnitude;
    thread_local std::vector<uint8_t> negative;
    g.reset(width, height);
    magnitude.assign(n, 0);
    negative.assign(n, 0);
    for (uint32_t p = num_bp; p-- > 0;) {
      const auto stamp = uint8_t(p + 1);
      const uint32_t bit_p = uint32_t(1) << p;
      for (size_t y = 0, i = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x, ++i) {
          const size_t k = g.at(x, y);
          if (g.sig[k] || g.count[k] == 0) continue;
          g.pass1[k] = stamp;
          if (mq.decode(1 + g.count[k])) {
            magnitude[i] |= bit_p;
            g.make_significant(k);
            negative[i] = uint8_t(mq.decode(detail::kOwnCtxSign));
          }
        }
      }
      for (size_t y = 0, i = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x, ++i) {
          const size_t k = g.at(x, y);
          if (!g.sig[k] || (uint64_t(magnitude[i]) >> (p + 1)) == 0) continue;
          if (mq.decode(g.count[k] ? detail::kOwnCtxRefineNeighbour : detail::kOwnCtxRefineAlone))
            magnitude[i] |= bit_p;
        }
      }
      for (size_t y = 0, i = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x, ++i) {
          const size_t k = g.at(x, y);
          if (g.sig[k] || g.pass1[k] == stamp) continue;
          const int d = mq.decode(detail::kOwnCtxCleanup);
          if (switches.sample_list && records.size() < switches.sample_max)
            records.push_back({p, i, uint32_t(detail::kOwnCtxCleanup), uint8_t(d)});
          if (d) {
            magnitude[i] |= bit_p;
            g.make_significant(k);
            negative[i] = uint8_t(mq.decode(detail::kOwnCtxSign));
          }
        }
      }
    }
    for (size_t i = 0; i < n; ++i)
      result.coefficients[i] = negative[i] ? int32_t(0u - magnitude[i]) : int32_t(magnitude[i]);
  }
  result.consumed = mq.position();

  if (switches.sample_list)
    detail::emit_line("[cl_sig_stream][legacy] w=" + std::to_string(width) + " h=" + std::to_string(height) +
                      " num_bp=" + std::to_string(num_bp) + " samples=" + detail::format_records(records) + "\n");
  return result;
}

}  // namespace kxraster::formats::jpeg2000_core::entropy
