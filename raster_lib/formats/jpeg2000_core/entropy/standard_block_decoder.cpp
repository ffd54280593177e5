// Standard JPEG 2000 code-block decoder (T.800 Annex D) with its diagnostic
// probes.
//
// Per-sample state is one 16-bit word on an array with a one-sample border:
// the 8-bit mask of significant neighbours (kept up to date as samples
// become significant, so a significance label is one table lookup) and the
// flags significant, negative, refined and visited (by pass 1 of the current
// plane). The arrays belong to the thread and are reused from block to block.
//
// Departures from a complete tier-1 decoder, by design: num_bp whole planes
// are decoded (all three passes in each, the top plane included) rather than
// a count of coding passes, and the code-block style options (bypass, reset,
// per-pass termination, vertically causal contexts, segmentation symbols)
// and region-of-interest shifts are not recognised; callers refuse streams
// that use them.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <cstdio>
#include <string>

#include "raster_lib/formats/jpeg2000_core/entropy/block_decoder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/contexts.h"
#include "raster_lib/formats/jpeg2000_core/entropy/mq_coder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/trace_format.h"

namespace kxraster::formats::jpeg2000_core::entropy {
namespace {

constexpr uint16_t kSig = 0x100, kNeg = 0x200, kRefined = 0x400, kVisited = 0x800;
constexpr uint16_t kOutside = 0x1000;  // padding row of a short last stripe
constexpr uint16_t kNbMask = 0xFF;
constexpr int kCtxFirstRefineAlone = 14, kCtxFirstRefineNeighbour = 15, kCtxLaterRefine = 16;

// The same bits in the four 16-bit lanes of a stripe column read as one word.
constexpr uint64_t lanes(uint16_t bits) { return uint64_t(bits) * 0x0001000100010001ull; }

// State words are stored stripe column by stripe column: the four samples of
// a column of a four-row stripe are adjacent, so one 64-bit load tells
// whether a pass has anything to do in the column. A border of one column
// on each side and one stripe above and below takes the neighbour updates
// of edge samples.
struct Scratch {
  std::vector<uint16_t> st;
  std::vector<uint32_t> mag;  // magnitudes, in the same layout

  void reset(uint32_t w, uint32_t h) {
    const size_t stripes = (size_t(h) + 3) / 4;
    st.assign((stripes + 2) * (size_t(w) + 2) * 4, 0);
    mag.assign(st.size(), 0);
    if (h % 4) {  // rows past the block in its last stripe never take part
      const size_t s = stripes - 1;
      for (size_t x = 0; x < w; ++x)
        for (uint32_t dy = h % 4; dy < 4; ++dy) st[((s + 1) * (size_t(w) + 2) + x + 1) * 4 + dy] = kOutside;
    }
  }
};

struct PlaneCounters {
  uint64_t sp_sig = 0, cl_sig = 0, cl_eligible = 0, cl_attempts = 0, run_cols = 0, run_one = 0;
};

// Raw view of the working arrays. The pass loops copy this and the MQ
// decoder into locals: stores into the arrays could otherwise alias the
// coder's registers and the array bases, which would then be reloaded after
// every store.
struct Grid {
  uint16_t* st;
  uint32_t* mag;
  ptrdiff_t stripe;  // words from a stripe column to the one below (4 * (w + 2))
  uint32_t w;

  // Index of the first word of the column of stripe s at x.
  size_t column(size_t s, size_t x) const { return (s + 1) * size_t(stripe) + (x + 1) * 4; }
  size_t index(size_t x, size_t y) const { return column(y >> 2, x) + (y & 3); }
  uint64_t load(size_t col) const {
    uint64_t v;
    std::memcpy(&v, st + col, 8);
    return v;
  }
  // The north and south neighbours of the word k of row dy within its stripe.
  size_t north(size_t k, uint32_t dy) const { return dy ? k - 1 : k - size_t(stripe) + 3; }
  size_t south(size_t k, uint32_t dy) const { return dy < 3 ? k + 1 : k + size_t(stripe) - 3; }

