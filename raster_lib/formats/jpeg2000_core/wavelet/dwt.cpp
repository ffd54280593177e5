#include "raster_lib/formats/jpeg2000_core/wavelet/dwt.h"

#include <algorithm>
#include <cstring>

#include "base/thread_pool.h"

#include "raster_lib/formats/jpeg2000_core/wavelet/lifting.h"
#include "raster_lib/formats/jpeg2000_core/wavelet/lifting_steps.h"

namespace kxraster::formats::jpeg2000_core {

namespace {

using lifting_steps::Lift97;

uint64_t ceil_half(uint64_t v) { return (v + 1) / 2; }

// Rows of a w x h block with row stride `stride`, reordered through a scratch
// block: the vertical passes lift whole rows at once, which keeps every
// access sequential.
template <class T>
struct RowScratch {
  std::vector<T> block;
  std::vector<T*> rows;
  void reserve(size_t w, size_t h) {
    if (block.size() < w * h) block.resize(w * h);
    if (rows.size() < h) rows.resize(h);
  }
};

// Low | high rows of the block -> natural order in the scratch block, where
// the low rows land on parity `phase`.
template <class T>
void gather_interleaved_rows(T* base, size_t stride, size_t w, size_t h, bool phase, RowScratch<T>& s) {
  s.reserve(w, h);
  const size_t lows = phase ? h / 2 : (h + 1) / 2;
  const size_t lo = phase ? 1 : 0, hi = 1 - lo;
  for (size_t i = 0; i < h; ++i) {
    const size_t dest = i < lows ? 2 * i + lo : 2 * (i - lows) + hi;
    std::memcpy(&s.block[dest * w], base + i * stride, w * sizeof(T));
  }
  for (size_t i = 0; i < h; ++i) s.rows[i] = &s.block[i * w];
}

template <class T>
void scatter_rows(T* base, size_t stride, size_t w, size_t h, const RowScratch<T>& s) {
  for (size_t i = 0; i < h; ++i) std::memcpy(base + i * stride, &s.block[i * w], w * sizeof(T));
}

// Natural-order rows of the block -> low | high, in place.
template <class T>
void deinterleave_rows(T* base, size_t stride, size_t w, size_t h, RowScratch<T>& s) {
  s.reserve(w, h);
  const size_t lows = (h + 1) / 2;
  for (size_t k = 0; k < h; ++k) {
    const size_t dest = (k & 1) ? lows + k / 2 : k / 2;
    std::memcpy(&s.block[dest * w], base + k * stride, w * sizeof(T));
  }
  scatter_rows(base, stride, w, h, s);
}

void point_rows(int32_t* base, size_t stride, size_t h, std::vector<int32_t*>& rows) {
  rows.resize(h);
  for (size_t i = 0; i < h; ++i) rows[i] = base + i * stride;
}
void point_rows(double* base, size_t stride, size_t h, std::vector<double*>& rows) {
  rows.resize(h);
  for (size_t i = 0; i < h; ++i) rows[i] = base + i * stride;
}

// ---- vertical passes (every column of a block at once) ----

void columns_inv_53(int32_t* base, size_t stride, size_t w, size_t h, bool phase, RowScratch<int32_t>& s) {
  if (w == 0 || h == 0) return;
  if (h == 1) {
    if (phase) for (size_t k = 0; k < w; ++k) base[k] /= 2;
    return;
  }
  gather_interleaved_rows(base, stride, w, h, phase, s);
  const size_t lo = phase ? 1 : 0, hi = 1 - lo;
  lifting_steps::rows_step(s.rows.data(), h, w, lo, h, lifting_steps::UndoUpdate53{});
  lifting_steps::rows_step(s.rows.data(), h, w, hi, h, lifting_steps::UndoPredict53{});
  scatter_rows(base, stride, w, h, s);
}

void columns_inv_97_standard(double* base, size_t stride, size_t w, size_t h, bool phase, RowScratch<double>& s) {
  if (w == 0 || h == 0) return;
  if (h == 1) {
    if (phase) for (size_t k = 0; k < w; ++k) base[k] *= 0.5;
    return;
  }
  gather_interleaved_rows(base, stride, w, h, phase, s);
  const size_t lo = phase ? 1 : 0, hi = 1 - lo;
  for (size_t i = 0; i < h; ++i) {
    const double f = ((i & 1) == lo) ? kK : kInvK;
    double* r = s.rows[i];
    for (size_t k = 0; k < w; ++k) r[k] *= f;
  }
  lifting_steps::rows_step(s.rows.data(), h, w, lo, h, Lift97{-kDelta});
  lifting_steps::rows_step(s.rows.data(), h, w, hi, h, Lift97{-kGamma});
  lifting_steps::rows_step(s.rows.data(), h, w, lo, h, Lift97{-kBeta});
  lifting_steps::rows_step(s.rows.data(), h, w, hi, h, Lift97{-kAlpha});
  scatter_rows(base, stride, w, h, s);
}

// ---- horizontal passes (one row at a time through a scratch line) ----

void rows_inv_53(int32_t* base, size_t stride, size_t w, size_t h, bool phase, std::vector<int32_t>& line) {
  if (w == 0) return;
  line.resize(w);
  for (size_t y = 0; y < h; ++y) {
    std::span<int32_t> row(base + y * stride, w);
    interleave_with_phase(row, phase, std::span<int32_t>(line));
    inv_lift_53_phase(row, phase);
  }
}

void rows_inv_97_standard(double* base, size_t stride, size_t w, size_t h, bool phase, std::vector<double>& line) {
  if (w == 0) return;
  line.resize(w);
  for (size_t y = 0; y < h; ++y) {
    std::span<double> row(base + y * stride, w);
    interleave_with_phase_f(row, phase, std::span<double>(line));
    inv_lift_97_phase(row, phase);
  }
}

// Level spans of a tile-component at an origin: level l covers
// [c0_l, c1_l) with c_{l+1} = ceil(c_l / 2).
struct LevelSpans {
  std::vector<uint64_t> x0, x1, y0, y1;
  LevelSpans(uint64_t ox, uint64_t oy, uint64_t w, uint64_t h, size_t levels)
      : x0(levels + 1), x1(levels + 1), y0(levels + 1), y1(levels + 1) {
    x0[0] = ox; x1[0] = ox + w; y0[0] = oy; y1[0] = oy + h;
    for (size_t l = 1; l <= levels; ++l) {
      x0[l] = ceil_half(x0[l - 1]); x1[l] = ceil_half(x1[l - 1]);
      y0[l] = ceil_half(y0[l - 1]); y1[l] = ceil_half(y1[l - 1]);
    }
  }
  size_t w(size_t l) const { return x1[l] > x0[l] ? x1[l] - x0[l] : 0; }
  size_t h(size_t l) const { return y1[l] > y0[l] ? y1[l] - y0[l] : 0; }
  bool phase_x(size_t l) const { return x0[l] & 1; }
  bool phase_y(size_t l) const { return y0[l] & 1; }
};

bool fits(size_t have, uint64_t w, uint64_t h) { return have >= w * h; }

// Large levels are split into bands of rows (horizontal pass) and strips of
// columns (vertical pass) on the worker pool; every sample sees the same
// arithmetic either way.
constexpr size_t kParallelSamples = size_t{1} << 17;
constexpr size_t kRowBand = 64, kColumnStrip = 256;

template <class Rows, class Columns>
void level_passes(size_t w, size_t h, Rows rows, Columns columns) {
  if (w * h < kParallelSamples) {
    rows(0, h);
    columns(0, w);
    return;
  }
  auto& pool = kxbase::global_pool();
  pool.parallel_for((h + kRowBand - 1) / kRowBand,
                    [&](size_t i) { rows(i * kRowBand, std::min(h, (i + 1) * kRowBand)); });
  pool.parallel_for((w + kColumnStrip - 1) / kColumnStrip,
                    [&](size_t i) { columns(i * kColumnStrip, std::min(w, (i + 1) * kColumnStrip)); });
}

void standard_53(std::span<int32_t> buf, uint32_t stride, uint32_t height, uint8_t levels, uint32_t ox,
                 uint32_t oy) {
  if (!fits(buf.size(), stride, height) || levels == 0) return;
  const LevelSpans sp(ox, oy, stride, height, levels);
  int32_t* base = buf.data();
  for (size_t l = levels; l-- > 0;) {
    const size_t w = sp.w(l), h = sp.h(l);
    const bool px = sp.phase_x(l), py = sp.phase_y(l);
    level_passes(
        w, h,
        [&](size_t y0, size_t y1) {
          thread_local std::vector<int32_t> line;
          rows_inv_53(base + y0 * stride, stride, w, y1 - y0, px, line);
        },
        [&](size_t x0, size_t x1) {
          thread_local RowScratch<int32_t> scratch;
          columns_inv_53(base + x0, stride, x1 - x0, h, py, scratch);
        });
  }
}

}  // namespace

void inv_dwt_97_proper_in_place(std::span<double> plane, uint32_t stride, uint32_t height, uint8_t levels,
                                uint32_t origin_x, uint32_t origin_y) {
  if (!fits(plane.size(), stride, height) || levels == 0) return;
  const LevelSpans sp(origin_x, origin_y, stride, height, levels);
  double* base = plane.data();
  for (size_t l = levels; l-- > 0;) {
    const size_t w = sp.w(l), h = sp.h(l);
    const bool px = sp.phase_x(l), py = sp.phase_y(l);
    level_passes(
        w, h,
        [&](size_t y0, size_t y1) {
          thread_local std::vector<double> line;
          rows_inv_97_standard(base + y0 * stride, stride, w, y1 - y0, px, line);
        },
        [&](size_t x0, size_t x1) {
          thread_local RowScratch<double> scratch;
          columns_inv_97_standard(base + x0, stride, x1 - x0, h, py, scratch);
        });
  }
}

namespace {

std::vector<int32_t> rounded(std::span<const double> v) {
  std::vector<int32_t> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = round_to_i32(v[i]);
  return out;
}

}  // namespace

void inv_dwt_53_multilevel_proper(std::span<int32_t> buf, uint32_t stride, uint32_t height, uint8_t levels) {
  standard_53(buf, stride, height, levels, 0, 0);
}

void inv_dwt_53_multilevel_proper_with_origin(std::span<int32_t> buf, uint32_t stride, uint32_t height,
                                              uint8_t levels, uint32_t origin_x, uint32_t origin_y) {
  standard_53(buf, stride, height, levels, origin_x, origin_y);
}

std::vector<int32_t> inv_dwt_97_multilevel_proper(std::span<const double> coeffs, uint32_t stride, uint32_t height,
                                                  uint8_t levels) {
  return inv_dwt_97_multilevel_proper_with_origin(coeffs, stride, height, levels, 0, 0);
}

std::vector<int32_t> inv_dwt_97_multilevel_proper_with_origin(std::span<const double> coeffs, uint32_t stride,
                                                              uint32_t height, uint8_t levels, uint32_t origin_x,
                                                              uint32_t origin_y) {
  if (!fits(coeffs.size(), stride, height)) return {};
  std::vector<double> plane(coeffs.begin(), coeffs.begin() + static_cast<size_t>(stride) * height);
  inv_dwt_97_proper_in_place(plane, stride, height, levels, origin_x, origin_y);
  return rounded(plane);
}

// ---- the writer's own packed layout ----

void fwd_dwt_53_multilevel(std::span<int32_t> buf, uint32_t width, uint32_t height, uint8_t levels) {
  if (!fits(buf.size(), width, height)) return;
  RowScratch<int32_t> scratch;
  std::vector<int32_t> line;
  std::vector<int32_t*> rows;
  size_t w = width, h = height;
  for (uint8_t l = 0; l < levels; ++l) {
    int32_t* base = buf.data();
    if (w > 1) {
      line.resize(w);
      for (size_t y = 0; y < h; ++y) {
        std::span<int32_t> row(base + y * w, w);
        fwd_lift_53(row);
        deinterleave_i(row, line);
      }
    }
    if (h > 1 && w > 0) {
      point_rows(base, w, h, rows);
      lifting_steps::rows_step(rows.data(), h, w, 1, h, lifting_steps::Predict53{});
      lifting_steps::rows_step(rows.data(), h, w, 0, h, lifting_steps::Update53{});
      deinterleave_rows(base, w, w, h, scratch);
    }
    w = ceil_half(w);
    h = ceil_half(h);
  }
}

void inv_dwt_53_multilevel(std::span<int32_t> buf, uint32_t width, uint32_t height, uint8_t levels) {
  if (!fits(buf.size(), width, height) || levels == 0) return;
  std::vector<size_t> ws(levels), hs(levels);
  size_t w = width, h = height;
  for (uint8_t l = 0; l < levels; ++l) { ws[l] = w; hs[l] = h; w = ceil_half(w); h = ceil_half(h); }
  RowScratch<int32_t> scratch;
  std::vector<int32_t> line;
  for (size_t l = levels; l-- > 0;) {
    columns_inv_53(buf.data(), ws[l], ws[l], hs[l], false, scratch);
    if (ws[l] > 1) rows_inv_53(buf.data(), ws[l], ws[l], hs[l], false, line);
  }
}

std::vector<double> fwd_dwt_97_multilevel(std::span<const int32_t> samples, uint32_t width, uint32_t height,
                                          uint8_t levels) {
  if (!fits(samples.size(), width, height)) return {};
  const size_t n = static_cast<size_t>(width) * height;
  std::vector<double> out(samples.begin(), samples.begin() + n);
  RowScratch<double> scratch;
  std::vector<double> line;
  std::vector<double*> rows;
  size_t w = width, h = height;
  for (uint8_t l = 0; l < levels; ++l) {
    double* base = out.data();
    line.resize(w);
    for (size_t y = 0; y < h; ++y) {
      std::span<double> row(base + y * w, w);
      fwd_lift_97(row);
      deinterleave_f(row, line);
    }
    if (h > 1 && w > 0) {
      point_rows(base, w, h, rows);
      const size_t even_end = 2 * (h / 2) - 1;
      lifting_steps::rows_step(rows.data(), h, w, 1, h, Lift97{kAlpha});
      lifting_steps::rows_step(rows.data(), h, w, 0, even_end, Lift97{kBeta});
      lifting_steps::rows_step(rows.data(), h, w, 1, h, Lift97{kGamma});
      lifting_steps::rows_step(rows.data(), h, w, 0, even_end, Lift97{kDelta});
      for (size_t i = 0; i < h; ++i)
        for (size_t k = 0; k < w; ++k) rows[i][k] *= (i & 1) ? kInvK : kK;
      deinterleave_rows(base, w, w, h, scratch);
    }
    w = ceil_half(w);
    h = ceil_half(h);
  }
  return out;
}

std::vector<int32_t> inv_dwt_97_multilevel(std::span<const double> coeffs, uint32_t width, uint32_t height,
                                           uint8_t levels) {
  if (!fits(coeffs.size(), width, height)) return {};
  const size_t n = static_cast<size_t>(width) * height;
  std::vector<double> plane(coeffs.begin(), coeffs.begin() + n);
  std::vector<size_t> ws(levels), hs(levels);
  size_t w = width, h = height;
  for (uint8_t l = 0; l < levels; ++l) { ws[l] = w; hs[l] = h; w = ceil_half(w); h = ceil_half(h); }
  RowScratch<double> scratch;
  std::vector<double> line;
  for (size_t l = levels; l-- > 0;) {
    w = ws[l]; h = hs[l];
    double* base = plane.data();
    if (h > 1 && w > 0) {
      gather_interleaved_rows(base, w, w, h, false, scratch);
      const size_t even_end = 2 * (h / 2) - 1;
      for (size_t i = 0; i < h; ++i)
        for (size_t k = 0; k < w; ++k) scratch.rows[i][k] *= (i & 1) ? kK : kInvK;
      lifting_steps::rows_step(scratch.rows.data(), h, w, 0, even_end, Lift97{-kDelta});
      lifting_steps::rows_step(scratch.rows.data(), h, w, 1, h, Lift97{-kGamma});
      lifting_steps::rows_step(scratch.rows.data(), h, w, 0, even_end, Lift97{-kBeta});
      lifting_steps::rows_step(scratch.rows.data(), h, w, 1, h, Lift97{-kAlpha});
      scatter_rows(base, w, w, h, scratch);
    }
    line.resize(w);
    for (size_t y = 0; y < h; ++y) {
      std::span<double> row(base + y * w, w);
      interleave_f(row, line);
      inv_lift_97(row);
    }
  }
  return rounded(plane);
}

}  // namespace kxraster::formats::jpeg2000_core
