// The LASzip integer compressor: a residual (real - predicted) is coded as
// its bit length k with an adaptive model per context, then its value inside
// [2^(k-1), 2^k) with a model per k (the high bits) and raw low bits.
#pragma once

#include <bit>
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

// Compression runs for every field of every point written: inlined into the
// item coders.

[[gnu::always_inline]] inline void IntegerCompressor::write_corrector(ArithmeticEncoder& enc, int32_t c, SymbolModel& bits_model) {
  // c1 = |c| for c <= 0, c - 1 above: its bit length k picks the interval.
  const uint32_t c1 = c <= 0 ? static_cast<uint32_t>(0) - static_cast<uint32_t>(c) : static_cast<uint32_t>(c) - 1;
  k_ = static_cast<uint32_t>(std::bit_width(c1));
  enc.encode_symbol(bits_model, k_);
  if (k_) {
    if (k_ < 32) {
      uint32_t v;
      if (c < 0) v = static_cast<uint32_t>(static_cast<int64_t>(c) + ((int64_t{1} << k_) - 1));
      else v = static_cast<uint32_t>(c) - 1;
      if (k_ <= bits_high_) {
        enc.encode_symbol(m_corrector_[k_], v);
      } else {
        const uint32_t k1 = k_ - bits_high_;
        const uint32_t low = v & ((1u << k1) - 1);
        enc.encode_symbol(m_corrector_[k_], v >> k1);
        enc.write_bits(k1, low);
      }
    }
  } else {
    enc.encode_bit(m_corrector0_, static_cast<uint32_t>(c));
  }
}

[[gnu::always_inline]] inline void IntegerCompressor::compress(ArithmeticEncoder& enc, int32_t pred, int32_t real, uint32_t context) {
  int32_t corr = static_cast<int32_t>(static_cast<uint32_t>(real) - static_cast<uint32_t>(pred));
  if (corr_range_ != 0) {
    if (corr < corr_min_) corr = static_cast<int32_t>(static_cast<uint32_t>(corr) + corr_range_);
    else if (corr > corr_max_) corr = static_cast<int32_t>(static_cast<uint32_t>(corr) - corr_range_);
  }
  write_corrector(enc, corr, m_bits_[context]);
}

// Decompression likewise, for every field of every point read.

[[gnu::always_inline]] inline int32_t IntegerCompressor::read_corrector(ArithmeticDecoder& dec, SymbolModel& bits_model) {
  int32_t c;
  k_ = dec.decode_symbol(bits_model);
  if (k_) {
    if (k_ < 32) {
      if (k_ <= bits_high_) {
        c = static_cast<int32_t>(dec.decode_symbol(m_corrector_[k_]));
      } else {
        const uint32_t k1 = k_ - bits_high_;
        const uint32_t high = dec.decode_symbol(m_corrector_[k_]);
        const uint32_t low = dec.read_bits(k1);
        c = static_cast<int32_t>((high << k1) | low);
      }
      // Back from [0, 2^k) to the residual intervals.
      if (c >= (int32_t{1} << (k_ - 1))) {
        c += 1;
      } else {
        c = static_cast<int32_t>(static_cast<int64_t>(c) - ((int64_t{1} << k_) - 1));
      }
    } else {
      c = corr_min_;
    }
  } else {
    c = static_cast<int32_t>(dec.decode_bit(m_corrector0_));
  }
  return c;
}

[[gnu::always_inline]] inline int32_t IntegerCompressor::decompress(ArithmeticDecoder& dec, int32_t pred, uint32_t context) {
  if (context >= contexts_) context = 0;
  int32_t real = static_cast<int32_t>(static_cast<uint32_t>(pred) +
                                      static_cast<uint32_t>(read_corrector(dec, m_bits_[context])));
  if (real < 0) {
    real = static_cast<int32_t>(static_cast<uint32_t>(real) + corr_range_);
  } else if (static_cast<uint32_t>(real) >= corr_range_ && corr_range_ != 0) {
    real = static_cast<int32_t>(static_cast<uint32_t>(real) - corr_range_);
  }
  return real;
}

}  // namespace gorvex::pointcloud::laz