  [[gnu::always_inline]] void make_significant(size_t k, uint32_t dy) const {
    st[k] |= kSig;
    const size_t n = north(k, dy), s = south(k, dy);
    st[n - 4] |= kNbSE; st[n] |= kNbS; st[n + 4] |= kNbSW;
    st[k - 4] |= kNbE;                 st[k + 4] |= kNbW;
    st[s - 4] |= kNbNE; st[s] |= kNbN; st[s + 4] |= kNbNW;
  }

  [[gnu::always_inline]] void decode_sign(MqDecoder& mq, size_t k, uint32_t dy) const {
    const unsigned idx = ((st[k - 4] >> 8) & 3) | (((st[k + 4] >> 8) & 3) << 2) |
                         (((st[north(k, dy)] >> 8) & 3) << 4) | (((st[south(k, dy)] >> 8) & 3) << 6);
    const uint8_t e = kSignLut[idx];  // label | XOR bit << 7
    if (mq.decode(e & 0x7F) ^ (e >> 7)) st[k] |= kNeg;
  }

  // The sample becomes significant in this plane.
  [[gnu::always_inline]] void hit(MqDecoder& mq, size_t k, uint32_t dy, uint32_t bit) const {
    mag[k] |= bit;
    make_significant(k, dy);
    decode_sign(mq, k, dy);
  }
};

template <bool kTrace>
class Decoder {
 public:
  Decoder(Scratch& s, std::span<const uint8_t> data, uint32_t w, uint32_t h, uint32_t num_bp, uint8_t orientation,
          const BlockSwitches& sw)
      : g_{s.st.data(), s.mag.data(), ptrdiff_t(4 * (size_t(w) + 2)), w}, scratch_(s),
        w_(w), h_(h), num_bp_(num_bp), table_(zero_coding_table(orientation).data()), sw_(sw) {
    mq_.reset(data, standard_initial_contexts());
    empty_ = data.empty();
  }

  // Returns the number of coding passes decoded, counted as T.800 counts
  // them: the top plane's cleanup, then three per plane.
  uint32_t run(uint32_t flags, uint32_t max_passes, std::span<int32_t> out) {
    // Empty data carries no decisions (a code-block that was never included):
    // the block stays zero, though the plane lines are still printed.
    if (empty_) flags = kSkipSignificancePass | kSkipRefinementPass | kSkipCleanupPass;
    // Deep 64 x 64 blocks are traced only on request: a library writes
    // nothing to stderr on its own.
    const bool big = sw_.ll_cleanup_trace && w_ == 64 && h_ == 64 && num_bp_ >= 10;
    uint32_t passes = 0;
    bool stopped = false;
    for (uint32_t p = num_bp_; p-- > 0 && !stopped;) {
      c_ = PlaneCounters{};
      p_ = p;
      if (visited_any_) {
        for (auto& w : scratch_.st) w = uint16_t(w & ~kVisited);
        visited_any_ = false;
      }
      bit_ = uint32_t(1) << p;
      // Passes 1 and 2 have nothing to do before the first significant
      // sample, and the top plane has only its cleanup pass.
      if (p + 1 < num_bp_) {
        if (passes < max_passes) {
          if (any_sig_ && !(flags & kSkipSignificancePass)) significance_pass();
          ++passes;
        } else {
          break;
        }
        if (passes < max_passes) {
          if (any_sig_ && !(flags & kSkipRefinementPass)) refinement_pass();
          ++passes;
        } else {
          break;
        }
      }
      if (passes < max_passes) {
        if (!(flags & kSkipCleanupPass)) cleanup_pass();
        ++passes;
      } else {
        break;
      }
      stopped = passes >= max_passes;
      if (sw_.ll_cleanup_trace) {
        char buf[320];
        std::snprintf(buf, sizeof buf,
                      "[ll_cleanup_trace] bp=%u threshold=%u sp_sig=%llu cl_sig=%llu cl_eligible_pixels=%llu "
                      "cl_sig_decode_attempts=%llu run_eligible_cols=%llu run_agg_one_cols=%llu run_mode_enabled=%s\n",
                      p, bit_, ull(c_.sp_sig), ull(c_.cl_sig), ull(c_.cl_eligible), ull(c_.cl_attempts),
                      ull(c_.run_cols), ull(c_.run_one), sw_.run_mode ? "true" : "false");
        detail::emit_line(buf);
      }
      if (big && p + 3 >= num_bp_) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "[decode_block_stdjk] bp=%u threshold=%u sp_sig=%llu cl_sig=%llu\n", p, bit_,
                      ull(c_.sp_sig), ull(c_.cl_sig));
        detail::emit_line(buf);
      }
    }
    for (size_t y = 0, i = 0; y < h_; ++y) {
      for (uint32_t x = 0; x < w_; ++x, ++i) {
        const size_t k = g_.index(x, y);
        const uint32_t m = g_.mag[k];
        out[i] = (g_.st[k] & kNeg) ? int32_t(0u - m) : int32_t(m);
      }
    }
    if (sw_.sample_list)
      detail::emit_line("[cl_sig_stream][standard] w=" + std::to_string(w_) + " h=" + std::to_string(h_) +
                        " num_bp=" + std::to_string(num_bp_) + " samples=" + detail::format_records(records_) + "\n");
    if (big) {
      detail::emit_line("[decode_stdjk_result] coeff[0..8]: " + detail::format_values(out.subspan(0, 8)) + "\n");
      detail::emit_line("[decode_stdjk_result] coeff[64..72]: " + detail::format_values(out.subspan(64, 8)) + "\n");
    }
    return passes;
  }

