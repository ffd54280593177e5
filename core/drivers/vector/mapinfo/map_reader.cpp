// Object records of a .map file. Every read is bounds-checked against the
// bytes in memory; counts read from a record are checked against the file's
// size before anything is reserved.
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/drivers/vector/mapinfo/coordsys.h"
#include "core/drivers/vector/mapinfo/map_file.h"
#include "core/drivers/vector/mapinfo/tab.h"

namespace gorvex::drivers::mapinfo::tab {

using kxvector::Coord;
using kxvector::Geometry;

namespace {

Error truncated_object() { return bad("truncated object"); }
Error truncated_coordinates() { return bad("truncated coordinates"); }

// Reads the fields of an object record.
class Cursor {
 public:
  Cursor(const MapFile& map, int64_t pos, IntPoint base) : map_(map), pos_(pos), base_(base) {}
  Result<int16_t> i16() {
    auto v = map_.i16_at(pos_);
    if (!v) return kxbase::Err(truncated_object());
    pos_ += 2;
    return *v;
  }
  Result<int32_t> i32() {
    auto v = map_.i32_at(pos_);
    if (!v) return kxbase::Err(truncated_object());
    pos_ += 4;
    return *v;
  }
  void skip(int64_t n) { pos_ += n; }
  Result<IntPoint> point(bool compressed) {
    if (compressed) {
      KX_ASSIGN_OR_RETURN(int16_t dx, i16());
      KX_ASSIGN_OR_RETURN(int16_t dy, i16());
      return IntPoint{static_cast<int32_t>(static_cast<uint32_t>(base_.x) + static_cast<uint32_t>(int32_t(dx))),
                      static_cast<int32_t>(static_cast<uint32_t>(base_.y) + static_cast<uint32_t>(int32_t(dy)))};
    }
    KX_ASSIGN_OR_RETURN(int32_t x, i32());
    KX_ASSIGN_OR_RETURN(int32_t y, i32());
    return IntPoint{x, y};
  }

 private:
  const MapFile& map_;
  int64_t pos_;
  IntPoint base_;
};

int object_version(int type) {
  if (type < 0x2E) return 300;
  if (type < 0x34) return 450;
  if (type < 0x3A) return 650;
  return 800;
}

// Whether `count` items of `each` bytes could come out of the file at all.
bool fits(int64_t count, int64_t each, int64_t file_size) {
  return count >= 0 && count <= file_size / each;
}

struct Box {
  double min_x, min_y, max_x, max_y;
};

Box corners(const Coord& a, const Coord& b) {
  return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmax(a.x, b.x), std::fmax(a.y, b.y)};
}

Geometry rectangle(const Box& b) {
  std::vector<Coord> ring{Coord::xy(b.min_x, b.min_y), Coord::xy(b.max_x, b.min_y), Coord::xy(b.max_x, b.max_y),
                          Coord::xy(b.min_x, b.max_y)};
  if (ring.back().x == ring.front().x && ring.back().y == ring.front().y) ring.pop_back();
  return Geometry::polygon(std::move(ring));
}

void drop_closing(std::vector<Coord>& ring) {
  if (ring.size() >= 2 && ring.back().x == ring.front().x && ring.back().y == ring.front().y) ring.pop_back();
}

}  // namespace

void arc(std::vector<Coord>& out, int n, double cx, double cy, double rx, double ry, double start, double end) {
  if (end < start) end += 2 * std::numbers::pi;
  const double step = (end - start) / (n - 1);
  for (int i = 0; i < n; ++i) {
    const double t = start + i * step;
    out.push_back(Coord::xy(cx + rx * std::cos(t), cy + ry * std::sin(t)));
  }
  out.push_back(out.back());
}

// --- coordinate stream ----------------------------------------------------------

CoordStream::CoordStream(const MapFile& map, int64_t address, IntPoint base) : map_(map), base_(base) {
  if (address < 0 || address >= map.size()) {
    pos_ = end_ = map.size();
    return;
  }
  const int64_t block = address - address % map.block_size();
  enter(block);
  pos_ = address == block ? address + 8 : address;
}

