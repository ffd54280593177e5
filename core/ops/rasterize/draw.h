// Drawing one prepared shape into a Burner: points, Bresenham lines, the
// all-touched tracer and the even-odd scanline fill of polygons.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "core/ops/rasterize/burner.h"
#include "core/ops/rasterize/shapes.h"

namespace gorvex::ops::rasterize {

// Rows of one piece of an all-touched walk; row bands are whole pieces.
inline constexpr int64_t kRestartRows = 128;

namespace detail {

inline bool outside_i32(double v) { return !(v >= -2147483648.0 && v <= 2147483647.0); }

inline int32_t sat_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0) return INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(v);
}

inline bool near_integer(double v) { return std::fabs(v - std::round(v)) < 0.0001; }

inline int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Whether a segment whose ends lie at rows y0 and y1 can burn a row of the
// band: a band of rows walks only its own segments, so the work on all cores
// stays that of one. The margin of a row each side covers the tracers'
// rounding at the ends.
template <class T>
bool segment_meets_band(const Burner<T>& b, double y0, double y1) {
  const double lo = std::floor(std::fmin(y0, y1)) - 1, hi = std::floor(std::fmax(y0, y1)) + 1;
  return hi >= static_cast<double>(b.row_offset) && lo < static_cast<double>(b.row_offset + b.rows);
}

// Sorts a row's crossings: a handful as a rule, which an insertion sort
// orders without std::sort's call and set-up per row.
inline void sort_small(std::vector<int32_t>& v) {
  if (v.size() > 16) {
    std::sort(v.begin(), v.end());
    return;
  }
  for (size_t i = 1; i < v.size(); ++i) {
    const int32_t x = v[i];
    size_t j = i;
    for (; j > 0 && v[j - 1] > x; --j) v[j] = v[j - 1];
    v[j] = x;
  }
}

}  // namespace detail

