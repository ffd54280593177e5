#include <algorithm>
#include <cmath>

#include "core/ops/warp/context.h"

namespace gorvex::ops::warp {
namespace {

double snap_integer(double v) {
  const double r = std::round(v);
  return std::fabs(v - r) < 1e-6 ? r : v;
}

int64_t sat_ceil(double v) {
  if (!(v < 9.2e18)) return INT64_MAX;
  return static_cast<int64_t>(std::ceil(v));
}

}  // namespace

uint64_t sample_bits_of(kxraster::DataType t) {
  using DT = kxraster::DataType;
  switch (t) {
    case DT::U8:
    case DT::I8: return 8;
    case DT::U16:
    case DT::I16: return 16;
    case DT::U32:
    case DT::I32:
    case DT::F32: return 32;
    default: return 64;
  }
}

SourceWindow WarpContext::source_window(uint64_t col_off, uint64_t row_off, uint64_t cols, uint64_t rows, bool grid,
                                        bool corner_failed) const {
  const double x0 = static_cast<double>(col_off), y0 = static_cast<double>(row_off);
  const double w = static_cast<double>(cols), h = static_cast<double>(rows);
  std::vector<double> xs, ys;
  if (grid) {
    double rx[23], ry[23];
    rx[0] = 0.5 / w;
    ry[0] = 0.5 / h;
    for (int k = 1; k <= 21; ++k) rx[k] = ry[k] = (k - 1) * 0.05;
    rx[22] = 1 - 0.5 / w;
    ry[22] = 1 - 0.5 / h;
    for (int j = 0; j < 23; ++j)
      for (int i = 0; i < 23; ++i) {
        xs.push_back(x0 + rx[i] * w);
        ys.push_back(y0 + ry[j] * h);
      }
  } else if (corner_failed) {
    for (uint64_t i = 0; i <= cols; ++i) {
      const double x = x0 + static_cast<double>(i);
      xs.push_back(x), ys.push_back(y0);
      xs.push_back(x), ys.push_back(y0 + h);
    }
    for (uint64_t j = 1; j < rows; ++j) {
      const double y = y0 + static_cast<double>(j);
      xs.push_back(x0), ys.push_back(y);
      xs.push_back(x0 + w), ys.push_back(y);
    }
  } else {
    for (double c = 0; c <= 1.025; c += 0.05) {
      xs.push_back(x0 + c * w), ys.push_back(y0);
      xs.push_back(x0 + c * w), ys.push_back(y0 + h);
      xs.push_back(x0), ys.push_back(y0 + c * h);
      xs.push_back(x0 + w), ys.push_back(y0 + c * h);
    }
  }
  std::vector<uint8_t> ok(xs.size(), 0);
  approx->transform(xs, ys, ok);
  SourceWindow out;
  out.samples = xs.size();
  for (size_t i = 0; i < xs.size(); ++i) {
    if (!ok[i] || std::isnan(xs[i]) || std::isnan(ys[i])) {
      ++out.failed;
      continue;
    }
    out.min_x = std::min(out.min_x, xs[i]);
    out.max_x = std::max(out.max_x, xs[i]);
    out.min_y = std::min(out.min_y, ys[i]);
    out.max_y = std::max(out.max_y, ys[i]);
  }
  return out;
}

void WarpContext::collect_chunks(uint64_t col_off, uint64_t row_off, uint64_t cols, uint64_t rows,
                                 std::vector<Chunk>& out) const {
  const double x0 = static_cast<double>(col_off), y0 = static_cast<double>(row_off);
  const double w = static_cast<double>(cols), h = static_cast<double>(rows);
  bool corner_failed = false;
  for (const auto& c : {std::array<double, 2>{x0, y0}, {x0 + w, y0}, {x0, y0 + h}, {x0 + w, y0 + h}})
    if (!exact->point(c[0], c[1], true)) corner_failed = true;
  SourceWindow win = source_window(col_off, row_off, cols, rows, false, corner_failed);
  size_t F = 0;
  if (win.failed > 0) {
    win = source_window(col_off, row_off, cols, rows, true, false);
    F = win.failed;
  }
  const double sw = static_cast<double>(src_width), sh = static_cast<double>(src_height);
  const bool empty = F + 5 > win.samples || win.max_x < 0 || win.max_y < 0 || win.min_x > sw || win.min_y > sh;

  Chunk chunk{col_off, row_off, cols, rows};
  double fill = 0;
  if (!empty) {
    const double mnx = snap_integer(win.min_x), mxx = snap_integer(win.max_x);
    const double mny = snap_integer(win.min_y), mxy = snap_integer(win.max_y);
    int64_t radius = 0;
    if (!aligned) {
      switch (resampling) {
        case Resampling::Bilinear: radius = 1; break;
        case Resampling::Cubic:
        case Resampling::CubicSpline: radius = 2; break;
        case Resampling::Lanczos: radius = 3; break;
        // A footprint's edges bow between the sampled points: one pixel
        // more keeps every covered source pixel in the window.
        case Resampling::Sum: radius = 1; break;
        default: radius = 0;
      }
    }
    auto axis_scale = [](double size, double lo, double hi) {
      const double s = size / (hi - lo);
      return std::isnan(s) ? 0.001 : std::max(s, 0.001);
    };
    const double scx = axis_scale(w, mnx, mxx), scy = axis_scale(h, mny, mxy);
    int64_t pad_x = scx >= 0.95 ? radius : sat_ceil(static_cast<double>(radius) / scx);
    int64_t pad_y = scy >= 0.95 ? radius : sat_ceil(static_cast<double>(radius) / scy);
    if (F > 0) pad_x += 10, pad_y += 10;
    auto axis = [](double lo_f, double hi_f, uint64_t size, int64_t pad, uint64_t& off, uint64_t& len,
                   double& extent) {
      const double sz = static_cast<double>(size);
      const double lo_d = std::max(lo_f, 0.0);
      const double hi_d = std::min(std::ceil(hi_f), sz);
      const int64_t lo = static_cast<int64_t>(lo_d), hi = static_cast<int64_t>(hi_d);
      if (static_cast<double>(hi - lo) > 0.9 * sz) {
        off = 0;
        len = size;
      } else {
        const int64_t s = static_cast<int64_t>(size);
        const int64_t o = std::clamp<int64_t>(lo > INT64_MIN + pad ? lo - pad : 0, 0, s);
        const int64_t end = hi < INT64_MAX - pad ? hi + pad : INT64_MAX;
        off = static_cast<uint64_t>(o);
        len = static_cast<uint64_t>(std::clamp<int64_t>(end - o, 0, s - o));
      }
      const double span = hi_f - lo_f;
      const double rest = sz - static_cast<double>(lo);
      extent = std::isnan(span) ? rest : std::max(0.0, std::min(rest, span));
    };
    axis(mnx, mxx, src_width, pad_x, chunk.src_col_off, chunk.src_cols, chunk.src_extent_x);
    axis(mny, mxy, src_height, pad_y, chunk.src_row_off, chunk.src_rows, chunk.src_extent_y);
    // The sampled area clamped to the source: an output grid reaching past
    // the source is not a skewed window.
    const double cx0 = std::clamp(mnx, 0.0, sw), cx1 = std::clamp(mxx, 0.0, sw);
    const double cy0 = std::clamp(mny, 0.0, sh), cy1 = std::clamp(mxy, 0.0, sh);
    fill = static_cast<double>(chunk.src_cols) * static_cast<double>(chunk.src_rows) /
           std::max(1.0, (cx1 - cx0 + 2.0 * static_cast<double>(pad_x)) * (cy1 - cy0 + 2.0 * static_cast<double>(pad_y)));
  }
  const double bc = static_cast<double>(band_count), bits = static_cast<double>(sample_bits);
  const double src_bits = bc * bits + (cutline ? 32 : 0) + (src_nodata ? bc : 0);
  const double dst_bits = bc * bits + (dst_nodata ? bc : 0);
  const double memory = (src_bits * static_cast<double>(chunk.src_cols) * static_cast<double>(chunk.src_rows) +
                         dst_bits * w * h) * 0.125;
  const bool split = (memory > memory_limit && (cols > 2 || rows > 2)) ||
                     (fill > 0 && fill < 0.5 && (cols > 100 || rows > 100));
  if (split) {
    if (cols <= rows) {
      const uint64_t half = rows / 2;
      collect_chunks(col_off, row_off, cols, half, out);
      collect_chunks(col_off, row_off + half, cols, rows - half, out);
    } else {
      const uint64_t half = cols / 2;
      collect_chunks(col_off, row_off, half, rows, out);
      collect_chunks(col_off + half, row_off, cols - half, rows, out);
    }
    return;
  }
  if (!empty && chunk.src_cols > 0 && chunk.src_rows > 0) out.push_back(chunk);
}

std::array<double, 2> chunk_scale(const Chunk& c, const GenImgProj& gen) {
  auto axis = [](uint64_t n_i, uint64_t w_i, double e) {
    const double n = static_cast<double>(n_i);
    // The ratio to the source window (padding included), not to the
    // sampled extent: the reference warper scales its kernels so.
    double scale = (w_i >= n_i && e <= n) ? 1 : n / static_cast<double>(w_i);
    if (scale < 1) {
      const double r = 1 / scale;
      const double k = static_cast<double>(static_cast<int64_t>(r + 0.5));
      if (std::fabs(r - k) < 0.05) scale = 1 / k;
    }
    return scale;
  };
  double sx = axis(c.cols, c.src_cols, c.src_extent_x);
  const double sy = axis(c.rows, c.src_rows, c.src_extent_y);
  if (sy / sx > 100 && c.cols > 0 && c.rows > 0) {
    const uint64_t nx = std::min<uint64_t>(10, c.cols), ny = std::min<uint64_t>(10, c.rows);
    const double cols = static_cast<double>(c.cols), rows = static_cast<double>(c.rows);
    const Geotransform& dgt = gen.dst_gt();
    const Geotransform& inv = gen.src_inv();
    auto src_col = [&](double x, double y) -> std::optional<double> {
      // Output pixel space of the chunk -> whole output grid.
      const auto p = apply_geotransform(dgt, x + static_cast<double>(c.col_off), y + static_cast<double>(c.row_off));
      const auto t = gen.to_source_crs(p[0], p[1]);
      if (!t) return std::nullopt;
      const double v = inv[0] + inv[1] * (*t)[0] + inv[2] * (*t)[1];
      if (!std::isfinite(v)) return std::nullopt;
      return v;
    };
    std::vector<double> values;
    for (uint64_t j = 0; j < ny; ++j) {
      const double y = ny == 1 ? 0 : static_cast<double>(j) * rows / static_cast<double>(ny - 1);
      for (uint64_t i = 0; i < nx; ++i) {
        const double x = nx == 1 ? 0 : static_cast<double>(i) * cols / static_cast<double>(nx - 1);
        const double bx = i == nx - 1 ? x - 1 : x + 1;
        const double cy = j == ny - 1 ? y - 1 : y + 1;
        const auto a = src_col(x, y), b = src_col(bx, y), cc = src_col(x, cy);
        if (!a || !b || !cc) continue;
        values.push_back(1 / std::max(std::fabs(*b - *a), std::fabs(*cc - *a)));
      }
    }
    if (!values.empty()) {
      std::sort(values.begin(), values.end());
      const double limit = values.back() / 10;
      double sum = 0;
      size_t k = 0;
      for (const double v : values)
        if (v > limit) sum += v, ++k;
      if (k > 0) sx = sum / static_cast<double>(k);
    }
  }
  return {sx, sy};
}

}  // namespace gorvex::ops::warp
