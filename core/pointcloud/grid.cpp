#include "core/pointcloud/grid.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

#include "base/number_format.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "core/ops/toolkit.h"

namespace gorvex::pointcloud {

namespace {

constexpr double kMaxCells = 1e10;
// Points per routing task.
constexpr size_t kRouteChunk = 1 << 16;
// Coordinates are kept inside ±2^62 after flooring so that the radius
// arithmetic below cannot overflow; the grid is far smaller than that.
constexpr int64_t kCoordLimit = int64_t{1} << 62;
constexpr int64_t kMaxReach = int64_t{1} << 40;

std::string number(double v) { return kxbase::format_shortest(v); }

std::string trim_lower(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
  return kxbase::ascii_lower(text.substr(a, b - a));
}

// floor(v) as a signed 64-bit integer, saturating; NaN gives 0.
int64_t floor_index(double v) {
  if (v != v) return 0;
  const double f = std::floor(v);
  if (f <= -static_cast<double>(kCoordLimit)) return -kCoordLimit;
  if (f >= static_cast<double>(kCoordLimit)) return kCoordLimit;
  return static_cast<int64_t>(f);
}

// An array of one double per cell, uninitialised (each band's worker
// initialises its own cells); null when the machine cannot provide it.
std::unique_ptr<double[]> cell_array(uint64_t cells) {
  return std::unique_ptr<double[]>(new (std::nothrow) double[cells]);
}

struct Accumulator {
  bool min = false, max = false, mean = false, m2 = false, idw = false;
  std::unique_ptr<double[]> count, minimum, maximum, means, squares, weighted, weights;

  bool allocate(uint64_t cells) {
    count = cell_array(cells);
    if (!count) return false;
    if (min && !(minimum = cell_array(cells))) return false;
    if (max && !(maximum = cell_array(cells))) return false;
    if (mean && !(means = cell_array(cells))) return false;
    if (m2 && !(squares = cell_array(cells))) return false;
    if (idw && (!(weighted = cell_array(cells)) || !(weights = cell_array(cells)))) return false;
    return true;
  }

  void init(uint64_t from, uint64_t to) {
    std::fill(count.get() + from, count.get() + to, 0.0);
    if (min) std::fill(minimum.get() + from, minimum.get() + to, std::numeric_limits<double>::max());
    if (max) std::fill(maximum.get() + from, maximum.get() + to, -std::numeric_limits<double>::max());
    if (mean) std::fill(means.get() + from, means.get() + to, 0.0);
    if (m2) std::fill(squares.get() + from, squares.get() + to, 0.0);
    if (idw) {
      std::fill(weighted.get() + from, weighted.get() + to, 0.0);
      std::fill(weights.get() + from, weights.get() + to, 0.0);
    }
  }

