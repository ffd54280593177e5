#include "core/ops/source_read.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/ops/resample_kernels.h"
#include "core/par.h"
#include "raster_lib/sample_convert.h"

namespace gorvex::ops::vrt {
namespace {

// Whether v lies farther than 1e-10 from its nearest integer.
bool off_integer(double v) { return std::fabs(v - std::round(v)) > 1e-10; }

struct Taps {
  size_t first = 0;
  std::vector<double> weights;
};

// The source indices [first, end) the taps of one output position along an
// axis reach.
std::pair<size_t, size_t> kernel_span(Resampling r, double centre, double k, size_t limit) {
  const double f = std::min(1.0, 1.0 / k);
  const double support = kernel_radius(r) / f;
  const double lo = std::floor(centre - support + 0.5);
  const int64_t first = std::isnan(lo) ? 0 : std::max<int64_t>(0, trunc_sat(lo));
  int64_t end = std::min<int64_t>(trunc_sat(centre + support + 0.5), static_cast<int64_t>(limit));
  end = std::max(end, first);
  return {static_cast<size_t>(first), static_cast<size_t>(end)};
}

// The source taps of one output position along an axis.
Taps kernel_taps(Resampling r, double centre, double k, size_t limit) {
  const double f = std::min(1.0, 1.0 / k);
  const auto [first, end] = kernel_span(r, centre, k, limit);
  Taps t;
  t.first = first;
  for (size_t j = first; j < end; ++j)
    t.weights.push_back(kernel_weight(r, (static_cast<double>(j) - centre + 0.5) * f));
  return t;
}

// Source index range [lo, hi) of a statistics cell [a, a + k).
std::pair<size_t, size_t> cell_range(double a0, double a1, size_t limit) {
  const int64_t lim = static_cast<int64_t>(limit);
  int64_t lo = std::max<int64_t>(0, trunc_sat(std::floor(a0 + 1e-8)));
  int64_t hi = std::min<int64_t>(trunc_sat(std::ceil(a1 - 1e-8)), lim);
  hi = std::max(hi, lo + 1);
  hi = std::min(hi, lim);
  return {static_cast<size_t>(std::min(lo, lim)), static_cast<size_t>(std::max<int64_t>(hi, 0))};
}

// A cell [a0, a1) of the average along an axis of `limit` source pixels,
// weighed as the reference reader weighs a fractional source window: each
// pixel by the part of it the cell covers, the part of the cell before the
// window's first whole pixel `lo` counted as that pixel and the part past
// the axis's end as its last pixel (edge samples repeated, not dropped).
// Pixels [first, end) have weight (none on an empty axis). Dropping those
// parts instead moved averages along a fractional DstRect by tens of levels
// of 8-bit noise.
struct AverageCell {
  double a0, a1;
  size_t lo = 0, limit, first = 0, end = 0;

  AverageCell(double from, double to, size_t window_lo, size_t length) : a0(from), a1(to), limit(length) {
    if (limit == 0) return;
    lo = std::min(window_lo, limit - 1);
    const int64_t last = static_cast<int64_t>(limit) - 1;
    const int64_t f = std::clamp<int64_t>(trunc_sat(std::floor(a0 + 1e-8)), static_cast<int64_t>(lo), last);
    const int64_t e = std::clamp<int64_t>(trunc_sat(std::ceil(a1 - 1e-8)), f + 1, last + 1);
    first = static_cast<size_t>(f);
    end = static_cast<size_t>(e);
  }

