#include "raster_lib/formats/jpeg2000_core/entropy/standard_block_encoder.h"

#include <algorithm>
#include <cstring>

#include "raster_lib/formats/jpeg2000_core/entropy/contexts.h"
#include "raster_lib/formats/jpeg2000_core/entropy/mq_coder.h"

namespace kxraster::formats::jpeg2000_core::entropy {
namespace {

// One 16-bit state word per sample, laid out as the decoder keeps them
// (stripe column by stripe column, with a border): neighbour significance
// mask in the low byte, then significant, negative, refined and visited (by
// pass 1 of the current plane).
constexpr uint16_t kSig = 0x100, kNeg = 0x200, kRefined = 0x400, kVisited = 0x800;
constexpr uint16_t kNbMask = 0xFF;

constexpr uint64_t lanes(uint16_t bits) { return uint64_t(bits) * 0x0001000100010001ull; }

struct Scratch {
  std::vector<uint16_t> st;
  std::vector<uint32_t> mag;  // laid out as the state words: a stripe column's four rows side by side
};

class Encoder {
 public:
  Encoder(Scratch& s, std::span<const int32_t> c, uint32_t w, uint32_t h, uint8_t orientation)
      : w_(w), h_(h), stripe_(4 * (size_t(w) + 2)), table_(zero_coding_table(orientation).data()),
        mq_(standard_initial_contexts()) {
    s.st.assign(stripe_ * ((size_t(h) + 3) / 4 + 2), 0);
    s.mag.resize(s.st.size());
    st_ = s.st.data();
    mag_ = s.mag.data();
    for (size_t y = 0, i = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x, ++i) {
        const size_t k = at(x, y);
        mag_[k] = c[i] < 0 ? 0u - uint32_t(c[i]) : uint32_t(c[i]);
        if (c[i] < 0) st_[k] |= kNeg;
      }
  }

  std::vector<uint8_t> run(uint32_t planes) {
    for (uint32_t p = planes; p-- > 0;) {
      if (p + 1 < planes) {
        significance_pass(p);
        refinement_pass(p);
      }
      cleanup_pass(p);  // also clears the visited marks for the next plane
    }
    return mq_.flush();
  }

 private:
  size_t column(size_t s, size_t x) const { return (s + 1) * stripe_ + (x + 1) * 4; }
  size_t at(size_t x, size_t y) const { return column(y >> 2, x) + (y & 3); }
  uint64_t load(const uint16_t* st, size_t col) const {
    uint64_t v;
    std::memcpy(&v, st + col, 8);
    return v;
  }

  // Codes the sign of a sample of row dy of its stripe that has just become
  // significant, and marks it.
  [[gnu::always_inline]] static void hit(MqEncoder& mq, uint16_t* st, size_t stripe, size_t k, uint32_t dy) {
    const size_t n = dy ? k - 1 : k - stripe + 3, s = dy < 3 ? k + 1 : k + stripe - 3;
    const unsigned idx = ((st[k - 4] >> 8) & 3) | (((st[k + 4] >> 8) & 3) << 2) | (((st[n] >> 8) & 3) << 4) |
                         (((st[s] >> 8) & 3) << 6);
    const uint8_t e = kSignLut[idx];
    mq.encode(((st[k] & kNeg) ? 1 : 0) ^ (e >> 7), e & 0x7F);
    st[k] |= kSig;
    st[n - 4] |= kNbSE; st[n] |= kNbS; st[n + 4] |= kNbSW;
    st[k - 4] |= kNbE;                 st[k + 4] |= kNbW;
    st[s - 4] |= kNbNE; st[s] |= kNbN; st[s + 4] |= kNbNW;
  }

  // The passes work on local copies: see the decoder.
  void significance_pass(uint32_t p) {
    MqEncoder mq = std::move(mq_);
    uint16_t* const st = st_;
    const uint32_t* const mag = mag_;
    const uint8_t* const table = table_;
    const size_t stripe = stripe_;
    for (uint32_t y0 = 0; y0 < h_; y0 += 4) {
      const uint32_t sh = std::min<uint32_t>(4, h_ - y0);
      for (uint32_t x = 0; x < w_; ++x) {
        const size_t col = column(y0 >> 2, x);
        const uint64_t v = load(st, col);
        // Nothing to code: no significant neighbour, or all four significant.
        if ((v & lanes(kNbMask)) == 0 || (v & lanes(kSig)) == lanes(kSig)) continue;
        size_t k = col;
        for (uint32_t dy = 0; dy < sh; ++dy, ++k) {
          const uint16_t w = st[k];
          if (w & kSig) continue;
          const uint8_t label = table[w & kNbMask];
          if (label == 0) continue;
          st[k] = uint16_t(w | kVisited);
          const int bit = int((mag[k] >> p) & 1);
          mq.encode(bit, label);
          if (bit) hit(mq, st, stripe, k, dy);
        }
      }
    }
    mq_ = std::move(mq);
  }