  void update(uint64_t i, double v, double d, double power) {
    const double c = (count[i] += 1);
    if (min && !(v != v) && !(minimum[i] < v)) minimum[i] = v;
    if (max && !(v != v) && !(maximum[i] > v)) maximum[i] = v;
    if (mean) {
      const double old = means[i];
      const double now = old + (v - old) / c;
      means[i] = now;
      if (m2) squares[i] += (v - old) * (v - now);
    }
    if (idw && !(weights[i] != weights[i])) {
      if (d != 0) {
        const double w = 1.0 / std::pow(d, power);
        weighted[i] += v * w;
        weights[i] += w;
      } else {
        // An exact hit fixes the cell's value for good.
        weighted[i] = v;
        weights[i] = std::numeric_limits<double>::quiet_NaN();
      }
    }
  }
};

// The statistic's final array (after finishing).
double* stat_array(Accumulator& a, GridStat s) {
  switch (s) {
    case GridStat::Min: return a.minimum.get();
    case GridStat::Max: return a.maximum.get();
    case GridStat::Mean: return a.means.get();
    case GridStat::Idw: return a.weighted.get();
    case GridStat::Count: return a.count.get();
    case GridStat::Stdev: return a.squares.get();
  }
  return nullptr;
}

// A value stored as the output type: integers rounded half away from zero
// and clamped to the type's range, 32-bit floats rounded to nearest.
double to_output(double v, kxraster::DataType ot) {
  using DT = kxraster::DataType;
  auto clamp_round = [&](double lo, double hi) { return std::clamp(std::round(v), lo, hi); };
  switch (ot.value()) {
    case DT::U8: return clamp_round(0, 255);
    case DT::I8: return clamp_round(-128, 127);
    case DT::U16: return clamp_round(0, 65535);
    case DT::I16: return clamp_round(-32768, 32767);
    case DT::U32: return clamp_round(0, 4294967295.0);
    case DT::I32: return clamp_round(-2147483648.0, 2147483647.0);
    case DT::U64: return clamp_round(0, 18446744073709551616.0);
    case DT::I64: return clamp_round(-9223372036854775808.0, 9223372036854775808.0);
    case DT::F32: return static_cast<double>(static_cast<float>(v));
    case DT::F64: return v;
  }
  return v;
}

// What a band needs of a point: its cell (bin mode) or its position (radius
// mode), and its value; copied once so that every band reads only its own
// points, in order, instead of gathering from the whole columns.
struct BinItem {
  uint64_t cell;
  double v;
};
struct RadiusItem {
  double x, y, v;
};

template <class Item>
struct Routes {
  std::unique_ptr<Item[]> items;  // band by band, each band in point order
  std::vector<uint64_t> starts;   // band b's items: [starts[b], starts[b + 1])
};

}  // namespace

const char* grid_stat_name(GridStat s) {
  switch (s) {
    case GridStat::Min: return "min";
    case GridStat::Max: return "max";
    case GridStat::Mean: return "mean";
    case GridStat::Idw: return "idw";
    case GridStat::Count: return "count";
    case GridStat::Stdev: return "stdev";
  }
  return "";
}

namespace grid_stat {

Result<GridStat> parse(std::string_view text) {
  const std::string s = trim_lower(text);
  if (s == "min") return GridStat::Min;
  if (s == "max") return GridStat::Max;
  if (s == "mean") return GridStat::Mean;
  if (s == "idw") return GridStat::Idw;
  if (s == "count") return GridStat::Count;
  if (s == "std" || s == "stdev" || s == "stddev") return GridStat::Stdev;
  return kxbase::Err(Error::invalid_argument("unknown statistic '" + s + "' (min, max, mean, idw, count, stdev)"));
}

Result<std::vector<GridStat>> parse_list(std::string_view text) {
  if (trim_lower(text) == "all") {
    return std::vector<GridStat>{GridStat::Min, GridStat::Max,   GridStat::Mean,
                                 GridStat::Idw, GridStat::Count, GridStat::Stdev};
  }
  std::vector<GridStat> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = text.substr(start, comma - start);
    if (!trim_lower(piece).empty()) {
      KX_ASSIGN_OR_RETURN(GridStat s, parse(piece));
      out.push_back(s);
    }
    start = comma + 1;
  }
  return out;
}

}  // namespace grid_stat

namespace grid {

namespace {

struct Plan {
  double min_x = 0, min_y = 0, res = 1, r = 0;
  int64_t cols = 0, rows = 0, reach = 0;
  bool bin = false;
  int64_t rows_per_band = 1, bands = 1;
  const double* x = nullptr;
  const double* y = nullptr;
  const double* v = nullptr;
  uint64_t n = 0;

