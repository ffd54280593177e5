// Standard JPEG 2000 code-block decoder (T.800 Annex D) with its diagnostic
// probes.
//
// Per-sample state lives in flat arrays with a one-sample border: a flag byte
// (significant, negative, refined), the 8-bit mask of significant neighbours
// (kept up to date as samples become significant, so a significance label is
// one table lookup) and the plane stamp of the pass 1 that visited the
// sample. The arrays belong to the thread and are reused from block to block.
//
// Departures from a complete tier-1 decoder, by design: num_bp whole planes
// are decoded (all three passes in each, the top plane included) rather than
// a count of coding passes, and the code-block style options (bypass, reset,
// per-pass termination, vertically causal contexts, segmentation symbols)
// and region-of-interest shifts are not recognised; callers refuse streams
// that use them.
#include <algorithm>
#include <cstdio>
#include <string>

#include "raster_lib/formats/jpeg2000_core/entropy/block_decoder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/contexts.h"
#include "raster_lib/formats/jpeg2000_core/entropy/mq_coder.h"
#include "raster_lib/formats/jpeg2000_core/entropy/trace_format.h"

namespace kxraster::formats::jpeg2000_core::entropy {
namespace {

constexpr uint8_t kSig = 1, kNeg = 2, kRefined = 4;
constexpr int kCtxFirstRefineAlone = 14, kCtxFirstRefineNeighbour = 15, kCtxLaterRefine = 16;

struct Scratch {
  size_t stride = 0;
  std::vector<uint8_t> flags;    // bordered
  std::vector<uint8_t> nb;       // bordered neighbour masks
  std::vector<uint8_t> visited;  // bordered plane stamps
  std::vector<uint32_t> mag;

  void reset(uint32_t w, uint32_t h) {
    stride = size_t(w) + 2;
    const size_t n = stride * (size_t(h) + 2);
    flags.assign(n, 0);
    nb.assign(n, 0);
    visited.assign(n, 0);
    mag.assign(size_t(w) * h, 0);
  }
};

struct PlaneCounters {
  uint64_t sp_sig = 0, cl_sig = 0, cl_eligible = 0, cl_attempts = 0, run_cols = 0, run_one = 0;
};

// Raw views of the working arrays. The pass loops copy this and the MQ
// decoder into locals: byte stores into the arrays may alias anything
// reachable through a pointer, and would otherwise force the coder's
// registers and the array bases to be reloaded after every store.
struct Grid {
  uint8_t* flags;
  uint8_t* nb;
  uint8_t* visited;
  uint32_t* mag;
  ptrdiff_t stride;
  uint32_t w;

  size_t bordered(size_t x, size_t y) const { return (y + 1) * size_t(stride) + x + 1; }

  [[gnu::always_inline]] void make_significant(size_t k) const {
    flags[k] |= kSig;
    uint8_t* m = nb + k;
    const ptrdiff_t st = stride;
    m[-st - 1] |= kNbSE; m[-st] |= kNbS; m[-st + 1] |= kNbSW;
    m[-1] |= kNbE;                       m[1] |= kNbW;
    m[st - 1] |= kNbNE;  m[st] |= kNbN;  m[st + 1] |= kNbNW;
  }

  static int contribution(uint8_t f) { return (f & kSig) ? ((f & kNeg) ? -1 : 1) : 0; }

  [[gnu::always_inline]] void decode_sign(MqDecoder& mq, size_t k) const {
    const uint8_t* f = flags + k;
    const int h = std::clamp(contribution(f[-1]) + contribution(f[1]), -1, 1);
    const int v = std::clamp(contribution(f[-stride]) + contribution(f[stride]), -1, 1);
    const auto [label, x] = sign_label(h, v);
    if (mq.decode(label) ^ x) flags[k] |= kNeg;
  }

  // The sample becomes significant in this plane.
  [[gnu::always_inline]] void hit(MqDecoder& mq, size_t k, size_t i, uint32_t bit) const {
    mag[i] |= bit;
    make_significant(k);
    decode_sign(mq, k);
  }
};

template <bool kTrace>
class Decoder {
 public:
  Decoder(Scratch& s, std::span<const uint8_t> data, uint32_t w, uint32_t h, uint32_t num_bp, uint8_t orientation,
          const BlockSwitches& sw)
      : g_{s.flags.data(), s.nb.data(), s.visited.data(), s.mag.data(), ptrdiff_t(s.stride), w},
        w_(w), h_(h), num_bp_(num_bp), table_(zero_coding_table(orientation).data()), sw_(sw) {
    mq_.reset(data, standard_initial_contexts());
    empty_ = data.empty();
  }

  void run(uint32_t flags, std::span<int32_t> out) {
    // Empty data carries no decisions (a code-block that was never included):
    // the block stays zero, though the plane lines are still printed.
    if (empty_) flags = kSkipSignificancePass | kSkipRefinementPass | kSkipCleanupPass;
    const bool big = w_ == 64 && h_ == 64 && num_bp_ >= 10;
    for (uint32_t p = num_bp_; p-- > 0;) {
      c_ = PlaneCounters{};
      p_ = p;
      stamp_ = uint8_t(p + 1);
      bit_ = uint32_t(1) << p;
      // Passes 1 and 2 have nothing to do before the first significant sample.
      if (any_sig_) {
        if (!(flags & kSkipSignificancePass)) significance_pass();
        if (!(flags & kSkipRefinementPass)) refinement_pass();
      }
      if (!(flags & kSkipCleanupPass)) cleanup_pass();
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
      const uint8_t* f = g_.flags + g_.bordered(0, y);
      for (uint32_t x = 0; x < w_; ++x, ++i) {
        const uint32_t m = g_.mag[i];
        out[i] = (f[x] & kNeg) ? int32_t(0u - m) : int32_t(m);
      }
    }
    if (sw_.sample_list)
      detail::emit_line("[cl_sig_stream][standard] w=" + std::to_string(w_) + " h=" + std::to_string(h_) +
                        " num_bp=" + std::to_string(num_bp_) + " samples=" + detail::format_records(records_) + "\n");
    if (big) {
      detail::emit_line("[decode_stdjk_result] coeff[0..8]: " + detail::format_values(out.subspan(0, 8)) + "\n");
      detail::emit_line("[decode_stdjk_result] coeff[64..72]: " + detail::format_values(out.subspan(64, 8)) + "\n");
    }
  }