namespace detail {

// Burns every pixel the segments of the shape pass through (see
// image_line_all_touched below).
template <class T>
[[gnu::always_inline]] inline void all_touched_walk(Burner<T>& b, int32_t W, int32_t H, const Parts& parts,
                                                    bool polygon) {
  size_t start = 0;
  for (size_t len : parts.part_lengths) {
    const size_t first = start;
    start += len;
    if (len < 2) continue;
    for (size_t k = first + 1; k < first + len; ++k) {
      double x0 = parts.xs[k - 1], y0 = parts.ys[k - 1], x1 = parts.xs[k], y1 = parts.ys[k];
      if ((y0 < 0 && y1 < 0) || (y0 > H && y1 > H) || (x0 < 0 && x1 < 0) || (x0 > W && x1 > W)) continue;
      if (!detail::segment_meets_band(b, y0, y1)) continue;
      if (detail::outside_i32(x0) || detail::outside_i32(y0) || detail::outside_i32(x1) || detail::outside_i32(y1))
        continue;
      if (x0 > x1) std::swap(x0, x1), std::swap(y0, y1);
      if (std::fabs(x0 - x1) < 0.01) {
        if (polygon && detail::near_integer(x0) && detail::near_integer(x1)) continue;
        const double c = std::floor(x1);
        if (!(c >= 0 && c < W)) continue;
        const int64_t r0 = std::max<int64_t>({static_cast<int64_t>(std::floor(std::min(y0, y1))), 0, b.row_offset});
        const int64_t r1 = std::min<int64_t>({static_cast<int64_t>(std::floor(std::max(y0, y1) - 0.0001)), H - 1,
                                              b.row_offset + b.rows - 1});
        for (int64_t r = r0; r <= r1; ++r) b.burn_traced(static_cast<int32_t>(r), static_cast<int32_t>(c));
        continue;
      }
      if (std::fabs(y0 - y1) < 0.01) {
        if (polygon && detail::near_integer(y0) && detail::near_integer(y1)) continue;
        const double r = std::floor(y0);
        if (!(r >= 0 && r < H) || !b.holds(static_cast<int64_t>(r))) continue;
        const int64_t c0 = std::max<int64_t>(static_cast<int64_t>(std::floor(std::min(x0, x1))), 0);
        const int64_t c1 = std::min<int64_t>(static_cast<int64_t>(std::floor(std::max(x0, x1) - 0.0001)), W - 1);
        for (int64_t c = c0; c <= c1; ++c) b.burn_traced(static_cast<int32_t>(r), static_cast<int32_t>(c));
        continue;
      }
      const double slope = (y1 - y0) / (x1 - x0);
      double x_end = x1 > W ? static_cast<double>(W) : x1;
      double x = x0, y = y0;
      if (x0 < 0) {
        x = 0;
        y = y0 + (0 - x0) * slope;
      }
      if (y1 > y && y < 0) {
        x += (0 - y) / slope;
        y = 0;
      } else if (y1 < y && y >= H) {
        x += (H - y) / slope;
        y = H;
      }
      if (x < 0 || x >= x_end) continue;
      // The walk is cut into pieces of kRestartRows rows: each piece starts
      // where the segment meets its first row boundary, so a band walks only
      // its own rows (bands are whole pieces) and the pixels never depend on
      // how the rows are shared out.
      const int64_t start_row = static_cast<int64_t>(std::floor(y));
      const int64_t band_end = b.row_offset + b.rows;
      int64_t block = detail::floor_div(
          slope > 0 ? std::max<int64_t>(start_row, b.row_offset) : std::min<int64_t>(start_row, band_end - 1),
          kRestartRows);
      for (;; slope > 0 ? ++block : --block) {
        const int64_t block_first = block * kRestartRows, block_end = block_first + kRestartRows;
        // Rows this piece may burn: the block's, inside the band.
        const int64_t lo = std::max(block_first, b.row_offset), hi = std::min(block_end, band_end);
        if (lo >= hi) break;
        double px = x, py = y;
        if (slope > 0 && start_row < block_first) {
          py = static_cast<double>(block_first);
          px = x0 + (py - y0) / slope;
        } else if (slope < 0 && start_row >= block_end) {
          py = static_cast<double>(block_end);
          px = x0 + (py - y0) / slope;
        } else if (slope > 0 ? start_row >= block_end : start_row < block_first) {
          break;  // the segment leaves before this piece's rows
        }
        if (!(px >= 0 && px < x_end)) break;
        // floor(py), carried from step to step: a step that stays in its row
        // has already computed it.
        double row = std::floor(py);
        const double lo_d = static_cast<double>(lo), hi_d = static_cast<double>(hi), H_d = static_cast<double>(H);
        while (px >= 0 && px < x_end) {
          if ((slope > 0 && row >= hi_d) || (slope < 0 && row < lo_d)) break;
          if (row >= lo_d && row < hi_d && row < H_d)
            b.burn_traced(static_cast<int32_t>(row), static_cast<int32_t>(std::floor(px)));
          double step_x = std::floor(px + 1) - px;
          double new_y = py + step_x * slope;
          double new_row = std::floor(new_y);
          if (new_row != row) {
            const double step_y = slope >= 0 ? std::max(row + 1 - py, 1e-9) : std::min(row - py, -1e-9);
            new_y = py + step_y;
            step_x = step_y / slope;
            new_row = std::floor(new_y);
          }
          px += step_x;
          py = new_y;
          row = new_row;
        }
        if (slope > 0 ? hi < block_end : lo > block_first) break;  // the band ends inside this block
      }
    }
  }
}

// The walk compiled where SSE4.1 rounds to an integer in one instruction:
// its floors are most of its work, and the generic x86-64 form of each is a
// dozen. The results are the same bit for bit.
template <class T>
[[gnu::target("sse4.1")]] void all_touched_walk_sse41(Burner<T>& b, int32_t W, int32_t H, const Parts& parts,
                                                      bool polygon) {
  all_touched_walk(b, W, H, parts, polygon);
}

}  // namespace detail

