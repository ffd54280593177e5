// Connected-region labelling shared by polygonize and the sieve filter.
//
// A pixel that takes part is joined with its neighbours (west, north, and
// with 8-connectedness north-west and north-east) that take part and hold an
// equal value. Regions are numbered 0, 1, 2 ... in the raster order of each
// region's first pixel.
//
// The work runs on the worker pool in horizontal strips. Union-find runs on
// pixel indices: each pixel's entry is its parent, and a set's root is its
// smallest index, i.e. its first pixel in raster order (linking always puts
// the larger root under the smaller). Each strip joins its own pixels; the
// rows where strips meet are then joined on one thread; the roots are
// numbered strip by strip from a prefix count; every pixel finally takes its
// root's number. After the joins nothing writes the parent array, so the
// parallel passes only read shared entries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/thread_pool.h"
#include "core/error.h"

namespace gorvex::ops {

inline constexpr uint32_t kNoRegion = 0xFFFFFFFFu;

struct RegionLabels {
  std::vector<uint32_t> labels;  // per pixel; kNoRegion for pixels in no region
  uint32_t count = 0;
};

namespace regions_detail {

// Root of pixel a, halving the path on the way (only where one thread owns
// every entry on the path).
inline uint32_t find_halving(uint32_t* parent, uint32_t a) {
  while (parent[a] != a) {
    parent[a] = parent[parent[a]];
    a = parent[a];
  }
  return a;
}

inline uint32_t find_readonly(const uint32_t* parent, uint32_t a) {
  while (parent[a] != a) a = parent[a];
  return a;
}

// Joins the sets of a and b; the smaller root becomes the root.
inline void join(uint32_t* parent, uint32_t a, uint32_t b) {
  a = find_halving(parent, a);
  b = find_halving(parent, b);
  if (a < b) parent[b] = a;
  else if (b < a) parent[a] = b;
}

// One pass in raster order with a separate table of provisional labels: for
// rasters with more pixels than 32-bit indices can name.
template <class Values, class Part>
Result<RegionLabels> label_regions_sequential(const Values& values, const Part& takes_part, int64_t cols,
                                              int64_t rows, bool eight_connected) {
  RegionLabels out;
  out.labels.assign(static_cast<size_t>(cols * rows), kNoRegion);
  std::vector<uint32_t> parent;
  auto& labels = out.labels;
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x) {
      const size_t i = static_cast<size_t>(y * cols + x);
      if (!takes_part(i)) continue;
      uint32_t current = kNoRegion;
      uint32_t last_label = kNoRegion;  // a neighbour with the label just seen has its root
      const auto consider = [&](int64_t nx, int64_t ny) {
        if (nx < 0 || ny < 0 || nx >= cols) return;
        const size_t j = static_cast<size_t>(ny * cols + nx);
        if (labels[j] == kNoRegion || !(values(j) == values(i))) return;
        if (labels[j] == last_label) return;
        last_label = labels[j];
        const uint32_t root = find_halving(parent.data(), labels[j]);
        if (current == kNoRegion) {
          current = root;
        } else if (root != current) {
          const uint32_t lo = std::min(root, current), hi = std::max(root, current);
          parent[hi] = lo;
          current = lo;
        }
      };
      consider(x - 1, y);
      consider(x, y - 1);
      if (eight_connected) {
        consider(x - 1, y - 1);
        consider(x + 1, y - 1);
      }
      if (current == kNoRegion) {
        if (parent.size() >= kNoRegion - 1)
          return kxbase::Err(Error::invalid_argument("the raster has more regions than can be numbered"));
        current = static_cast<uint32_t>(parent.size());
        parent.push_back(current);
      }
      labels[i] = current;
    }
  std::vector<uint32_t> remap(parent.size(), kNoRegion);
  for (uint32_t& l : labels) {
    if (l == kNoRegion) continue;
    const uint32_t root = find_halving(parent.data(), l);
    if (remap[root] == kNoRegion) remap[root] = out.count++;
    l = remap[root];
  }
  return out;
}

}  // namespace regions_detail