  double weight(size_t p) const {
    const double x = static_cast<double>(p);
    double w = std::max(0.0, std::min(a1, x + 1) - std::max(a0, x));
    if (p == lo) w += std::max(0.0, std::min(a1, x) - a0);
    if (p + 1 == limit) w += std::max(0.0, a1 - std::max(a0, x + 1));
    return w;
  }
};

// A window drawn into one output column takes the plain mean of a cell that
// covers two source columns and two source rows (after the cell is cut at
// the source's edges), not the covered shares: that is how the reference
// reader averages such a cell of a source without a mask, seen at the right
// and bottom edges where a window reaches past the source and only one
// output column remains.
bool plain_two_by_two(size_t out_w, size_t columns, size_t rows) { return out_w == 1 && columns == 2 && rows == 2; }

// Receives one computed output row (row index, its entries).
using RowSink = std::function<void(size_t, std::span<const std::optional<double>>)>;

// Without a mask every tap counts, so the weights factor into a pass along
// x per source row and a pass along y per output pixel: sum / total equals
// the two-dimensional form (total = Σwx × Σwy) up to rounding, at a fraction
// of the work. Output rows go in blocks; each block passes along x only the
// source rows its own rows reach. Only output rows strip.first to strip.end
// are drawn; typed samples then hold the source rows from strip.source_row0 on.
void separable_kernel(const SourceRead& s, const std::vector<Taps>& cols, double fy, double ky, size_t out_w,
                      size_t out_h, const RowSink& sink, const RowStrip& strip = RowStrip{}) {
  // Column taps laid out flat: first source column, tap count, weights at a
  // fixed stride.
  size_t stride = 0;
  for (const Taps& t : cols) stride = std::max(stride, t.weights.size());
  std::vector<size_t> first(out_w), count(out_w);
  std::vector<double> weights(out_w * stride, 0.0), col_total(out_w, 0.0);
  for (size_t c = 0; c < out_w; ++c) {
    first[c] = cols[c].first;
    count[c] = cols[c].weights.size();
    for (size_t k = 0; k < count[c]; ++k) {
      weights[c * stride + k] = cols[c].weights[k];
      col_total[c] += cols[c].weights[k];
    }
  }
  constexpr size_t kBlock = 16;
  const size_t row_first = std::min(strip.first, out_h), row_end = std::min(strip.end, out_h);
  const size_t blocks = (row_end - row_first + kBlock - 1) / kBlock;
  kxbase::global_pool().parallel_for(blocks, [&](size_t b) {
    const size_t r0 = row_first + b * kBlock, r1 = std::min(row_end, r0 + kBlock);
    std::vector<Taps> rows(r1 - r0);
    size_t lo = s.height, hi = 0;
    for (size_t r = r0; r < r1; ++r) {
      rows[r - r0] = kernel_taps(s.resampling, (static_cast<double>(r) + 0.5) * ky + fy, ky, s.height);
      const Taps& t = rows[r - r0];
      if (t.weights.empty()) continue;
      lo = std::min(lo, t.first);
      hi = std::max(hi, t.first + t.weights.size());
    }
    std::vector<std::optional<double>> row(out_w);
    if (hi <= lo) {
      for (size_t r = r0; r < r1; ++r) sink(r, row);
      return;
    }
    std::vector<double> pass((hi - lo) * out_w);
    auto along_x = [&](const auto* band, size_t pitch, size_t base) {
      for (size_t y = lo; y < hi; ++y) {
        const auto* src = band + (y - base) * pitch;
        double* dst = pass.data() + (y - lo) * out_w;
        for (size_t c = 0; c < out_w; ++c) {
          const auto* v = src + first[c];
          const double* w = weights.data() + c * stride;
          double acc = 0;
          for (size_t k = 0; k < count[c]; ++k) acc += static_cast<double>(v[k]) * w[k];
          dst[c] = acc;
        }
      }
    };
    if (s.typed && s.values.empty()) {
      s.typed->visit(
          [&](const auto& samples) { along_x(samples.data() + s.typed_offset, s.typed_pitch, strip.source_row0); });
    } else {
      along_x(s.values.data(), s.width, 0);
    }
    std::vector<double> acc(out_w);
    for (size_t r = r0; r < r1; ++r) {
      const Taps& t = rows[r - r0];
      double row_total = 0;
      for (double w : t.weights) row_total += w;
      std::fill(acc.begin(), acc.end(), 0.0);
      // Rows ascending, as the two-dimensional form sums them.
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const double* line = pass.data() + (t.first + k - lo) * out_w;
        const double w = t.weights[k];
        for (size_t c = 0; c < out_w; ++c) acc[c] += line[c] * w;
      }
      for (size_t c = 0; c < out_w; ++c) {
        const double total = col_total[c] * row_total;
        row[c] = count[c] != 0 && total != 0 ? std::optional<double>(acc[c] / total) : std::nullopt;
      }
      sink(r, row);
    }
  });
}

// A drawn value as build_raster_from stores it in an output of type t.
template <class O>
O out_sample(double v, kxraster::DataType t) {
  return kxraster::sample_from_f64<O>(convert_value(v, t));
}

// Whether storing a T sample into an O output through convert_value leaves
// it as it is, so it can be copied bit for bit.
template <class T, class O>
constexpr bool keeps_samples() {
  return std::is_same_v<T, O> && (sizeof(T) < 8 || std::is_floating_point_v<T>);
}

// A source sample as the typed passes store it.
template <class O, class T>
O put_sample(T v, kxraster::DataType t) {
  if constexpr (keeps_samples<T, O>()) {
    return v;
  } else {
    return out_sample<O>(static_cast<double>(v), t);
  }
}

// Output rows in blocks of this many per task of the typed passes.
constexpr size_t kTypedRows = 8;

// The average cells of n output positions along one axis, starting at f, k
// source pixels each, the window's first whole pixel lo (see AverageCell):
// cell c covers sources [first[c], first[c] + count[c]) with the weights
// share[at[c] ...].
struct AxisCells {
  std::vector<size_t> first, count, at;
  std::vector<double> share;
};

AxisCells axis_cells(double f, double k, size_t n, size_t limit, size_t lo) {
  AxisCells a;
  a.first.resize(n);
  a.count.resize(n);
  a.at.resize(n);
  for (size_t c = 0; c < n; ++c) {
    const double x0 = static_cast<double>(c) * k + f;
    const AverageCell cell(x0, x0 + k, lo, limit);
    a.first[c] = cell.first;
    a.count[c] = cell.end - cell.first;
    a.at[c] = a.share.size();
    for (size_t xx = cell.first; xx < cell.end; ++xx) a.share.push_back(cell.weight(xx));
  }
  return a;
}

// A simple VRT source's average, drawn as VRT readers draw it: in two
// resamplings. The first averages the fractional source window onto its
// own whole-pixel size (x_size × y_size pixels, each weighing the source
// pixels by the share of them it covers, as AverageCell weighs) and stores
// them in the source's type. The second gives each output cell the plain
// mean of the first pass's pixels between its bounds rounded to whole
// pixels, or, growing, the pixel its start falls in. Those bounds step by
// the window's source pixels per cell from the window's offset inside its
// first pixel, whatever the size of the first pass's pixels. A cell is cut
// to the first pass's pixels, and one with none of them left is not drawn.
// One pass weighing shares differed by up to 249 levels of 8-bit noise on
// fractional windows.
class TwoPassAverage {
 public:
  TwoPassAverage(const SourceRead& s, const SourceWindow& w)
      : s_(s),
        x_(axis(w.fx_off, w.fx_size, w.x_off, w.x_size, static_cast<size_t>(w.out_x_size), s.width)),
        y_(axis(w.fy_off, w.fy_size, w.y_off, w.y_size, static_cast<size_t>(w.out_y_size), s.height)) {}

  // The block rows output row r reads (none past the last drawn row).
  std::pair<size_t, size_t> source_rows(size_t r) const {
    if (r >= y_.from.size() || y_.from[r] == y_.to[r]) return {s_.height, s_.height};
    const size_t last = y_.to[r] - 1;
    return {y_.source.first[y_.from[r]], y_.source.first[last] + y_.source.count[last]};
  }