// Burns every pixel the segments of the shape pass through. W and H are the
// whole raster's size; `polygon` skips ring edges lying on pixel boundaries.
template <class T>
void image_line_all_touched(Burner<T>& b, int32_t W, int32_t H, const Parts& parts, bool polygon) {
  static const bool sse41 = __builtin_cpu_supports("sse4.1");
  if (sse41) detail::all_touched_walk_sse41(b, W, H, parts, polygon);
  else detail::all_touched_walk(b, W, H, parts, polygon);
}

// Bresenham between pixel-rounded ends; the end pixel is left out except on
// the last segment of a part.
template <class T>
void draw_lines(Burner<T>& b, int32_t W, int32_t H, const Parts& parts) {
  size_t start = 0;
  for (size_t len : parts.part_lengths) {
    const size_t first = start;
    start += len;
    if (len < 2) continue;
    for (size_t k = first + 1; k < first + len; ++k) {
      const double fx0 = parts.xs[k - 1], fy0 = parts.ys[k - 1], fx1 = parts.xs[k], fy1 = parts.ys[k];
      if ((fy0 < 0 && fy1 < 0) || (fy0 > H && fy1 > H) || (fx0 < 0 && fx1 < 0) || (fx0 > W && fx1 > W)) continue;
      if (!detail::segment_meets_band(b, fy0, fy1)) continue;
      if (detail::outside_i32(fx0) || detail::outside_i32(fy0) || detail::outside_i32(fx1) ||
          detail::outside_i32(fy1))
        continue;
      int64_t x = static_cast<int64_t>(std::floor(fx0)), y = static_cast<int64_t>(std::floor(fy0));
      const int64_t xe = static_cast<int64_t>(std::floor(fx1)), ye = static_cast<int64_t>(std::floor(fy1));
      const int64_t dx = std::llabs(xe - x), dy = std::llabs(ye - y);
      const int64_t sx = xe > x ? 1 : -1, sy = ye > y ? 1 : -1;
      const bool last = k + 1 == first + len;
      const bool x_major = dx >= dy;
      const int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
      const int64_t steps = last ? major + 1 : major;
      const int64_t band_first = b.row_offset, band_last = b.row_offset + b.rows - 1;
      // Steps before the walk reaches the band's rows: after j steps the
      // major coordinate has moved j and the minor one m(j) =
      // ceil((2 minor j - major) / (2 major)) (the error term stays in
      // (2 minor - 2 major, 2 minor]), so the walk starts there exactly as if
      // it had stepped through the rows above.
      const auto minor_moves = [&](int64_t j) -> int64_t {
        if (major == 0) return 0;
        const __int128 num = static_cast<__int128>(2) * minor * j - major, den = static_cast<__int128>(2) * major;
        return static_cast<int64_t>(num >= 0 ? (num + den - 1) / den : -((-num) / den));
      };
      const auto rows_moved = [&](int64_t j) { return x_major ? minor_moves(j) : j; };
      const int64_t need = sy > 0 ? band_first - y : y - band_last;  // rows to move before the band
      int64_t j0 = 0;
      if (need > 0) {
        if (rows_moved(steps) < need) continue;
        int64_t lo = 0, hi = steps;  // the first j with rows_moved(j) >= need
        while (lo < hi) {
          const int64_t mid = lo + (hi - lo) / 2;
          if (rows_moved(mid) >= need) hi = mid;
          else lo = mid + 1;
        }
        j0 = lo;
      }
      const int64_t m0 = minor_moves(j0);
      if (x_major) x += sx * j0, y += sy * m0;
      else y += sy * j0, x += sx * m0;
      int64_t err = static_cast<int64_t>(static_cast<__int128>(2) * minor - major +
                                         static_cast<__int128>(2) * minor * j0 - static_cast<__int128>(2) * major * m0);
      for (int64_t i = j0; i < steps; ++i) {
        if ((sy > 0 && y > band_last) || (sy < 0 && y < band_first)) break;  // rows only move one way
        if (x >= 0 && x < W && y >= 0 && y < H) b.burn_traced(static_cast<int32_t>(y), static_cast<int32_t>(x));
        if (err > 0) {
          if (x_major) y += sy;
          else x += sx;
          err -= 2 * major;
        }
        err += 2 * minor;
        if (x_major) x += sx;
        else y += sy;
      }
    }
  }
}

