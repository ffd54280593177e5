// The area row kernel: every output pixel summarises the source pixels its
// footprint covers (average, rms, mode, min, max, quartiles, sum).
#include <cmath>
#include <vector>

#include "core/ops/resample_kernels.h"
#include "core/ops/warp/context.h"

namespace gorvex::ops::warp {
namespace {

template <class T>
void area_row_impl(const WarpContext& ctx, const Chunk& chunk, const SourceData& src,
                   std::span<const std::span<const T>> bands, const Sink& sink, uint64_t r,
                   std::span<double* const> outputs) {
  const Approx* approx = ctx.approx;
  const Resampling resampling = ctx.resampling;
  const size_t n = static_cast<size_t>(chunk.cols);
  std::vector<double> xa(n), ya(n), xb(n), yb(n);
  std::vector<uint8_t> oka(n, 0), okb(n, 0);
  std::vector<Sample> samples;
  const double top = static_cast<double>(chunk.row_off + r);
  for (size_t i = 0; i < n; ++i) {
    xa[i] = static_cast<double>(chunk.col_off + i);
    ya[i] = top;
    xb[i] = xa[i] + 1;
    yb[i] = top + 1;
  }
  approx->transform(xa, ya, oka);
  approx->transform(xb, yb, okb);
  const double X0 = static_cast<double>(chunk.src_col_off), Y0 = static_cast<double>(chunk.src_row_off);
  const double W = static_cast<double>(chunk.src_cols), H = static_cast<double>(chunk.src_rows);
  const int64_t Wi = static_cast<int64_t>(chunk.src_cols), Hi = static_cast<int64_t>(chunk.src_rows);
  auto margin = [](double s) {
    const double c = std::ceil(1 / s);
    return 2 * std::max(c, 1.0);
  };
  const double mx = margin(src.scale_x), my = margin(src.scale_y);
  const bool small_int = sink.data_type == kxraster::DataType::U8 || sink.data_type == kxraster::DataType::I8 ||
                         sink.data_type == kxraster::DataType::U16 || sink.data_type == kxraster::DataType::I16;
  const size_t stride = src.stride;
  std::vector<double> wx, wy;
  for (size_t i = 0; i < n; ++i) {
    if (!oka[i] || !okb[i]) continue;
    const double ax = xa[i] - X0, ay = ya[i] - Y0, bx = xb[i] - X0, by = yb[i] - Y0;
    auto in_margin = [&](double x, double y) { return x >= -mx && x <= W + mx && y >= -my && y <= H + my; };
    if (!in_margin(ax, ay) || !in_margin(bx, by)) continue;
    const double x_lo = std::min(ax, bx), x_hi = std::max(ax, bx);
    const double y_lo = std::min(ay, by), y_hi = std::max(ay, by);
    if (!(x_hi > -1e-10 && x_lo < W + 1e-10 && y_hi > -1e-10 && y_lo < H + 1e-10)) continue;
    auto range = [](double lo, double hi, int64_t size, int64_t& a, int64_t& b) {
      a = std::max<int64_t>(static_cast<int64_t>(std::floor(lo + 1e-10)), 0);
      const int64_t end = static_cast<int64_t>(std::ceil(hi - 1e-10));
      b = std::min<int64_t>(end, size);
      if (b <= a && end < size) b = b + 1;
    };
    int64_t c0, c1, k0, k1;
    range(x_lo, x_hi, Wi, c0, c1);
    range(y_lo, y_hi, Hi, k0, k1);
    if (c1 <= c0 || k1 <= k0) continue;
    auto weights = [](int64_t a, int64_t b, double lo, double hi, std::vector<double>& out) {
      out.assign(static_cast<size_t>(b - a), 1.0);
      if (b - a == 1) return;
      out.front() = static_cast<double>(a) + 1 - lo;
      out.back() = hi - static_cast<double>(b - 1);
    };
    weights(c0, c1, x_lo, x_hi, wx);
    weights(k0, k1, y_lo, y_hi, wy);
    for (size_t band = 0; band < bands.size(); ++band) {
      const std::span<const T> values = bands[band];
      const std::span<const uint8_t> mask = src.masks[band];
      samples.clear();
      for (int64_t k = k0; k < k1; ++k) {
        const size_t row = stride * static_cast<size_t>(chunk.src_row_off - src.origin_y + static_cast<uint64_t>(k)) +
                           static_cast<size_t>(chunk.src_col_off - src.origin_x);
        for (int64_t c = c0; c < c1; ++c) {
          const size_t idx = row + static_cast<size_t>(c);
          if (!mask.empty() && !mask[idx]) continue;
          samples.push_back({double(values[idx]), wx[static_cast<size_t>(c - c0)] * wy[static_cast<size_t>(k - k0)]});
        }
      }
      const std::optional<double> v = area_value(resampling, samples, small_int);
      if (v) outputs[band][i] = sink.value(*v);
    }
  }
}

}  // namespace

void WarpContext::warp_area_row(const Chunk& chunk, const SourceData& src, const Sink& sink, uint64_t r,
                                std::span<double* const> outputs) const {
  if (!src.bands_f32.empty()) area_row_impl<float>(*this, chunk, src, src.bands_f32, sink, r, outputs);
  else area_row_impl<double>(*this, chunk, src, src.bands, sink, r, outputs);
}

}  // namespace gorvex::ops::warp