  // Output rows [first, end), each given to `sink`. sample(y, x, v) sets v
  // to the block's sample and says whether it takes part; `masked` whether
  // any may not. The second pass leaves NaN out: a cell of nothing else is
  // not drawn.
  template <class SampleAt>
  void draw(size_t first, size_t end, bool masked, SampleAt sample, const RowSink& sink) const {
    const size_t ow = x_.from.size();
    size_t q0 = SIZE_MAX, q1 = 0;
    for (size_t c = 0; c < ow; ++c) {
      if (x_.from[c] == x_.to[c]) continue;
      q0 = std::min(q0, x_.from[c]);
      q1 = std::max(q1, x_.to[c]);
    }
    const std::optional<double> nodata = s_.first_pass_nodata;
    const NodataPredicate counts{nodata.value_or(0.0)};
    bool one_column = x_.source.first.size() == 1;
    // When the pixels the first pass reads, or one around them, hold the
    // nodata value (or a sample left out), a first-pass pixel that ends a row or more above the
    // window's first whole row has no valid sample (without nodata there,
    // it repeats that row), and no cell is a plain mean. The scan reads the
    // whole block, so these reads are not drawn in strips.
    bool cut_early = false;
    if ((nodata || masked) && (one_column || std::find(y_.early.begin(), y_.early.end(), 1) != y_.early.end())) {
      const size_t ylo = y_.lo > 0 ? y_.lo - 1 : 0, yhi = std::min(s_.height, y_.hi + 1);
      const size_t xlo = x_.lo > 0 ? x_.lo - 1 : 0, xhi = std::min(s_.width, x_.hi + 1);
      for (size_t y = ylo; !cut_early && y < yhi; ++y) {
        for (size_t x = xlo; x < xhi; ++x) {
          double v = 0;
          if (!sample(y, x, v) || (nodata && !counts(v))) {
            cut_early = true;
            break;
          }
        }
      }
      one_column = one_column && !cut_early;
    }
    end = std::min(end, y_.from.size());
    if (end <= first) return;
    kxbase::global_pool().parallel_for(end - first, [&](size_t t) {
      const size_t r = first + t;
      std::vector<std::optional<double>> row(ow);
      if (y_.from[r] == y_.to[r] || q1 <= q0) {
        sink(r, row);
        return;
      }
      std::vector<double> pass(q1 - q0), sum(ow, 0.0);
      std::vector<uint8_t> has(q1 - q0);
      std::vector<size_t> count(ow, 0);
      for (size_t qy = y_.from[r]; qy < y_.to[r]; ++qy) {
        const size_t y0 = y_.source.first[qy], ny = y_.source.count[qy];
        const double* wy = y_.source.share.data() + y_.source.at[qy];
        for (size_t qx = q0; qx < q1; ++qx) {
          const size_t x0 = x_.source.first[qx], nx = x_.source.count[qx];
          const double* wx = x_.source.share.data() + x_.source.at[qx];
          const bool plain_cell = one_column && plain_two_by_two(1, nx, ny);
          double total = 0, acc = 0, plain_acc = 0;
          const bool none = cut_early && y_.early[qy];
          bool left_out = none;
          for (size_t j = 0; j < ny && !none; ++j) {
            for (size_t i = 0; i < nx; ++i) {
              double v = 0;
              if (!sample(y0 + j, x0 + i, v)) continue;
              if (nodata && !counts(v)) {
                left_out = true;
                continue;
              }
              plain_acc += v;
              const double wgt = wx[i] * wy[j];
              if (!(wgt > 0)) continue;
              total += wgt;
              acc += v * wgt;
            }
          }
          if (plain_cell) {
            total = 4;
            acc = plain_acc;
          }
          has[qx - q0] = total > 0 || left_out;
          pass[qx - q0] = total > 0    ? convert_value(acc / total, s_.data_type)
                          : left_out ? nodata.value_or(std::numeric_limits<double>::quiet_NaN())
                                     : 0.0;
        }
        for (size_t c = 0; c < ow; ++c) {
          for (size_t qx = x_.from[c]; qx < x_.to[c]; ++qx) {
            if (!has[qx - q0] || std::isnan(pass[qx - q0])) continue;
            sum[c] += pass[qx - q0];
            ++count[c];
          }
        }
      }
      for (size_t c = 0; c < ow; ++c)
        if (count[c] > 0) row[c] = sum[c] / static_cast<double>(count[c]);
      sink(r, row);
    });
  }

 private:
  struct Axis {
    AxisCells source;              // the first pass: its pixel q from source pixels
    std::vector<uint8_t> early;    // whether pixel q ends a source pixel or more before `lo`
    size_t lo = 0, hi = 0;         // the source pixels the first pass reads
    std::vector<size_t> from, to;  // the second: cell i from first-pass pixels [from, to); empty: not drawn
  };

  static Axis axis(double off, double size, int64_t whole_off, int64_t whole_size, size_t cells, size_t limit) {
    Axis a;
    const size_t n = static_cast<size_t>(std::max<int64_t>(whole_size, 1));
    const size_t lo = static_cast<size_t>(std::max<int64_t>(whole_off, 0));
    a.source = axis_cells(off, size / static_cast<double>(n), n, limit, lo);
    a.lo = n == 0 ? 0 : a.source.first.front();
    a.hi = n == 0 ? 0 : a.source.first.back() + a.source.count.back();
    a.early.resize(n);
    for (size_t q = 0; q < n; ++q)
      a.early[q] = off + static_cast<double>(q + 1) * (size / static_cast<double>(n)) <= static_cast<double>(lo) - 1 + 1e-10;
    const double k = size / static_cast<double>(cells);
    const double f = off - static_cast<double>(whole_off);
    const int64_t last = static_cast<int64_t>(n);
    a.from.assign(cells, 0);
    a.to.assign(cells, 0);
    for (size_t i = 0; i < cells; ++i) {
      const double at = static_cast<double>(i) * k + f;
      int64_t lo = 0, hi = 0;
      if (k >= 1) {
        lo = trunc_sat(std::floor(at + 0.5 + 1e-10));
        hi = trunc_sat(std::floor(static_cast<double>(i + 1) * k + f + 0.5 + 1e-10));
      } else {
        lo = trunc_sat(std::floor(at + 1e-10));
        hi = lo + 1;
      }
      lo = std::max<int64_t>(lo, 0);
      hi = std::min(hi, last);
      if (hi <= lo) continue;
      a.from[i] = static_cast<size_t>(lo);
      a.to[i] = static_cast<size_t>(hi);
    }
    return a;
  }