// Even-odd fill of pixel centres, row by row, over rings first_ring ..
// first_ring + ring_count - 1 of the shape (vertices from first_vertex on).
template <class T>
void fill_polygon(Burner<T>& b, int32_t W, int32_t H, const Shape& s, size_t first_ring, size_t ring_count,
                  size_t first_vertex) {
  const Parts& p = s.parts;
  const double lo_row = std::max(std::trunc(std::fmax(s.row_min, 0.0)), static_cast<double>(b.row_offset));
  const double hi_row = std::min(std::trunc(std::fmin(s.row_max, static_cast<double>(H - 1))),
                                 static_cast<double>(b.row_offset + b.rows - 1));
  if (!(lo_row <= hi_row)) return;
  const int64_t first_row = static_cast<int64_t>(lo_row), last_row = static_cast<int64_t>(hi_row);
  // Each edge (a vertex joined to the previous one, the first to the last)
  // with the rows whose centres it may meet, by a margin of a row each side;
  // the exact test below decides. A row then looks only at the edges whose
  // range holds it, not at every edge of the shape.
  struct Edge {
    size_t prev, k;
    int64_t first, last;
  };
  std::vector<Edge> edges;
  edges.reserve(p.xs.size());
  {
    size_t start = first_vertex;
    for (size_t ring = first_ring; ring < first_ring + ring_count && ring < p.part_lengths.size(); ++ring) {
      const size_t len = p.part_lengths[ring];
      const size_t first = start;
      start += len;
      for (size_t k = first; k < first + len; ++k) {
        const size_t prev = k == first ? first + len - 1 : k - 1;
        const double lo = std::fmin(p.ys[prev], p.ys[k]), hi = std::fmax(p.ys[prev], p.ys[k]);
        if (std::isnan(p.ys[prev]) || std::isnan(p.ys[k])) continue;  // meets no row centre
        const double from = std::floor(lo - 0.5) - 1, to = std::ceil(hi - 0.5) + 1;
        if (to < lo_row || from > hi_row) continue;
        edges.push_back(Edge{prev, k, from < lo_row ? first_row : static_cast<int64_t>(from),
                             to > hi_row ? last_row : static_cast<int64_t>(to)});
      }
    }
  }
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.first < b.first; });
  std::vector<Edge> active;
  size_t next_edge = 0;
  std::vector<int32_t> crossings;
  std::vector<int32_t> flat_ends;
  for (int64_t r = first_row; r <= last_row; ++r) {
    const double yc = static_cast<double>(r) + 0.5;
    crossings.clear();
    flat_ends.clear();
    while (next_edge < edges.size() && edges[next_edge].first <= r) active.push_back(edges[next_edge++]);
    for (size_t a = 0; a < active.size();) {
      if (active[a].last < r) {
        active[a] = active.back();
        active.pop_back();
      } else {
        ++a;
      }
    }
    // The crossings are sorted and the horizontal spans either sorted (add)
    // or burnt with one value, so the order of the edges does not matter.
    for (const Edge& e : active) {
      const size_t prev = e.prev, k = e.k;
      const double xs0 = p.xs[prev], ys0 = p.ys[prev], xs1 = p.xs[k], ys1 = p.ys[k];
      if (ys0 == yc && ys1 == yc) {
        if (xs1 < xs0) {
          int64_t left = static_cast<int64_t>(std::floor(xs1 + 0.5));
          int64_t right = static_cast<int64_t>(std::floor(xs0 + 0.5));
          if (right <= 0 || left > W - 1) continue;
          left = std::max<int64_t>(left, 0);
          right = std::min<int64_t>(right, W);
          if (b.add) {
            flat_ends.push_back(static_cast<int32_t>(left));
            flat_ends.push_back(static_cast<int32_t>(right));
          } else {
            b.scanline(static_cast<int32_t>(r), static_cast<int32_t>(left), static_cast<int32_t>(right - 1));
          }
        }
        continue;
      }
      double xlo, ylo, xhi, yhi;
      if (ys0 < ys1) xlo = xs0, ylo = ys0, xhi = xs1, yhi = ys1;
      else xlo = xs1, ylo = ys1, xhi = xs0, yhi = ys0;
      if (!(ylo <= yc && yc < yhi)) continue;
      double x = xlo + (xhi - xlo) * (yc - ylo) / (yhi - ylo);
      x = std::clamp(x, -2147483648.0, 2147483647.0);
      crossings.push_back(detail::sat_i32(std::floor(x + 0.5)));
    }
    detail::sort_small(crossings);
    for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
      const int32_t c0 = crossings[i], c1 = crossings[i + 1];
      if (c0 <= W - 1 && c1 > 0) b.scanline(static_cast<int32_t>(r), c0, c1 - 1);
    }
    if (b.add && !flat_ends.empty()) {
      std::sort(flat_ends.begin(), flat_ends.end());
      size_t pair = 0;
      for (size_t i = 0; i + 1 < flat_ends.size(); i += 2) {
        const int32_t left = flat_ends[i], right = flat_ends[i + 1];
        if (!(left <= W - 1 && right > 0)) continue;
        while (pair + 1 < crossings.size() && crossings[pair] < left) pair += 2;
        if (pair + 1 < crossings.size() && crossings[pair] == left) continue;
        b.scanline(static_cast<int32_t>(r), left, right - 1);
      }
    }
  }
}

