// The GPS time coder shared by GPSTIME11 (point-wise) and the GPS time layer
// of POINT14: up to four interleaved time sequences, each predicting the next
// time as a multiple of its last integer difference of the 64-bit patterns.
#pragma once

#include <cstdint>

#include "core/pointcloud/laz/arithmetic_coder.h"
#include "core/pointcloud/laz/integer_compressor.h"

namespace gorvex::pointcloud::laz {

class GpsTimeCoder {
 public:
  // layered: the POINT14 variant, which is only called for changed times and
  // so has no "unchanged" symbols.
  GpsTimeCoder(bool layered, bool decoder);
  void init(int64_t first);
  // false when the stream is corrupt (sequence switches that never end).
  bool read(ArithmeticDecoder& dec);
  void write(ArithmeticEncoder& enc, int64_t t);
  int64_t current() const { return last_gpstime_[last_]; }

 private:
  void read_full(ArithmeticDecoder& dec);
  void write_full(ArithmeticEncoder& enc, int64_t t);

  bool layered_;
  uint32_t last_ = 0, next_ = 0;
  int64_t last_gpstime_[4] = {};
  int32_t last_diff_[4] = {};
  int32_t extreme_[4] = {};
  SymbolModel m_multi_;
  SymbolModel m_0diff_;
  IntegerCompressor ic_;
};

}  // namespace gorvex::pointcloud::laz
