#include "raster_lib/formats/jpeg2000_core/writer/packet_encoder.h"

#include <algorithm>
#include <bit>

namespace kxraster::formats::jpeg2000_core {

void HeaderBitWriter::flush() {
  if (room_ < capacity_) {
    // Zero padding: the byte cannot become 0xFF.
    out_.push_back(static_cast<uint8_t>(acc_ << room_));
  } else if (capacity_ == 7) {
    out_.push_back(0x00);
  }
  room_ = capacity_ = 8;
  acc_ = 0;
}

TagTreeEncoder::TagTreeEncoder(uint32_t width, uint32_t height)
    : width_(std::max<uint32_t>(width, 1)), height_(std::max<uint32_t>(height, 1)) {
  uint32_t w = width_, h = height_;
  size_t total = 0;
  for (;;) {
    level_w_.push_back(w);
    level_h_.push_back(h);
    level_offset_.push_back(total);
    total += size_t(w) * h;
    if (w == 1 && h == 1) break;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  value_.assign(total, 0);
  low_.assign(total, 0);
  known_.assign(total, 0);
}

void TagTreeEncoder::finish() {
  for (size_t l = 1; l < level_w_.size(); ++l) {
    const size_t child = level_offset_[l - 1], parent = level_offset_[l];
    const uint32_t cw = level_w_[l - 1], ch = level_h_[l - 1], pw = level_w_[l], ph = level_h_[l];
    for (uint32_t y = 0; y < ph; ++y)
      for (uint32_t x = 0; x < pw; ++x) {
        uint32_t m = UINT32_MAX;
        for (uint32_t dy = 0; dy < 2 && 2 * y + dy < ch; ++dy)
          for (uint32_t dx = 0; dx < 2 && 2 * x + dx < cw; ++dx)
            m = std::min(m, value_[child + size_t(2 * y + dy) * cw + 2 * x + dx]);
        value_[parent + size_t(y) * pw + x] = m;
      }
  }
  std::fill(low_.begin(), low_.end(), 0);
  std::fill(known_.begin(), known_.end(), 0);
}

void TagTreeEncoder::encode(uint32_t x, uint32_t y, uint32_t threshold, HeaderBitWriter& out) {
  // The leaf's path, root first.
  size_t path[64];
  size_t n = 0;
  for (size_t l = 0; l < level_w_.size(); ++l) path[n++] = level_offset_[l] + size_t(y >> l) * level_w_[l] + (x >> l);
  uint32_t low = 0;
  for (size_t k = n; k-- > 0;) {
    const size_t node = path[k];
    if (low > low_[node]) low_[node] = low;
    else low = low_[node];
    while (low < threshold) {
      if (low >= value_[node]) {
        if (!known_[node]) {
          out.put_bit(1);
          known_[node] = 1;
        }
        break;
      }
      out.put_bit(0);
      ++low;
    }
    low_[node] = low;
  }
}

void write_pass_count(HeaderBitWriter& out, uint32_t passes) {
  if (passes == 1) out.put_bit(0);
  else if (passes == 2) out.put_bits(0b10, 2);
  else if (passes <= 5) out.put_bits(0b1100u | (passes - 3), 4);
  else if (passes <= 36) out.put_bits((0b1111u << 5) | (passes - 6), 9);
  else out.put_bits((0x1FFu << 7) | (passes - 37), 16);
}

void write_block_length(HeaderBitWriter& out, uint32_t& lblock, uint32_t length, uint32_t passes) {
  const uint32_t pass_bits = static_cast<uint32_t>(std::bit_width(passes)) - 1;  // floor(log2(passes))
  const uint32_t needed = static_cast<uint32_t>(std::bit_width(length));
  while (lblock + pass_bits < needed) {
    out.put_bit(1);
    ++lblock;
  }
  out.put_bit(0);
  out.put_bits(length, lblock + pass_bits);
}

void write_packet_header(std::vector<uint8_t>& out, std::span<const PacketSubband> subbands) {
  HeaderBitWriter bits(out);
  bool any = false;
  for (const PacketSubband& sb : subbands)
    for (const PacketBlock& b : sb.blocks) any = any || b.passes > 0;
  if (!any) {
    bits.put_bit(0);
    bits.flush();
    return;
  }
  bits.put_bit(1);
  for (const PacketSubband& sb : subbands) {
    if (sb.columns == 0 || sb.rows == 0) continue;
    TagTreeEncoder inclusion(sb.columns, sb.rows), zero_planes(sb.columns, sb.rows);
    for (uint32_t y = 0; y < sb.rows; ++y)
      for (uint32_t x = 0; x < sb.columns; ++x) {
        const PacketBlock& b = sb.blocks[size_t(y) * sb.columns + x];
        // Included in layer 0, or first in a later layer that never comes.
        inclusion.set_value(x, y, b.passes > 0 ? 0 : 1);
        zero_planes.set_value(x, y, b.zero_planes);
      }
    inclusion.finish();
    zero_planes.finish();
    for (uint32_t y = 0; y < sb.rows; ++y)
      for (uint32_t x = 0; x < sb.columns; ++x) {
        const PacketBlock& b = sb.blocks[size_t(y) * sb.columns + x];
        inclusion.encode(x, y, 1, bits);
        if (b.passes == 0) continue;
        zero_planes.encode(x, y, b.zero_planes + 1, bits);
        write_pass_count(bits, b.passes);
        uint32_t lblock = 3;
        write_block_length(bits, lblock, b.length, b.passes);
      }
  }
  bits.flush();
}

}  // namespace kxraster::formats::jpeg2000_core