  // The bands a point touches, [first, last], and its cell (c, k); false
  // when it touches no cell.
  bool bands_of(uint64_t i, int64_t& first, int64_t& last, int64_t& c, int64_t& k) const {
    c = floor_index((x[i] - min_x) / res);
    k = floor_index((y[i] - min_y) / res);
    const int64_t r0 = std::max<int64_t>(k - reach, 0), r1 = std::min<int64_t>(k + reach, rows - 1);
    const int64_t c0 = std::max<int64_t>(c - reach, 0), c1 = std::min<int64_t>(c + reach, cols - 1);
    if (r0 > r1 || c0 > c1) return false;
    first = r0 / rows_per_band;
    last = r1 / rows_per_band;
    return true;
  }
};

template <class Item>
Routes<Item> route(const Plan& p, kxbase::ThreadPool& pool) {
  const size_t chunks = static_cast<size_t>((p.n + kRouteChunk - 1) / kRouteChunk);
  const size_t bands = static_cast<size_t>(p.bands);
  std::vector<uint64_t> counts(chunks * bands, 0);
  pool.parallel_for(chunks, [&](size_t ch) {
    uint64_t* mine = counts.data() + ch * bands;
    const uint64_t end = std::min<uint64_t>(p.n, (ch + 1) * uint64_t{kRouteChunk});
    for (uint64_t i = ch * uint64_t{kRouteChunk}; i < end; ++i) {
      int64_t a, b, c, k;
      if (!p.bands_of(i, a, b, c, k)) continue;
      for (int64_t t = a; t <= b; ++t) ++mine[t];
    }
  });
  // Band-major offsets: within a band, chunk by chunk, so every band's list
  // keeps point order.
  Routes<Item> out;
  out.starts.assign(bands + 1, 0);
  uint64_t total = 0;
  for (size_t b = 0; b < bands; ++b) {
    out.starts[b] = total;
    for (size_t ch = 0; ch < chunks; ++ch) {
      const uint64_t c = counts[ch * bands + b];
      counts[ch * bands + b] = total;
      total += c;
    }
  }
  out.starts[bands] = total;
  out.items.reset(new Item[total]);
  pool.parallel_for(chunks, [&](size_t ch) {
    uint64_t* next = counts.data() + ch * bands;
    const uint64_t end = std::min<uint64_t>(p.n, (ch + 1) * uint64_t{kRouteChunk});
    for (uint64_t i = ch * uint64_t{kRouteChunk}; i < end; ++i) {
      int64_t a, b, c, k;
      if (!p.bands_of(i, a, b, c, k)) continue;
      if constexpr (std::is_same_v<Item, BinItem>) {
        out.items[next[a]++] = BinItem{static_cast<uint64_t>(c) + static_cast<uint64_t>(k) * static_cast<uint64_t>(p.cols),
                                       p.v[i]};
      } else {
        for (int64_t t = a; t <= b; ++t) out.items[next[t]++] = RadiusItem{p.x[i], p.y[i], p.v[i]};
      }
    }
  });
  return out;
}

template <class Item>
void accumulate(const Plan& p, Accumulator& acc, double power, kxbase::ThreadPool& pool) {
  const Routes<Item> routes = route<Item>(p, pool);
  const uint64_t cols = static_cast<uint64_t>(p.cols);
  pool.parallel_for(static_cast<size_t>(p.bands), [&](size_t b) {
    const int64_t row0 = static_cast<int64_t>(b) * p.rows_per_band;
    const int64_t row1 = std::min(p.rows, row0 + p.rows_per_band);  // exclusive
    acc.init(static_cast<uint64_t>(row0) * cols, static_cast<uint64_t>(row1) * cols);
    const Item* items = routes.items.get();
    for (uint64_t t = routes.starts[b]; t < routes.starts[b + 1]; ++t) {
      if constexpr (std::is_same_v<Item, BinItem>) {
        acc.update(items[t].cell, items[t].v, 0.0, power);
      } else {
        const double x = items[t].x, y = items[t].y, v = items[t].v;
        const int64_t c = floor_index((x - p.min_x) / p.res);
        const int64_t k = floor_index((y - p.min_y) / p.res);
        const int64_t r0 = std::max(k - p.reach, row0), r1 = std::min(k + p.reach, row1 - 1);
        const int64_t c0 = std::max<int64_t>(c - p.reach, 0), c1 = std::min<int64_t>(c + p.reach, p.cols - 1);
        for (int64_t row = r0; row <= r1; ++row) {
          const double cy = p.min_y + (static_cast<double>(row) + 0.5) * p.res;
          const double dy = y - cy;
          for (int64_t col = c0; col <= c1; ++col) {
            const double cx = p.min_x + (static_cast<double>(col) + 0.5) * p.res;
            const double dx = x - cx;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < p.r) acc.update(static_cast<uint64_t>(col) + static_cast<uint64_t>(row) * cols, v, d, power);
          }
        }
      }
    }
  });
}

// The cloud's x and y extent as PointCloud::bounds gives it (none when x, y
// or z is missing or holds no number), with the two long scans on the pool.
std::optional<std::array<double, 4>> xy_bounds(const PointCloud& cloud, const Dimension& xd, const Dimension& yd,
                                               kxbase::ThreadPool& pool) {
  const Dimension* zd = cloud.dim("z");
  if (!zd) return std::nullopt;
  bool z_number = false;
  for (size_t i = 0; i < zd->values.size() && !z_number; ++i) z_number = !std::isnan(zd->values.get_f64(i));
  if (!z_number) return std::nullopt;
  const double* xs[2] = {std::get<Column<double>>(xd.values.storage()).data(),
                         std::get<Column<double>>(yd.values.storage()).data()};
  const size_t lens[2] = {xd.values.size(), yd.values.size()};
  const size_t tasks = (std::max(lens[0], lens[1]) + kRouteChunk - 1) / kRouteChunk;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<std::array<double, 4>> parts(tasks, {kInf, kInf, -kInf, -kInf});
  pool.parallel_for(tasks, [&](size_t t) {
    for (int a = 0; a < 2; ++a) {
      const size_t end = std::min(lens[a], (t + 1) * kRouteChunk);
      for (size_t i = t * kRouteChunk; i < end; ++i) {
        const double v = xs[a][i];
        if (v != v) continue;
        parts[t][a] = std::min(parts[t][a], v);
        parts[t][a + 2] = std::max(parts[t][a + 2], v);
      }
    }
  });
  std::array<double, 4> out{kInf, kInf, -kInf, -kInf};
  for (const auto& q : parts) {
    for (int a = 0; a < 2; ++a) {
      out[a] = std::min(out[a], q[a]);
      out[a + 2] = std::max(out[a + 2], q[a + 2]);
    }
  }
  if (!(out[0] <= out[2] && out[1] <= out[3])) return std::nullopt;
  return out;
}

}  // namespace

