// Raster statistics: the per-sample and the fast accumulation paths, the
// chunked parallel range statistics and the accumulator merge.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "raster_lib/raster.h"

// The 4-wide vectors below are only passed between always-inlined helpers
// inside one kernel, so GCC's note that a 32-byte vector return changes the
// ABI without AVX (reported at the end of the file) does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kxraster {
namespace {

// Ranges this long or longer are split into chunks for the pool.
constexpr size_t kParallelThreshold = 65536;
constexpr size_t kChunk = 16384;

// The per-sample nodata test: a NaN sample is never data; any nodata other
// than NaN also matches samples within max(|nodata|, 1) × 1e-10 of it. Exact
// equality is tested first so that an infinite nodata matches itself (the
// tolerance test alone gives NaN there).
struct TolerantNodata {
  explicit TolerantNodata(double nd)
      : nd_(nd), tol_(std::max(std::fabs(nd), 1.0) * 1e-10), nan_(std::isnan(nd)) {}
  bool operator()(double v) const {
    if (std::isnan(v)) return true;
    if (nan_) return false;
    return v == nd_ || std::fabs(v - nd_) < tol_;
  }
  double nd_, tol_;
  bool nan_;
};

// Second pass: m2 around the accumulator's own mean, over the samples that
// `keep` accepts. NaN when that mean is not finite, so that the deviation is
// reported as 0 like the plain-sum formula would.
template <class T, class Keep>
void add_m2(StatsAccumulator& a, const T* p, size_t n, const Keep& keep) {
  a.m2 = 0;
  if (a.valid_count == 0) return;
  const double mean = a.sum / static_cast<double>(a.valid_count);
  if (!std::isfinite(mean)) {
    a.m2 = std::numeric_limits<double>::quiet_NaN();
    return;
  }
  double m[4] = {0, 0, 0, 0};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const double v = sample_to_f64(p[i + k]);
      const double d = keep(p[i + k]) ? v - mean : 0.0;
      m[k] += d * d;
    }
  }
  double total = ((m[0] + m[1]) + m[2]) + m[3];
  for (; i < n; ++i) {
    if (!keep(p[i])) continue;
    const double d = sample_to_f64(p[i]) - mean;
    total += d * d;
  }
  a.m2 = total;
}

// ---- Lane kernels ----------------------------------------------------------
//
// Four lanes with their own partial results, combined after the last full
// group of four; the rest one by one. The four lanes are one 4-wide vector.
// Nodata samples add 0 to the lanes, which leaves the sums exactly as if they
// were skipped (a sum starting at +0 never becomes -0).
//
// The kernels are compiled for AVX2 and for the baseline, chosen at load
// time; both perform the same IEEE operations per lane, so their results are
// bit-identical.
typedef double V4d __attribute__((vector_size(32)));
typedef int64_t V4l __attribute__((vector_size(32)));

typedef int32_t V4i __attribute__((vector_size(16)));

// Four samples widened to doubles with whole-vector conversions (integers
// through 32-bit lanes, which hold every 8- and 16-bit value exactly).
template <class T>
__attribute__((always_inline)) inline V4d load4(const T* p) {
  if constexpr (std::is_same_v<T, double>) {
    V4d v;
    std::memcpy(&v, p, sizeof v);
    return v;
  } else if constexpr (std::is_same_v<T, float>) {
    typedef float V4f __attribute__((vector_size(16)));
    V4f f;
    std::memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, V4d);
  } else {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 2);
    typedef T V4t __attribute__((vector_size(4 * sizeof(T))));
    V4t t;
    std::memcpy(&t, p, sizeof t);
    return __builtin_convertvector(__builtin_convertvector(t, V4i), V4d);
  }
}

// -1 in the lanes whose sample is not nodata. Exact: v != nd and v not NaN (a
// NaN nodata then only drops the NaN samples). Tolerant: the rule of
// TolerantNodata for samples that are never NaN (integer storage); a NaN
// nodata keeps everything there.
template <bool Tolerant>
__attribute__((always_inline)) inline V4l keep_mask(V4d v, V4d ndv, V4d tolv) {
  if constexpr (Tolerant) {
    const V4l abs_bits = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    const V4d dist = (V4d)((V4l)(v - ndv) & abs_bits);
    return ~((v == ndv) | (dist < tolv));
  } else {
    return (v != ndv) & (v == v);
  }
}