  void refinement_pass(uint32_t p) {
    MqEncoder mq = std::move(mq_);
    uint16_t* const st = st_;
    const uint32_t* const mag = mag_;
    for (uint32_t y0 = 0; y0 < h_; y0 += 4) {
      const uint32_t sh = std::min<uint32_t>(4, h_ - y0);
      for (uint32_t x = 0; x < w_; ++x) {
        const size_t col = column(y0 >> 2, x);
        if ((load(st, col) & lanes(kSig)) == 0) continue;
        size_t k = col;
        for (uint32_t dy = 0; dy < sh; ++dy, ++k) {
          const uint16_t w = st[k];
          // Significant before this plane: not just now in its first pass.
          if ((w & (kSig | kVisited)) != kSig) continue;
          mq.encode(int((mag[k] >> p) & 1), (w & kRefined) ? 16 : (w & kNbMask) ? 15 : 14);
          st[k] = uint16_t(w | kRefined);
        }
      }
    }
    mq_ = std::move(mq);
  }

  void cleanup_pass(uint32_t p) {
    MqEncoder mq = std::move(mq_);
    uint16_t* const st = st_;
    const uint32_t* const mag = mag_;
    const uint8_t* const table = table_;
    const size_t stripe = stripe_;
    auto one = [&](size_t k, uint32_t dy) __attribute__((always_inline)) {
      const uint16_t w = st[k];
      if (w & (kSig | kVisited)) {
        st[k] = uint16_t(w & ~kVisited);
        return;
      }
      const int bit = int((mag[k] >> p) & 1);
      mq.encode(bit, table[w & kNbMask]);
      if (bit) hit(mq, st, stripe, k, dy);
    };
    for (uint32_t y0 = 0; y0 < h_; y0 += 4) {
      const uint32_t sh = std::min<uint32_t>(4, h_ - y0);
      for (uint32_t x = 0; x < w_; ++x) {
        uint32_t first = 0;
        const size_t k0 = column(y0 >> 2, x);
        if (sh == 4) {
          const uint64_t v = load(st, k0);
          const uint64_t done = v & lanes(kSig | kVisited);
          if ((((done >> 8) | (done >> 11)) & lanes(1)) == lanes(1)) {
            // All four coded already (significant, or seen by the first pass).
            const uint64_t cleared = v & ~lanes(kVisited);
            std::memcpy(st + k0, &cleared, 8);
            continue;
          }
          if ((v & lanes(kSig | kVisited | kNbMask)) == 0) {
            const uint32_t bits = ((mag[k0] >> p) & 1) | ((mag[k0 + 1] >> p) & 1) << 1 |
                                  ((mag[k0 + 2] >> p) & 1) << 2 | ((mag[k0 + 3] >> p) & 1) << 3;
            const uint32_t r = bits ? uint32_t(__builtin_ctz(bits)) : 4;
            mq.encode(r < 4, kCtxRunLength);
            if (r == 4) continue;
            mq.encode(int(r >> 1), kCtxUniform);
            mq.encode(int(r & 1), kCtxUniform);
            hit(mq, st, stripe, k0 + r, r);
            first = r + 1;
          }
        }
        for (uint32_t dy = first; dy < sh; ++dy) one(k0 + dy, dy);
      }
    }
    mq_ = std::move(mq);
  }

  uint32_t w_, h_;
  size_t stripe_;  // words from a stripe column to the one below
  const uint8_t* table_;
  MqEncoder mq_;
  uint16_t* st_ = nullptr;
  uint32_t* mag_ = nullptr;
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
  thread_local Scratch scratch;
  Encoder enc(scratch, coefficients, width, height, orientation);
  code.data = enc.run(code.num_planes);
  return code;
}

}  // namespace kxraster::formats::jpeg2000_core::entropy