void CoordStream::enter(int64_t block) {
  const auto used = map_.i16_at(block + 2);
  const auto next = map_.i32_at(block + 4);
  block_ = block;
  end_ = block + 8 + (used && *used > 0 ? *used : 0);
  next_ = next && *next > 0 ? *next : 0;
  pos_ = block + 8;
}

Result<uint8_t> CoordStream::byte() {
  if (pos_ >= end_ && next_ != 0 && next_ < map_.size()) {
    // A sound chain visits each block once; coming back is a loop.
    if (visited_.empty()) visited_.insert(block_);
    if (!visited_.insert(next_).second) return kxbase::Err(truncated_coordinates());
    enter(next_);
  }
  if (pos_ >= map_.size()) return kxbase::Err(truncated_coordinates());
  return static_cast<uint8_t>(map_.bytes()[static_cast<size_t>(pos_++)]);
}

Result<int16_t> CoordStream::i16() {
  if (pos_ + 2 <= end_ && pos_ + 2 <= map_.size()) {
    const auto v = map_.i16_at(pos_);
    pos_ += 2;
    return *v;
  }
  uint16_t v = 0;
  for (int k = 0; k < 2; ++k) {
    KX_ASSIGN_OR_RETURN(uint8_t b, byte());
    v = static_cast<uint16_t>(v | (uint16_t(b) << (8 * k)));
  }
  return static_cast<int16_t>(v);
}

Result<int32_t> CoordStream::i32() {
  if (pos_ + 4 <= end_ && pos_ + 4 <= map_.size()) {
    const auto v = map_.i32_at(pos_);
    pos_ += 4;
    return *v;
  }
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) {
    KX_ASSIGN_OR_RETURN(uint8_t b, byte());
    v |= uint32_t(b) << (8 * k);
  }
  return static_cast<int32_t>(v);
}

Result<IntPoint> CoordStream::point(bool compressed) {
  if (compressed) {
    KX_ASSIGN_OR_RETURN(int16_t dx, i16());
    KX_ASSIGN_OR_RETURN(int16_t dy, i16());
    return IntPoint{static_cast<int32_t>(static_cast<uint32_t>(base_.x) + static_cast<uint32_t>(int32_t(dx))),
                    static_cast<int32_t>(static_cast<uint32_t>(base_.y) + static_cast<uint32_t>(int32_t(dy)))};
  }
  KX_ASSIGN_OR_RETURN(int32_t x, i32());
  KX_ASSIGN_OR_RETURN(int32_t y, i32());
  return IntPoint{x, y};
}

// --- header -----------------------------------------------------------------------

std::optional<int16_t> MapFile::i16_at(int64_t at) const {
  if (at < 0 || at + 2 > size()) return std::nullopt;
  int16_t v;
  std::memcpy(&v, bytes_.data() + at, 2);
  return v;
}

std::optional<int32_t> MapFile::i32_at(int64_t at) const {
  if (at < 0 || at + 4 > size()) return std::nullopt;
  int32_t v;
  std::memcpy(&v, bytes_.data() + at, 4);
  return v;
}

Result<MapFile> MapFile::open(std::string_view bytes, kxvector::Layer& layer) {
  MapFile m;
  m.bytes_ = bytes;
  if (m.i32_at(0x100) != 42424242) return kxbase::Err(bad("not a .map file"));
  auto f64 = [&](size_t at) {
    double v;
    std::memcpy(&v, bytes.data() + at, 8);
    return v;
  };
  auto u8 = [&](size_t at) { return static_cast<uint8_t>(bytes[at]); };
  const int16_t version = *m.i16_at(0x104);
  const int16_t block = *m.i16_at(0x106);
  m.block_size_ = block < 512 ? 512 : block;
  for (int k = 0; k < 4; ++k) m.counts_[k] = *m.i32_at(0x13C + 4 * k);
  m.quadrant_ = u8(0x161);
  uint16_t datum;
  std::memcpy(&datum, bytes.data() + 0x16A, 2);
  m.datum_ = version >= 500 ? static_cast<int16_t>(datum) : 0;
  m.projection_ = u8(0x16D);
  m.units_ = u8(0x16F);
  if (version <= 100) {
    m.scale_x_ = m.scale_y_ = std::pow(10.0, u8(0x160));
    m.disp_x_ = m.disp_y_ = 0;
  } else {
    m.scale_x_ = f64(0x170), m.scale_y_ = f64(0x178), m.disp_x_ = f64(0x180), m.disp_y_ = f64(0x188);
  }
  for (int k = 0; k < 6; ++k) m.params_[k] = f64(0x190 + 8 * k);
  m.ellipsoid_ = u8(0x16E);
  for (int k = 0; k < 3; ++k) m.datum_shift_[k] = f64(0x1C0 + 8 * k);
  if (version >= 500)
    for (int k = 0; k < 5; ++k) m.datum_shift_[3 + k] = f64(0x1D8 + 8 * k);
  if (m.scale_x_ == 0 || m.scale_y_ == 0) return kxbase::Err(bad("null coordinate scale"));
  m.round_x_ = std::pow(10.0, std::round(std::log10(m.scale_x_)));
  m.round_y_ = std::pow(10.0, std::round(std::log10(m.scale_y_)));
  if (auto srs = m.srs()) srs->apply_to_layer(layer);
  if (m.counts_[0] > 0 && m.counts_[1] == 0 && m.counts_[2] == 0 && m.counts_[3] == 0)
    layer.geometry_type = kxvector::GeometryType::Point;
  return m;
}

