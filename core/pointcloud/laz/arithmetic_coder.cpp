#include "core/pointcloud/laz/arithmetic_coder.h"

#include <algorithm>

namespace gorvex::pointcloud::laz {

namespace {
constexpr uint32_t kBitMaxCount = 1u << kBitLengthShift;
constexpr uint32_t kSymMaxCount = 1u << kSymLengthShift;
}  // namespace

void SymbolModel::create(uint32_t symbols, bool decoder) {
  symbols_ = symbols;
  last_symbol_ = symbols - 1;
  if (decoder && symbols > 16) {
    uint32_t table_bits = 3;
    while (symbols > (1u << (table_bits + 2))) ++table_bits;
    table_size_ = 1u << table_bits;
    table_shift_ = kSymLengthShift - table_bits;
    decoder_table_.assign(table_size_ + 2, 0);
  } else {
    table_size_ = table_shift_ = 0;
    decoder_table_.clear();
  }
  distribution_.assign(symbols, 0);
  symbol_count_.assign(symbols, 0);
  reset();
}

void SymbolModel::reset() {
  total_count_ = 0;
  update_cycle_ = symbols_;
  for (uint32_t& c : symbol_count_) c = 1;
  update();
  symbols_until_update_ = update_cycle_ = (symbols_ + 6) >> 1;
}

void SymbolModel::update() {
  if ((total_count_ += update_cycle_) > kSymMaxCount) {
    total_count_ = 0;
    for (uint32_t n = 0; n < symbols_; ++n) total_count_ += (symbol_count_[n] = (symbol_count_[n] + 1) >> 1);
  }
  uint32_t sum = 0, s = 0;
  const uint32_t scale = 0x80000000u / total_count_;
  if (table_size_ == 0) {
    for (uint32_t k = 0; k < symbols_; ++k) {
      distribution_[k] = (scale * sum) >> (31 - kSymLengthShift);
      sum += symbol_count_[k];
    }
  } else {
    for (uint32_t k = 0; k < symbols_; ++k) {
      distribution_[k] = (scale * sum) >> (31 - kSymLengthShift);
      sum += symbol_count_[k];
      const uint32_t w = distribution_[k] >> table_shift_;
      while (s < w) decoder_table_[++s] = k - 1;
    }
    decoder_table_[0] = 0;
    while (s <= table_size_) decoder_table_[++s] = symbols_ - 1;
  }
  update_cycle_ = (5 * update_cycle_) >> 2;
  const uint32_t max_cycle = (symbols_ + 6) << 3;
  if (update_cycle_ > max_cycle) update_cycle_ = max_cycle;
  symbols_until_update_ = update_cycle_;
}

void BitModel::reset() {
  bit_0_count_ = 1;
  bit_count_ = 2;
  bit_0_prob_ = 1u << (kBitLengthShift - 1);
  update_cycle_ = bits_until_update_ = 4;
}

void BitModel::update() {
  if ((bit_count_ += update_cycle_) > kBitMaxCount) {
    bit_count_ = (bit_count_ + 1) >> 1;
    bit_0_count_ = (bit_0_count_ + 1) >> 1;
    if (bit_0_count_ == bit_count_) ++bit_count_;
  }
  const uint32_t scale = 0x80000000u / bit_count_;
  bit_0_prob_ = (bit_0_count_ * scale) >> (31 - kBitLengthShift);
  update_cycle_ = (5 * update_cycle_) >> 2;
  if (update_cycle_ > 64) update_cycle_ = 64;
  bits_until_update_ = update_cycle_;
}

// ---- decoder ----

void ArithmeticDecoder::init(std::span<const uint8_t> data) {
  data_ = data;
  pos_ = 0;
  overrun_ = false;
  length_ = kMaxLength;
  value_ = static_cast<uint32_t>(next_byte()) << 24;
  value_ |= static_cast<uint32_t>(next_byte()) << 16;
  value_ |= static_cast<uint32_t>(next_byte()) << 8;
  value_ |= static_cast<uint32_t>(next_byte());
}

uint32_t ArithmeticDecoder::read_int() {
  const uint32_t low = read_short();
  const uint32_t high = read_short();
  return (high << 16) | low;
}

uint64_t ArithmeticDecoder::read_int64() {
  const uint64_t low = read_int();
  const uint64_t high = read_int();
  return (high << 32) | low;
}

// ---- encoder ----

void ArithmeticEncoder::init(std::vector<uint8_t>* out) {
  out_ = out;
  start_ = out->size();
  next_ = end_ = out->data() + start_;
  base_ = 0;
  length_ = kMaxLength;
}

void ArithmeticEncoder::grow() {
  const size_t pos = static_cast<size_t>(next_ - out_->data());
  const size_t room = std::max({out_->size() * 2, pos + 4096, out_->capacity()});
  out_->resize(room);
  next_ = out_->data() + pos;
  end_ = out_->data() + room;
}

void ArithmeticEncoder::done() {
  uint32_t base = base_, length = length_;
  bool another_byte = true;
  if (length > 2 * kMinLength) {
    add_to_base(base, kMinLength);
    length = kMinLength >> 1;
  } else {
    add_to_base(base, kMinLength >> 1);
    length = kMinLength >> 9;
    another_byte = false;
  }
  renorm(base, length);
  base_ = base;
  length_ = length;
  // Padding so that the decoder's look-ahead stays inside the stream.
  if (end_ - next_ < 3) grow();
  uint8_t* p = next_;
  p[0] = p[1] = p[2] = 0;
  const size_t pos = static_cast<size_t>(p - out_->data()) + (another_byte ? 3 : 2);
  out_->resize(pos);
  next_ = end_ = out_->data() + pos;
}

void ArithmeticEncoder::write_int(uint32_t sym) {
  write_short(sym & 0xFFFF);
  write_short(sym >> 16);
}

void ArithmeticEncoder::write_int64(uint64_t sym) {
  write_int(static_cast<uint32_t>(sym));
  write_int(static_cast<uint32_t>(sym >> 32));
}

}  // namespace gorvex::pointcloud::laz
