#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/thread_pool.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/header_text.h"
#include "core/drivers/common/side_files.h"
#include "core/drivers/common/text_chunks.h"
#include "base/utf8.h"
#include "core/drivers/xyz/xyz.h"
#include "core/par.h"

namespace gorvex::drivers::xyz {

namespace {

using kxraster::DataType;

struct Point {
  double x, y, z;
};

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; }

// The points of one chunk of lines, with what their z values need.
struct ChunkPoints {
  std::vector<Point> points;
  std::vector<double> xs, ys;  // distinct, ascending
  bool utf8 = true;
  bool integral = true;    // every z an integer within the 32-bit range
  bool f32_exact = true;   // every z survives a round trip through float32
  double zmin = 0, zmax = 0;
};

// Ascending, consecutive equal values dropped.
void sort_unique(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

void parse_chunk(std::string_view chunk, ChunkPoints& out) {
  for (char c : chunk) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out.utf8 = kxbase::is_valid_utf8(chunk);
      break;
    }
  }
  if (!out.utf8) return;
  double zmin = INFINITY, zmax = -INFINITY;
  size_t pos = 0;
  while (pos < chunk.size()) {
    size_t end = chunk.find('\n', pos);
    if (end == std::string_view::npos) end = chunk.size();
    std::string_view line = chunk.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view pieces[3];
    int n = 0;
    size_t i = 0;
    while (n < 3 && i < line.size()) {
      while (i < line.size() && is_separator(line[i])) ++i;
      const size_t start = i;
      while (i < line.size() && !is_separator(line[i])) ++i;
      if (i > start) pieces[n++] = line.substr(start, i - start);
    }
    if (n < 3) continue;
    const std::optional<double> x = common::parse_token_f64(pieces[0]);
    if (!x) continue;
    const std::optional<double> y = common::parse_token_f64(pieces[1]);
    if (!y) continue;
    const std::optional<double> z = common::parse_token_f64(pieces[2]);
    if (!z) continue;
    // A point without a finite position cannot sit on a grid.
    if (!std::isfinite(*x) || !std::isfinite(*y)) continue;
    out.points.push_back({*x, *y, *z});
    const double v = *z;
    if (std::isnan(v) || v < -2147483648.0 || v > 2147483647.0 || v != std::trunc(v)) {
      out.integral = false;
    } else {
      zmin = std::min(zmin, v);
      zmax = std::max(zmax, v);
    }
    if (!std::isnan(v) && static_cast<double>(static_cast<float>(v)) != v) out.f32_exact = false;
  }
  out.zmin = zmin;
  out.zmax = zmax;
  out.xs.reserve(out.points.size());
  out.ys.reserve(64);
  double last_y = NAN;
  for (const Point& p : out.points) {
    out.xs.push_back(p.x);
    if (p.y != last_y) out.ys.push_back(last_y = p.y);
  }
  sort_unique(out.xs);
  sort_unique(out.ys);
  out.xs.shrink_to_fit();
}

// How far apart two coordinates may lie and still name one column (or
// row): coordinates printed from computed positions differ in their last
// digits (0.30000000000000004, 12.000000000001), far below any real step.
double coordinate_noise(const std::vector<double>& v) {
  return 1e-10 * std::max({std::fabs(v.front()), std::fabs(v.back()), v.back() - v.front()});
}

// The cell count along one axis of ascending distinct coordinates: the
// extent over the smallest step between values further apart than the
// noise. On a lattice the step is then the extent over the cells (as the
// common XYZ readers place the grid, free of the noise of any one step);
// points off the lattice keep the smallest step. 1 where there is a single
// value.
struct Axis {
  double step = 1;
  double cells = 1;
  double noise = 0;
};

Axis axis_of(const std::vector<double>& v) {
  const double noise = coordinate_noise(v);
  double d = INFINITY, start = v.front();
  for (size_t i = 1; i < v.size(); ++i) {
    if (v[i] - start <= noise) continue;
    d = std::min(d, v[i] - start);
    start = v[i];
  }
  if (!std::isfinite(d)) return {1, 1, noise};
  const double extent = v.back() - v.front();
  const double cells = std::round(extent / d) + 1;
  const double regular = extent / (cells - 1);
  return {std::fabs(regular - d) <= 1e-9 * d ? regular : d, cells, noise};
}

