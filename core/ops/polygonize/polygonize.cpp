// Five stages: read the band (and mask) as 64-bit floats; label regions by
// union-find in one raster-order pass; mark each region's boundary edges on
// the lattice of pixel corners (one byte of direction bits per corner, the
// region on the edge's left); trace the edges into closed rings; sort each
// region's rings into an exterior and holes.
#include "core/ops/polygonize/polygonize.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/ops/regions.h"
#include "core/ops/toolkit.h"
#include "core/pixel.h"

namespace gorvex::ops::polygonize {

namespace {

constexpr uint32_t kNone = kNoRegion;
constexpr uint8_t kEast = 1, kNorth = 2, kWest = 4, kSouth = 8;

struct Corner {
  int64_t x, y;
  bool operator==(const Corner&) const = default;
};
struct CornerHash {
  size_t operator()(const Corner& c) const { return std::hash<int64_t>()(c.x * 0x9E3779B97F4A7C15LL ^ c.y); }
};

// The pixel on the left of an edge leaving corner (x, y) in direction d.
void left_pixel(uint8_t d, int64_t x, int64_t y, int64_t& c, int64_t& r) {
  switch (d) {
    case kEast: c = x, r = y - 1; break;
    case kNorth: c = x - 1, r = y - 1; break;
    case kWest: c = x - 1, r = y; break;
    default: c = x, r = y; break;
  }
}

void step(uint8_t d, int64_t& x, int64_t& y) {
  switch (d) {
    case kEast: ++x; break;
    case kNorth: --y; break;
    case kWest: --x; break;
    default: ++y; break;
  }
}

uint8_t turn_right(uint8_t d) {
  switch (d) {
    case kEast: return kSouth;
    case kSouth: return kWest;
    case kWest: return kNorth;
    default: return kEast;
  }
}
uint8_t turn_left(uint8_t d) {
  switch (d) {
    case kEast: return kNorth;
    case kNorth: return kWest;
    case kWest: return kSouth;
    default: return kEast;
  }
}

// Twice the signed area over consecutive coordinates of a closed ring.
double twice_area(const std::vector<kxvector::Coord>& ring) {
  double s = -0.0;
  for (size_t i = 0; i + 1 < ring.size(); ++i) s += ring[i].x * ring[i + 1].y - ring[i + 1].x * ring[i].y;
  return s;
}

int64_t to_integer_value(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (v < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

Result<kxvector::Layer> polygonize(const RasterDataset& source, const PolygonizeOptions& o) {
  if (!o.mask && !o.nomask) {
    // A mask (or alpha band) beside the samples is the band's mask, in place
    // of its nodata value.
    if (auto valid = stated_validity(source, o.band)) {
      PolygonizeOptions with = o;
      with.mask = validity_raster(source, std::move(*valid));
      with.nomask = true;
      return polygonize(source, with);
    }
  }
  const kxraster::Raster& r = source.raster;
  KX_RETURN_IF_ERROR(pixel::require_north_up(r, "polygonize"));
  if (o.band >= r.bands)
    return kxbase::Err(Error::invalid_argument("band " + std::to_string(o.band + 1) + " does not exist (the raster has " +
                                               std::to_string(r.bands) + ")"));
  const int64_t cols = static_cast<int64_t>(r.cols), rows = static_cast<int64_t>(r.rows);
  std::vector<double> mask;
  if (o.mask) {
    const kxraster::Raster& m = o.mask->raster;
    if (m.cols != r.cols || m.rows != r.rows)
      return kxbase::Err(Error::invalid_argument("the mask raster must have the size of the input"));
    if (m.bands == 0 || m.data.empty()) return kxbase::Err(Error::invalid_argument("the mask has no band"));
    mask = band_f64(m, 0);
  }
  const std::vector<double> values = band_f64(r, o.band);
  const std::optional<double> nodata =
      !o.nomask && source.nodata_set ? std::optional<double>(r.nodata) : std::nullopt;
  const size_t n = static_cast<size_t>(cols * rows);
  // 64-bit integers past 2^53 share a double with their neighbours: those
  // bands are compared on their exact samples (unsigned ones by their bits,
  // which keeps equality), so that 2^53 and 2^53 + 1 stay two regions.
  const bool wide = r.data_type == kxraster::DataType::I64 || r.data_type == kxraster::DataType::U64;
  std::vector<int64_t> keys;
  std::optional<int64_t> nodata_key;
  if (wide) {
    keys.resize(n);
    r.data.visit([&](const auto& samples) {
      using T = typename std::decay_t<decltype(samples)>::value_type;
      if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
        const T* band = samples.data() + o.band * n;
        for (size_t i = 0; i < n; ++i) keys[i] = static_cast<int64_t>(band[i]);
        // A nodata value the type cannot hold marks no sample.
        const double lo = static_cast<double>(std::numeric_limits<T>::min());
        const double hi = std::is_signed_v<T> ? 9223372036854775808.0 : 18446744073709551616.0;
        if (nodata && *nodata == std::floor(*nodata) && *nodata >= lo && *nodata < hi)
          nodata_key = static_cast<int64_t>(static_cast<T>(*nodata));
      }
    });
  }
  const auto takes_part = [&](size_t i) {
    if (!mask.empty() && mask[i] == 0.0) return false;
    if (wide) return !nodata || !nodata_key || keys[i] != *nodata_key;
    const double v = values[i];
    if (std::isnan(v)) return false;
    if (nodata && v == *nodata) return false;
    return true;
  };

  // Stage 2: labels.
  KX_ASSIGN_OR_RETURN(RegionLabels regioned,
                      wide ? label_regions(keys, takes_part, cols, rows, o.eight_connected)
                           : label_regions(values, takes_part, cols, rows, o.eight_connected));
  std::vector<uint32_t>& labels = regioned.labels;
  const uint32_t regions = regioned.count;

  // Stage 3: boundary edges on the corner lattice.
  const int64_t cw = cols + 1;
  std::vector<uint8_t> lattice(static_cast<size_t>(cw * (rows + 1)), 0);
  const auto label_at = [&](int64_t c, int64_t rr) -> uint32_t {
    if (c < 0 || rr < 0 || c >= cols || rr >= rows) return kNone;
    return labels[static_cast<size_t>(rr * cols + c)];
  };
  for (int64_t y = 0; y < rows; ++y)
    for (int64_t x = 0; x < cols; ++x) {
      const uint32_t L = labels[static_cast<size_t>(y * cols + x)];
      if (L == kNone) continue;
      if (label_at(x, y - 1) != L) lattice[static_cast<size_t>(y * cw + x + 1)] |= kWest;
      if (label_at(x, y + 1) != L) lattice[static_cast<size_t>((y + 1) * cw + x)] |= kEast;
      if (label_at(x - 1, y) != L) lattice[static_cast<size_t>(y * cw + x)] |= kSouth;
      if (label_at(x + 1, y) != L) lattice[static_cast<size_t>((y + 1) * cw + x + 1)] |= kNorth;
    }

  // Stage 4: tracing.
  std::vector<std::vector<std::vector<kxvector::Coord>>> rings(regions);
  const double y_top = static_cast<double>(rows) * r.cell_size_y + r.y_min;
  const auto coord = [&](const Corner& c) {
    return kxvector::Coord::xy(static_cast<double>(c.x) * r.cell_size_x + r.x_min,
                               y_top - static_cast<double>(c.y) * r.cell_size_y);
  };
  std::vector<Corner> path;
  std::vector<Corner> stack;
  std::unordered_map<Corner, size_t, CornerHash> where;
  const auto emit = [&](std::vector<Corner> ring, uint32_t region) {
    if (ring.size() > 2) {
      const Corner& f = ring.front();
      const Corner& l = ring.back();
      const Corner& s = ring[1];
      if ((f.x == l.x && f.x == s.x) || (f.y == l.y && f.y == s.y)) ring.erase(ring.begin());
    }
    std::vector<kxvector::Coord> out;
    out.reserve(ring.size() + 1);
    for (const Corner& c : ring) out.push_back(coord(c));
    if (!out.empty()) out.push_back(out.front());
    rings[region].push_back(std::move(out));
  };
  for (int64_t cy = 0; cy <= rows; ++cy)
    for (int64_t cx = 0; cx <= cols; ++cx) {
      uint8_t& bits0 = lattice[static_cast<size_t>(cy * cw + cx)];
      while (bits0) {
        const uint8_t d0 = bits0 & static_cast<uint8_t>(-bits0);
        int64_t pc, pr;
        left_pixel(d0, cx, cy, pc, pr);
        const uint32_t R = label_at(pc, pr);
        bits0 &= static_cast<uint8_t>(~d0);
        path.assign(1, Corner{cx, cy});
        uint8_t dir = d0;
        int64_t x = cx, y = cy;
        for (;;) {
          step(dir, x, y);
          uint8_t& bits = lattice[static_cast<size_t>(y * cw + x)];
          const bool at_start = x == cx && y == cy;
          uint8_t cand = 0;
          int count = 0;
          for (uint8_t d : {kEast, kNorth, kWest, kSouth}) {
            const bool set = (bits & d) || (at_start && d == d0);
            if (!set) continue;
            int64_t lc, lr;
            left_pixel(d, x, y, lc, lr);
            if (label_at(lc, lr) != R) continue;
            cand |= d;
            ++count;
          }
          uint8_t next;
          if (count == 1) next = cand;
          else if (count >= 2) next = o.eight_connected ? turn_right(dir) : turn_left(dir);
          else next = dir;  // unreachable on a consistent lattice; keeps the loop bounded below
          if (count == 0) break;
          if (at_start && next == d0) break;
          if (next != dir) path.push_back(Corner{x, y});
          bits &= static_cast<uint8_t>(~next);
          dir = next;
        }
        if (!o.eight_connected) {
          stack.clear();
          where.clear();
          for (const Corner& c : path) {
            auto it = where.find(c);
            if (it != where.end()) {
              const size_t i = it->second;
              std::vector<Corner> ring(stack.begin() + static_cast<std::ptrdiff_t>(i), stack.end());
              for (size_t k = i + 1; k < stack.size(); ++k) where.erase(stack[k]);
              stack.resize(i);
              emit(std::move(ring), R);
            }
            where[c] = stack.size();
            stack.push_back(c);
          }
          emit(stack, R);
        } else {
          emit(path, R);
        }
      }
    }
  lattice.clear();
  lattice.shrink_to_fit();

  // Stage 5: features.
  std::vector<double> region_value(regions, NAN);
  std::vector<int64_t> region_key(wide ? regions : 0, 0);
  std::vector<bool> valued(regions, false);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t L = labels[i];
    if (L == kNone || valued[L]) continue;
    region_value[L] = values[i];
    if (wide) {
      // The field is a signed 64-bit integer: an unsigned value past its
      // range has no faithful form there.
      if (r.data_type == kxraster::DataType::U64 && keys[i] < 0)
        return kxbase::Err(Error::unsupported("polygonize: the value " +
                                              std::to_string(static_cast<uint64_t>(keys[i])) +
                                              " does not fit the 64-bit signed integer field"));
      region_key[L] = keys[i];
    }
    valued[L] = true;
  }
  kxvector::Layer layer(o.layer_name);
  const bool is_float = r.data_type == kxraster::DataType::F32 || r.data_type == kxraster::DataType::F64;
  layer.add_field(kxvector::FieldDef(o.field, is_float ? kxvector::FieldType::Float : kxvector::FieldType::Integer));
  layer.geometry_type = kxvector::GeometryType::Polygon;
  crs::SpatialRef::from_raster_crs(r.crs).apply_to_layer(layer);
  layer.features.reserve(regions);
  for (uint32_t L = 0; L < regions; ++L) {
    std::optional<std::vector<kxvector::Coord>> exterior;
    double exterior_area = 0;
    std::vector<std::vector<kxvector::Coord>> holes;
    for (auto& ring : rings[L]) {
      const double a = twice_area(ring);
      if (!(a > 0)) {
        holes.push_back(std::move(ring));
      } else if (!exterior) {
        exterior = std::move(ring);
        exterior_area = a;
      } else if (a > exterior_area) {
        std::reverse(exterior->begin(), exterior->end());
        holes.push_back(std::move(*exterior));
        exterior = std::move(ring);
        exterior_area = a;
      } else {
        std::reverse(ring.begin(), ring.end());
        holes.push_back(std::move(ring));
      }
    }
    if (!exterior) continue;
    if (twice_area(*exterior) < 0) std::reverse(exterior->begin(), exterior->end());
    for (auto& h : holes)
      if (twice_area(h) > 0) std::reverse(h.begin(), h.end());
    kxvector::Feature f;
    f.geometry = kxvector::Geometry::polygon(std::move(*exterior), std::move(holes));
    f.attributes = {is_float ? kxvector::FieldValue::real(region_value[L])
                             : kxvector::FieldValue::integer(wide ? region_key[L] : to_integer_value(region_value[L]))};
    f.fid = L;
    layer.features.push_back(std::move(f));
  }
  return layer;
}

}  // namespace gorvex::ops::polygonize