std::optional<crs::SpatialRef> MapFile::srs() const {
  if (projection_ == 0) return std::nullopt;
  std::string clause = "CoordSys Earth Projection " + std::to_string(projection_) + ", " + std::to_string(datum_);
  if (datum_ == 9999) {
    clause += ", " + std::to_string(ellipsoid_);
    for (double v : datum_shift_) clause += ", " + number_text(v);
  }
  if (projection_ != 1) {
    static constexpr std::pair<uint8_t, std::string_view> kUnits[] = {
        {0, "mi"}, {1, "km"}, {2, "in"}, {3, "ft"}, {4, "yd"}, {5, "mm"},
        {6, "cm"}, {7, "m"}, {8, "survey ft"}, {9, "nmi"}, {13, "degree"}};
    std::string_view name;
    for (const auto& [code, n] : kUnits)
      if (code == units_) name = n;
    if (name.empty()) return std::nullopt;
    clause += ", \"" + std::string(name) + "\"";
    for (double p : params_) clause += ", " + number_text(p);
  }
  return coordsys_to_srs(clause);
}

Coord MapFile::at(IntPoint p) const {
  const uint8_t q = quadrant_;
  double x = (q == 0 || q == 2 || q == 3) ? -(p.x + disp_x_) : p.x - disp_x_;
  double y = (q == 0 || q == 3 || q == 4) ? -(p.y + disp_y_) : p.y - disp_y_;
  x /= scale_x_;
  y /= scale_y_;
  if (round_x_ > 0 && round_y_ > 0) {
    x = std::round(x * round_x_) / round_x_;
    y = std::round(y * round_y_) / round_y_;
  }
  return Coord::xy(x, y);
}

// --- sections ---------------------------------------------------------------------

Result<std::pair<std::vector<MapFile::Section>, std::vector<Coord>>> MapFile::sections(CoordStream& s,
                                                                                       bool compressed,
                                                                                       int version,
                                                                                       int64_t count) const {
  if (count < 0) return kxbase::Err(bad("section count"));
  const int64_t header = version < 450 ? 24 : 28;
  if (!fits(count, compressed ? header - 8 : header, size())) return kxbase::Err(truncated_coordinates());
  std::vector<Section> out;
  out.reserve(static_cast<size_t>(count));
  int64_t total = 0;
  const uint64_t t = static_cast<uint64_t>(header * count);
  for (int64_t k = 0; k < count; ++k) {
    Section sec;
    if (version < 450) {
      KX_ASSIGN_OR_RETURN(int16_t v, s.i16());
      sec.vertices = v;
    } else {
      KX_ASSIGN_OR_RETURN(int32_t v, s.i32());
      sec.vertices = v;
    }
    if (version < 800) {
      KX_ASSIGN_OR_RETURN(int16_t h, s.i16());
      sec.holes = h;
    } else {
      KX_ASSIGN_OR_RETURN(int32_t h, s.i32());
      sec.holes = h;
    }
    if (sec.vertices < 0) return kxbase::Err(bad("vertices"));
    if (sec.holes < 0) return kxbase::Err(bad("holes"));
    KX_RETURN_IF_ERROR(s.point(compressed));
    KX_RETURN_IF_ERROR(s.point(compressed));
    KX_ASSIGN_OR_RETURN(int32_t offset, s.i32());
    const uint64_t off = static_cast<uint64_t>(static_cast<int64_t>(offset));
    if (off < t) return kxbase::Err(bad("section offset"));
    sec.first = (off - t) / 8;
    total += sec.vertices;
    out.push_back(sec);
  }
  if (!fits(total, compressed ? 4 : 8, size())) return kxbase::Err(truncated_coordinates());
  std::vector<Coord> vertices;
  vertices.reserve(static_cast<size_t>(total));
  for (int64_t k = 0; k < total; ++k) {
    KX_ASSIGN_OR_RETURN(IntPoint p, s.point(compressed));
    vertices.push_back(at(p));
  }
  for (const Section& sec : out)
    if (sec.first > vertices.size() || static_cast<uint64_t>(sec.vertices) > vertices.size() - sec.first)
      return kxbase::Err(bad("section vertices out of range"));
  return std::make_pair(std::move(out), std::move(vertices));
}