 private:
  static unsigned long long ull(uint64_t v) { return v; }

  void significance_pass() {
    const Grid g = g_;
    const uint8_t* const table = table_;
    const uint32_t bit = bit_, w = w_, h = h_;
    MqDecoder mq = mq_;
    uint64_t hits = 0;
    bool any = false, visited = false;
    for (uint32_t y0 = 0; y0 < h; y0 += 4) {
      const uint32_t sh = std::min<uint32_t>(4, h - y0);
      for (uint32_t x = 0; x < w; ++x) {
        const size_t col = g.column(y0 >> 2, x);
        if ((g.load(col) & lanes(kNbMask)) == 0) continue;  // no sample has a significant neighbour
        size_t k = col;
        for (uint32_t dy = 0; dy < sh; ++dy, ++k) {
          const uint16_t word = g.st[k];
          if (word & kSig) continue;
          const uint8_t label = table[word & kNbMask];
          if (label == 0) continue;
          g.st[k] = uint16_t(word | kVisited);
          visited = true;
          if (mq.decode(label)) {
            ++hits;
            any = true;
            g.hit(mq, k, dy, bit);
          }
        }
      }
    }
    mq_ = mq;
    c_.sp_sig += hits;
    any_sig_ = any_sig_ || any;
    visited_any_ = visited_any_ || visited;
  }

  void refinement_pass() {
    const Grid g = g_;
    const uint32_t bit = bit_, p1 = p_ + 1, w = w_, h = h_;
    MqDecoder mq = mq_;
    for (uint32_t y0 = 0; y0 < h; y0 += 4) {
      const uint32_t sh = std::min<uint32_t>(4, h - y0);
      for (uint32_t x = 0; x < w; ++x) {
        const size_t col = g.column(y0 >> 2, x);
        if ((g.load(col) & lanes(kSig)) == 0) continue;
        size_t k = col;
        for (uint32_t dy = 0; dy < sh; ++dy, ++k) {
          const uint16_t f = g.st[k];
          if (!(f & kSig)) continue;
          if ((uint64_t(g.mag[k]) >> p1) == 0) continue;  // significant only since this plane
          const int ctx = (f & kRefined)   ? kCtxLaterRefine
                          : (f & kNbMask) ? kCtxFirstRefineNeighbour
                                          : kCtxFirstRefineAlone;
          if (mq.decode(ctx)) g.mag[k] |= bit;
          g.st[k] = uint16_t(f | kRefined);
        }
      }
    }
    mq_ = mq;
  }

