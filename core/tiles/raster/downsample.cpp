#include "core/tiles/raster/downsample.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/par.h"

namespace gorvex::tiles::raster {
namespace {

// Target rows per parallel task: enough work to amortise the task, small
// enough that the horizontal intermediate of a strip stays in cache-sized
// pieces rather than one (bands + 2) x h x W buffer of doubles.
constexpr uint64_t kStripRows = 32;

uint8_t to_byte(double v) { return static_cast<uint8_t>(std::trunc(std::clamp(v + 0.5, 0.0, 255.0))); }

// Plane t of the source: colour planes first, alpha last.
struct Planes {
  std::vector<const uint8_t*> src;
  std::vector<uint8_t*> dst;
};

Planes planes(const Pixels& s, Pixels& d) {
  Planes p;
  const size_t sp = size_t(s.width) * s.height, dp = size_t(d.width) * d.height;
  for (int t = 0; t < s.bands; ++t) {
    p.src.push_back(s.color.data() + t * sp);
    p.dst.push_back(d.color.data() + t * dp);
  }
  p.src.push_back(s.alpha.data());
  p.dst.push_back(d.alpha.data());
  return p;
}

void nearest(kxbase::ThreadPool& pool, const Pixels& s, Pixels& d, const Planes& p) {
  const double sx = double(s.width) / double(d.width), sy = double(s.height) / double(d.height);
  std::vector<size_t> cols(d.width);
  for (uint64_t x = 0; x < d.width; ++x)
    cols[x] = std::min<size_t>(size_t(std::floor((double(x) + 0.5) * sx)), s.width - 1);
  pool.parallel_for(d.height, [&](size_t y) {
    const size_t sr = std::min<size_t>(size_t(std::floor((double(y) + 0.5) * sy)), s.height - 1);
    for (size_t t = 0; t < p.src.size(); ++t) {
      const uint8_t* in = p.src[t] + sr * s.width;
      uint8_t* out = p.dst[t] + y * d.width;
      for (uint64_t x = 0; x < d.width; ++x) out[x] = in[cols[x]];
    }
  });
}

// [start, end) of the source cells covered by target cell u.
std::pair<size_t, size_t> block(uint64_t u, double s, uint64_t n) {
  const size_t start = size_t(std::floor(double(u) * s + 1e-8));
  size_t end = size_t(std::ceil((double(u) + 1) * s - 1e-8));
  end = std::min<size_t>(std::max(end, start + 1), n);
  return {std::min<size_t>(start, n), end};
}

void average(kxbase::ThreadPool& pool, const Pixels& s, Pixels& d, const Planes& p) {
  const double sx = double(s.width) / double(d.width), sy = double(s.height) / double(d.height);
  std::vector<std::pair<size_t, size_t>> cols(d.width);
  for (uint64_t x = 0; x < d.width; ++x) cols[x] = block(x, sx, s.width);
  const size_t n = p.src.size();
  const uint8_t* alpha = p.src.back();
  pool.parallel_for(d.height, [&](size_t y) {
    const auto [r0, r1] = block(y, sy, s.height);
    std::vector<uint64_t> sums(n);
    for (uint64_t x = 0; x < d.width; ++x) {
      const auto [c0, c1] = cols[x];
      uint64_t A = 0;
      std::fill(sums.begin(), sums.end(), 0);
      for (size_t r = r0; r < r1; ++r)
        for (size_t c = c0; c < c1; ++c) {
          const size_t i = r * s.width + c;
          const uint64_t a = alpha[i];
          if (a == 0) continue;
          A += a;
          for (size_t t = 0; t < n; ++t) sums[t] += a * p.src[t][i];
        }
      if (A == 0) continue;
      for (size_t t = 0; t < n; ++t) p.dst[t][y * d.width + x] = to_byte(double(sums[t]) / double(A));
    }
  });
}

double bilinear_kernel(double d) { return std::max(0.0, 1 - std::fabs(d)); }
double cubic_kernel(double d) {
  d = std::fabs(d);
  if (d <= 1) return 1.5 * d * d * d - 2.5 * d * d + 1;
  if (d < 2) return -0.5 * d * d * d + 2.5 * d * d - 4 * d + 2;
  return 0;
}

// The source span and weights of every target index along one axis, flat:
// target u uses sources first[u] .. first[u] + count[u] - 1 with weights
// from weights[offset[u]].
struct Taps {
  std::vector<size_t> first, count, offset;
  std::vector<double> weights;
};

Taps taps(uint64_t target, uint64_t n, bool cubic) {
  const double s = double(n) / double(target);
  const double f = std::min(1 / s, 1.0);
  const double S = (cubic ? 2.0 : 1.0) / f;
  Taps t;
  t.first.resize(target);
  t.count.resize(target);
  t.offset.resize(target);
  for (uint64_t u = 0; u < target; ++u) {
    const double c = (double(u) + 0.5) * s;
    const double lo = std::floor(c - S + 0.5);
    const size_t first = lo <= 0 ? 0 : size_t(lo);
    const double hi = std::trunc(c + S + 0.5);
    const size_t end = std::max(first, std::min<size_t>(n, hi <= 0 ? 0 : size_t(hi)));
    t.first[u] = first;
    t.count[u] = end - first;
    t.offset[u] = t.weights.size();
    for (size_t k = first; k < end; ++k) {
      const double x = (double(k) + 0.5 - c) * f;
      t.weights.push_back(cubic ? cubic_kernel(x) : bilinear_kernel(x));
    }
  }
  return t;
}

// Separable alpha-weighted filter: a horizontal pass over the source rows a
// strip of target rows needs, then the vertical pass of that strip. The
// products are formed as (w * alpha) * colour, the same order for every
// plane, so the sums do not depend on how the loops are arranged.
void separable(kxbase::ThreadPool& pool, const Pixels& s, Pixels& d, const Planes& p, bool cubic) {
  const Taps h = taps(d.width, s.width, cubic), v = taps(d.height, s.height, cubic);
  const size_t n = p.src.size();
  const uint8_t* alpha = p.src.back();
  const uint64_t W = d.width;
  const size_t strips = size_t((d.height + kStripRows - 1) / kStripRows);
  size_t max_h = 0, max_v = 0;
  for (size_t c : h.count) max_h = std::max(max_h, c);
  for (size_t c : v.count) max_v = std::max(max_v, c);
  pool.parallel_for(strips, [&](size_t strip) {
    const uint64_t y0 = strip * kStripRows, y1 = std::min<uint64_t>(d.height, y0 + kStripRows);
    size_t r0 = SIZE_MAX, r1 = 0;
    for (uint64_t y = y0; y < y1; ++y) {
      if (v.count[y] == 0) continue;
      r0 = std::min(r0, v.first[y]);
      r1 = std::max(r1, v.first[y] + v.count[y]);
    }
    if (r0 >= r1) return;
    const size_t rows = r1 - r0;
    // Intermediate: n planes of H_t and the weight alpha A_h, rows x W.
    // Every cell is written below, so the buffers are not cleared first.
    const auto H = std::make_unique_for_overwrite<double[]>(n * rows * W);
    const auto A = std::make_unique_for_overwrite<double[]>(rows * W);
    std::vector<double> wa(std::max(max_h, max_v));
    for (size_t r = 0; r < rows; ++r) {
      const size_t sr = r0 + r;
      const uint8_t* arow = alpha + sr * s.width;
      double* Ar = A.get() + r * W;
      for (uint64_t x = 0; x < W; ++x) {
        const double* w = h.weights.data() + h.offset[x];
        const size_t c0 = h.first[x], taps_x = h.count[x];
        double Sw = 0, Swa = 0;
        for (size_t k = 0; k < taps_x; ++k) {
          Sw += w[k];
          wa[k] = w[k] * arow[c0 + k];
          Swa += wa[k];
        }
        if (!(Swa > 0)) {
          for (size_t t = 0; t < n; ++t) H[(t * rows + r) * W + x] = 0;
          Ar[x] = 0;
          continue;
        }
        for (size_t t = 0; t < n; ++t) {
          const uint8_t* row = p.src[t] + sr * s.width + c0;
          double acc = 0;
          for (size_t k = 0; k < taps_x; ++k) acc += wa[k] * row[k];
          H[(t * rows + r) * W + x] = std::clamp(acc / Swa, 0.0, 255.0);
        }
        Ar[x] = std::floor(std::min(Swa / Sw + 0.5, 255.0));
      }
    }
    for (uint64_t y = y0; y < y1; ++y) {
      const double* w = v.weights.data() + v.offset[y];
      const size_t taps_y = v.count[y];
      if (taps_y == 0) continue;
      const size_t k0 = v.first[y] - r0;
      for (uint64_t x = 0; x < W; ++x) {
        double T = 0;
        for (size_t k = 0; k < taps_y; ++k) {
          wa[k] = w[k] * A[(k0 + k) * W + x];
          T += wa[k];
        }
        if (!(T > 0)) continue;
        for (size_t t = 0; t < n; ++t) {
          const double* Ht = H.get() + (t * rows + k0) * W + x;
          double acc = 0;
          for (size_t k = 0; k < taps_y; ++k) acc += wa[k] * Ht[k * W];
          p.dst[t][y * W + x] = to_byte(acc / T);
        }
      }
    }
  });
}

}  // namespace

Pixels downsample(const Pixels& source, uint64_t width, uint64_t height, std::string_view method) {
  return downsample(kxbase::global_pool(), source, width, height, method);
}

Pixels downsample(kxbase::ThreadPool& pool, const Pixels& source, uint64_t width, uint64_t height,
                  std::string_view method) {
  Pixels out;
  out.bands = source.bands;
  out.width = width;
  out.height = height;
  out.color.assign(size_t(source.bands) * width * height, 0);
  out.alpha.assign(size_t(width) * height, 0);
  if (width == 0 || height == 0 || source.width == 0 || source.height == 0) return out;
  const Planes p = planes(source, out);
  if (method == "average") average(pool, source, out, p);
  else if (method == "bilinear") separable(pool, source, out, p, false);
  else if (method == "cubic") separable(pool, source, out, p, true);
  else nearest(pool, source, out, p);
  return out;
}

}  // namespace gorvex::tiles::raster
