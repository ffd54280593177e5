// The adaptive binary arithmetic coder of the LASzip format: a 32-bit range
// coder with adaptive multi-symbol and bit models (after Said's fast
// arithmetic coder, as the LASzip format description fixes it), plus raw bit
// fields written into the same range.
//
// The decoder never reads outside its input: past the end it sees zeros and
// records an overrun, which the chunk decoders report as corrupt data.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace gorvex::pointcloud::laz {

inline constexpr uint32_t kMinLength = 0x01000000u;
inline constexpr uint32_t kMaxLength = 0xFFFFFFFFu;
inline constexpr uint32_t kBitLengthShift = 13;
inline constexpr uint32_t kSymLengthShift = 15;

// An adaptive model over `symbols` symbols (2 ... 2048).
class SymbolModel {
 public:
  SymbolModel() = default;
  SymbolModel(uint32_t symbols, bool decoder) { create(symbols, decoder); }
  void create(uint32_t symbols, bool decoder);
  // Back to the uniform start state.
  void reset();
  bool created() const { return symbols_ != 0; }

 private:
  friend class ArithmeticDecoder;
  friend class ArithmeticEncoder;
  void update();

  uint32_t symbols_ = 0;
  uint32_t last_symbol_ = 0;
  uint32_t table_size_ = 0;
  uint32_t table_shift_ = 0;
  uint32_t total_count_ = 0;
  uint32_t update_cycle_ = 0;
  uint32_t symbols_until_update_ = 0;
  std::vector<uint32_t> distribution_;
  std::vector<uint32_t> symbol_count_;
  std::vector<uint32_t> decoder_table_;
};

class BitModel {
 public:
  BitModel() { reset(); }
  void reset();

 private:
  friend class ArithmeticDecoder;
  friend class ArithmeticEncoder;
  void update();

  uint32_t bit_0_count_ = 1;
  uint32_t bit_count_ = 2;
  uint32_t bit_0_prob_ = 0;
  uint32_t update_cycle_ = 4;
  uint32_t bits_until_update_ = 4;
};

class ArithmeticDecoder {
 public:
  ArithmeticDecoder() = default;
  // Starts decoding `data` (reads the first four bytes).
  void init(std::span<const uint8_t> data);

  uint32_t decode_symbol(SymbolModel& m);
  uint32_t decode_bit(BitModel& m);
  uint32_t read_bits(uint32_t bits);  // 1 ... 32
  uint32_t read_short();
  uint32_t read_int();
  uint64_t read_int64();

  // Whether the decoder needed bytes past the end of its input.
  bool overrun() const { return overrun_; }
  // Bytes consumed so far.
  size_t position() const { return pos_; }

 private:
  uint8_t next_byte() {
    if (pos_ < data_.size()) return data_[pos_++];
    overrun_ = true;
    return 0;
  }
  void renorm() {
    do {
      value_ = (value_ << 8) | next_byte();
    } while ((length_ <<= 8) < kMinLength);
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  uint32_t value_ = 0;
  uint32_t length_ = kMaxLength;
  bool overrun_ = false;
};

class ArithmeticEncoder {
 public:
  ArithmeticEncoder() = default;
  // Starts a new stream appended to `out` (which it does not own).
  void init(std::vector<uint8_t>* out);
  // Flushes the final interval and the padding the decoder reads.
  void done();

  void encode_symbol(SymbolModel& m, uint32_t sym);
  void encode_bit(BitModel& m, uint32_t bit);
  void write_bits(uint32_t bits, uint32_t sym);
  void write_short(uint32_t sym);
  void write_int(uint32_t sym);
  void write_int64(uint64_t sym);

 private:
  void propagate_carry();
  void renorm();

  std::vector<uint8_t>* out_ = nullptr;
  size_t start_ = 0;
  uint32_t base_ = 0;
  uint32_t length_ = kMaxLength;
};

// The encoder's per-symbol steps are defined here so that the item coders
// inline them: they run several times for every point written.

inline void ArithmeticEncoder::propagate_carry() {
  size_t p = out_->size();
  while (p > start_) {
    --p;
    uint8_t& b = (*out_)[p];
    if (b == 0xFF) {
      b = 0;
    } else {
      ++b;
      return;
    }
  }
}

inline void ArithmeticEncoder::renorm() {
  do {
    out_->push_back(static_cast<uint8_t>(base_ >> 24));
    base_ <<= 8;
  } while ((length_ <<= 8) < kMinLength);
}

inline void ArithmeticEncoder::encode_bit(BitModel& m, uint32_t bit) {
  const uint32_t x = m.bit_0_prob_ * (length_ >> kBitLengthShift);
  if (bit == 0) {
    length_ = x;
    ++m.bit_0_count_;
  } else {
    const uint32_t init_base = base_;
    base_ += x;
    length_ -= x;
    if (init_base > base_) propagate_carry();
  }
  if (length_ < kMinLength) renorm();
  if (--m.bits_until_update_ == 0) m.update();
}

inline void ArithmeticEncoder::encode_symbol(SymbolModel& m, uint32_t sym) {
  const uint32_t init_base = base_;
  if (sym == m.last_symbol_) {
    const uint32_t x = m.distribution_[sym] * (length_ >> kSymLengthShift);
    base_ += x;
    length_ -= x;
  } else {
    const uint32_t x = m.distribution_[sym] * (length_ >>= kSymLengthShift);
    base_ += x;
    length_ = m.distribution_[sym + 1] * length_ - x;
  }
  if (init_base > base_) propagate_carry();
  if (length_ < kMinLength) renorm();
  ++m.symbol_count_[sym];
  if (--m.symbols_until_update_ == 0) m.update();
}

inline void ArithmeticEncoder::write_short(uint32_t sym) {
  const uint32_t init_base = base_;
  base_ += (sym & 0xFFFF) * (length_ >>= 16);
  if (init_base > base_) propagate_carry();
  if (length_ < kMinLength) renorm();
}

inline void ArithmeticEncoder::write_bits(uint32_t bits, uint32_t sym) {
  if (bits > 19) {
    write_short(sym & 0xFFFF);
    sym >>= 16;
    bits -= 16;
  }
  const uint32_t init_base = base_;
  base_ += sym * (length_ >>= bits);
  if (init_base > base_) propagate_carry();
  if (length_ < kMinLength) renorm();
}

}  // namespace gorvex::pointcloud::laz
