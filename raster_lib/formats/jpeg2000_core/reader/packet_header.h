// Bit-level reading of packet headers: the header bit reader with the 0xFF
// stuffing rule and the codeword for the number of coding passes.
//
// Nothing here allocates or fails with an error: running out of data (the end
// of the tile's packet data, or 0xFF followed by a byte with its high bit set,
// i.e. a marker inside a header) is an outcome the packet decoder turns into
// the end of the current packet header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kxraster::formats::jpeg2000_core {

class HeaderBitReader {
 public:
  HeaderBitReader(const uint8_t* data, uint64_t length, uint64_t bit_position = 0)
      : data_(data), length_(length), pos_(bit_position) {}

  // The next bit (0 or 1), or nothing when out of data. After a 0xFF byte the
  // high bit of the next byte is a stuffed zero and is skipped.
  std::optional<uint32_t> read_bit() {
    const uint64_t q = pos_ >> 3;
    if (q >= length_) return std::nullopt;
    const uint32_t shift = 7 - static_cast<uint32_t>(pos_ & 7);
    if (shift == 0 && data_[q] == 0xFF) {
      if (q + 1 >= length_) { pos_ += 1; return std::nullopt; }
      if (data_[q + 1] & 0x80) { pos_ += 2; return std::nullopt; }
      pos_ += 2;
      return 1u;
    }
    pos_ += 1;
    return (static_cast<uint32_t>(data_[q]) >> shift) & 1u;
  }

  // `count` bits (at most 32), most significant first.
  std::optional<uint32_t> read_bits(uint32_t count) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const auto b = read_bit();
      if (!b) return std::nullopt;
      v = (v << 1) | *b;
    }
    return v;
  }

  uint64_t bit_position() const { return pos_; }
  void set_bit_position(uint64_t p) { pos_ = p; }
  uint64_t length() const { return length_; }

 private:
  const uint8_t* data_;
  uint64_t length_;
  uint64_t pos_;
};

// The number of coding passes (1 ... 164) of the standard's variable-length
// codeword, or nothing when the data runs out (bits read stay consumed).
std::optional<uint8_t> hdr_decode_num_classic_coding_passes(HeaderBitReader& reader);

}  // namespace kxraster::formats::jpeg2000_core
