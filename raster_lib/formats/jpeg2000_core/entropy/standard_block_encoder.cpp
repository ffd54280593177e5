#include "raster_lib/formats/jpeg2000_core/entropy/standard_block_encoder.h"

#include <algorithm>

#include "raster_lib/formats/jpeg2000_core/entropy/contexts.h"
#include "raster_lib/formats/jpeg2000_core/entropy/mq_coder.h"

namespace kxraster::formats::jpeg2000_core::entropy {
namespace {

constexpr uint8_t kSig = 1, kNeg = 2, kRefined = 4, kVisited = 8;

class Encoder {
 public:
  Encoder(std::span<const int32_t> c, uint32_t w, uint32_t h, uint8_t orientation)
      : w_(w), h_(h), stride_(size_t(w) + 2), table_(zero_coding_table(orientation)),
        mq_(standard_initial_contexts()) {
    const size_t n = stride_ * (size_t(h) + 2);
    flags_.assign(n, 0);
    nb_.assign(n, 0);
    mag_.resize(c.size());
    for (size_t y = 0, i = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x, ++i) {
        mag_[i] = c[i] < 0 ? 0u - uint32_t(c[i]) : uint32_t(c[i]);
        if (c[i] < 0) flags_[at(x, y)] |= kNeg;
      }
  }

  std::vector<uint8_t> run(uint32_t planes) {
    for (uint32_t p = planes; p-- > 0;) {
      p_ = p;
      if (p + 1 < planes) {
        significance_pass();
        refinement_pass();
      }
      cleanup_pass();
    }
    return mq_.flush();
  }

 private:
  size_t at(size_t x, size_t y) const { return (y + 1) * stride_ + x + 1; }
  int bit(size_t i) const { return int((mag_[i] >> p_) & 1); }

  static int contribution(uint8_t f) { return (f & kSig) ? ((f & kNeg) ? -1 : 1) : 0; }

  void hit(size_t k) {
    const ptrdiff_t st = ptrdiff_t(stride_);
    const uint8_t* f = flags_.data() + k;
    const int h = std::clamp(contribution(f[-1]) + contribution(f[1]), -1, 1);
    const int v = std::clamp(contribution(f[-st]) + contribution(f[st]), -1, 1);
    const auto [label, x] = sign_label(h, v);
    mq_.encode(((flags_[k] & kNeg) ? 1 : 0) ^ x, label);
    flags_[k] |= kSig;
    uint8_t* m = nb_.data() + k;
    m[-st - 1] |= kNbSE; m[-st] |= kNbS; m[-st + 1] |= kNbSW;
    m[-1] |= kNbE;                       m[1] |= kNbW;
    m[st - 1] |= kNbNE;  m[st] |= kNbN;  m[st + 1] |= kNbNW;
  }

  template <class F>
  void scan(F&& f) {
    for (uint32_t y0 = 0; y0 < h_; y0 += 4) {
      const uint32_t sh = std::min<uint32_t>(4, h_ - y0);
      for (uint32_t x = 0; x < w_; ++x)
        for (uint32_t dy = 0; dy < sh; ++dy) f(x, y0 + dy);
    }
  }

  void significance_pass() {
    scan([&](uint32_t x, uint32_t y) {
      const size_t k = at(x, y);
      if (flags_[k] & kSig) return;
      const uint8_t label = table_[nb_[k]];
      if (label == 0) return;
      flags_[k] |= kVisited;
      const size_t i = size_t(y) * w_ + x;
      mq_.encode(bit(i), label);
      if (bit(i)) hit(k);
    });
  }

  void refinement_pass() {
    scan([&](uint32_t x, uint32_t y) {
      const size_t k = at(x, y);
      const size_t i = size_t(y) * w_ + x;
      if (!(flags_[k] & kSig) || (uint64_t(mag_[i]) >> (p_ + 1)) == 0) return;
      mq_.encode(bit(i), (flags_[k] & kRefined) ? 16 : nb_[k] ? 15 : 14);
      flags_[k] |= kRefined;
    });
  }

  void cleanup_one(uint32_t x, uint32_t y) {
    const size_t k = at(x, y);
    if (flags_[k] & (kSig | kVisited)) return;
    const size_t i = size_t(y) * w_ + x;
    mq_.encode(bit(i), table_[nb_[k]]);
    if (bit(i)) hit(k);
  }

  void cleanup_pass() {
    for (uint32_t y0 = 0; y0 < h_; y0 += 4) {
      const uint32_t sh = std::min<uint32_t>(4, h_ - y0);
      for (uint32_t x = 0; x < w_; ++x) {
        uint32_t first = 0;
        bool run = sh == 4;
        for (uint32_t dy = 0; dy < sh && run; ++dy) {
          const size_t k = at(x, y0 + dy);
          run = !(flags_[k] & (kSig | kVisited)) && nb_[k] == 0;
        }
        if (run) {
          uint32_t r = 0;
          while (r < 4 && !bit(size_t(y0 + r) * w_ + x)) ++r;
          mq_.encode(r < 4, kCtxRunLength);
          if (r == 4) continue;
          mq_.encode(int(r >> 1), kCtxUniform);
          mq_.encode(int(r & 1), kCtxUniform);
          hit(at(x, y0 + r));
          first = r + 1;
        }
        for (uint32_t dy = first; dy < sh; ++dy) cleanup_one(x, y0 + dy);
      }
    }
    // Visits last one plane.
    for (auto& f : flags_) f = uint8_t(f & ~kVisited);
  }

  uint32_t w_, h_;
  size_t stride_;
  const std::array<uint8_t, 256>& table_;
  MqEncoder mq_;
  std::vector<uint8_t> flags_, nb_;
  std::vector<uint32_t> mag_;
  uint32_t p_ = 0;
};

}  // namespace

Jp2Result<StandardBlockCode> encode_block_standard(std::span<const int32_t> coefficients, uint32_t width,
                                                  uint32_t height, uint8_t orientation) {
  const size_t n = size_t(width) * height;
  if (coefficients.size() != n) return kxbase::Err(Jp2Error::data_size_mismatch(n, coefficients.size()));
  uint32_t all = 0;
  for (int32_t c : coefficients) all |= c < 0 ? 0u - uint32_t(c) : uint32_t(c);
  StandardBlockCode code;
  while (code.num_planes < 32 && (uint64_t(all) >> code.num_planes) != 0) ++code.num_planes;
  code.num_passes = code.num_planes ? 3 * code.num_planes - 2 : 0;
  Encoder enc(coefficients, width, height, orientation);
  code.data = enc.run(code.num_planes);
  return code;
}

}  // namespace kxraster::formats::jpeg2000_core::entropy