  const SourceRead& s_;
  Axis x_, y_;
};

}  // namespace

bool SourceWindow::is_copy(Resampling resampling) const {
  if (out_x_size != x_size || out_y_size != y_size) return false;
  if (resampling == Resampling::Nearest) return true;
  auto same = [](double f, int64_t i) { return std::fabs(f - static_cast<double>(i)) <= 1e-10; };
  return same(fx_off, x_off) && same(fy_off, y_off) && same(fx_size, x_size) && same(fy_size, y_size);
}

int64_t trunc_sat(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::optional<SourceWindow> SourceRead::window(double req_w, double req_h, size_t buf_w, size_t buf_h) const {
  const double sx = src_rect[0], sy = src_rect[1], sxs = src_rect[2], sys = src_rect[3];
  const double dx = dst_rect[0], dy = dst_rect[1], dxs = dst_rect[2], dys = dst_rect[3];
  const double sw = static_cast<double>(width), sh = static_cast<double>(height);
  if (sxs == 0 || sys == 0 || dxs == 0 || dys == 0) return std::nullopt;
  if (dx + dxs <= 0 || dy + dys <= 0 || dx >= req_w || dy >= req_h) return std::nullopt;

  const double rx = std::max(dx, 0.0);
  double rw = dx > 0 ? req_w - dx : req_w;
  bool cut_right = false;
  if (rx + rw > dx + dxs) {
    rw = dx + dxs - rx;
    cut_right = true;
  }
  const double ry = std::max(dy, 0.0);
  double rh = dy > 0 ? req_h - dy : req_h;
  bool cut_bottom = false;
  if (ry + rh > dy + dys) {
    rh = dy + dys - ry;
    cut_bottom = true;
  }

  const double kx = sxs / dxs, ky = sys / dys;
  double fx = (rx - dx) * kx + sx, fy = (ry - dy) * ky + sy;
  double fw = rw * kx, fh = rh * ky;
  if (!std::isfinite(fx) || !std::isfinite(fy) || !(fw >= 0) || !(fh >= 0) || !std::isfinite(fw) ||
      !std::isfinite(fh))
    return std::nullopt;

  const bool fx_neg = fx < 0, fy_neg = fy < 0;
  if (fx < 0) {
    fw += fx;
    fx = 0;
  }
  if (fy < 0) {
    fh += fy;
    fy = 0;
  }

  SourceWindow w;
  const bool round = resampling == Resampling::Nearest &&
                     (off_integer(sx) || off_integer(sy) || off_integer(dx) || off_integer(dy));
  if (round) {
    w.x_off = trunc_sat(fx + 0.5 + 1e-10);
    w.y_off = trunc_sat(fy + 0.5 + 1e-10);
  } else {
    w.x_off = trunc_sat(fx);
    w.y_off = trunc_sat(fy);
  }
  if (fx - static_cast<double>(w.x_off) > 0.999) {
    ++w.x_off;
    fx = static_cast<double>(w.x_off);
  }
  if (fy - static_cast<double>(w.y_off) > 0.999) {
    ++w.y_off;
    fy = static_cast<double>(w.y_off);
  }

  w.x_size = std::max<int64_t>(trunc_sat(std::floor(fw + 0.5)), 1);
  w.y_size = std::max<int64_t>(trunc_sat(std::floor(fh + 0.5)), 1);
  const int64_t iw = static_cast<int64_t>(width), ih = static_cast<int64_t>(height);
  // Offsets are >= 0 here and sizes saturate at the int64 limit, so compare
  // without adding: a size read from a file may be that large.
  const bool x_size_over = w.x_off > iw || w.x_size > iw - w.x_off;
  const bool y_size_over = w.y_off > ih || w.y_size > ih - w.y_off;
  if (x_size_over) w.x_size = iw - w.x_off;
  if (y_size_over) w.y_size = ih - w.y_off;
  const bool fw_over = fx + fw > sw, fh_over = fy + fh > sh;
  if (fw_over) fw = sw - fx;
  if (fh_over) fh = sh - fy;
  if (w.x_off >= iw || w.y_off >= ih || w.x_size < 1 || w.y_size < 1) return std::nullopt;

  w.out_x_off = 0;
  w.out_x_size = static_cast<int64_t>(buf_w);
  w.out_y_off = 0;
  w.out_y_size = static_cast<int64_t>(buf_h);
  if (dx > 0 || cut_right || fx_neg || fw_over || x_size_over) {
    const double b = static_cast<double>(buf_w) / req_w;
    const double left = (dx + (fx - sx) * dxs / sxs) * b;
    const double right = (dx + (fx + fw - sx) * dxs / sxs) * b;
    if (right < left) return std::nullopt;
    w.out_x_off = left <= 0 ? 0 : trunc_sat(left + 0.001);
    const int64_t right_i = trunc_sat(std::ceil(right - 0.001));
    w.out_x_size = std::min(static_cast<int64_t>(buf_w) - w.out_x_off, right_i - w.out_x_off);
    const double d = (left - static_cast<double>(w.out_x_off)) / b / dxs * sxs;
    fx -= d;
    fw += d + (static_cast<double>(right_i) - right) / b / dxs * sxs;
  }
  if (dy > 0 || cut_bottom || fy_neg || fh_over || y_size_over) {
    const double b = static_cast<double>(buf_h) / req_h;
    const double top = (dy + (fy - sy) * dys / sys) * b;
    const double bottom = (dy + (fy + fh - sy) * dys / sys) * b;
    if (bottom < top) return std::nullopt;
    w.out_y_off = top <= 0 ? 0 : trunc_sat(top + 0.001);
    const int64_t bottom_i = trunc_sat(std::ceil(bottom - 0.001));
    w.out_y_size = std::min(static_cast<int64_t>(buf_h) - w.out_y_off, bottom_i - w.out_y_off);
    const double d = (top - static_cast<double>(w.out_y_off)) / b / dys * sys;
    fy -= d;
    fh += d + (static_cast<double>(bottom_i) - bottom) / b / dys * sys;
  }
  w.fx_off = fx;
  w.fy_off = fy;
  w.fx_size = fw;
  w.fy_size = fh;
  if (w.out_x_size <= 0 || w.out_y_size <= 0) return std::nullopt;
  return w;
}

// `lo`: the first whole source column and row of the window (see AverageCell).
void resample_rows(const SourceRead& s, const std::array<double, 4>& win, size_t out_w, size_t out_h,
                   std::array<size_t, 2> lo, const RowSink& sink) {
  if (out_w == 0 || out_h == 0) return;
  const double fx = win[0], fy = win[1];
  const double kx = win[2] / static_cast<double>(out_w), ky = win[3] / static_cast<double>(out_h);
  const bool masked = !s.mask.empty();

  if (s.resampling.is_kernel()) {
    std::vector<Taps> cols(out_w);
    for (size_t c = 0; c < out_w; ++c)
      cols[c] = kernel_taps(s.resampling, (static_cast<double>(c) + 0.5) * kx + fx, kx, s.width);
    if (!masked) {
      separable_kernel(s, cols, fy, ky, out_w, out_h, sink);
      return;
    }
    kxbase::global_pool().parallel_for(out_h, [&](size_t r) {
      std::vector<std::optional<double>> row(out_w);
      const Taps ty = kernel_taps(s.resampling, (static_cast<double>(r) + 0.5) * ky + fy, ky, s.height);
      for (size_t c = 0; c < out_w; ++c) {
        const Taps& tx = cols[c];
        if (tx.weights.empty()) continue;
        double total = 0, sum = 0;
        for (size_t yi = 0; yi < ty.weights.size(); ++yi) {
          const size_t base = (ty.first + yi) * s.width + tx.first;
          const double wy = ty.weights[yi];
          for (size_t xi = 0; xi < tx.weights.size(); ++xi) {
            if (masked && !s.mask[base + xi]) continue;
            const double w = tx.weights[xi] * wy;
            total += w;
            sum += s.values[base + xi] * w;
          }
        }
        if (masked ? total > 1e-10 : total != 0) row[c] = sum / total;
      }
      sink(r, row);
    });
    return;
  }

  // Average and rms weigh each source pixel by the share of it a cell
  // covers, and so does sum, which then keeps the total of the source.
  const bool weighted =
      s.resampling == Resampling::Average || s.resampling == Resampling::Rms || s.resampling == Resampling::Sum;
  const bool average = s.resampling == Resampling::Average;
  const kxraster::DataType t = s.data_type;
  const bool small_int = t == kxraster::DataType::U8 || t == kxraster::DataType::I8 || t == kxraster::DataType::U16 ||
                         t == kxraster::DataType::I16;
  kxbase::global_pool().parallel_for(out_h, [&](size_t r) {
    std::vector<std::optional<double>> row(out_w);
    const double y0 = static_cast<double>(r) * ky + fy;
    const double y1 = y0 + ky;
    const std::optional<AverageCell> ay =
        average ? std::optional<AverageCell>(AverageCell(y0, y1, lo[1], s.height)) : std::nullopt;
    const auto [r0, r1] = ay ? std::pair{ay->first, ay->end} : cell_range(y0, y1, s.height);
    std::vector<Sample> samples;
    for (size_t c = 0; c < out_w; ++c) {
      const double x0 = static_cast<double>(c) * kx + fx;
      const double x1 = x0 + kx;
      const std::optional<AverageCell> ax =
          average ? std::optional<AverageCell>(AverageCell(x0, x1, lo[0], s.width)) : std::nullopt;
      const auto [c0, c1] = ax ? std::pair{ax->first, ax->end} : cell_range(x0, x1, s.width);
      const bool plain = average && !masked && plain_two_by_two(out_w, c1 - c0, r1 - r0);
      samples.clear();
      for (size_t yy = r0; yy < r1; ++yy) {
        const double yr = static_cast<double>(yy);
        const double wy = plain ? 1
                          : ay  ? ay->weight(yy)
                          : weighted ? std::max(0.0, std::min(y1, yr + 1) - std::max(y0, yr))
                                     : 1;
        for (size_t xx = c0; xx < c1; ++xx) {
          const size_t i = yy * s.width + xx;
          if (masked && !s.mask[i]) continue;
          double w = 1;
          if (weighted) {
            const double xr = static_cast<double>(xx);
            w = (plain ? 1 : ax ? ax->weight(xx) : std::max(0.0, std::min(x1, xr + 1) - std::max(x0, xr))) * wy;
            if (!(w > 0)) continue;
          }
          samples.push_back({s.values[i], w});
        }
      }
      // Mode counts whole values only for bands of small integers: the
      // values of a float band are its classes as they are.
      row[c] = area_value(s.resampling, samples, small_int);
    }
    sink(r, row);
  });
}

std::vector<std::optional<double>> resample_window(const SourceRead& s, const std::array<double, 4>& win, size_t out_w,
                                                   size_t out_h) {
  std::vector<std::optional<double>> out(out_w * out_h);
  const std::array<size_t, 2> lo{static_cast<size_t>(std::max<int64_t>(0, trunc_sat(std::floor(win[0])))),
                                 static_cast<size_t>(std::max<int64_t>(0, trunc_sat(std::floor(win[1]))))};
  resample_rows(s, win, out_w, out_h, lo, [&](size_t r, std::span<const std::optional<double>> row) {
    std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(r * out_w));
  });
  return out;
}

