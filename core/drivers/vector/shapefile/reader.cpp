// Shapefile reading: every file is read whole, records are located in one
// walk and decoded in parallel, attribute rows come from the dBase reader.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/thread_pool.h"
#include "base/utf8.h"
#include "core/crs/epsg.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/dbase/dbf.h"
#include "vector_lib/ring_assembly.h"
#include "core/drivers/vector/shapefile/shapefile.h"
#include "core/par.h"
#include "vector_lib/ring.h"

namespace gorvex::drivers::shapefile {

namespace {

using kxvector::Coord;
using kxvector::Geometry;

constexpr size_t kRecordsPerTask = 2048;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
int32_t le_i32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
double le_f64(const uint8_t* p) {
  double v;
  std::memcpy(&v, p, 8);  // the format is little-endian, as is every host this builds for
  return v;
}

bool file_exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A measure at or below -1e38 (or NaN) is the format's "no data".
std::optional<double> measure(double m) {
  if (!(m > -1e38)) return std::nullopt;
  return m;
}

// Reads `count` points (x, y) from `at` and, for Z and M types, their z and m
// blocks after the 16-byte ranges; none when a point lies outside the content.
std::optional<std::vector<Coord>> read_points(std::span<const uint8_t> c, size_t at, int64_t count, bool z_type,
                                              bool m_type) {
  if (count < 0) return std::nullopt;
  const size_t n = static_cast<size_t>(count);
  // Checked before allocating: every point needs 16 bytes inside the content.
  if (at > c.size() || n > (c.size() - at) / 16) return std::nullopt;
  std::vector<Coord> pts(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = c.data() + at + 16 * i;
    pts[i].x = le_f64(p);
    pts[i].y = le_f64(p + 8);
  }
  const size_t after_points = at + 16 * n;
  size_t m_block = after_points + 16;
  if (z_type) {
    const size_t z_block = after_points + 16;
    for (size_t i = 0; i < n; ++i) {
      const size_t o = z_block + 8 * i;
      if (o + 8 <= c.size()) pts[i].z = le_f64(c.data() + o);
    }
    m_block = z_block + 8 * n + 16;
  }
  if (z_type || m_type) {
    for (size_t i = 0; i < n; ++i) {
      const size_t o = m_block + 8 * i;
      if (o + 8 <= c.size()) pts[i].m = measure(le_f64(c.data() + o));
    }
  }
  return pts;
}

std::optional<kxvector::GeometryType> declared_type(int32_t shape_type) {
  if (shape_type == 31 || shape_type < 0) return std::nullopt;
  switch (shape_type % 10) {
    case 1: return kxvector::GeometryType::Point;
    case 3: return kxvector::GeometryType::LineString;
    case 5: return kxvector::GeometryType::Polygon;
    case 8: return kxvector::GeometryType::MultiPoint;
    default: return std::nullopt;
  }
}

std::optional<std::string> read_text(const std::string& path) {
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return std::nullopt;
  const auto& b = bytes.value();
  if (!kxbase::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()))) return std::nullopt;
  return std::string(b.begin(), b.end());
}

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace

std::optional<std::string> sidecar(const std::string& base, std::string_view ext) {
  std::string lower(ext), upper(ext);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string p = base + "." + lower;
  if (file_exists(p)) return p;
  p = base + "." + upper;
  if (file_exists(p)) return p;
  return std::nullopt;
}

std::optional<Geometry> parse_shape(std::span<const uint8_t> c) {
  if (c.size() < 4) return std::nullopt;
  const int32_t type = le_i32(c.data());
  if (type < 0 || type == 31) return std::nullopt;
  const bool z_type = type >= 10 && type <= 19;
  const bool m_type = type >= 20 && type <= 29;
  switch (type % 10) {
    case 1: {
      if (c.size() < 20) return std::nullopt;
      Coord p = Coord::xy(le_f64(c.data() + 4), le_f64(c.data() + 12));
      if (z_type) {
        if (c.size() >= 28) p.z = le_f64(c.data() + 20);
        if (c.size() >= 36) p.m = measure(le_f64(c.data() + 28));
      } else if (m_type && c.size() >= 28) {
        p.m = measure(le_f64(c.data() + 20));
      }
      return Geometry(kxvector::Point{p});
    }
    case 3:
    case 5: {
      if (c.size() < 44) return std::nullopt;
      const int32_t part_count = le_i32(c.data() + 36);
      const int32_t point_count = le_i32(c.data() + 40);
      if (part_count < 0 || static_cast<size_t>(part_count) > (c.size() - 44) / 4) return std::nullopt;
      const size_t parts_at = 44;
      auto pts = read_points(c, parts_at + 4 * size_t(part_count), point_count, z_type, m_type);
      if (!pts) return std::nullopt;
      std::vector<std::vector<Coord>> parts;
      for (int32_t i = 0; i < part_count; ++i) {
        const int64_t start = le_i32(c.data() + parts_at + 4 * size_t(i));
        const int64_t end = i + 1 < part_count ? le_i32(c.data() + parts_at + 4 * size_t(i + 1)) : point_count;
        if (start >= 0 && start < end && end <= point_count)
          parts.emplace_back(pts->begin() + start, pts->begin() + end);
      }
      if (parts.empty()) return std::nullopt;
      if (type % 10 == 5) return organize_rings(std::move(parts));
      if (parts.size() == 1) return Geometry(kxvector::LineString{std::move(parts.front())});
      return Geometry(kxvector::MultiLineString{std::move(parts)});
    }
    case 8: {
      if (c.size() < 40) return std::nullopt;
      const int32_t point_count = le_i32(c.data() + 36);
      auto pts = read_points(c, 40, point_count, z_type, m_type);
      if (!pts || pts->empty()) return std::nullopt;
      return Geometry(kxvector::MultiPoint{std::move(*pts)});
    }
    default: return std::nullopt;
  }
}

