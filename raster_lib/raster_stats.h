// Summary statistics of raster samples.
//
// Statistics are accumulated per range into a StatsAccumulator and merged.
// Besides the plain sums the accumulator carries m2, the sum of squared
// deviations from its own mean: the standard deviation is taken from m2, not
// from sum_sq / n - mean², whose cancellation loses every digit when the mean
// is large against the spread (1e9 ± 1 has a variance of 1, but sum_sq / n
// and mean² agree in all 16 digits). Accumulators are merged with the update
// of Chan, Golub & LeVeque, "Updating formulae and a pairwise algorithm for
// computing sample variances" (1979), so merged results stay accurate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace kxraster {

// Statistics mode: kStatsPerSample takes every sample through the tolerant
// nodata test; any other value (writers pass kStatsFast) takes float32 and
// float64 storage through the exact fast path. In both a NaN sample is no
// data, whatever the nodata value: it counts as nodata, as numpy's nan-aware
// statistics and GDAL leave it out.
inline constexpr uint8_t kStatsFast = 0;
inline constexpr uint8_t kStatsPerSample = 1;

struct RasterStatistics {
  double min = 0;
  double max = 0;
  double mean = 0;
  double std_dev = 0;  // population form (division by n)
  uint64_t valid_count = 0;
  uint64_t nodata_count = 0;
};

struct StatsAccumulator {
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  double sum = 0;
  double sum_sq = 0;
  uint64_t valid_count = 0;
  uint64_t nodata_count = 0;
  // Sum of squared deviations of the valid samples from sum / valid_count;
  // NaN when that mean is not finite.
  double m2 = 0;

  // Adds another accumulator's samples (counts and sums added, min of mins and
  // max of maxes, m2 by the pairwise update).
  void merge(const StatsAccumulator& o);
  // mean = sum / n, std_dev = sqrt(m2 / n) (0 when not positive, also when NaN
  // or when the mean is not finite); all of min, max, mean, std_dev are 0 when
  // no sample is valid.
  RasterStatistics finish() const;
};

// One band prepared for reporting.
struct BandView {
  std::vector<double> values;  // cols × rows samples, row-major
  size_t rows = 0;
  size_t cols = 0;
  double nodata = 0;
};

}  // namespace kxraster
