// The LASzip integer compressor: a residual (real - predicted) is coded as
// its bit length k with an adaptive model per context, then its value inside
// [2^(k-1), 2^k) with a model per k (the high bits) and raw low bits.
#pragma once

#include <cstdint>
#include <vector>

#include "core/pointcloud/laz/arithmetic_coder.h"

namespace gorvex::pointcloud::laz {

class IntegerCompressor {
 public:
  IntegerCompressor() = default;
  // bits: width of the coded values (32: full signed range); contexts: number
  // of k-models; bits_high: k above which the low bits go raw.
  IntegerCompressor(uint32_t bits, uint32_t contexts, bool decoder, uint32_t bits_high = 8, uint32_t range = 0);
  // Models back to their start state.
  void reset();

  int32_t decompress(ArithmeticDecoder& dec, int32_t pred, uint32_t context = 0);
  void compress(ArithmeticEncoder& enc, int32_t pred, int32_t real, uint32_t context = 0);
  // Bit length k of the last residual.
  uint32_t k() const { return k_; }

 private:
  int32_t read_corrector(ArithmeticDecoder& dec, SymbolModel& bits_model);
  void write_corrector(ArithmeticEncoder& enc, int32_t c, SymbolModel& bits_model);

  uint32_t contexts_ = 0;
  uint32_t bits_high_ = 8;
  uint32_t corr_bits_ = 0;
  uint32_t corr_range_ = 0;
  int32_t corr_min_ = 0;
  int32_t corr_max_ = 0;
  uint32_t k_ = 0;
  std::vector<SymbolModel> m_bits_;
  BitModel m_corrector0_;
  std::vector<SymbolModel> m_corrector_;  // index k = 1 ... corr_bits (0 unused)
};

}  // namespace gorvex::pointcloud::laz
