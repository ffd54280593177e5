#include "raster_lib/formats/jpeg2000_core/entropy/mq_coder.h"

namespace kxraster::formats::jpeg2000_core::entropy {

void MqEncoder::byte_out() {
  if (has_b_ && b_ == 0xFF) {
    // Bit stuffing: the byte after 0xFF carries only 7 bits, so it never
    // exceeds 0x8F and cannot be mistaken for a marker.
    emit_b();
    b_ = uint8_t(c_ >> 20);
    c_ &= 0xFFFFF;
    ct_ = 7;
    return;
  }
  if (c_ < 0x8000000u) {
    emit_b();
    b_ = uint8_t(c_ >> 19);
    c_ &= 0x7FFFF;
    ct_ = 8;
    return;
  }
  // Carry into the held-back byte (never the placeholder: the first bytes
  // out of C cannot carry).
  ++b_;
  if (b_ == 0xFF) {
    c_ &= 0x7FFFFFF;
    emit_b();
    b_ = uint8_t(c_ >> 20);
    c_ &= 0xFFFFF;
    ct_ = 7;
  } else {
    emit_b();
    b_ = uint8_t((c_ >> 19) & 0xFF);
    c_ &= 0x7FFFF;
    ct_ = 8;
  }
}

std::vector<uint8_t> MqEncoder::flush() {
  // SETBITS: as many trailing 1-bits as the interval allows.
  const uint32_t t = c_ + a_;
  c_ |= 0xFFFF;
  if (c_ >= t) c_ -= 0x8000;
  c_ <<= ct_;
  byte_out();
  c_ <<= ct_;
  byte_out();
  // A codeword never ends in 0xFF: the decoder supplies 0xFF bytes past the end.
  if (has_b_ && b_ != 0xFF) out_.push_back(b_);
  return std::move(out_);
}

}  // namespace kxraster::formats::jpeg2000_core::entropy