Result<Geometry> MapFile::region(CoordStream& s, bool compressed, int version, int64_t count) const {
  KX_ASSIGN_OR_RETURN(auto parts, sections(s, compressed, version, count));
  const auto& [secs, vertices] = parts;
  std::vector<kxvector::Polygon> polygons;
  int64_t pending = 0;
  for (const Section& sec : secs) {
    std::vector<Coord> ring(vertices.begin() + static_cast<ptrdiff_t>(sec.first),
                            vertices.begin() + static_cast<ptrdiff_t>(sec.first + sec.vertices));
    drop_closing(ring);
    if (pending > 0 && !polygons.empty()) {
      polygons.back().interiors.push_back(std::move(ring));
      --pending;
    } else {
      polygons.push_back(kxvector::Polygon{std::move(ring), {}});
      pending = sec.holes;
    }
  }
  if (polygons.size() == 1) return Geometry(std::move(polygons.front()));
  return Geometry(kxvector::MultiPolygon{std::move(polygons)});
}

Result<Geometry> MapFile::multiline(CoordStream& s, bool compressed, int version, int64_t count) const {
  KX_ASSIGN_OR_RETURN(auto parts, sections(s, compressed, version, count));
  const auto& [secs, vertices] = parts;
  std::vector<std::vector<Coord>> lines;
  for (const Section& sec : secs)
    lines.emplace_back(vertices.begin() + static_cast<ptrdiff_t>(sec.first),
                       vertices.begin() + static_cast<ptrdiff_t>(sec.first + sec.vertices));
  if (lines.size() == 1) return Geometry::line_string(std::move(lines.front()));
  return Geometry(kxvector::MultiLineString{std::move(lines)});
}

Result<Geometry> MapFile::collection(int64_t a, int type, bool compressed) const {
  const int version = object_version(type);
  Cursor c(*this, a + 5, {});
  KX_ASSIGN_OR_RETURN(int32_t address, c.i32());
  KX_ASSIGN_OR_RETURN(int32_t points, c.i32());
  c.skip(8);
  int64_t regions = 0, lines = 0;
  if (version == 800) {
    KX_ASSIGN_OR_RETURN(int32_t r, c.i32());
    KX_ASSIGN_OR_RETURN(int32_t l, c.i32());
    regions = r, lines = l;
    c.skip(21);
  } else {
    KX_ASSIGN_OR_RETURN(int16_t r, c.i16());
    KX_ASSIGN_OR_RETURN(int16_t l, c.i16());
    regions = r, lines = l;
    c.skip(20);
  }
  IntPoint base;
  if (compressed) {
    KX_ASSIGN_OR_RETURN(base.x, c.i32());
    KX_ASSIGN_OR_RETURN(base.y, c.i32());
  }
  CoordStream s(*this, address, base);
  auto part_header = [&]() -> Result<void> {
    if (version == 800) KX_RETURN_IF_ERROR(s.i32());
    for (int k = 0; k < 3; ++k) KX_RETURN_IF_ERROR(s.point(compressed));
    return {};
  };
  kxvector::GeometryCollection out;
  if (regions > 0) {
    KX_RETURN_IF_ERROR(part_header());
    KX_ASSIGN_OR_RETURN(Geometry g, region(s, compressed, version, regions));
    out.geometries.push_back(std::move(g));
  }
  if (lines > 0) {
    KX_RETURN_IF_ERROR(part_header());
    KX_ASSIGN_OR_RETURN(Geometry g, multiline(s, compressed, version, lines));
    out.geometries.push_back(std::move(g));
  }
  if (points > 0) {
    KX_RETURN_IF_ERROR(part_header());
    if (!fits(points, compressed ? 4 : 8, size())) return kxbase::Err(truncated_coordinates());
    kxvector::MultiPoint mp;
    mp.points.reserve(static_cast<size_t>(points));
    for (int32_t k = 0; k < points; ++k) {
      KX_ASSIGN_OR_RETURN(IntPoint p, s.point(compressed));
      mp.points.push_back(at(p));
    }
    out.geometries.push_back(Geometry(std::move(mp)));
  }
  return Geometry(std::move(out));
}