Geometry organize_rings(std::vector<std::vector<Coord>> parts) {
  struct Poly {
    std::vector<Coord> outer;
    double area = 0;
    kxvector::BBox box;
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
    areas[i] = r.size() >= 3 ? kxvector::signed_area(r, kxvector::YAxis::Up) : 0.0;
    any_outer = any_outer || !(areas[i] > 0);
  }
  std::vector<Poly> polys;
  std::vector<size_t> holes;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (any_outer && areas[i] > 0) holes.push_back(i);
    else polys.push_back(make_poly(std::move(parts[i]), std::fabs(areas[i])));
  }
  for (size_t h : holes) {
    auto& ring = parts[h];
    const Coord& first = ring.front();
    Poly* best = nullptr;
    for (auto& p : polys) {
      if (!p.box.contains(first.x, first.y) || !kxvector::rings::even_odd_inside(first.x, first.y, p.outer))
        continue;
      if (!best || p.area < best->area) best = &p;
    }
    if (best) {
      best->holes.push_back(std::move(ring));
    } else {
      std::reverse(ring.begin(), ring.end());
      polys.push_back(make_poly(std::move(ring), std::fabs(areas[h])));
    }
  }
  std::vector<kxvector::Polygon> out;
  out.reserve(polys.size());
  for (auto& p : polys) out.push_back(kxvector::Polygon{std::move(p.outer), std::move(p.holes)});
  if (out.size() == 1) return Geometry(std::move(out.front()));
  return Geometry(kxvector::MultiPolygon{std::move(out)});
}

Result<kxvector::Layer> read(const std::string& path) {
  // Base path: the last extension of the file name removed.
  const size_t slash = path.find_last_of('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  const std::string base = dot != std::string::npos && dot >= name_at ? path.substr(0, dot) : path;

  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> shp, par::read_file(path));
  std::optional<std::vector<uint8_t>> dbf;
  if (auto p = sidecar(base, "dbf")) {
    KX_ASSIGN_OR_RETURN(auto bytes, par::read_file(*p));
    dbf = std::move(bytes);
  }
  std::optional<std::string> prj;
  if (auto p = sidecar(base, "prj")) prj = read_text(*p);
  // Identifying the CRS needs the EPSG table: start loading it while the
  // shapes are decoded.
  if (prj) crs::epsg::prefetch();
  std::optional<std::string> cpg;
  if (auto p = sidecar(base, "cpg")) cpg = read_text(*p);

  static constexpr uint8_t kFileCode[4] = {0x00, 0x00, 0x27, 0x0A};
  if (shp.size() < 100 || std::memcmp(shp.data(), kFileCode, 4) != 0)
    return kxbase::Err(Error::invalid_data("'" + path + "' is not a shapefile"));

  std::string name = base.substr(name_at);
  if (!kxbase::is_valid_utf8(name)) name = "layer";
  kxvector::Layer layer(name);
  layer.geometry_type = declared_type(le_i32(shp.data() + 32));

  // Record walk: each step moves at least 8 bytes on, so it ends.
  std::vector<std::pair<size_t, size_t>> records;  // content start and end
  for (size_t start = 108; start <= shp.size();) {
    const size_t words = be32(shp.data() + start - 4);
    const size_t end = std::min<size_t>(start + 2 * words, shp.size());
    records.emplace_back(start, end);
    start = end + 8;
  }
  std::vector<std::optional<Geometry>> geoms(records.size());
  const size_t tasks = (records.size() + kRecordsPerTask - 1) / kRecordsPerTask;
  kxbase::global_pool().parallel_for(tasks, [&](size_t t) {
    const size_t end = std::min(records.size(), (t + 1) * kRecordsPerTask);
    for (size_t i = t * kRecordsPerTask; i < end; ++i)
      geoms[i] = parse_shape(std::span(shp.data() + records[i].first, records[i].second - records[i].first));
  });

  DbfTable table;
  if (dbf) {
    KX_ASSIGN_OR_RETURN(table, parse_dbf(*dbf, TextDecoder::from_cpg(cpg)));
    dbf.reset();
  }
  for (auto& f : table.fields) layer.add_field(std::move(f));

  const size_t count = std::max(geoms.size(), table.rows.size());
  layer.features.reserve(count);
  for (size_t j = 0; j < count; ++j) {
    // A deleted record takes its shape with it: the shape is not handed to
    // the next live row.
    if (j < table.deleted.size() && table.deleted[j]) continue;
    kxvector::Feature f;
    if (j < geoms.size()) f.geometry = std::move(geoms[j]);
    if (j < table.rows.size()) f.attributes = std::move(table.rows[j]);
    else f.attributes.resize(layer.schema.size());
    f.fid = j;
    layer.push(std::move(f));
  }

  if (prj) {
    std::string wkt = trim(*prj);
    if (!wkt.empty()) {
      // The code identified for the text, with the text itself as the WKT.
      crs::SpatialRef::from_wkt(wkt).apply_to_layer(layer);
      layer.set_crs_wkt(std::move(wkt));
    }
  }
  return layer;
}

}  // namespace gorvex::drivers::shapefile