bool SourceRead::uses_typed_samples(size_t width_v, size_t height_v) const {
  if (!mask.empty() || resampling == Resampling::Nearest || !resampling.is_kernel()) return false;
  const std::optional<SourceWindow> w =
      window(static_cast<double>(width_v), static_cast<double>(height_v), width_v, height_v);
  return w && !w->is_copy(resampling);
}

bool SourceRead::copy_typed(const kxraster::Raster& raster, size_t band, size_t width_v, size_t height_v,
                            std::span<double> buffer) const {
  if (!mask.empty()) return false;
  const std::optional<SourceWindow> win =
      window(static_cast<double>(width_v), static_cast<double>(height_v), width_v, height_v);
  if (!win) return true;  // nothing to draw
  const SourceWindow w = *win;
  if (!w.is_copy(resampling)) return false;
  std::span<double> rows = buffer.subspan(static_cast<size_t>(w.out_y_off) * width_v,
                                          static_cast<size_t>(w.out_y_size) * width_v);
  const size_t ox = static_cast<size_t>(w.out_x_off), ow = static_cast<size_t>(w.out_x_size);
  raster.data.visit([&](const auto& samples) {
    const auto* src = samples.data() + band * raster.cols * raster.rows;
    par::chunks_mut(rows, std::max<size_t>(width_v, 1), [&](size_t r, std::span<double> row) {
      const size_t sy = static_cast<size_t>(w.y_off) + r;
      if (sy >= height) return;
      const size_t sx0 = static_cast<size_t>(w.x_off);
      const size_t n = sx0 >= width ? 0 : std::min(ow, width - sx0);
      const auto* s = src + sy * width + sx0;
      for (size_t i = 0; i < n; ++i) row[ox + i] = static_cast<double>(s[i]);
    });
  });
  return true;
}