// Pass 1 over the full groups of four: sums, squares, counts, min and max.
template <class T, bool Tolerant>
__attribute__((always_inline)) inline void lanes_pass1_body(const T* p, size_t groups,
                                                             double nd, double tol,
                                                             StatsAccumulator& a) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const V4d ndv = {nd, nd, nd, nd};
  const V4d tolv = {tol, tol, tol, tol};
  const V4l inf_bits = (V4l)(V4d{kInf, kInf, kInf, kInf});
  const V4l ninf_bits = (V4l)(V4d{-kInf, -kInf, -kInf, -kInf});
  V4d s = {0, 0, 0, 0}, q = {0, 0, 0, 0};
  V4d mn = {kInf, kInf, kInf, kInf}, mx = {-kInf, -kInf, -kInf, -kInf};
  V4l c = {0, 0, 0, 0};
  for (size_t g = 0; g < groups; ++g) {
    // The loop's few loads per cycle keep too few cache misses in flight to
    // stream at memory speed; prefetching ahead fills that gap.
    if ((g * 4 * sizeof(T)) % 64 == 0) __builtin_prefetch(p + 4 * g + 2048 / sizeof(T));
    const V4d v = load4(p + 4 * g);
    const V4l keep = keep_mask<Tolerant>(v, ndv, tolv);
    const V4d w = (V4d)((V4l)v & keep);
    s += w;
    q += w * w;
    c -= keep;
    // A NaN candidate never compares less or greater, so it is ignored.
    const V4d lo = (V4d)(((V4l)v & keep) | (inf_bits & ~keep));
    const V4d hi = (V4d)(((V4l)v & keep) | (ninf_bits & ~keep));
    mn = lo < mn ? lo : mn;
    mx = hi > mx ? hi : mx;
  }
  a.sum = ((s[0] + s[1]) + s[2]) + s[3];
  a.sum_sq = ((q[0] + q[1]) + q[2]) + q[3];
  a.valid_count = static_cast<uint64_t>(c[0] + c[1] + c[2] + c[3]);
  for (int k = 0; k < 4; ++k) {
    if (mn[k] < a.min) a.min = mn[k];
    if (mx[k] > a.max) a.max = mx[k];
  }
}

// Pass 2 over the full groups of four: squared deviations from the mean.
template <class T, bool Tolerant>
__attribute__((always_inline)) inline double lanes_pass2_body(const T* p, size_t groups,
                                                               double nd, double tol,
                                                               double mean) {
  const V4d ndv = {nd, nd, nd, nd};
  const V4d tolv = {tol, tol, tol, tol};
  const V4d meanv = {mean, mean, mean, mean};
  V4d m = {0, 0, 0, 0};
  for (size_t g = 0; g < groups; ++g) {
    const V4d v = load4(p + 4 * g);
    const V4l keep = keep_mask<Tolerant>(v, ndv, tolv);
    const V4d d = (V4d)((V4l)(v - meanv) & keep);
    m += d * d;
  }
  return ((m[0] + m[1]) + m[2]) + m[3];
}

#define KX_LANE_KERNELS(T, TOLERANT)                                                     \
  __attribute__((target_clones("avx2", "default"))) void lanes_pass1(                    \
      const T* p, size_t groups, double nd, double tol, StatsAccumulator& a) {           \
    lanes_pass1_body<T, TOLERANT>(p, groups, nd, tol, a);                                \
  }                                                                                      \
  __attribute__((target_clones("avx2", "default"))) double lanes_pass2(                  \
      const T* p, size_t groups, double nd, double tol, double mean) {                   \
    return lanes_pass2_body<T, TOLERANT>(p, groups, nd, tol, mean);                      \
  }
KX_LANE_KERNELS(float, false)
KX_LANE_KERNELS(double, false)
KX_LANE_KERNELS(uint8_t, true)
KX_LANE_KERNELS(int8_t, true)
KX_LANE_KERNELS(uint16_t, true)
KX_LANE_KERNELS(int16_t, true)
#undef KX_LANE_KERNELS

// Statistics of n samples through the lane kernels; `is_nodata` is the
// scalar form of the kernels' test, for the last zero to three samples.
template <class T, class IsNodata>
StatsAccumulator lanes_stats(const T* p, size_t n, double nd, double tol,
                             const IsNodata& is_nodata) {
  const size_t groups = n / 4;
  StatsAccumulator a;
  lanes_pass1(p, groups, nd, tol, a);
  for (size_t i = groups * 4; i < n; ++i) {
    const double v = sample_to_f64(p[i]);
    if (is_nodata(v)) continue;
    ++a.valid_count;
    a.sum += v;
    a.sum_sq += v * v;
    if (v < a.min) a.min = v;
    if (v > a.max) a.max = v;
  }
  a.nodata_count = n - a.valid_count;

  a.m2 = 0;
  if (a.valid_count == 0) return a;
  const double mean = a.sum / static_cast<double>(a.valid_count);
  if (!std::isfinite(mean)) {
    a.m2 = std::numeric_limits<double>::quiet_NaN();
    return a;
  }
  double m2 = lanes_pass2(p, groups, nd, tol, mean);
  for (size_t i = groups * 4; i < n; ++i) {
    const double v = sample_to_f64(p[i]);
    if (is_nodata(v)) continue;
    m2 += (v - mean) * (v - mean);
  }
  a.m2 = m2;
  return a;
}

// ---- The two paths ---------------------------------------------------------

// Samples of 8- and 16-bit integers are at most 2^16 in magnitude, so up to
// 2^21 of them have sums and sums of squares below 2^53: every partial sum is
// an exact integer in any order, and the lane kernels give the very bits of
// the one-by-one loop.
constexpr size_t kExactLaneLimit = size_t{1} << 21;