 private:
  static unsigned long long ull(uint64_t v) { return v; }

  void significance_pass() {
    const Grid g = g_;
    const uint8_t* const table = table_;
    const uint8_t stamp = stamp_;
    const uint32_t bit = bit_;
    MqDecoder mq = mq_;
    uint64_t hits = 0;
    bool any = false;
    for (uint32_t y0 = 0; y0 < h_; y0 += 4) {
      const uint32_t sh = std::min<uint32_t>(4, h_ - y0);
      for (uint32_t x = 0; x < w_; ++x) {
        size_t k = g.bordered(x, y0);
        size_t i = size_t(y0) * w_ + x;
        for (uint32_t dy = 0; dy < sh; ++dy, k += size_t(g.stride), i += w_) {
          if (g.flags[k] & kSig) continue;
          const uint8_t label = table[g.nb[k]];
          if (label == 0) continue;
          g.visited[k] = stamp;
          if (mq.decode(label)) {
            ++hits;
            any = true;
            g.hit(mq, k, i, bit);
          }
        }
      }
    }
    mq_ = mq;
    c_.sp_sig += hits;
    any_sig_ = any_sig_ || any;
  }

  void refinement_pass() {
    const Grid g = g_;
    const uint32_t bit = bit_, p1 = p_ + 1;
    MqDecoder mq = mq_;
    for (uint32_t y0 = 0; y0 < h_; y0 += 4) {
      const uint32_t sh = std::min<uint32_t>(4, h_ - y0);
      for (uint32_t x = 0; x < w_; ++x) {
        size_t k = g.bordered(x, y0);
        size_t i = size_t(y0) * w_ + x;
        for (uint32_t dy = 0; dy < sh; ++dy, k += size_t(g.stride), i += w_) {
          const uint8_t f = g.flags[k];
          if (!(f & kSig)) continue;
          if ((uint64_t(g.mag[i]) >> p1) == 0) continue;  // significant only since this plane
          const int ctx = (f & kRefined) ? kCtxLaterRefine
                          : g.nb[k]      ? kCtxFirstRefineNeighbour
                                         : kCtxFirstRefineAlone;
          if (mq.decode(ctx)) g.mag[i] |= bit;
          g.flags[k] = uint8_t(f | kRefined);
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
    const size_t st = size_t(g.stride);
    const uint8_t stamp = stamp_;
    const uint8_t* const table = table_;
    const uint32_t w = w_, bit = bit_;
    [[maybe_unused]] const bool top_plane = p_ + 1 == num_bp_;
    PlaneCounters cnt = c_;
    bool any = false;
    MqDecoder mq = mq_;

    // One sample decoded on its own.
    auto one = [&](uint32_t x, uint32_t y) [[gnu::always_inline]] {
      const size_t k = g.bordered(x, y);
      if ((g.flags[k] & kSig) || g.visited[k] == stamp) return;
      const size_t i = size_t(y) * w + x;
      ++cnt.cl_eligible;
      const uint8_t label = table[g.nb[k]];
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
        g.hit(mq, k, i, bit);
      }
    };

    for (uint32_t y0 = 0; y0 < h_; y0 += 4) {
      const uint32_t sh = std::min<uint32_t>(4, h_ - y0);
      const bool run_rows = sw_.run_mode && sh == 4;
      for (uint32_t x = 0; x < w; ++x) {
        const size_t k0 = g.bordered(x, y0);
        bool all_done = true, run_ok = run_rows;
        for (uint32_t dy = 0; dy < sh; ++dy) {
          const size_t k = k0 + dy * st;
          const bool done = (g.flags[k] & kSig) || g.visited[k] == stamp;
          all_done = all_done && done;
          run_ok = run_ok && !done && g.nb[k] == 0;
        }
        if (all_done) continue;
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
          g.hit(mq, k0 + r * st, size_t(y0 + r) * w + x, bit);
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
  uint32_t w_, h_, num_bp_;
  const uint8_t* table_;
  const BlockSwitches& sw_;
  MqDecoder mq_;
  PlaneCounters c_;
  uint32_t p_ = 0, bit_ = 0;
  uint8_t stamp_ = 0;
  bool any_sig_ = false;
  bool empty_ = false;
  uint64_t trace_count_ = 0;
  std::vector<detail::SampleRecord> records_;
};

}  // namespace

void decode_block_standard_j2k_into(std::span<const uint8_t> data, uint32_t width, uint32_t height, uint32_t num_bp,
                                    uint8_t orientation, uint32_t flags, const BlockSwitches& switches,
                                    std::span<int32_t> out) {
  if (num_bp > 32) num_bp = 32;
  thread_local Scratch scratch;
  scratch.reset(width, height);
  if (switches.sample_list) {
    Decoder<true> d(scratch, data, width, height, num_bp, orientation, switches);
    d.run(flags, out);
  } else {
    Decoder<false> d(scratch, data, width, height, num_bp, orientation, switches);
    d.run(flags, out);
  }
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
