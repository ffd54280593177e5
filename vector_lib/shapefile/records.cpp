#include "vector_lib/shapefile/records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "base/byte_order.h"
#include "vector_lib/bbox.h"
#include "vector_lib/ring.h"
#include "vector_lib/ring_assembly.h"

namespace kxvector::shapefile {

namespace {


// A measure at or below -1e38 (or NaN) is the format's "no data".
std::optional<double> measure(double m) {
  if (!(m > -1e38)) return std::nullopt;
  return m;
}

GeoError truncated() { return GeoError::not_shapefile("record truncated"); }

// Reads `count` points (x, y) from `at` and, for Z and M types, their z and m
// blocks after the 16-byte ranges where they fit; none when a point lies
// outside the content.
std::optional<std::vector<Coord>> read_points(std::span<const uint8_t> c, size_t at, int64_t count, bool z_type,
                                              bool m_type) {
  if (count < 0) return std::nullopt;
  const size_t n = static_cast<size_t>(count);
  // Checked before allocating: every point needs 16 bytes inside the content.
  if (at > c.size() || n > (c.size() - at) / 16) return std::nullopt;
  std::vector<Coord> pts(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = c.data() + at + 16 * i;
    pts[i].x = kxbase::load_le<double>(p);
    pts[i].y = kxbase::load_le<double>(p + 8);
  }
  const size_t after_points = at + 16 * n;
  size_t m_block = after_points + 16;
  if (z_type) {
    const size_t z_block = after_points + 16;
    for (size_t i = 0; i < n; ++i) {
      const size_t o = z_block + 8 * i;
      if (o + 8 <= c.size()) pts[i].z = kxbase::load_le<double>(c.data() + o);
    }
    m_block = z_block + 8 * n + 16;
  }
  if (z_type || m_type) {
    for (size_t i = 0; i < n; ++i) {
      const size_t o = m_block + 8 * i;
      if (o + 8 <= c.size()) pts[i].m = measure(kxbase::load_le<double>(c.data() + o));
    }
  }
  return pts;
}

DecodedShape fault(GeoError e) { return DecodedShape{std::nullopt, std::move(e)}; }

// A MultiPatch record (shape type 31): parts of typed vertex runs, read as
// the multi-polygon of its faces, as our model holds surfaces. Triangle
// strips give a triangle per vertex after the second (v[i], v[i+1], v[i+2]);
// fans share their first vertex (v[0], v[i+1], v[i+2]). An outer ring (type
// 2) or first ring (4) starts a polygon and the inner rings (3) and rings (5)
// after it are its holes; a hole before any outer ring is a polygon of its
// own. Triangles are held open, as rings are. Unknown part types fault the
// record.
DecodedShape decode_multipatch(std::span<const uint8_t> c) {
  if (c.size() < 44) return fault(GeoError::not_shapefile("MultiPatch too short"));
  const int32_t part_count = kxbase::load_le<int32_t>(c.data() + 36);
  const int32_t point_count = kxbase::load_le<int32_t>(c.data() + 40);
  if (part_count < 0 || static_cast<size_t>(part_count) > (c.size() - 44) / 8) return fault(truncated());
  const size_t parts_at = 44, types_at = 44 + 4 * size_t(part_count);
  auto pts = read_points(c, types_at + 4 * size_t(part_count), point_count, true, false);
  if (!pts) return fault(truncated());
  DecodedShape out;
  std::vector<Polygon> faces;
  bool open_polygon = false;
  for (int32_t i = 0; i < part_count; ++i) {
    const int64_t start = kxbase::load_le<int32_t>(c.data() + parts_at + 4 * size_t(i));
    const int64_t end =
        i + 1 < part_count ? kxbase::load_le<int32_t>(c.data() + parts_at + 4 * size_t(i + 1)) : point_count;
    const int32_t type = kxbase::load_le<int32_t>(c.data() + types_at + 4 * size_t(i));
    if (!(start >= 0 && start <= end && end <= point_count)) {
      out.fault = truncated();
      continue;
    }
    const auto first = pts->begin() + start, last = pts->begin() + end;
    const size_t n = static_cast<size_t>(end - start);
    switch (type) {
      case 0:  // triangle strip
      case 1:  // triangle fan
        for (size_t k = 0; k + 2 < n; ++k) {
          const Coord& a = type == 0 ? first[k] : first[0];
          faces.push_back(Polygon{{a, first[k + 1], first[k + 2]}, {}});
        }
        open_polygon = false;
        break;
      case 2:
      case 3:
      case 4:
      case 5: {
        std::vector<Coord> ring(first, last);
        if (ring.size() >= 2 && ring.back() == ring.front()) ring.pop_back();
        if (ring.size() < 3) break;
        const bool hole = type == 3 || type == 5;
        if (hole && open_polygon) {
          faces.back().interiors.push_back(std::move(ring));
        } else {
          faces.push_back(Polygon{std::move(ring), {}});
          open_polygon = true;
        }
        break;
      }
      default:
        return fault(GeoError::not_shapefile("MultiPatch part type " + std::to_string(type)));
    }
  }
  if (!faces.empty()) out.geometry = Geometry(MultiPolygon{std::move(faces)});
  return out;
}

}  // namespace

std::optional<GeometryType> geometry_type_of_code(int32_t shape_type) {
  if (shape_type == 31) return GeometryType::MultiPolygon;
  if (shape_type < 0 || shape_type > 31) return std::nullopt;
  switch (shape_type % 10) {
    case 1: return GeometryType::Point;
    case 3: return GeometryType::LineString;
    case 5: return GeometryType::Polygon;
    case 8: return GeometryType::MultiPoint;
    default: return std::nullopt;
  }
}

DecodedShape decode_shape(std::span<const uint8_t> c) {
  if (c.size() < 4) return {};
  const int32_t type = kxbase::load_le<int32_t>(c.data());
  if (type == 0) return {};
  if (type == 31) return decode_multipatch(c);
  const bool known = type > 0 && type < 31 && (type % 10 == 1 || type % 10 == 3 || type % 10 == 5 || type % 10 == 8);
  if (!known) return fault(GeoError::unsupported_shape_type(type));
  const bool z_type = type >= 10 && type <= 19;
  const bool m_type = type >= 20 && type <= 29;
  switch (type % 10) {
    case 1: {
      if (c.size() < 20) return fault(GeoError::not_shapefile("Point too short"));
      Coord p = Coord::xy(kxbase::load_le<double>(c.data() + 4), kxbase::load_le<double>(c.data() + 12));
      DecodedShape out;
      if (z_type) {
        if (c.size() >= 28) p.z = kxbase::load_le<double>(c.data() + 20);
        else out.fault = GeoError::not_shapefile("PointZ too short");
        if (c.size() >= 36) p.m = measure(kxbase::load_le<double>(c.data() + 28));
      } else if (m_type && c.size() >= 28) {
        p.m = measure(kxbase::load_le<double>(c.data() + 20));
      }
      out.geometry = Geometry(Point{p});
      return out;
    }
    case 3:
    case 5: {
      const bool polygon = type % 10 == 5;
      if (c.size() < 44) return fault(GeoError::not_shapefile(polygon ? "Polygon too short" : "PolyLine too short"));
      const int32_t part_count = kxbase::load_le<int32_t>(c.data() + 36);
      const int32_t point_count = kxbase::load_le<int32_t>(c.data() + 40);
      if (part_count < 0 || static_cast<size_t>(part_count) > (c.size() - 44) / 4) return fault(truncated());
      const size_t parts_at = 44;
      auto pts = read_points(c, parts_at + 4 * size_t(part_count), point_count, z_type, m_type);
      if (!pts) return fault(truncated());
      DecodedShape out;
      std::vector<std::vector<Coord>> parts;
      for (int32_t i = 0; i < part_count; ++i) {
        const int64_t start = kxbase::load_le<int32_t>(c.data() + parts_at + 4 * size_t(i));
        const int64_t end =
            i + 1 < part_count ? kxbase::load_le<int32_t>(c.data() + parts_at + 4 * size_t(i + 1)) : point_count;
        if (start >= 0 && start < end && end <= point_count) parts.emplace_back(pts->begin() + start, pts->begin() + end);
        else if (!(start == end && start >= 0 && end <= point_count)) out.fault = truncated();
      }
      if (parts.empty()) return out;
      if (polygon) out.geometry = organize_rings(std::move(parts));
      else if (parts.size() == 1) out.geometry = Geometry(LineString{std::move(parts.front())});
      else out.geometry = Geometry(MultiLineString{std::move(parts)});
      return out;
    }
    case 8: {
      if (c.size() < 40) return fault(GeoError::not_shapefile("MultiPoint too short"));
      const int32_t point_count = kxbase::load_le<int32_t>(c.data() + 36);
      auto pts = read_points(c, 40, point_count, z_type, m_type);
      if (!pts) return fault(truncated());
      if (pts->empty()) return {};
      return DecodedShape{Geometry(MultiPoint{std::move(*pts)}), std::nullopt};
    }
    default: return fault(GeoError::unsupported_shape_type(type));
  }
}

Geometry organize_rings(std::vector<std::vector<Coord>> parts) {
  struct Poly {
    std::vector<Coord> outer;
    double area = 0;
    BBox box;
    std::vector<std::vector<Coord>> holes;
  };
  auto make_poly = [](std::vector<Coord> ring, double area) {
    Poly p;
    for (const Coord& c : ring) p.box.expand(c.x, c.y);
    p.outer = std::move(ring);
    p.area = area;
    return p;
  };
  std::vector<double> areas(parts.size());
  bool any_outer = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    auto& r = parts[i];
    if (r.size() >= 2 && r.back().x == r.front().x && r.back().y == r.front().y) r.pop_back();
    areas[i] = r.size() >= 3 ? signed_area(r, YAxis::Up) : 0.0;
    any_outer = any_outer || !(areas[i] > 0);
  }
  std::vector<Poly> polys;
  std::vector<size_t> holes;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (any_outer && areas[i] > 0) holes.push_back(i);
    else polys.push_back(make_poly(std::move(parts[i]), std::fabs(areas[i])));
  }
  // Each hole is tested against the outer rings only (boxes first), so the
  // cost is holes x outer-ring points for one record.
  for (size_t h : holes) {
    auto& ring = parts[h];
    const Coord& first = ring.front();
    Poly* best = nullptr;
    for (auto& p : polys) {
      if (!p.box.contains(first.x, first.y) || !rings::even_odd_inside(first.x, first.y, p.outer)) continue;
      if (!best || p.area < best->area) best = &p;
    }
    if (best) {
      best->holes.push_back(std::move(ring));
    } else {
      std::reverse(ring.begin(), ring.end());
      polys.push_back(make_poly(std::move(ring), std::fabs(areas[h])));
    }
  }
  std::vector<Polygon> out;
  out.reserve(polys.size());
  for (auto& p : polys) out.push_back(Polygon{std::move(p.outer), std::move(p.holes)});
  if (out.size() == 1) return Geometry(std::move(out.front()));
  return Geometry(MultiPolygon{std::move(out)});
}