void SourceRead::read(size_t width_v, size_t height_v, std::span<double> buffer, const ValueTransform& transform) const {
  const std::optional<SourceWindow> win =
      window(static_cast<double>(width_v), static_cast<double>(height_v), width_v, height_v);
  if (!win) return;
  const SourceWindow w = *win;
  auto apply = [&](double v) { return transform ? transform(v) : v; };
  const size_t row_len = std::max<size_t>(width_v, 1);
  std::span<double> rows = buffer.subspan(static_cast<size_t>(w.out_y_off) * width_v,
                                          static_cast<size_t>(w.out_y_size) * width_v);
  const size_t ox = static_cast<size_t>(w.out_x_off), ow = static_cast<size_t>(w.out_x_size);

  if (w.is_copy(resampling)) {
    par::chunks_mut(rows, row_len, [&](size_t r, std::span<double> row) {
      const size_t sy = static_cast<size_t>(w.y_off) + r;
      if (sy >= height) return;
      const size_t base = sy * width;
      for (size_t i = 0; i < ow; ++i) {
        const size_t sx = static_cast<size_t>(w.x_off) + i;
        if (sx >= width) break;
        if (!valid(base + sx)) continue;
        row[ox + i] = apply(values[base + sx]);
      }
    });
    return;
  }

  if (simple_average && resampling == Resampling::Average) {
    TwoPassAverage(*this, w).draw(
        0, static_cast<size_t>(w.out_y_size), !mask.empty(),
        [&](size_t y, size_t x, double& v) {
          v = values[y * width + x];
          return valid(y * width + x);
        },
        [&](size_t r, std::span<const std::optional<double>> res) {
          double* row = rows.data() + r * width_v;
          for (size_t i = 0; i < ow; ++i)
            if (res[i]) row[ox + i] = apply(*res[i]);
        });
    return;
  }

  if (resampling != Resampling::Nearest) {
    resample_rows(*this, {w.fx_off, w.fy_off, w.fx_size, w.fy_size}, ow, static_cast<size_t>(w.out_y_size),
                  {static_cast<size_t>(w.x_off), static_cast<size_t>(w.y_off)},
                  [&](size_t r, std::span<const std::optional<double>> res) {
                    double* row = rows.data() + r * width_v;
                    for (size_t i = 0; i < ow; ++i) {
                      const std::optional<double>& e = res[i];
                      if (e) {
                        row[ox + i] = apply(complex ? *e : convert_value(*e, data_type));
                      } else if (nodata) {
                        row[ox + i] = apply(*nodata);
                      }
                    }
                  });
    return;
  }

  const double kx = w.fx_size / static_cast<double>(w.out_x_size);
  const double ky = w.fy_size / static_cast<double>(w.out_y_size);
  const double max_x = static_cast<double>(width) - 1, max_y = static_cast<double>(height) - 1;
  par::chunks_mut(rows, row_len, [&](size_t r, std::span<double> row) {
    const size_t sy =
        static_cast<size_t>(trunc_sat(std::clamp((static_cast<double>(r) + 0.5) * ky + w.fy_off + 1e-10, 0.0, max_y)));
    const size_t base = sy * width;
    double pos = w.fx_off + 0.5 * kx + 1e-10;
    for (size_t i = 0; i < ow; ++i, pos += kx) {
      const size_t sx = static_cast<size_t>(trunc_sat(std::clamp(pos, 0.0, max_x)));
      if (!valid(base + sx)) continue;
      row[ox + i] = apply(values[base + sx]);
    }
  });
}

}  // namespace gorvex::ops::vrt

