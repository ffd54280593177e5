// Tier-2 encoding: packet headers of a single-layer codestream.
//
// The header bit writer (with the 0xFF bit-stuffing rule), the tag-tree
// encoder, the codeword for the number of coding passes and the Lblock
// length signalling, and the header of one packet built from them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kxraster::formats::jpeg2000_core {

// Packet header bits, most significant first. After a 0xFF byte the next
// byte carries only seven bits (its high bit is a stuffed 0), so no marker
// code can appear inside a header.
class HeaderBitWriter {
 public:
  explicit HeaderBitWriter(std::vector<uint8_t>& out) : out_(out) {}

  void put_bit(uint32_t bit) {
    acc_ = (acc_ << 1) | (bit & 1u);
    if (--room_ == 0) {
      out_.push_back(static_cast<uint8_t>(acc_));
      capacity_ = room_ = acc_ == 0xFF ? 7 : 8;
      acc_ = 0;
    }
  }
  // The low `count` bits of `value` (count at most 32), high bit first.
  void put_bits(uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) put_bit((value >> i) & 1u);
  }
  // Pads the last byte with zeros. A header whose last byte is 0xFF gets a
  // 0x00 byte after it: decoders skip the stuffed bit of that byte.
  void flush();

 private:
  std::vector<uint8_t>& out_;
  uint32_t acc_ = 0;
  int room_ = 8;      // bits still free in the current byte
  int capacity_ = 8;  // bits the current byte holds: 7 after a 0xFF byte
};

// A tag tree over a width x height leaf grid (each at least 1), encoding
// leaf values against rising thresholds (T.800 B.10.2). Nodes of all levels
// live in flat arrays, leaves first.
class TagTreeEncoder {
 public:
  TagTreeEncoder(uint32_t width, uint32_t height);

  // Sets a leaf's value; call finish() after the last one.
  void set_value(uint32_t x, uint32_t y, uint32_t value) { value_[size_t(y) * width_ + x] = value; }
  // Fills the inner nodes with the minimum of their children.
  void finish();

  // Codes what is needed to tell whether leaf (x, y)'s value is below
  // `threshold`, and when it is, the value itself.
  void encode(uint32_t x, uint32_t y, uint32_t threshold, HeaderBitWriter& out);

  size_t node_count() const { return value_.size(); }

 private:
  uint32_t width_, height_;
  std::vector<uint32_t> level_w_, level_h_;
  std::vector<size_t> level_offset_;  // leaves at level 0
  std::vector<uint32_t> value_, low_;
  std::vector<uint8_t> known_;
};

// The codeword for 1 ... 164 coding passes: 0, 10, 11xx, 1111xxxxx,
// 111111111xxxxxxx.
void write_pass_count(HeaderBitWriter& out, uint32_t passes);

// The length of a code-block's contribution: the Lblock increment as a run
// of 1-bits ended by a 0, then the length in Lblock + floor(log2(passes))
// bits. `lblock` starts at 3 and is updated.
void write_block_length(HeaderBitWriter& out, uint32_t& lblock, uint32_t length, uint32_t passes);

// One code-block's contribution to the single layer: passes 0 means not
// included (an all-zero block).
struct PacketBlock {
  uint32_t zero_planes = 0;  // Mb minus the coded bit-planes
  uint32_t passes = 0;
  uint32_t length = 0;       // codeword bytes
};

// The code-blocks of one subband inside one precinct, in raster order.
struct PacketSubband {
  uint32_t columns = 0, rows = 0;
  std::span<const PacketBlock> blocks;  // columns x rows
};

// Appends the header of the first (and only) layer's packet of a precinct:
// the empty-packet bit 0 when no block is included, else 1 and per subband
// and block the inclusion tag tree, the zero bit-plane tag tree, the pass
// count and the length.
void write_packet_header(std::vector<uint8_t>& out, std::span<const PacketSubband> subbands);

}  // namespace kxraster::formats::jpeg2000_core