  void state_line(const MqDecoder& mq, const char* tag, size_t idx, int ctx, int bit) {
    char buf[200];
    if (bit < 0)
      std::snprintf(buf, sizeof buf, "[native_entropy_state][%s] bp=%u idx=%zu ctx=%d a=0x%04X c=0x%08X ct=%d pos=%zu cur=0x%02X\n",
                    tag, p_, idx, ctx, mq.a(), mq.c(), mq.ct(), mq.position(), unsigned(mq.current_byte()));
    else
      std::snprintf(buf, sizeof buf,
                    "[native_entropy_state][%s] bp=%u idx=%zu ctx=%d bit=%d a=0x%04X c=0x%08X ct=%d pos=%zu cur=0x%02X\n",
                    tag, p_, idx, ctx, bit, mq.a(), mq.c(), mq.ct(), mq.position(), unsigned(mq.current_byte()));
    detail::emit_line(buf);
    ++trace_count_;
  }
  bool tracing() const { return kTrace && trace_count_ < sw_.sample_max; }

  void symbol_line(const char* text) {
    detail::emit_line(text);
    ++trace_count_;
  }

  void cleanup_pass() {
    // Everything the loop touches is a local: see Grid.
    const Grid g = g_;
    const uint8_t* const table = table_;
    const uint32_t w = w_, bit = bit_;
    [[maybe_unused]] const bool top_plane = p_ + 1 == num_bp_;
    PlaneCounters cnt = c_;
    bool any = false;
    MqDecoder mq = mq_;

    // One sample decoded on its own.
    auto one = [&](uint32_t x, uint32_t y) __attribute__((always_inline)) {
      const size_t k = g.index(x, y);
      const uint16_t sw = g.st[k];
      if (sw & (kSig | kVisited)) return;
      const size_t i = size_t(y) * w + x;
      ++cnt.cl_eligible;
      const uint8_t label = table[sw & kNbMask];
      ++cnt.cl_attempts;
      [[maybe_unused]] const bool state_probe = top_plane && i <= 32;
      if constexpr (kTrace)
        if (tracing() && state_probe) state_line(mq, "before_cleanup_sym", i, label, -1);
      const int d = mq.decode(label);
      if constexpr (kTrace) {
        if (records_.size() < sw_.sample_max) records_.push_back({p_, i, label, uint8_t(d)});
        if (tracing() && state_probe) state_line(mq, "after_cleanup_sym", i, label, d);
        if (tracing()) {
          char buf[160];
          std::snprintf(buf, sizeof buf, "[native_symbol_trace][cleanup] bp=%u idx=%zu ctx=%u bit=%d x=%u y=%u use_rl=0\n",
                        p_, i, unsigned(label), d, x, y);
          symbol_line(buf);
        }
      }
      if (d) {
        ++cnt.cl_sig;
        any = true;
        g.hit(mq, k, y & 3, bit);
      }
    };

    const uint32_t h = h_;
    const bool run_mode = sw_.run_mode;
    for (uint32_t y0 = 0; y0 < h; y0 += 4) {
      const uint32_t sh = std::min<uint32_t>(4, h - y0);
      const bool run_rows = run_mode && sh == 4;
      for (uint32_t x = 0; x < w; ++x) {
        const size_t k0 = g.column(y0 >> 2, x);
        const uint64_t v = g.load(k0);
        const bool run_ok = run_rows && (v & lanes(kSig | kVisited | kNbMask)) == 0;
        if (!run_ok) {
          // Passed over when every sample is significant, visited or outside the block.
          // Adding 0x7FFF to a lane (no lane value reaches 0x8001) sets its
          // top bit exactly when one of its flags is set.
          const uint64_t done = (v & lanes(kSig | kVisited | kOutside)) + lanes(0x7FFF);
          if ((done & lanes(0x8000)) == lanes(0x8000)) continue;
        }
        uint32_t first = 0;
        if (run_ok) {
          [[maybe_unused]] const size_t idx = size_t(y0) * w + x;
          ++cnt.run_cols;
          if constexpr (kTrace)
            if (tracing()) state_line(mq, "before_run_agg", idx, kCtxRunLength, -1);
          const int d = mq.decode(kCtxRunLength);
          if constexpr (kTrace) {
            if (tracing()) state_line(mq, "after_run_agg", idx, kCtxRunLength, d);
            if (tracing()) {
              char buf[160];
              std::snprintf(buf, sizeof buf, "[native_symbol_trace][cleanup_run_agg] bp=%u idx=%zu ctx=%d bit=%d x=%u y=%u\n",
                            p_, idx, kCtxRunLength, d, x, y0);
              symbol_line(buf);
            }
          }
          if (!d) continue;
          ++cnt.run_one;
          uint32_t r = uint32_t(mq.decode(kCtxUniform)) << 1;
          r |= uint32_t(mq.decode(kCtxUniform));
          if constexpr (kTrace)
            if (tracing()) {
              char buf[160];
              std::snprintf(buf, sizeof buf, "[native_symbol_trace][cleanup_run_pos] bp=%u idx=%zu ctx=%d run_pos=%u x=%u y=%u\n",
                            p_, idx, kCtxUniform, r, x, y0);
              symbol_line(buf);
            }
          ++cnt.cl_sig;
          any = true;
          g.hit(mq, k0 + r, r, bit);
          first = r + 1;
        }
        for (uint32_t dy = first; dy < sh; ++dy) one(x, y0 + dy);
      }
    }
    mq_ = mq;
    c_ = cnt;
    any_sig_ = any_sig_ || any;
  }

