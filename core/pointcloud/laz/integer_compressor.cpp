#include "core/pointcloud/laz/integer_compressor.h"

#include <limits>

namespace gorvex::pointcloud::laz {

IntegerCompressor::IntegerCompressor(uint32_t bits, uint32_t contexts, bool decoder, uint32_t bits_high,
                                     uint32_t range)
    : contexts_(contexts), bits_high_(bits_high) {
  if (range) {
    corr_bits_ = 0;
    corr_range_ = range;
    while (range) {
      range >>= 1;
      ++corr_bits_;
    }
    if (corr_range_ == (1u << (corr_bits_ - 1))) --corr_bits_;
    corr_min_ = -static_cast<int32_t>(corr_range_ / 2);
    corr_max_ = static_cast<int32_t>(static_cast<int64_t>(corr_min_) + corr_range_ - 1);
  } else if (bits && bits < 32) {
    corr_bits_ = bits;
    corr_range_ = 1u << bits;
    corr_min_ = -static_cast<int32_t>(corr_range_ / 2);
    corr_max_ = static_cast<int32_t>(static_cast<int64_t>(corr_min_) + corr_range_ - 1);
  } else {
    corr_bits_ = 32;
    corr_range_ = 0;
    corr_min_ = std::numeric_limits<int32_t>::min();
    corr_max_ = std::numeric_limits<int32_t>::max();
  }
  m_bits_.resize(contexts_);
  for (SymbolModel& m : m_bits_) m.create(corr_bits_ + 1, decoder);
  m_corrector_.resize(corr_bits_ + 1);
  for (uint32_t i = 1; i <= corr_bits_; ++i) {
    m_corrector_[i].create(i <= bits_high_ ? (1u << i) : (1u << bits_high_), decoder);
  }
}

void IntegerCompressor::reset() {
  k_ = 0;
  for (SymbolModel& m : m_bits_) m.reset();
  m_corrector0_.reset();
  for (uint32_t i = 1; i <= corr_bits_; ++i) m_corrector_[i].reset();
}

}  // namespace gorvex::pointcloud::laz