std::vector<Coord> oriented(std::span<const Coord> ring, bool clockwise) {
  std::vector<Coord> out(ring.begin(), ring.end());
  if (out.size() >= 2 && !(out.back().x == out.front().x && out.back().y == out.front().y)) out.push_back(out.front());
  if (out.size() >= 3) {
    const double area = signed_area(out, YAxis::Up);
    if ((clockwise && !(area < 0)) || (!clockwise && area < 0)) std::reverse(out.begin(), out.end());
  }
  return out;
}

std::optional<std::string> set_mismatch(std::span<const std::pair<size_t, size_t>> records,
                                        std::optional<std::span<const uint8_t>> shx,
                                        std::optional<std::span<const uint8_t>> dbf) {
  const auto mixed = [](std::string what) {
    return what + ": the files of the set do not belong together (an interrupted write or a member copied in "
                  "from another set)";
  };
  if (shx) {
    if (shx->size() < 100 || (shx->size() - 100) % 8 != 0)
      return mixed("the .shx is " + std::to_string(shx->size()) + " bytes, no whole index");
    const size_t listed = (shx->size() - 100) / 8;
    if (listed != records.size())
      return mixed("the .shx lists " + std::to_string(listed) + " records, the .shp holds " +
                   std::to_string(records.size()));
    for (size_t i = 0; i < listed; ++i) {
      const uint64_t offset = uint64_t{kxbase::load_be<uint32_t>(shx->data() + 100 + 8 * i)} * 2;
      const uint64_t length = uint64_t{kxbase::load_be<uint32_t>(shx->data() + 104 + 8 * i)} * 2;
      if (offset + 8 != records[i].first || length < records[i].second - records[i].first)
        return mixed("record " + std::to_string(i + 1) + " is not where the .shx places it");
    }
  }
  if (dbf && dbf->size() >= 8) {
    const uint32_t rows = kxbase::load_le<uint32_t>(dbf->data() + 4);
    if (rows != records.size())
      return mixed("the .dbf declares " + std::to_string(rows) + " records, the .shp holds " +
                   std::to_string(records.size()));
  }
  return std::nullopt;
}

}  // namespace kxvector::shapefile