// label_regions with the strip height given (at least 1). `values(i)` gives
// pixel i's value, compared with ==; `takes_part(i)` says whether pixel i
// belongs to any region. Both are called from several threads at once.
template <class Values, class Part>
Result<RegionLabels> label_regions_in_strips(const Values& values, const Part& takes_part, int64_t cols, int64_t rows,
                                             bool eight_connected, int64_t strip_rows) {
  using namespace regions_detail;
  RegionLabels out;
  if (cols <= 0 || rows <= 0) return out;
  const uint64_t n = static_cast<uint64_t>(cols) * static_cast<uint64_t>(rows);
  // Pixel indices are the labels of the union-find: they must stay below the
  // "no region" marker.
  if (n >= kNoRegion) return label_regions_sequential(values, takes_part, cols, rows, eight_connected);
  strip_rows = std::max<int64_t>(strip_rows, 1);
  const int64_t strips = (rows + strip_rows - 1) / strip_rows;
  // Left uninitialised: the strips write every entry first, in parallel.
  const std::unique_ptr<uint32_t[]> parent(new uint32_t[static_cast<size_t>(n)]);
  uint32_t* p = parent.get();
  kxbase::ThreadPool& pool = kxbase::global_pool();

  // Joins within each strip.
  pool.parallel_for(static_cast<size_t>(strips), [&](size_t s) {
    const int64_t y0 = static_cast<int64_t>(s) * strip_rows, y1 = std::min(rows, y0 + strip_rows);
    for (int64_t y = y0; y < y1; ++y) {
      const uint32_t row = static_cast<uint32_t>(y * cols);
      for (int64_t x = 0; x < cols; ++x) {
        const uint32_t i = row + static_cast<uint32_t>(x);
        if (!takes_part(i)) {
          p[i] = kNoRegion;
          continue;
        }
        const auto v = values(i);
        uint32_t root = kNoRegion;
        uint32_t last = kNoRegion;  // a neighbour whose parent was just seen has its root
        const auto consider = [&](uint32_t j) {
          if (p[j] == kNoRegion || !(values(j) == v) || p[j] == last) return;
          last = p[j];
          const uint32_t r = find_halving(p, j);
          if (root == kNoRegion) {
            root = r;
          } else if (r != root) {
            const uint32_t lo = std::min(r, root), hi = std::max(r, root);
            p[hi] = lo;
            root = lo;
          }
        };
        if (x > 0) consider(i - 1);
        if (y > y0) {
          const uint32_t up = i - static_cast<uint32_t>(cols);
          consider(up);
          if (eight_connected) {
            if (x > 0) consider(up - 1);
            if (x + 1 < cols) consider(up + 1);
          }
        }
        p[i] = root == kNoRegion ? i : root;
      }
    }
    // Every entry straight to its root within the strip: parents precede
    // their children, so one pass in raster order does it.
    const uint32_t a = static_cast<uint32_t>(y0 * cols), b = static_cast<uint32_t>(y1 * cols);
    for (uint32_t i = a; i < b; ++i)
      if (p[i] != kNoRegion) p[i] = p[p[i]];
  });

  // Joins across the rows where strips meet.
  for (int64_t s = 1; s < strips; ++s) {
    const int64_t y = s * strip_rows;
    const uint32_t row = static_cast<uint32_t>(y * cols);
    for (int64_t x = 0; x < cols; ++x) {
      const uint32_t i = row + static_cast<uint32_t>(x);
      if (p[i] == kNoRegion) continue;
      const auto v = values(i);
      const auto consider = [&](uint32_t j) {
        if (p[j] != kNoRegion && values(j) == v) join(p, i, j);
      };
      const uint32_t up = i - static_cast<uint32_t>(cols);
      consider(up);
      if (eight_connected) {
        if (x > 0) consider(up - 1);
        if (x + 1 < cols) consider(up + 1);
      }
    }
  }

  // Roots per strip, then their numbers from the prefix counts.
  std::vector<uint64_t> first(static_cast<size_t>(strips) + 1, 0);
  const auto strip_span = [&](size_t s) {
    const uint32_t a = static_cast<uint32_t>(static_cast<int64_t>(s) * strip_rows * cols);
    const uint32_t b = static_cast<uint32_t>(std::min(rows, (static_cast<int64_t>(s) + 1) * strip_rows) * cols);
    return std::pair<uint32_t, uint32_t>(a, b);
  };
  pool.parallel_for(static_cast<size_t>(strips), [&](size_t s) {
    const auto [a, b] = strip_span(s);
    uint64_t k = 0;
    for (uint32_t i = a; i < b; ++i) k += p[i] == i;
    first[s + 1] = k;
  });
  for (size_t s = 0; s < static_cast<size_t>(strips); ++s) first[s + 1] += first[s];
  if (first.back() >= kNoRegion - 1)
    return kxbase::Err(Error::invalid_argument("the raster has more regions than can be numbered"));
  out.count = static_cast<uint32_t>(first.back());
  out.labels.resize(static_cast<size_t>(n));
  uint32_t* labels = out.labels.data();
  pool.parallel_for(static_cast<size_t>(strips), [&](size_t s) {
    const auto [a, b] = strip_span(s);
    uint32_t k = static_cast<uint32_t>(first[s]);
    for (uint32_t i = a; i < b; ++i)
      if (p[i] == i) labels[i] = k++;
  });
  // Every pixel takes its root's number (roots are numbered already).
  pool.parallel_for(static_cast<size_t>(strips), [&](size_t s) {
    const auto [a, b] = strip_span(s);
    uint32_t last_parent = kNoRegion, last_label = kNoRegion;
    for (uint32_t i = a; i < b; ++i) {
      const uint32_t q = p[i];
      if (q == kNoRegion) {
        labels[i] = kNoRegion;
      } else if (q != i) {
        if (q != last_parent) last_parent = q, last_label = labels[find_readonly(p, q)];
        labels[i] = last_label;
      }
    }
  });
  return out;
}

// Strips of about a quarter of the rows per worker, at least 16 rows.
template <class Values, class Part>
Result<RegionLabels> label_regions(const Values& values, const Part& takes_part, int64_t cols, int64_t rows,
                                   bool eight_connected) {
  const int64_t workers = static_cast<int64_t>(std::max<size_t>(kxbase::global_pool().size(), 1));
  const int64_t strip_rows = std::max<int64_t>(16, (rows + 4 * workers - 1) / (4 * workers));
  return label_regions_in_strips(values, takes_part, cols, rows, eight_connected, strip_rows);
}

// The same with the values in a vector.
template <class V, class Part>
Result<RegionLabels> label_regions(const std::vector<V>& values, const Part& takes_part, int64_t cols, int64_t rows,
                                   bool eight_connected) {
  return label_regions([&](size_t i) { return values[i]; }, takes_part, cols, rows, eight_connected);
}

}  // namespace gorvex::ops