namespace gorvex::ops::vrt {

// The block rows window row r reads in the copy, nearest and average passes.
std::pair<size_t, size_t> SourceRead::typed_rows(const SourceWindow& w, size_t r) const {
  const size_t oh = static_cast<size_t>(w.out_y_size);
  if (w.is_copy(resampling)) {
    const size_t sy = std::min(height, static_cast<size_t>(w.y_off) + r);
    return {sy, std::min(height, sy + 1)};
  }
  const double ky = w.fy_size / static_cast<double>(oh);
  if (resampling == Resampling::Nearest) {
    const double max_y = static_cast<double>(height) - 1;
    const size_t sy =
        static_cast<size_t>(trunc_sat(std::clamp((static_cast<double>(r) + 0.5) * ky + w.fy_off + 1e-10, 0.0, max_y)));
    return {sy, sy + 1};
  }
  if (resampling.is_kernel()) return kernel_span(resampling, (static_cast<double>(r) + 0.5) * ky + w.fy_off, ky, height);
  const double y0 = static_cast<double>(r) * ky + w.fy_off;
  if (resampling == Resampling::Average) {
    if (simple_average) return TwoPassAverage(*this, w).source_rows(r);
    const AverageCell cell(y0, y0 + ky, static_cast<size_t>(w.y_off), height);
    return {cell.first, cell.end};
  }
  return cell_range(y0, y0 + ky, height);
}

bool SourceRead::strips_typed() const {
  if (simple_average && (first_pass_nodata || typed_nodata)) return false;
  return typed && (resampling == Resampling::Nearest || resampling == Resampling::Average || resampling.is_kernel());
}

template <class O>
bool SourceRead::draw_typed(size_t width_v, size_t height_v, O* dst, kxraster::DataType out_type,
                            const RowStrip& strip) const {
  if (!typed) return false;
  const std::optional<SourceWindow> win =
      window(static_cast<double>(width_v), static_cast<double>(height_v), width_v, height_v);
  const bool copy = win && win->is_copy(resampling);
  const bool nearest = copy || resampling == Resampling::Nearest;
  const bool masked = typed_nodata.has_value();
  if (!nearest && resampling != Resampling::Average && !resampling.is_kernel()) return false;
  if (!nearest && simple_average && (first_pass_nodata || masked) &&
      (strip.first != 0 || strip.source_row0 != 0 || strip.end < height_v))
    return false;  // not in strips (see strips_typed)
  if (!win) return true;
  const SourceWindow w = *win;
  const size_t ox = static_cast<size_t>(w.out_x_off), ow = static_cast<size_t>(w.out_x_size);
  const size_t oy = static_cast<size_t>(w.out_y_off), oh = static_cast<size_t>(w.out_y_size);
  const size_t first = std::min(strip.first, oh), end = std::min(strip.end, oh);
  const size_t base = strip.source_row0;
  const NodataPredicate valid_value{typed_nodata.value_or(0.0)};
  kxbase::ThreadPool& pool = kxbase::global_pool();
  const size_t blocks = (end - first + kTypedRows - 1) / kTypedRows;
  // Window rows [row_begin(b), row_end(b)) are block b's.
  auto row_begin = [&](size_t b) { return first + b * kTypedRows; };
  auto row_end = [&](size_t b) { return std::min(end, first + (b + 1) * kTypedRows); };

  if (!nearest && resampling.is_kernel() && masked) {
    // The two-dimensional form over the valid taps, as the pass over values
    // and a mask sums them.
    const double fx = w.fx_off, kx = w.fx_size / static_cast<double>(ow);
    const double ky = w.fy_size / static_cast<double>(oh);
    std::vector<Taps> cols(ow);
    for (size_t c = 0; c < ow; ++c)
      cols[c] = kernel_taps(resampling, (static_cast<double>(c) + 0.5) * kx + fx, kx, width);
    typed->visit([&](const auto& src_all) {
      const auto* src = src_all.data() + typed_offset;
      pool.parallel_for(blocks, [&](size_t b) {
        for (size_t r = row_begin(b); r < row_end(b); ++r) {
          const Taps ty = kernel_taps(resampling, (static_cast<double>(r) + 0.5) * ky + w.fy_off, ky, height);
          O* row = dst + (oy + r) * width_v + ox;
          for (size_t c = 0; c < ow; ++c) {
            const Taps& tx = cols[c];
            if (tx.weights.empty()) continue;
            double total = 0, sum = 0;
            for (size_t yi = 0; yi < ty.weights.size(); ++yi) {
              const auto* line = src + (ty.first + yi - base) * typed_pitch + tx.first;
              const double wy = ty.weights[yi];
              for (size_t xi = 0; xi < tx.weights.size(); ++xi) {
                const double v = static_cast<double>(line[xi]);
                if (!valid_value(v)) continue;
                const double wgt = tx.weights[xi] * wy;
                total += wgt;
                sum += v * wgt;
              }
            }
            if (total > 1e-10) {
              const double e = sum / total;
              row[c] = out_sample<O>(complex ? e : convert_value(e, data_type), out_type);
            } else if (nodata) {
              row[c] = out_sample<O>(*nodata, out_type);
            }
          }
        }
      });
    });
    return true;
  }

  if (!nearest && resampling.is_kernel()) {
    SourceRead s = *this;
    s.values = {};
    s.mask = {};
    const double fx = w.fx_off, kx = w.fx_size / static_cast<double>(ow);
    std::vector<Taps> cols(ow);
    for (size_t c = 0; c < ow; ++c)
      cols[c] = kernel_taps(resampling, (static_cast<double>(c) + 0.5) * kx + fx, kx, width);
    separable_kernel(s, cols, w.fy_off, w.fy_size / static_cast<double>(oh), ow, oh,
                     [&](size_t r, std::span<const std::optional<double>> res) {
                       O* row = dst + (oy + r) * width_v + ox;
                       for (size_t i = 0; i < ow; ++i) {
                         if (res[i]) {
                           row[i] = out_sample<O>(complex ? *res[i] : convert_value(*res[i], data_type), out_type);
                         } else if (nodata) {
                           row[i] = out_sample<O>(*nodata, out_type);
                         }
                       }
                     },
                     strip);
    return true;
  }

  typed->visit([&](const auto& src_all) {
    using T = typename std::decay_t<decltype(src_all)>::value_type;
    const T* src = src_all.data() + typed_offset;
    // Block row sy of the source (at or after the strip's first row).
    auto line_of = [&](size_t sy) { return src + (sy - base) * typed_pitch; };
    constexpr bool same = keeps_samples<T, O>();
    auto put = [&](T v) { return put_sample<O>(v, out_type); };

    if (copy) {
      const size_t sx0 = static_cast<size_t>(w.x_off);
      const size_t n = sx0 >= width ? 0 : std::min(ow, width - sx0);
      pool.parallel_for(blocks, [&](size_t b) {
        for (size_t r = row_begin(b); r < row_end(b); ++r) {
          const size_t sy = static_cast<size_t>(w.y_off) + r;
          if (sy >= height) return;
          const T* s = line_of(sy) + sx0;
          O* row = dst + (oy + r) * width_v + ox;
          if constexpr (same) {
            if (!masked) {
              std::copy(s, s + n, row);
              continue;
            }
          }
          for (size_t i = 0; i < n; ++i)
            if (!masked || valid_value(static_cast<double>(s[i]))) row[i] = put(s[i]);
        }
      });
      return;
    }

    if (nearest) {
      const double kx = w.fx_size / static_cast<double>(w.out_x_size);
      const double max_x = static_cast<double>(width) - 1;
      // The source column of every output column, as the pass over values
      // steps through them.
      std::vector<size_t> xs(ow);
      double pos = w.fx_off + 0.5 * kx + 1e-10;
      for (size_t i = 0; i < ow; ++i, pos += kx) xs[i] = static_cast<size_t>(trunc_sat(std::clamp(pos, 0.0, max_x)));
      pool.parallel_for(blocks, [&](size_t b) {
        for (size_t r = row_begin(b); r < row_end(b); ++r) {
          const T* s = line_of(typed_rows(w, r).first);
          O* row = dst + (oy + r) * width_v + ox;
          for (size_t i = 0; i < ow; ++i) {
            const T v = s[xs[i]];
            if (!masked || valid_value(static_cast<double>(v))) row[i] = put(v);
          }
        }
      });
      return;
    }

    if (simple_average) {
      TwoPassAverage(*this, w).draw(
          first, end, masked,
          [&](size_t y, size_t x, double& v) {
            v = static_cast<double>(line_of(y)[x]);
            return !masked || valid_value(v);
          },
          [&](size_t r, std::span<const std::optional<double>> res) {
            O* row = dst + (oy + r) * width_v + ox;
            for (size_t i = 0; i < ow; ++i)
              if (res[i]) row[i] = out_sample<O>(*res[i], out_type);
          });
      return;
    }

    // Average: each source pixel weighs the share of it the cell covers,
    // summed into a running mean in the same order as the general pass.
    const double ky = w.fy_size / static_cast<double>(oh);
    const AxisCells cx =
        axis_cells(w.fx_off, w.fx_size / static_cast<double>(ow), ow, width, static_cast<size_t>(w.x_off));
    auto row_weight = [&](double y0, double y1, size_t yy) {
      return AverageCell(y0, y1, static_cast<size_t>(w.y_off), height).weight(yy);
    };
    const std::optional<O> empty = nodata ? std::optional<O>(out_sample<O>(*nodata, out_type)) : std::nullopt;
    // Whole-pixel reductions (every cell k source columns wide, each share
    // 1) sum every column's cell in the same sequence of weights, so the
    // running means of a row advance together, column by column: the same
    // arithmetic in an order the compiler vectorises.
    const size_t k = ow ? cx.count[0] : 0;
    bool uniform = !masked && k > 0;
    for (size_t c = 0; uniform && c < ow; ++c) uniform = cx.count[c] == k && cx.first[c] == cx.first[0] + c * k;
    for (size_t i = 0; uniform && i < cx.share.size(); ++i) uniform = cx.share[i] == 1.0;
    pool.parallel_for(blocks, [&](size_t b) {
      std::vector<double> wys, means;
      for (size_t r = row_begin(b); uniform && r < row_end(b); ++r) {
        O* row = dst + (oy + r) * width_v + ox;
        const double y0 = static_cast<double>(r) * ky + w.fy_off;
        const double y1 = y0 + ky;
        const auto [r0, r1] = typed_rows(w, r);
        const bool plain = plain_two_by_two(ow, k, r1 - r0);
        means.assign(ow, 0.0);
        double* mean = means.data();
        double sum = 0;
        for (size_t yy = r0; yy < r1; ++yy) {
          const double wy = plain ? 1 : row_weight(y0, y1, yy);
          const T* line = line_of(yy) + cx.first[0];
          for (size_t i = 0; i < k; ++i) {
            const double wgt = 1.0 * wy;
            if (!(wgt > 0)) continue;
            sum += wgt;
            for (size_t c = 0; c < ow; ++c) mean[c] += (static_cast<double>(line[c * k + i]) - mean[c]) * wgt / sum;
          }
        }
        for (size_t c = 0; c < ow; ++c) {
          if (sum > 0) row[c] = out_sample<O>(complex ? mean[c] : convert_value(mean[c], data_type), out_type);
          else if (empty) row[c] = *empty;
        }
      }
      for (size_t r = row_begin(b); !uniform && r < row_end(b); ++r) {
        O* row = dst + (oy + r) * width_v + ox;
        const double y0 = static_cast<double>(r) * ky + w.fy_off;
        const double y1 = y0 + ky;
        const auto [r0, r1] = typed_rows(w, r);
        wys.clear();
        for (size_t yy = r0; yy < r1; ++yy) wys.push_back(row_weight(y0, y1, yy));
        static constexpr double kPlain[2] = {1.0, 1.0};
        for (size_t c = 0; c < ow; ++c) {
          const size_t c0 = cx.first[c], cn = cx.count[c];
          const bool plain = !masked && plain_two_by_two(ow, cn, wys.size());
          const double* wxs = plain ? kPlain : cx.share.data() + cx.at[c];
          double sum = 0, mean = 0;
          for (size_t j = 0; j < wys.size(); ++j) {
            const T* line = line_of(r0 + j) + c0;
            const double wy = plain ? 1.0 : wys[j];
            for (size_t i = 0; i < cn; ++i) {
              const double wgt = wxs[i] * wy;
              if (!(wgt > 0)) continue;
              const double v = static_cast<double>(line[i]);
              if (masked && !valid_value(v)) continue;
              sum += wgt;
              mean += (v - mean) * wgt / sum;
            }
          }
          if (sum > 0) row[c] = out_sample<O>(complex ? mean : convert_value(mean, data_type), out_type);
          else if (empty) row[c] = *empty;
        }
      }
    });
  });
  return true;
}

bool SourceRead::read_typed(size_t width_v, size_t height_v, kxraster::RasterData& out, size_t out_offset,
                            const RowStrip& strip) const {
  const kxraster::DataType t = out.data_type();
  return out.visit([&](auto& v) { return draw_typed(width_v, height_v, v.data() + out_offset, t, strip); });
}

bool SourceRead::read_typed(size_t width_v, size_t height_v, std::span<double> out) const {
  return draw_typed(width_v, height_v, out.data(), kxraster::DataType::F64, RowStrip{});
}

}  // namespace gorvex::ops::vrt
