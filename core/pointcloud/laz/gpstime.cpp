// GPS time coding (GPSTIME11 version 2 and the POINT14 GPS time layer).
#include <cmath>
#include <limits>

#include "core/pointcloud/laz/bytes.h"
#include "core/pointcloud/laz/gpstime_coder.h"
#include "core/pointcloud/laz/pointwise_items.h"

namespace gorvex::pointcloud::laz {

namespace {
constexpr int32_t kMulti = 500;
constexpr int32_t kMultiMinus = -10;
constexpr uint32_t kMultiUnchanged = kMulti - kMultiMinus + 1;  // 511
// The point-wise coder has an "unchanged" symbol; the layered one, called
// only for changed times, codes a full time with that symbol's number.
constexpr uint32_t kMultiCodeFull2 = kMulti - kMultiMinus + 2;  // 512
constexpr uint32_t kMultiTotal2 = kMulti - kMultiMinus + 6;     // 516
constexpr uint32_t kMultiCodeFull3 = kMulti - kMultiMinus + 1;  // 511
constexpr uint32_t kMultiTotal3 = kMulti - kMultiMinus + 5;     // 515

bool fits32(int64_t d) { return d == static_cast<int64_t>(static_cast<int32_t>(d)); }

// The nearest integer of the single-precision ratio, saturated.
int32_t quantize_ratio(int32_t num, int32_t den) {
  const float f = static_cast<float>(num) / static_cast<float>(den);
  const float r = f >= 0 ? f + 0.5f : f - 0.5f;
  if (!(r < 2147483647.0f)) return r != r ? 0 : std::numeric_limits<int32_t>::max();
  if (!(r > -2147483648.0f)) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}
}  // namespace

GpsTimeCoder::GpsTimeCoder(bool layered, bool decoder)
    : layered_(layered), m_multi_(layered ? kMultiTotal3 : kMultiTotal2, decoder), m_0diff_(layered ? 5 : 6, decoder), ic_(32, 9, decoder) {}

void GpsTimeCoder::init(int64_t first) {
  last_ = next_ = 0;
  for (int i = 0; i < 4; ++i) {
    last_diff_[i] = 0;
    extreme_[i] = 0;
    last_gpstime_[i] = 0;
  }
  last_gpstime_[0] = first;
  m_multi_.reset();
  m_0diff_.reset();
  ic_.reset();
}

void GpsTimeCoder::read_full(ArithmeticDecoder& dec) {
  next_ = (next_ + 1) & 3;
  const uint64_t high =
      static_cast<uint32_t>(ic_.decompress(dec, static_cast<int32_t>(static_cast<uint64_t>(last_gpstime_[last_]) >> 32), 8));
  last_gpstime_[next_] = static_cast<int64_t>((high << 32) | dec.read_int());
  last_ = next_;
  last_diff_[last_] = 0;
  extreme_[last_] = 0;
}

bool GpsTimeCoder::read(ArithmeticDecoder& dec) {
  const uint32_t kMultiCodeFull = layered_ ? kMultiCodeFull3 : kMultiCodeFull2;
  // A valid stream switches sequence at most once per time; allow a few.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (last_diff_[last_] == 0) {
      const uint32_t multi = dec.decode_symbol(m_0diff_);
      const uint32_t diff32 = layered_ ? 0 : 1;
      if (!layered_ && multi == 0) return true;  // unchanged
      if (multi == diff32) {
        last_diff_[last_] = ic_.decompress(dec, 0, 0);
        last_gpstime_[last_] += last_diff_[last_];
        extreme_[last_] = 0;
      } else if (multi == diff32 + 1) {
        read_full(dec);
      } else {
        last_ = (last_ + multi - (diff32 + 1)) & 3;
        continue;
      }
      return true;
    }
    const uint32_t multi = dec.decode_symbol(m_multi_);
    const int32_t ld = last_diff_[last_];
    if (multi == 1) {
      last_gpstime_[last_] += ic_.decompress(dec, ld, 1);
      extreme_[last_] = 0;
    } else if (multi < (layered_ ? kMultiCodeFull : kMultiUnchanged)) {
      int32_t d;
      if (multi == 0) {
        d = ic_.decompress(dec, 0, 7);
        if (++extreme_[last_] > 3) {
          last_diff_[last_] = d;
          extreme_[last_] = 0;
        }
      } else if (multi < static_cast<uint32_t>(kMulti)) {
        d = ic_.decompress(dec, wrap_mul(static_cast<int32_t>(multi), ld), multi < 10 ? 2 : 3);
      } else if (multi == static_cast<uint32_t>(kMulti)) {
        d = ic_.decompress(dec, wrap_mul(kMulti, ld), 4);
        if (++extreme_[last_] > 3) {
          last_diff_[last_] = d;
          extreme_[last_] = 0;
        }
      } else {
        const int32_t neg = kMulti - static_cast<int32_t>(multi);
        if (neg > kMultiMinus) {
          d = ic_.decompress(dec, wrap_mul(neg, ld), 5);
        } else {
          d = ic_.decompress(dec, wrap_mul(kMultiMinus, ld), 6);
          if (++extreme_[last_] > 3) {
            last_diff_[last_] = d;
            extreme_[last_] = 0;
          }
        }
      }
      last_gpstime_[last_] += d;
    } else if (multi == kMultiCodeFull) {
      read_full(dec);
    } else if (multi > kMultiCodeFull) {
      last_ = (last_ + multi - kMultiCodeFull) & 3;
      continue;
    }
    return true;
  }
  return false;
}