Result<RasterDataset> grid(const PointCloud& cloud, const GridOptions& o) {
  return grid(cloud, o, kxbase::global_pool());
}

Result<RasterDataset> grid(const PointCloud& cloud, const GridOptions& o, kxbase::ThreadPool& pool) {
  if (!(std::isfinite(o.resolution) && o.resolution > 0)) {
    return kxbase::Err(Error::invalid_argument("invalid resolution " + number(o.resolution)));
  }
  // A nodata the output type cannot hold would leave the empty cells with a
  // saturated number that reads as data (-9999 becomes 0 in uint8) while the
  // raster declares a nodata no cell holds: refused, as writing such a
  // raster is.
  bool holds = true;
  if (o.ot.is_integer()) {
    const ops::TypeRange r = ops::integer_range(o.ot);
    // 2^63 and 2^64 are the doubles next to the 64-bit maxima: above them.
    const bool top_open = o.ot == kxraster::DataType::U64 || o.ot == kxraster::DataType::I64;
    holds = o.nodata == std::floor(o.nodata) && o.nodata >= r.lo && (top_open ? o.nodata < r.hi : o.nodata <= r.hi);
  } else if (o.ot == kxraster::DataType::F32) {
    holds = !std::isfinite(o.nodata) || std::fabs(o.nodata) <= double{std::numeric_limits<float>::max()};
  }
  if (!holds)
    return kxbase::Err(Error::invalid_argument("nodata " + number(o.nodata) + " cannot be stored as " +
                                               std::string(o.ot.name()) + ": give a nodata the output type holds"));
  std::vector<GridStat> stats = o.stat;
  std::sort(stats.begin(), stats.end());
  stats.erase(std::unique(stats.begin(), stats.end()), stats.end());
  if (stats.empty()) stats.push_back(GridStat::Mean);

  const Dimension* xd = cloud.dim("x");
  if (!xd || xd->values.type() != ValueType::F64) return kxbase::Err(Error::invalid_argument("the points have no x"));
  const Dimension* yd = cloud.dim("y");
  if (!yd || yd->values.type() != ValueType::F64) return kxbase::Err(Error::invalid_argument("the points have no y"));
  const Dimension* vd = cloud.dim(o.dimension);
  if (!vd) {
    std::string names;
    for (const Dimension& d : cloud.dimensions) names += (names.empty() ? "" : ", ") + d.name;
    return kxbase::Err(Error::invalid_argument("no dimension '" + o.dimension + "' (dimensions: " + names + ")"));
  }
  std::array<double, 4> box;
  if (o.bounds) {
    box = *o.bounds;
  } else {
    const auto b = xy_bounds(cloud, *xd, *yd, pool);
    if (!b) return kxbase::Err(Error::invalid_argument("no points to grid"));
    box = *b;
  }
  const double cols_f = std::floor((box[2] - box[0]) / o.resolution) + 1;
  const double rows_f = std::floor((box[3] - box[1]) / o.resolution) + 1;
  auto invalid_grid = [&] {
    return kxbase::Err(Error::invalid_argument("invalid grid of " + number(cols_f) + " x " + number(rows_f) + " cells"));
  };
  if (!(cols_f >= 1 && rows_f >= 1 && cols_f * rows_f <= kMaxCells)) return invalid_grid();

  Plan p;
  p.min_x = box[0];
  p.min_y = box[1];
  p.res = o.resolution;
  p.cols = static_cast<int64_t>(cols_f);
  p.rows = static_cast<int64_t>(rows_f);
  p.bin = o.bin_mode;
  p.r = o.radius.value_or(1.4142135623730951 * o.resolution);
  if (p.bin) {
    p.reach = 0;
  } else {
    const double w = std::ceil(p.r / o.resolution) + 1;
    p.reach = w != w ? 1 : static_cast<int64_t>(std::clamp(w, -1.0, static_cast<double>(kMaxReach)));
  }
  const uint64_t cells = static_cast<uint64_t>(p.cols) * static_cast<uint64_t>(p.rows);
  const size_t threads = pool.size();
  p.rows_per_band = std::max<int64_t>(1, (p.rows + static_cast<int64_t>(4 * threads) - 1) /
                                             static_cast<int64_t>(4 * threads));
  p.bands = (p.rows + p.rows_per_band - 1) / p.rows_per_band;

  Accumulator acc;
  for (GridStat s : stats) {
    acc.min |= s == GridStat::Min;
    acc.max |= s == GridStat::Max;
    acc.mean |= s == GridStat::Mean || s == GridStat::Stdev;
    acc.m2 |= s == GridStat::Stdev;
    acc.idw |= s == GridStat::Idw;
  }
  // A grid the machine cannot hold is refused like an oversized one.
  std::vector<double> samples;
  try {
    if (!acc.allocate(cells)) return invalid_grid();
    samples.resize(cells * stats.size());
  } catch (const std::bad_alloc&) {
    return invalid_grid();
  } catch (const std::length_error&) {
    return invalid_grid();
  }

  // Unscaled 64-bit floats are read in place; anything else through a copy.
  std::vector<double> values;
  const bool direct = vd->values.type() == ValueType::F64 && !vd->has_scaling();
  if (!direct) values = vd->to_f64();
  p.x = std::get<Column<double>>(xd->values.storage()).data();
  p.y = std::get<Column<double>>(yd->values.storage()).data();
  p.v = direct ? std::get<Column<double>>(vd->values.storage()).data() : values.data();
  p.n = std::min({xd->values.size(), yd->values.size(), vd->values.size()});
  if (p.bin) accumulate<BinItem>(p, acc, o.power, pool);
  else accumulate<RadiusItem>(p, acc, o.power, pool);

  const uint64_t cols = static_cast<uint64_t>(p.cols);
  auto band_cells = [&](size_t b, uint64_t& from, uint64_t& to) {
    const int64_t row0 = static_cast<int64_t>(b) * p.rows_per_band;
    from = static_cast<uint64_t>(row0) * cols;
    to = static_cast<uint64_t>(std::min(p.rows, row0 + p.rows_per_band)) * cols;
  };
  // Finished values: the deviation and the inverse-distance mean.
  pool.parallel_for(static_cast<size_t>(p.bands), [&](size_t b) {
    uint64_t from, to;
    band_cells(b, from, to);
    for (uint64_t i = from; i < to; ++i) {
      if (acc.count[i] <= 0) continue;
      if (acc.m2) acc.squares[i] = std::sqrt(acc.squares[i] / acc.count[i]);
      if (acc.idw && !(acc.weights[i] != acc.weights[i])) acc.weighted[i] = acc.weighted[i] / acc.weights[i];
    }
  });
  std::vector<double*> arrays;
  for (GridStat s : stats) {
    if (s != GridStat::Count) arrays.push_back(stat_array(acc, s));
  }
  // Empty cells: filled from the non-empty cells around them (filled cells
  // keep count 0, so they never feed another fill and the cells can be
  // filled in any order), or NaN.
  const int64_t W = static_cast<int64_t>(std::min<uint64_t>(o.window_size, static_cast<uint64_t>(kMaxReach)));
  pool.parallel_for(static_cast<size_t>(p.bands), [&](size_t b) {
    uint64_t from, to;
    band_cells(b, from, to);
    std::vector<double> num(arrays.size());
    for (uint64_t i = from; i < to; ++i) {
      if (acc.count[i] != 0) continue;
      if (W == 0) {
        for (double* a : arrays) a[i] = std::numeric_limits<double>::quiet_NaN();
        continue;
      }
      const int64_t row = static_cast<int64_t>(i / cols), col = static_cast<int64_t>(i % cols);
      std::fill(num.begin(), num.end(), 0.0);
      double den = 0;
      bool any = false;
      for (int64_t rr = std::max<int64_t>(row - W, 0); rr < std::min(p.rows, row + W + 1); ++rr) {
        for (int64_t cc = std::max<int64_t>(col - W, 0); cc < std::min(p.cols, col + W + 1); ++cc) {
          const uint64_t j = static_cast<uint64_t>(cc) + static_cast<uint64_t>(rr) * cols;
          if (j == i || acc.count[j] == 0) continue;
          const double dist = static_cast<double>(std::max(std::abs(cc - col), std::abs(rr - row)));
          for (size_t a = 0; a < arrays.size(); ++a) num[a] += arrays[a][j] / dist;
          den += 1.0 / dist;
          any = true;
        }
      }
      for (size_t a = 0; a < arrays.size(); ++a) {
        arrays[a][i] = any ? num[a] / den : std::numeric_limits<double>::quiet_NaN();
      }
    }
  });
  // Samples: band by band, rows from north to south.
  const uint64_t rows = static_cast<uint64_t>(p.rows);
  pool.parallel_for(static_cast<size_t>(rows), [&](size_t out_row) {
    const uint64_t src = (rows - 1 - out_row) * cols;
    for (size_t s = 0; s < stats.size(); ++s) {
      const double* a = stat_array(acc, stats[s]);
      double* dst = samples.data() + s * cells + out_row * cols;
      for (uint64_t c = 0; c < cols; ++c) {
        const double v = a[src + c];
        dst[c] = v != v ? o.nodata : to_output(v, o.ot);
      }
    }
  });
  acc = Accumulator{};

  std::string names;
  for (GridStat s : stats) names += (names.empty() ? "" : ",") + std::string(grid_stat_name(s));
  kxraster::RasterConfig config;
  config.cols = static_cast<size_t>(p.cols);
  config.rows = static_cast<size_t>(p.rows);
  config.bands = stats.size();
  config.x_min = p.min_x;
  config.y_min = p.min_y;
  config.cell_size = o.resolution;
  config.nodata = o.nodata;
  config.data_type = o.ot;
  config.crs = cloud.crs.to_crs_info();
  config.metadata = {{"BANDS", names}};
  // 64-bit samples are handed over as they are; other types are converted.
  auto raster = o.ot == kxraster::DataType::F64
                    ? kxraster::Raster::from_data_native(std::move(config), kxraster::RasterData(std::move(samples)))
                    : kxraster::Raster::from_data(std::move(config), std::move(samples));
  if (!raster.ok()) return kxbase::Err(Error(std::move(raster).error()));
  RasterDataset out;
  out.raster = std::move(raster).value();
  out.nodata_set = true;
  out.driver = formats::RasterDriver::GTiff;
  return out;
}

}  // namespace grid

}  // namespace gorvex::pointcloud