// --- objects ----------------------------------------------------------------------

Result<std::optional<Geometry>> MapFile::object(std::string_view id, size_t record) const {
  using Out = std::optional<Geometry>;
  if (id.size() < 4 * (record + 1)) return Out();
  int32_t a32;
  std::memcpy(&a32, id.data() + 4 * record, 4);
  if (a32 <= 0) return Out();
  const int64_t a = a32;
  const int64_t block = a - a % block_size_;
  IntPoint base{i32_at(block + 4).value_or(0), i32_at(block + 8).value_or(0)};
  if (a >= size() || a + 5 > size()) return kxbase::Err(truncated_object());
  const int type = static_cast<uint8_t>(bytes_[static_cast<size_t>(a)]);
  const int32_t row = *i32_at(a + 1);
  if (static_cast<int64_t>(row) != static_cast<int64_t>(record) + 1)
    return kxbase::Err(bad("object " + std::to_string(record + 1) + " is stored as " + std::to_string(row)));
  const bool compressed = type % 3 == 1;
  Cursor c(*this, a + 5, base);
  auto point = [&]() -> Result<Coord> {
    KX_ASSIGN_OR_RETURN(IntPoint p, c.point(compressed));
    return at(p);
  };
  switch (type) {
    case 0x01: case 0x02: case 0x28: case 0x29: case 0x2B: case 0x2C: {
      if (type == 0x28 || type == 0x29) c.skip(12);
      if (type == 0x2B || type == 0x2C) c.skip(2);
      KX_ASSIGN_OR_RETURN(Coord p, point());
      return Out(Geometry::point(p));
    }
    case 0x04: case 0x05: {
      KX_ASSIGN_OR_RETURN(Coord p1, point());
      KX_ASSIGN_OR_RETURN(Coord p2, point());
      return Out(Geometry::line_string({p1, p2}));
    }
    case 0x07: case 0x08: {
      if (a + 9 > size()) return kxbase::Err(truncated_object());
      KX_ASSIGN_OR_RETURN(int32_t address, c.i32());
      KX_ASSIGN_OR_RETURN(int32_t length, c.i32());
      IntPoint cbase;
      if (compressed) {
        c.skip(4);
        KX_ASSIGN_OR_RETURN(cbase.x, c.i32());
        KX_ASSIGN_OR_RETURN(cbase.y, c.i32());
      }
      const int64_t n = static_cast<int64_t>(static_cast<uint32_t>(length) & 0x7FFFFFFFu) >> (compressed ? 2 : 3);
      if (!fits(n, compressed ? 4 : 8, size())) return kxbase::Err(truncated_coordinates());
      CoordStream s(*this, address, cbase);
      std::vector<Coord> coords;
      coords.reserve(static_cast<size_t>(n));
      for (int64_t k = 0; k < n; ++k) {
        KX_ASSIGN_OR_RETURN(IntPoint p, s.point(compressed));
        coords.push_back(at(p));
      }
      return Out(Geometry::line_string(std::move(coords)));
    }
    case 0x0D: case 0x0E: case 0x2E: case 0x2F: case 0x3D: case 0x3E:
    case 0x25: case 0x26: case 0x31: case 0x32: case 0x40: case 0x41: {
      if (a + 9 > size()) return kxbase::Err(truncated_object());
      KX_ASSIGN_OR_RETURN(int32_t address, c.i32());
      KX_RETURN_IF_ERROR(c.i32());
      int64_t count = 0;
      if (type == 0x3D || type == 0x3E || type == 0x40 || type == 0x41) {
        KX_ASSIGN_OR_RETURN(int32_t n, c.i32());
        count = n;
        c.skip(33);
      } else {
        KX_ASSIGN_OR_RETURN(int16_t n, c.i16());
        count = n;
      }
      IntPoint cbase;
      if (compressed) {
        c.skip(4);
        KX_ASSIGN_OR_RETURN(cbase.x, c.i32());
        KX_ASSIGN_OR_RETURN(cbase.y, c.i32());
      }
      CoordStream s(*this, address, cbase);
      const bool is_region = type == 0x0D || type == 0x0E || type == 0x2E || type == 0x2F || type == 0x3D ||
                             type == 0x3E;
      if (is_region) {
        KX_ASSIGN_OR_RETURN(Geometry g, region(s, compressed, object_version(type), count));
        return Out(std::move(g));
      }
      KX_ASSIGN_OR_RETURN(Geometry g, multiline(s, compressed, object_version(type), count));
      return Out(std::move(g));
    }
    case 0x0A: case 0x0B: {
      KX_ASSIGN_OR_RETURN(int16_t start, c.i16());
      KX_ASSIGN_OR_RETURN(int16_t end, c.i16());
      KX_ASSIGN_OR_RETURN(Coord p1, point());
      KX_ASSIGN_OR_RETURN(Coord p2, point());
      const double s1 = start / 10.0, s2 = end / 10.0;
      const double cx = (p1.x + p2.x) / 2, cy = (p1.y + p2.y) / 2;
      const double rx = std::fabs(p1.x - p2.x) / 2, ry = std::fabs(p1.y - p2.y) / 2;
      auto m = [](double al) { return al <= 180 ? 180 - al : 540 - al; };
      double a1, a2;
      switch (quadrant_) {
        case 1: a1 = s1, a2 = s2; break;
        case 2: a1 = m(s2), a2 = m(s1); break;
        case 0: case 3: a1 = 360 - m(s1), a2 = 360 - m(s2); break;
        case 4: a1 = 360 - s2, a2 = 360 - s1; break;
        default: a1 = s2, a2 = s1; break;
      }
      const double sweep = (a2 < a1 ? a2 + 360 : a2) - a1;
      int n = static_cast<int>(std::fabs(sweep) / 2) + 1;
      if (n < 2) n = 2;
      std::vector<Coord> coords;
      coords.reserve(static_cast<size_t>(n) + 1);
      arc(coords, n, cx, cy, rx, ry, a1 * std::numbers::pi / 180, a2 * std::numbers::pi / 180);
      return Out(Geometry::line_string(std::move(coords)));
    }
    case 0x10: case 0x11: {
      c.skip(8);
      KX_ASSIGN_OR_RETURN(int16_t angle, c.i16());
      c.skip(8);
      KX_RETURN_IF_ERROR(c.point(compressed));
      int64_t height = 0;
      if (compressed) {
        KX_ASSIGN_OR_RETURN(int16_t h, c.i16());
        height = h;
      } else {
        KX_ASSIGN_OR_RETURN(int32_t h, c.i32());
        height = h;
      }
      c.skip(1);
      KX_ASSIGN_OR_RETURN(Coord p1, point());
      KX_ASSIGN_OR_RETURN(Coord p2, point());
      const double theta = angle / 10.0 * std::numbers::pi / 180;
      const double h = static_cast<double>(height) / scale_y_;
      const Box b = corners(p1, p2);
      const double sn = std::sin(theta), cs = std::cos(theta);
      Coord anchor;
      if (sn > 0 && cs > 0) anchor = Coord::xy(b.min_x + h * sn, b.min_y);
      else if (sn > 0 && cs < 0) anchor = Coord::xy(b.max_x, b.min_y - h * cs);
      else if (sn < 0 && cs < 0) anchor = Coord::xy(b.max_x + h * sn, b.max_y);
      else anchor = Coord::xy(b.min_x, b.max_y - h * cs);
      return Out(Geometry::point(anchor));
    }
    case 0x13: case 0x14: {
      KX_ASSIGN_OR_RETURN(Coord p1, point());
      KX_ASSIGN_OR_RETURN(Coord p2, point());
      return Out(rectangle(corners(p1, p2)));
    }
    case 0x16: case 0x17: {
      int64_t w = 0, h = 0;
      if (compressed) {
        KX_ASSIGN_OR_RETURN(int16_t cw, c.i16());
        KX_ASSIGN_OR_RETURN(int16_t ch, c.i16());
        w = cw, h = ch;
      } else {
        KX_ASSIGN_OR_RETURN(int32_t cw, c.i32());
        KX_ASSIGN_OR_RETURN(int32_t ch, c.i32());
        w = cw, h = ch;
      }
      KX_ASSIGN_OR_RETURN(Coord p1, point());
      KX_ASSIGN_OR_RETURN(Coord p2, point());
      const Box b = corners(p1, p2);
      double rx = static_cast<double>(w) / scale_x_ * 0.5, ry = static_cast<double>(h) / scale_y_ * 0.5;
      if (rx == 0 || ry == 0) return Out(rectangle(b));
      rx = std::fmin(rx, (b.max_x - b.min_x) / 2);
      ry = std::fmin(ry, (b.max_y - b.min_y) / 2);
      const double pi = std::numbers::pi;
      std::vector<Coord> ring;
      ring.reserve(4 * 46);
      arc(ring, 45, b.min_x + rx, b.min_y + ry, rx, ry, pi, 1.5 * pi);
      arc(ring, 45, b.max_x - rx, b.min_y + ry, rx, ry, 1.5 * pi, 2 * pi);
      arc(ring, 45, b.max_x - rx, b.max_y - ry, rx, ry, 0, pi / 2);
      arc(ring, 45, b.min_x + rx, b.max_y - ry, rx, ry, pi / 2, pi);
      if (ring.back().x == ring.front().x && ring.back().y == ring.front().y) ring.pop_back();
      return Out(Geometry::polygon(std::move(ring)));
    }
    case 0x19: case 0x1A: {
      KX_ASSIGN_OR_RETURN(Coord p1, point());
      KX_ASSIGN_OR_RETURN(Coord p2, point());
      std::vector<Coord> ring;
      ring.reserve(182);
      arc(ring, 180, (p1.x + p2.x) / 2, (p1.y + p2.y) / 2, std::fabs(p1.x - p2.x) / 2, std::fabs(p1.y - p2.y) / 2,
          0, 2 * std::numbers::pi);
      if (ring.back().x == ring.front().x && ring.back().y == ring.front().y) ring.pop_back();
      return Out(Geometry::polygon(std::move(ring)));
    }
    case 0x34: case 0x35: case 0x43: case 0x44: {
      KX_ASSIGN_OR_RETURN(int32_t address, c.i32());
      KX_ASSIGN_OR_RETURN(int32_t count, c.i32());
      IntPoint cbase;
      if (compressed) {
        c.skip(type == 0x34 ? 21 : 54);
        KX_ASSIGN_OR_RETURN(cbase.x, c.i32());
        KX_ASSIGN_OR_RETURN(cbase.y, c.i32());
      }
      // A negative count would mean "until the stream fails": refused, as
      // is any count the file cannot hold.
      if (!fits(count, compressed ? 4 : 8, size())) return kxbase::Err(truncated_coordinates());
      CoordStream s(*this, address, cbase);
      kxvector::MultiPoint mp;
      mp.points.reserve(static_cast<size_t>(count));
      for (int32_t k = 0; k < count; ++k) {
        KX_ASSIGN_OR_RETURN(IntPoint p, s.point(compressed));
        mp.points.push_back(at(p));
      }
      return Out(Geometry(std::move(mp)));
    }
    case 0x37: case 0x38: case 0x46: case 0x47: {
      KX_ASSIGN_OR_RETURN(Geometry g, collection(a, type, compressed));
      return Out(std::move(g));
    }
    default:
      return Out();
  }
}

}  // namespace gorvex::drivers::mapinfo::tab