template <class T>
void draw_shape(Burner<T>& b, const Shape& s, int32_t W, int32_t H, bool all_touched) {
  using GT = kxvector::GeometryType;
  std::unordered_set<int64_t> seen;
  switch (s.kind) {
    case GT::Point:
    case GT::MultiPoint:
      for (size_t i = 0; i < s.parts.xs.size(); ++i) {
        const double x = s.parts.xs[i], y = s.parts.ys[i];
        if (x >= 0 && x < W && y >= 0 && y < H) b.burn(static_cast<int32_t>(y), static_cast<int32_t>(x));
      }
      break;
    case GT::LineString:
    case GT::MultiLineString:
      if (b.add) {
        b.seen = &seen;
        b.record = true;
      }
      if (all_touched) image_line_all_touched(b, W, H, s.parts, false);
      else draw_lines(b, W, H, s.parts);
      break;
    default:
      if (b.add) {
        b.seen = &seen;
        b.record = true;
      }
      if (all_touched) image_line_all_touched(b, W, H, s.parts, true);
      b.record = false;
      if (s.polygon_rings.empty()) {
        fill_polygon(b, W, H, s, 0, s.parts.part_lengths.size(), 0);
      } else {
        // Each polygon on its own: where the polygons of an invalid
        // multipolygon overlap, each adds its value there, as GDAL adds it,
        // instead of the overlap cancelling out of one even-odd fill.
        size_t ring = 0, vertex = 0;
        for (size_t count : s.polygon_rings) {
          fill_polygon(b, W, H, s, ring, count, vertex);
          for (size_t r = ring; r < ring + count && r < s.parts.part_lengths.size(); ++r)
            vertex += s.parts.part_lengths[r];
          ring += count;
        }
      }
      break;
  }
  b.seen = nullptr;
  b.record = false;
}

}  // namespace gorvex::ops::rasterize