void GpsTimeCoder::write_full(ArithmeticEncoder& enc, int64_t t) {
  ic_.compress(enc, static_cast<int32_t>(static_cast<uint64_t>(last_gpstime_[last_]) >> 32),
               static_cast<int32_t>(static_cast<uint64_t>(t) >> 32), 8);
  enc.write_int(static_cast<uint32_t>(static_cast<uint64_t>(t)));
  next_ = (next_ + 1) & 3;
  last_ = next_;
  last_diff_[last_] = 0;
  extreme_[last_] = 0;
}

void GpsTimeCoder::write(ArithmeticEncoder& enc, int64_t t) {
  const uint32_t kMultiCodeFull = layered_ ? kMultiCodeFull3 : kMultiCodeFull2;
  for (;;) {
    if (last_diff_[last_] == 0) {
      if (!layered_ && t == last_gpstime_[last_]) {
        enc.encode_symbol(m_0diff_, 0);
        return;
      }
      const uint32_t diff32 = layered_ ? 0 : 1;
      const int64_t d64 = static_cast<int64_t>(static_cast<uint64_t>(t) - static_cast<uint64_t>(last_gpstime_[last_]));
      if (fits32(d64)) {
        enc.encode_symbol(m_0diff_, diff32);
        ic_.compress(enc, 0, static_cast<int32_t>(d64), 0);
        last_diff_[last_] = static_cast<int32_t>(d64);
        extreme_[last_] = 0;
      } else {
        bool switched = false;
        for (uint32_t i = 1; i < 4; ++i) {
          const int64_t o = static_cast<int64_t>(static_cast<uint64_t>(t) -
                                                 static_cast<uint64_t>(last_gpstime_[(last_ + i) & 3]));
          if (fits32(o)) {
            enc.encode_symbol(m_0diff_, i + diff32 + 1);
            last_ = (last_ + i) & 3;
            switched = true;
            break;
          }
        }
        if (switched) continue;
        enc.encode_symbol(m_0diff_, diff32 + 1);
        write_full(enc, t);
      }
      last_gpstime_[last_] = t;
      return;
    }
    if (!layered_ && t == last_gpstime_[last_]) {
      enc.encode_symbol(m_multi_, kMultiUnchanged);
      return;
    }
    const int64_t d64 = static_cast<int64_t>(static_cast<uint64_t>(t) - static_cast<uint64_t>(last_gpstime_[last_]));
    if (fits32(d64)) {
      const int32_t d = static_cast<int32_t>(d64);
      const int32_t ld = last_diff_[last_];
      const int32_t multi = quantize_ratio(d, ld);
      if (multi == 1) {
        enc.encode_symbol(m_multi_, 1);
        ic_.compress(enc, ld, d, 1);
        extreme_[last_] = 0;
      } else if (multi > 0) {
        if (multi < kMulti) {
          enc.encode_symbol(m_multi_, static_cast<uint32_t>(multi));
          ic_.compress(enc, wrap_mul(multi, ld), d, multi < 10 ? 2 : 3);
        } else {
          enc.encode_symbol(m_multi_, kMulti);
          ic_.compress(enc, wrap_mul(kMulti, ld), d, 4);
          if (++extreme_[last_] > 3) {
            last_diff_[last_] = d;
            extreme_[last_] = 0;
          }
        }
      } else if (multi < 0) {
        if (multi > kMultiMinus) {
          enc.encode_symbol(m_multi_, static_cast<uint32_t>(kMulti - multi));
          ic_.compress(enc, wrap_mul(multi, ld), d, 5);
        } else {
          enc.encode_symbol(m_multi_, static_cast<uint32_t>(kMulti - kMultiMinus));
          ic_.compress(enc, wrap_mul(kMultiMinus, ld), d, 6);
          if (++extreme_[last_] > 3) {
            last_diff_[last_] = d;
            extreme_[last_] = 0;
          }
        }
      } else {
        enc.encode_symbol(m_multi_, 0);
        ic_.compress(enc, 0, d, 7);
        if (++extreme_[last_] > 3) {
          last_diff_[last_] = d;
          extreme_[last_] = 0;
        }
      }
    } else {
      bool switched = false;
      for (uint32_t i = 1; i < 4; ++i) {
        const int64_t o = static_cast<int64_t>(static_cast<uint64_t>(t) -
                                               static_cast<uint64_t>(last_gpstime_[(last_ + i) & 3]));
        if (fits32(o)) {
          enc.encode_symbol(m_multi_, kMultiCodeFull + i);
          last_ = (last_ + i) & 3;
          switched = true;
          break;
        }
      }
      if (switched) continue;
      enc.encode_symbol(m_multi_, kMultiCodeFull);
      write_full(enc, t);
    }
    last_gpstime_[last_] = t;
    return;
  }
}

namespace {

class GpsTime11 final : public PointwiseItem {
 public:
  explicit GpsTime11(bool decoder) : coder_(false, decoder) {}
  void init(const uint8_t* item) override { coder_.init(load<int64_t>(item)); }
  void read(ArithmeticDecoder& dec, uint8_t* item) override {
    if (!coder_.read(dec)) failed_ = true;
    store<int64_t>(item, coder_.current());
  }
  void write(ArithmeticEncoder& enc, const uint8_t* item) override { coder_.write(enc, load<int64_t>(item)); }

 private:
  GpsTimeCoder coder_;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<PointwiseItem> make_gpstime11(bool decoder) { return std::make_unique<GpsTime11>(decoder); }

}  // namespace gorvex::pointcloud::laz