// Two neighbouring points of a line of the file that share one coordinate
// and differ in the other by no more than its noise: no step can tell them
// apart, and the file is refused (as the common XYZ readers refuse it)
// rather than read onto a guessed grid.
const Point* too_close(const std::vector<ChunkPoints>& parts, const Axis& across, const Axis& down) {
  for (const ChunkPoints& part : parts) {
    for (size_t i = 1; i < part.points.size(); ++i) {
      const Point& a = part.points[i - 1];
      const Point& b = part.points[i];
      const double dx = std::fabs(b.x - a.x), dy = std::fabs(b.y - a.y);
      if ((a.y == b.y && dx > 0 && dx <= across.noise) || (a.x == b.x && dy > 0 && dy <= down.noise)) return &b;
    }
  }
  return nullptr;
}

double round_index(double v) { return std::round(v); }

}  // namespace

Result<RasterDataset> read(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const std::vector<std::string_view> chunks =
      common::cut_text(text, common::text_parts(text.size()), [](char c) { return c == '\n'; });
  std::vector<ChunkPoints> parts(chunks.size());
  kxbase::global_pool().parallel_for(chunks.size(), [&](size_t c) { parse_chunk(chunks[c], parts[c]); });

  size_t count = 0;
  bool integral = true, f32_exact = true;
  double zmin = INFINITY, zmax = -INFINITY;
  std::vector<double> xs, ys;
  for (const ChunkPoints& p : parts) {
    if (!p.utf8)
      return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
    count += p.points.size();
    integral &= p.integral;
    f32_exact &= p.f32_exact;
    zmin = std::min(zmin, p.zmin);
    zmax = std::max(zmax, p.zmax);
    xs.insert(xs.end(), p.xs.begin(), p.xs.end());
    ys.insert(ys.end(), p.ys.begin(), p.ys.end());
  }
  if (count == 0) return kxbase::Err(Error::invalid_data(path + ": no x y z values"));
  sort_unique(xs);
  sort_unique(ys);

  const Axis across = axis_of(xs), down = axis_of(ys);
  if (const Point* p = too_close(parts, across, down))
    return kxbase::Err(Error::invalid_data(path + ": the point at " + common::header_number(p->x) + " " +
                                           common::header_number(p->y) +
                                           " lies closer to the one before it than any grid step"));
  const double dx = across.step, dy = down.step;
  const double x_min = xs.front(), y_max = ys.back();
  const double fcols = across.cells, frows = down.cells;
  // A step tiny against the extent implies more cells than the points could
  // describe: refused before the grid is allocated.
  const double limit = 32.0 * static_cast<double>(text.size()) + double(1 << 20);
  if (!(fcols * frows <= limit))
    return kxbase::Err(Error::invalid_data(path + ": the points span " + common::header_number(fcols) + " × " +
                                           common::header_number(frows) +
                                           " cells, more than the file can describe"));
  const size_t cols = static_cast<size_t>(fcols), rows = static_cast<size_t>(frows);

  std::vector<double> cells(cols * rows, 0.0);
  // Which cells a point reached: the others hold no data, and say so
  // through the dataset's mask rather than as a made-up 0.
  std::vector<uint8_t> reached(cols * rows, 0);
  for (const ChunkPoints& p : parts) {
    for (const Point& pt : p.points) {
      const double c = std::max(0.0, round_index((pt.x - x_min) / dx));
      const double r = std::max(0.0, round_index((y_max - pt.y) / dy));
      if (c < fcols && r < frows) {
        const size_t at = static_cast<size_t>(r) * cols + static_cast<size_t>(c);
        cells[at] = pt.z;
        reached[at] = 255;
      }
    }
  }
  std::vector<ChunkPoints>().swap(parts);

  DataType type;
  if (!integral) type = f32_exact ? DataType::F32 : DataType::F64;
  else if (zmin >= 0 && zmax <= 255) type = DataType::U8;
  else if (zmin >= -32768 && zmax <= 32767) type = DataType::I16;
  else type = DataType::I32;
  kxraster::RasterData data = kxraster::RasterData::from_f64_vec(type, std::move(cells));
  const common::GeoTransform gt{x_min - dx / 2, dx, 0, y_max + dy / 2, 0, -dy};
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster,
                      common::make_raster(cols, rows, 1, std::move(data), gt, std::nullopt, kxraster::CrsInfo{}));
  // The points' coordinates place the grid, whatever it is.
  raster.grid_stated = true;
  RasterDataset out{std::move(raster), false, formats::RasterDriver::XYZ};
  if (std::find(reached.begin(), reached.end(), uint8_t{0}) != reached.end()) {
    out.mask.planes = 1;
    out.mask.values = std::move(reached);
  }
  return out;
}

}  // namespace gorvex::drivers::xyz
