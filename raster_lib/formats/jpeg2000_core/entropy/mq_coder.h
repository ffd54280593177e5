// The MQ arithmetic coder of ITU-T T.800 Annex C.
//
// The encoder follows Annex C.2 (INITENC ... FLUSH). The decoder keeps its
// code register in complemented form (each byte enters as 0xFF - b), which
// turns the Annex C.3 comparison "C high half below Qe" into "C high half at
// or above A - Qe" and lets the implied 0xFF fill past the end of the data
// (and after a marker) add nothing at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/entropy/mq_states.h"

namespace kxraster::formats::jpeg2000_core::entropy {

// Coder state entries: state index * 2 + MPS, with the successor entries
// after an MPS and an LPS decision precomputed (the MPS exchange folded in),
// so a decision costs one table load.
struct MqStateEntry {
  uint16_t qe;
  uint8_t next_mps;
  uint8_t next_lps;
};
extern const std::array<MqStateEntry, 2 * kMqStateCount> kMqStateEntries;

class MqEncoder {
 public:
  explicit MqEncoder(const MqContexts& initial) {
    for (int i = 0; i < kMqContextCount; ++i) cx_[i] = uint8_t(initial[i].state * 2 + (initial[i].mps & 1));
  }

  // Codes one decision (0 or 1) in context 0..18.
  [[gnu::always_inline]] void encode(int bit, int context) {
    uint8_t& cx = cx_[context];
    const MqStateEntry e = kMqStateEntries[cx];
    const uint32_t qe = e.qe;
    a_ -= qe;
    if (bit == (cx & 1)) {
      if ((a_ & 0x8000u) == 0) {
        if (a_ < qe) a_ = qe; else c_ += qe;
        cx = e.next_mps;
        renormalise();
      } else {
        c_ += qe;
      }
    } else {
      if (a_ < qe) c_ += qe; else a_ = qe;
      cx = e.next_lps;
      renormalise();
    }
  }

  // Terminates the codeword and returns it; the encoder is used up.
  std::vector<uint8_t> flush();

  // Moves one byte from C towards the output (T.800 BYTEOUT).
  void byte_out();

  MqContexts contexts() const {
    MqContexts out{};
    for (int i = 0; i < kMqContextCount; ++i) out[i] = MqContext{uint8_t(cx_[i] >> 1), uint8_t(cx_[i] & 1)};
    return out;
  }

 private:
  // Shifts until A >= 0x8000, emitting a byte whenever CT runs out; whole
  // runs of shifts are done at once.
  [[gnu::always_inline]] void renormalise() {
    int n = __builtin_clz(a_) - 16;  // A is non-zero and below 0x8000 here
    if (n < ct_) {  // the usual case: no byte leaves C
      a_ <<= n;
      c_ <<= n;
      ct_ -= n;
      return;
    }
    do {
      const int s = n < ct_ ? n : ct_;
      a_ <<= s;
      c_ <<= s;
      ct_ -= s;
      n -= s;
      if (ct_ == 0) byte_out();
    } while (n > 0);
  }
  void emit_b() {
    if (has_b_) out_.push_back(b_);
    has_b_ = true;  // after the first emission B holds a real byte
  }

  std::vector<uint8_t> out_;
  uint32_t a_ = 0x8000;
  uint32_t c_ = 0;
  int32_t ct_ = 12;
  uint8_t cx_[kMqContextCount] = {};
  uint8_t b_ = 0;        // the byte held back for a possible carry
  bool has_b_ = false;   // false while B is the placeholder in front of the codeword
};

class MqDecoder {
 public:
  // The bytes are viewed, not copied: they must outlive the decoder.
  MqDecoder(std::span<const uint8_t> data, const MqContexts& initial) { reset(data, initial); }
  MqDecoder() = default;

