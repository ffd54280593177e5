#include "raster_lib/formats/jpeg2000_core/wavelet/forward_standard.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/thread_pool.h"

#include "raster_lib/formats/jpeg2000_core/wavelet/lifting.h"
#include "raster_lib/formats/jpeg2000_core/wavelet/lifting_steps.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

using lifting_steps::Lift97;
using lifting_steps::Predict53;
using lifting_steps::Update53;

uint64_t ceil_half(uint64_t v) { return (v + 1) / 2; }

// ---- 5/3: both lifting steps in one sweep, written straight to low | high ----
//
// The high-pass sample j (position 2j + 1) needs the original even neighbours;
// the low-pass sample j (position 2j) needs the high-pass samples j - 1 and j,
// mirrored at the ends (x[-1] = x[1], x[n] = x[n - 2]). Writing into a
// separate destination keeps the source intact, so one pass does both steps.

void line_fwd_53(const int32_t* x, size_t n, int32_t* out) {
  const size_t lows = (n + 1) / 2, highs = n / 2;
  int32_t* s = out;
  int32_t* d = out + lows;
  const Predict53 predict;
  const Update53 update;
  for (size_t j = 0; j < highs; ++j) {
    const size_t i = 2 * j + 1;
    d[j] = predict(x[i], x[i - 1], i + 1 < n ? x[i + 1] : x[i - 1]);
  }
  s[0] = update(x[0], d[0], d[0]);
  for (size_t j = 1; j < lows; ++j) {
    const size_t i = 2 * j;
    s[j] = update(x[i], d[j - 1], i + 1 < n ? d[j] : d[j - 1]);
  }
}

// Every column of a strip of `cw` columns and h >= 2 rows at once; `out` gets
// the low rows then the high rows, contiguous (row stride cw).
void strip_fwd_53(const int32_t* base, size_t stride, size_t cw, size_t h, int32_t* out) {
  const size_t lows = (h + 1) / 2, highs = h / 2;
  auto row = [&](size_t i) { return base + i * stride; };
  auto low = [&](size_t j) { return out + j * cw; };
  auto high = [&](size_t j) { return out + (lows + j) * cw; };
  const Predict53 predict;
  const Update53 update;
  for (size_t j = 0; j < lows; ++j) {
    if (j < highs) {
      const size_t i = 2 * j + 1;
      const int32_t* x = row(i);
      const int32_t* l = row(i - 1);
      const int32_t* r = i + 1 < h ? row(i + 1) : l;
      int32_t* d = high(j);
      for (size_t k = 0; k < cw; ++k) d[k] = predict(x[k], l[k], r[k]);
    }
    const size_t i = 2 * j;
    const int32_t* x = row(i);
    const int32_t* dl = j > 0 ? high(j - 1) : high(0);
    const int32_t* dr = i + 1 < h ? high(j) : dl;
    int32_t* s = low(j);
    for (size_t k = 0; k < cw; ++k) s[k] = update(x[k], dl[k], dr[k]);
  }
}

// ---- 9/7: four lifting steps and the band scaling, then the split ----

void scale_97(double* x, size_t n) {
  for (size_t i = 0; i < n; i += 2) x[i] *= kInvK;
  for (size_t i = 1; i < n; i += 2) x[i] *= kK;
}

void line_fwd_97(double* x, size_t n, double* scratch) {
  lifting_steps::line_step(x, n, 1, n, Lift97{kAlpha});
  lifting_steps::line_step(x, n, 0, n, Lift97{kBeta});
  lifting_steps::line_step(x, n, 1, n, Lift97{kGamma});
  lifting_steps::line_step(x, n, 0, n, Lift97{kDelta});
  scale_97(x, n);
  deinterleave_f(std::span<double>(x, n), std::span<double>(scratch, n));
}