  Grid g_;
  Scratch& scratch_;
  uint32_t w_, h_, num_bp_;
  const uint8_t* table_;
  const BlockSwitches& sw_;
  MqDecoder mq_;
  PlaneCounters c_;
  uint32_t p_ = 0, bit_ = 0;
  bool visited_any_ = false;
  bool any_sig_ = false;
  bool empty_ = false;
  uint64_t trace_count_ = 0;
  std::vector<detail::SampleRecord> records_;
};

}  // namespace

uint32_t decode_block_standard_j2k_into(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                        uint32_t num_bp, uint8_t orientation, uint32_t flags,
                                        const BlockSwitches& switches, std::span<int32_t> out, uint32_t max_passes) {
  if (num_bp > 32) num_bp = 32;
  assert(out.size() >= size_t(width) * height);
  thread_local Scratch scratch;
  scratch.reset(width, height);
  if (switches.sample_list) {
    Decoder<true> d(scratch, data, width, height, num_bp, orientation, switches);
    return d.run(flags, max_passes, out);
  }
  Decoder<false> d(scratch, data, width, height, num_bp, orientation, switches);
  return d.run(flags, max_passes, out);
}

std::vector<int32_t> decode_block_standard_j2k_with_probe(std::span<const uint8_t> data, uint32_t width,
                                                          uint32_t height, uint32_t num_bp, uint8_t orientation,
                                                          uint32_t flags, const BlockSwitches& switches) {
  std::vector<int32_t> out(size_t(width) * height);
  decode_block_standard_j2k_into(data, width, height, num_bp, orientation, flags, switches, out);
  return out;
}

std::vector<int32_t> decode_block_standard_j2k_with_probe(std::span<const uint8_t> data, uint32_t width,
                                                          uint32_t height, uint32_t num_bp, uint8_t orientation,
                                                          uint32_t flags) {
  return decode_block_standard_j2k_with_probe(data, width, height, num_bp, orientation, flags,
                                              BlockSwitches::from_environment());
}

}  // namespace kxraster::formats::jpeg2000_core::entropy