  void reset(std::span<const uint8_t> data, const MqContexts& initial) {
    data_ = data.data();
    len_ = data.size();
    for (int i = 0; i < kMqContextCount; ++i) cx_[i] = uint8_t(initial[i].state * 2 + (initial[i].mps & 1));
    a_ = 0x8000;
    if (len_ == 0) {
      c_ = 0; pos_ = 0; ct_ = 1;
    } else if (data_[0] != 0xFF) {
      const uint32_t d1 = len_ >= 2 ? data_[1] : 0xFFu;
      c_ = ((0xFFu - data_[0]) << 16) + 0xFF00u - (d1 << 8);
      pos_ = 1; ct_ = 1;
    } else if (len_ >= 2 && data_[1] <= 0x8F) {
      c_ = 0xFE00u - (uint32_t(data_[1]) << 9);
      pos_ = 1; ct_ = 0;
    } else {
      c_ = 0; pos_ = 0; ct_ = 1;
    }
    c_ <<= 7;
  }

  // Decodes one decision in context 0..18. Inlined into the block decoders'
  // pass loops: a call per decision costs as much as the decision itself.
  [[gnu::always_inline]] int decode(int context) {
    uint8_t& cx = cx_[context];
    const MqStateEntry e = kMqStateEntries[cx];
    const uint32_t qe = e.qe;
    const int mps = cx & 1;
    a_ -= qe;
    if ((c_ >> 16) < a_) {
      // Lower sub-interval, of width A.
      if (a_ & 0x8000u) return mps;
      int d;
      if (a_ < qe) {
        d = 1 - mps;
        cx = e.next_lps;
      } else {
        d = mps;
        cx = e.next_mps;
      }
      renormalise();
      return d;
    }
    // Upper sub-interval, of width Qe.
    c_ -= a_ << 16;
    int d;
    if (a_ < qe) {
      d = mps;
      cx = e.next_mps;
    } else {
      d = 1 - mps;
      cx = e.next_lps;
    }
    a_ = qe;
    renormalise();
    return d;
  }

  // Register views for diagnostics.
  uint32_t a() const { return a_; }
  uint32_t c() const { return c_; }
  int32_t ct() const { return ct_; }
  // Index of the byte loaded last, capped at the data length.
  size_t position() const { return pos_ < len_ ? pos_ : len_; }
  // The byte at position(), 0xFF past the end.
  uint8_t current_byte() const { return pos_ < len_ ? data_[pos_] : 0xFF; }
  MqContexts contexts() const {
    MqContexts out{};
    for (int i = 0; i < kMqContextCount; ++i) out[i] = MqContext{uint8_t(cx_[i] >> 1), uint8_t(cx_[i] & 1)};
    return out;
  }

 private:
  void byte_in() {
    if (pos_ < len_ && data_[pos_] != 0xFF) {
      ++pos_;
      if (pos_ < len_) c_ += 0xFF00u - (uint32_t(data_[pos_]) << 8);
      ct_ = 8;
    } else if (pos_ + 1 < len_ && data_[pos_ + 1] <= 0x8F) {
      ++pos_;
      c_ += 0xFE00u - (uint32_t(data_[pos_]) << 9);
      ct_ = 7;
    } else {
      ct_ = 8;
    }
  }
  // Shifts until A >= 0x8000, loading a byte whenever CT runs out; whole
  // runs of shifts are done at once.
  [[gnu::always_inline]] void renormalise() {
    int n = __builtin_clz(a_) - 16;  // shifts needed; A is non-zero and below 0x8000 here
    do {
      if (ct_ == 0) byte_in();
      const int s = n < ct_ ? n : ct_;
      a_ <<= s;
      c_ <<= s;
      ct_ -= s;
      n -= s;
    } while (n > 0);
  }

  const uint8_t* data_ = nullptr;
  size_t len_ = 0;
  size_t pos_ = 0;
  uint32_t a_ = 0x8000;
  uint32_t c_ = 0;
  int32_t ct_ = 1;
  uint8_t cx_[kMqContextCount] = {};
};

}  // namespace kxraster::formats::jpeg2000_core::entropy
