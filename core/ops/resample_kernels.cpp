#include "core/ops/resample_kernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace gorvex::ops {

double kernel_radius(Resampling r) {
  switch (r) {
    case Resampling::Cubic:
    case Resampling::CubicSpline: return 2;
    case Resampling::Lanczos: return 3;
    default: return 1;
  }
}

namespace {

// Total order of floats with NaN after +inf.
bool value_less(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

std::optional<double> mode_of(std::span<const Sample> samples, bool small_int) {
  struct Entry {
    double key;
    float weight;
  };
  std::vector<Entry> table;
  size_t best = 0;
  for (const Sample& s : samples) {
    // Small integer outputs count the integers the values are stored as
    // (2.6 and 3.2 are both 3), as the output conversion rounds them.
    const double key = small_int ? std::round(s.value) : s.value;
    size_t found = table.size();
    for (size_t k = 0; k < table.size(); ++k) {
      if (table[k].key == key || (std::isnan(key) && std::isnan(table[k].key))) {
        found = k;
        break;
      }
    }
    if (found < table.size()) {
      table[found].weight += static_cast<float>(s.weight);
      if (table[found].weight > table[best].weight) best = found;
    } else {
      table.push_back({key, static_cast<float>(s.weight)});
      if (table.size() > 1 && small_int && table.back().weight > table[best].weight) best = table.size() - 1;
    }
  }
  return table[best].key;
}

}  // namespace

std::optional<double> area_value(Resampling method, std::span<Sample> samples, bool small_int) {
  const size_t n = samples.size();
  if (n == 0) return std::nullopt;
  switch (method) {
    case Resampling::Average: {
      double sum = 0, mean = 0;
      for (const Sample& s : samples) {
        if (!(s.weight > 0)) continue;
        sum += s.weight;
        mean += (s.value - mean) * s.weight / sum;
      }
      if (sum > 0) return mean;
      return std::nullopt;
    }
    case Resampling::Rms: {
      double sw = 0, swv = 0;
      for (const Sample& s : samples) {
        sw += s.weight;
        swv += s.weight * s.value * s.value;
      }
      if (!(sw > 0)) return std::nullopt;
      return std::sqrt(swv / sw);
    }
    case Resampling::Mode: return mode_of(samples, small_int);
    case Resampling::Min:
    case Resampling::Max: {
      std::optional<double> best;
      for (const Sample& s : samples) {
        if (std::isnan(s.value)) continue;
        if (!best || (method == Resampling::Min ? s.value < *best : s.value > *best)) best = s.value;
      }
      if (!best) return samples[0].value;  // all NaN
      return best;
    }
    case Resampling::Med:
    case Resampling::Q1:
    case Resampling::Q3: {
      const float q = method == Resampling::Med ? 0.5f : method == Resampling::Q1 ? 0.25f : 0.75f;
      const float pos = std::ceil(q * static_cast<float>(n) - 1.0f);
      size_t j = pos > 0 ? static_cast<size_t>(pos) : 0;
      j = std::min(j, n - 1);
      std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(j), samples.end(),
                       [](const Sample& a, const Sample& b) { return value_less(a.value, b.value); });
      return samples[j].value;
    }
    case Resampling::Sum: {
      double sum = 0;
      for (const Sample& s : samples) sum += s.value * s.weight;
      return sum;
    }
    default: return std::nullopt;
  }
}

}  // namespace gorvex::ops