// Per-sample path: every sample widened to a 64-bit float and tested against
// the tolerant nodata rule (NaN samples are nodata), accumulated in index
// order.
template <class T>
StatsAccumulator per_sample(const T* p, size_t n, double nodata) {
  const TolerantNodata is_nodata(nodata);
  if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
    if (n <= kExactLaneLimit) return lanes_stats(p, n, nodata, is_nodata.tol_, is_nodata);
  }
  StatsAccumulator a;
  for (size_t i = 0; i < n; ++i) {
    const double v = sample_to_f64(p[i]);
    if (is_nodata(v)) {
      ++a.nodata_count;
      continue;
    }
    ++a.valid_count;
    a.sum += v;
    a.sum_sq += v * v;
    if (v < a.min) a.min = v;
    if (v > a.max) a.max = v;
  }
  add_m2(a, p, n, [&](T x) { return !is_nodata(sample_to_f64(x)); });
  return a;
}

// Fast path for float storage: the nodata test is exact equality in the
// storage type; NaN samples are no data whatever the nodata value.
// Widening float to double is exact and one-to-one, so comparing the widened
// sample with the widened float nodata is the comparison in the storage type.
template <class T>
StatsAccumulator fast(const T* p, size_t n, double nodata) {
  static_assert(std::is_floating_point_v<T>);
  const double nd = static_cast<double>(static_cast<T>(nodata));
  return lanes_stats(p, n, nd, 0.0, [nd](double v) { return v == nd || std::isnan(v); });
}

StatsAccumulator accumulate(const RasterData& data, size_t start, size_t end, double nodata,
                            uint8_t mode) {
  return data.visit([&](const auto& v) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    const T* p = v.data() + start;
    const size_t n = end - start;
    if constexpr (std::is_floating_point_v<T>) {
      if (mode != kStatsPerSample) return fast(p, n, nodata);
    }
    return per_sample(p, n, nodata);
  });
}

}  // namespace

void StatsAccumulator::merge(const StatsAccumulator& o) {
  const uint64_t na = valid_count, nb = o.valid_count;
  if (nb > 0) {
    if (na == 0) {
      m2 = o.m2;
    } else {
      const double mean_a = sum / static_cast<double>(na);
      const double mean_b = o.sum / static_cast<double>(nb);
      const double delta = mean_b - mean_a;
      const double weight =
          static_cast<double>(na) * static_cast<double>(nb) / static_cast<double>(na + nb);
      m2 = m2 + o.m2 + delta * delta * weight;
    }
  }
  if (o.min < min) min = o.min;
  if (o.max > max) max = o.max;
  sum += o.sum;
  sum_sq += o.sum_sq;
  valid_count += nb;
  nodata_count += o.nodata_count;
}

RasterStatistics StatsAccumulator::finish() const {
  RasterStatistics r;
  r.valid_count = valid_count;
  r.nodata_count = nodata_count;
  if (valid_count == 0) return r;
  const double n = static_cast<double>(valid_count);
  r.min = min;
  r.max = max;
  r.mean = sum / n;
  const double variance = m2 / n;
  r.std_dev = (std::isfinite(r.mean) && variance > 0) ? std::sqrt(variance) : 0.0;
  return r;
}

StatsAccumulator Raster::stats_accumulator_range_with_mode(size_t start, size_t end,
                                                           uint8_t mode) const {
  end = std::min(end, data.len());
  if (end <= start) return {};
  return accumulate(data, start, end, nodata, mode);
}

RasterStatistics Raster::statistics_for_index_range_with_mode(size_t start, size_t end,
                                                              uint8_t mode) const {
  return statistics_for_index_range_with_mode(start, end, mode, kxbase::global_pool());
}

RasterStatistics Raster::statistics_for_index_range_with_mode(size_t start, size_t end,
                                                              uint8_t mode,
                                                              kxbase::ThreadPool& pool) const {
  end = std::min(end, data.len());
  if (end <= start) return {};
  const size_t n = end - start;
  if (n < kParallelThreshold) return accumulate(data, start, end, nodata, mode).finish();
  const size_t chunks = (n + kChunk - 1) / kChunk;
  std::vector<StatsAccumulator> parts(chunks);
  // Each task takes a run of consecutive chunks, so every thread streams
  // through contiguous memory (the hardware prefetcher keeps up) instead of
  // hopping between interleaved 64 KiB chunks. Chunk boundaries, and thus
  // the result, are the same for any grouping.
  const size_t tasks = std::min(chunks, pool.size() * 8);
  const size_t per_task = (chunks + tasks - 1) / tasks;
  pool.parallel_for((chunks + per_task - 1) / per_task, [&](size_t t) {
    const size_t last = std::min(chunks, (t + 1) * per_task);
    for (size_t i = t * per_task; i < last; ++i) {
      const size_t a = start + i * kChunk;
      parts[i] = accumulate(data, a, std::min(a + kChunk, end), nodata, mode);
    }
  });
  StatsAccumulator total;
  for (const StatsAccumulator& p : parts) total.merge(p);
  return total.finish();
}

}  // namespace kxraster