// Strip of cw columns, h >= 2 rows: gathered into `block` (row stride cw),
// lifted there row-wise, written back low rows first.
void strip_fwd_97(double* base, size_t stride, size_t cw, size_t h, std::vector<double>& block,
                  std::vector<double*>& rows) {
  block.resize(cw * h);
  rows.resize(h);
  for (size_t i = 0; i < h; ++i) {
    rows[i] = &block[i * cw];
    std::memcpy(rows[i], base + i * stride, cw * sizeof(double));
  }
  double* const* r = rows.data();
  lifting_steps::rows_step(r, h, cw, 1, h, Lift97{kAlpha});
  lifting_steps::rows_step(r, h, cw, 0, h, Lift97{kBeta});
  lifting_steps::rows_step(r, h, cw, 1, h, Lift97{kGamma});
  lifting_steps::rows_step(r, h, cw, 0, h, Lift97{kDelta});
  const size_t lows = (h + 1) / 2;
  for (size_t i = 0; i < h; ++i) {
    const double f = (i & 1) ? kK : kInvK;
    double* src = rows[i];
    double* dst = base + ((i & 1) ? lows + i / 2 : i / 2) * stride;
    for (size_t k = 0; k < cw; ++k) dst[k] = src[k] * f;
  }
}

// Large levels split the vertical pass into strips of columns and the
// horizontal pass into bands of rows on the worker pool; every sample sees
// the same arithmetic either way.
constexpr size_t kParallelSamples = size_t{1} << 17;
constexpr size_t kRowBand = 32, kColumnStrip = 128;

template <class Columns, class Rows>
void level_passes(size_t w, size_t h, Columns columns, Rows rows) {
  const size_t strips = (w + kColumnStrip - 1) / kColumnStrip;
  const size_t bands = (h + kRowBand - 1) / kRowBand;
  auto strip = [&](size_t i) { columns(i * kColumnStrip, std::min(w, (i + 1) * kColumnStrip)); };
  auto band = [&](size_t i) { rows(i * kRowBand, std::min(h, (i + 1) * kRowBand)); };
  if (w * h < kParallelSamples) {
    for (size_t i = 0; i < strips; ++i) strip(i);
    for (size_t i = 0; i < bands; ++i) band(i);
    return;
  }
  auto& pool = kxbase::global_pool();
  pool.parallel_for(strips, strip);
  pool.parallel_for(bands, band);
}

bool fits(size_t have, uint64_t w, uint64_t h) { return have >= w * h; }

}  // namespace

void fwd_dwt_53_multilevel_proper(std::span<int32_t> buf, uint32_t width, uint32_t height, uint8_t levels) {
  if (!fits(buf.size(), width, height)) return;
  const size_t stride = width;
  int32_t* base = buf.data();
  size_t w = width, h = height;
  for (uint8_t l = 0; l < levels && (w > 1 || h > 1); ++l) {
    level_passes(
        w, h,
        [&](size_t x0, size_t x1) {
          if (h < 2) return;
          thread_local std::vector<int32_t> block;
          const size_t cw = x1 - x0;
          block.resize(cw * h);
          strip_fwd_53(base + x0, stride, cw, h, block.data());
          for (size_t i = 0; i < h; ++i)
            std::memcpy(base + i * stride + x0, &block[i * cw], cw * sizeof(int32_t));
        },
        [&](size_t y0, size_t y1) {
          if (w < 2) return;
          thread_local std::vector<int32_t> line;
          line.resize(w);
          for (size_t y = y0; y < y1; ++y) {
            int32_t* row = base + y * stride;
            line_fwd_53(row, w, line.data());
            std::memcpy(row, line.data(), w * sizeof(int32_t));
          }
        });
    w = ceil_half(w);
    h = ceil_half(h);
  }
}

void fwd_dwt_97_multilevel_proper(std::span<double> buf, uint32_t width, uint32_t height, uint8_t levels) {
  if (!fits(buf.size(), width, height)) return;
  const size_t stride = width;
  double* base = buf.data();
  size_t w = width, h = height;
  for (uint8_t l = 0; l < levels && (w > 1 || h > 1); ++l) {
    level_passes(
        w, h,
        [&](size_t x0, size_t x1) {
          if (h < 2) return;
          thread_local std::vector<double> block;
          thread_local std::vector<double*> rows;
          strip_fwd_97(base + x0, stride, x1 - x0, h, block, rows);
        },
        [&](size_t y0, size_t y1) {
          if (w < 2) return;
          thread_local std::vector<double> line;
          line.resize(w);
          for (size_t y = y0; y < y1; ++y) line_fwd_97(base + y * stride, w, line.data());
        });
    w = ceil_half(w);
    h = ceil_half(h);
  }
}

}  // namespace kxraster::formats::jpeg2000_core
