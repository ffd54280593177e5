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
  // Starts a new stream appended to `out` (which it does not own). Until
  // done(), `out` holds spare room past the stream's bytes.
  void init(std::vector<uint8_t>* out);
  // Flushes the final interval and the padding the decoder reads, and trims
  // `out` to the stream's end.
  void done();

  void encode_symbol(SymbolModel& m, uint32_t sym);
  void encode_bit(BitModel& m, uint32_t bit);
  void write_bits(uint32_t bits, uint32_t sym);
  void write_short(uint32_t sym);
  void write_int(uint32_t sym);
  void write_int64(uint64_t sym);

 private:
  // Adds `add` to the interval's base, carrying into the bytes out.
  void add_to_base(uint32_t& base, uint32_t add) {
    const uint32_t before = base;
    base += add;
    if (before > base) propagate_carry();
  }
  void propagate_carry();
  // Shifts out the base's top bytes until the length is at least kMinLength
  // again. The coder's state is passed in locals: stores through the byte
  // pointer could otherwise alias it and force a reload after every byte.
  void renorm(uint32_t& base, uint32_t& length);
  void grow();

  // The stream is written through raw pointers into *out_, whose size is
  // the room it has: the per-byte steps then keep no index to translate.
  std::vector<uint8_t>* out_ = nullptr;
  size_t start_ = 0;       // the stream's first byte in *out_
  uint8_t* next_ = nullptr;  // where the next byte goes
  uint8_t* end_ = nullptr;   // the end of *out_'s room
  uint32_t base_ = 0;
  uint32_t length_ = kMaxLength;
};

// The encoder's per-symbol steps are defined here so that the item coders
// inline them: they run several times for every point written.

inline void ArithmeticEncoder::propagate_carry() {
  const uint8_t* first = out_->data() + start_;
  for (uint8_t* p = next_; p > first;) {
    --p;
    if (*p == 0xFF) {
      *p = 0;
    } else {
      ++*p;
      return;
    }
  }
}

[[gnu::always_inline]] inline void ArithmeticEncoder::renorm(uint32_t& base, uint32_t& length) {
  // At most four bytes: the length is above zero.
  if (end_ - next_ < 4) grow();
  uint8_t* p = next_;
  do {
    *p++ = static_cast<uint8_t>(base >> 24);
    base <<= 8;
  } while ((length <<= 8) < kMinLength);
  next_ = p;
}

[[gnu::always_inline]] inline void ArithmeticEncoder::encode_bit(BitModel& m, uint32_t bit) {
  uint32_t base = base_, length = length_;
  const uint32_t x = m.bit_0_prob_ * (length >> kBitLengthShift);
  if (bit == 0) {
    length = x;
    ++m.bit_0_count_;
  } else {
    add_to_base(base, x);
    length -= x;
  }
  if (length < kMinLength) renorm(base, length);
  base_ = base;
  length_ = length;
  if (--m.bits_until_update_ == 0) m.update();
}

[[gnu::always_inline]] inline void ArithmeticEncoder::encode_symbol(SymbolModel& m, uint32_t sym) {
  uint32_t base = base_, length = length_;
  const uint32_t* dist = m.distribution_.data();
  if (sym == m.last_symbol_) {
    const uint32_t x = dist[sym] * (length >> kSymLengthShift);
    add_to_base(base, x);
    length -= x;
  } else {
    length >>= kSymLengthShift;
    const uint32_t x = dist[sym] * length;
    add_to_base(base, x);
    length = dist[sym + 1] * length - x;
  }
  if (length < kMinLength) renorm(base, length);
  base_ = base;
  length_ = length;
  ++m.symbol_count_[sym];
  if (--m.symbols_until_update_ == 0) m.update();
}

[[gnu::always_inline]] inline void ArithmeticEncoder::write_short(uint32_t sym) {
  uint32_t base = base_, length = length_ >> 16;
  add_to_base(base, (sym & 0xFFFF) * length);
  if (length < kMinLength) renorm(base, length);
  base_ = base;
  length_ = length;
}

[[gnu::always_inline]] inline void ArithmeticEncoder::write_bits(uint32_t bits, uint32_t sym) {
  if (bits > 19) {
    write_short(sym & 0xFFFF);
    sym >>= 16;
    bits -= 16;
  }
  uint32_t base = base_, length = length_ >> bits;
  add_to_base(base, sym * length);
  if (length < kMinLength) renorm(base, length);
  base_ = base;
  length_ = length;
}

// The decoder's per-symbol steps, inlined into the item coders for the same
// reason.

[[gnu::always_inline]] inline uint32_t ArithmeticDecoder::decode_bit(BitModel& m) {
  const uint32_t x = m.bit_0_prob_ * (length_ >> kBitLengthShift);
  const uint32_t sym = value_ >= x;
  if (sym == 0) {
    length_ = x;
    ++m.bit_0_count_;
  } else {
    value_ -= x;
    length_ -= x;
  }
  if (length_ < kMinLength) renorm();
  if (--m.bits_until_update_ == 0) m.update();
  return sym;
}

[[gnu::always_inline]] inline uint32_t ArithmeticDecoder::decode_symbol(SymbolModel& m) {
  uint32_t n, sym, x, y = length_;
  if (m.table_size_ != 0) {
    length_ >>= kSymLengthShift;
    const uint32_t dv = value_ / length_;
    const uint32_t t = dv >> m.table_shift_;
    // A corrupt value can point past the table; clamp rather than read out of it.
    if (t > m.table_size_) {
      sym = m.decoder_table_[m.table_size_];
      n = m.symbols_;
    } else {
      sym = m.decoder_table_[t];
      n = m.decoder_table_[t + 1] + 1;
    }
    if (n > m.symbols_) n = m.symbols_;
    while (n > sym + 1) {
      const uint32_t k = (sym + n) >> 1;
      if (m.distribution_[k] > dv) n = k;
      else sym = k;
    }
    x = m.distribution_[sym] * length_;
    if (sym != m.last_symbol_) y = m.distribution_[sym + 1] * length_;
  } else {
    x = sym = 0;
    length_ >>= kSymLengthShift;
    n = m.symbols_;
    uint32_t k = n >> 1;
    do {
      const uint32_t z = length_ * m.distribution_[k];
      if (z > value_) {
        n = k;
        y = z;
      } else {
        sym = k;
        x = z;
      }
    } while ((k = (sym + n) >> 1) != sym);
  }
  value_ -= x;
  length_ = y - x;
  if (length_ < kMinLength) renorm();
  ++m.symbol_count_[sym];
  if (--m.symbols_until_update_ == 0) m.update();
  return sym;
}

[[gnu::always_inline]] inline uint32_t ArithmeticDecoder::read_bits(uint32_t bits) {
  // Above 19 bits the low 16 come first, as a short.
  uint32_t low = 0, shift = 0;
  if (bits > 19) {
    low = read_short();
    bits -= 16;
    shift = 16;
  }
  const uint32_t sym = value_ / (length_ >>= bits);
  value_ -= length_ * sym;
  if (length_ < kMinLength) renorm();
  return (sym << shift) | low;
}

[[gnu::always_inline]] inline uint32_t ArithmeticDecoder::read_short() {
  const uint32_t sym = value_ / (length_ >>= 16);
  value_ -= length_ * sym;
  if (length_ < kMinLength) renorm();
  return sym & 0xFFFF;
}

}  // namespace gorvex::pointcloud::laz
