#include "vector_lib/wkb.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "base/stack_room.h"
#include "vector_lib/curve.h"

namespace kxvector::geometry {
namespace {

// ---------------------------------------------------------------- writing --

// The ordinates one geometry's header announces: z and m each when any of
// its coordinates has one (m only when the caller writes measures).
struct Dims {
  bool z = false;
  bool m = false;
};

class Writer {
 public:
  explicit Writer(uint8_t* p) : p_(p) {}
  void byte(uint8_t b) { *p_++ = b; }
  void u32(uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p_, &v, 4);
    p_ += 4;
  }
  void f64(double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    std::memcpy(p_, &v, 8);
    p_ += 8;
  }
  void coord(const Coord& c, Dims d) {
    f64(c.x);
    f64(c.y);
    if (d.z) f64(c.z.value_or(0.0));
    if (d.m) f64(c.m.value_or(0.0));
  }
  uint8_t* end() const { return p_; }

 private:
  uint8_t* p_;
};

size_t coord_bytes(Dims d) { return 16 + (d.z ? 8 : 0) + (d.m ? 8 : 0); }

template <class Coords>
Dims dims_of(const Coords& coords, bool with_m) {
  Dims d;
  for (const auto& c : coords) {
    d.z = d.z || c.z.has_value();
    d.m = d.m || (with_m && c.m.has_value());
  }
  return d;
}

Dims dims_of(const Polygon& p, bool with_m) {
  Dims d = dims_of(p.exterior, with_m);
  for (const auto& r : p.interiors) {
    const Dims h = dims_of(r, with_m);
    d.z = d.z || h.z;
    d.m = d.m || h.m;
  }
  return d;
}

Dims dims_of(const Geometry& g, bool with_m) { return {g.has_z(), with_m && g.has_m()}; }

Dims dims_of(const Coord& c, bool with_m) { return {c.z.has_value(), with_m && c.m.has_value()}; }

size_t ring_size(const Ring& r, Dims d) {
  return 4 + (r.size() + (is_closed(r) ? 0 : 1)) * coord_bytes(d);
}

// A polygon without any ring (POLYGON EMPTY) is stored with an empty
// exterior and no hole; it is written with no ring, as WKB writes the empty
// polygon, not with one empty ring.
bool ringless(const Polygon& p) { return p.exterior.empty() && p.interiors.empty(); }

size_t polygon_size(const Polygon& p, Dims d) {
  if (ringless(p)) return 9;
  size_t n = 9 + ring_size(p.exterior, d);
  for (const auto& h : p.interiors) n += ring_size(h, d);
  return n;
}

// The dimensions of one member of a multi whose own are `parent`: its
// coordinates', or, for a member without any, the parent's (the empty line
// of a MULTILINESTRING Z is a LINESTRING Z).
template <class Coords>
Dims member_dims(const Coords& coords, Dims parent, bool with_m) {
  return coords.empty() ? parent : dims_of(coords, with_m);
}
Dims member_dims(const Polygon& p, Dims parent, bool with_m) { return ringless(p) ? parent : dims_of(p, with_m); }

size_t geometry_size(const Geometry& g, bool with_m) {
  const Dims d = dims_of(g, with_m);
  switch (g.type()) {
    case GeometryType::Point: return 5 + coord_bytes(d);
    case GeometryType::LineString: return 9 + g.as<LineString>().coords.size() * coord_bytes(d);
    case GeometryType::Polygon: return polygon_size(g.as<Polygon>(), d);
    case GeometryType::MultiPoint: {
      size_t n = 9;
      for (const auto& c : g.as<MultiPoint>().points) n += 5 + coord_bytes(dims_of(c, with_m));
      return n;
    }
    case GeometryType::MultiLineString: {
      size_t n = 9;
      for (const auto& l : g.as<MultiLineString>().lines) n += 9 + l.size() * coord_bytes(member_dims(l, d, with_m));
      return n;
    }
    case GeometryType::MultiPolygon: {
      size_t n = 9;
      for (const auto& p : g.as<MultiPolygon>().polygons) n += polygon_size(p, member_dims(p, d, with_m));
      return n;
    }
    case GeometryType::GeometryCollection: {
      size_t n = 9;
      for (const auto& m : g.as<GeometryCollection>().geometries) n += geometry_size(m, with_m);
      return n;
    }
  }
  return 0;
}

// ISO codes: base, +1000 with z, +2000 with m, +3000 with both.
void write_header(Writer& w, GeometryType t, Dims d) {
  w.byte(1);
  w.u32(static_cast<uint32_t>(t) + 1 + (d.z ? 1000 : 0) + (d.m ? 2000 : 0));
}

void write_line(Writer& w, const std::vector<Coord>& l, Dims d) {
  w.u32(static_cast<uint32_t>(l.size()));
  for (const auto& c : l) w.coord(c, d);
}

// A ring is written closed whether or not it was stored closed: the count
// includes the repeated first coordinate, which is appended when missing.
void wkb_write_ring(Writer& w, const Ring& r, Dims d) {
  const bool closed = is_closed(r);
  w.u32(static_cast<uint32_t>(r.size() + (closed ? 0 : 1)));
  for (const auto& c : r) w.coord(c, d);
  if (!closed) w.coord(r.front(), d);
}

void write_polygon(Writer& w, const Polygon& p, Dims d) {
  write_header(w, GeometryType::Polygon, d);
  if (ringless(p)) {
    w.u32(0);
    return;
  }
  w.u32(static_cast<uint32_t>(p.interiors.size() + 1));
  wkb_write_ring(w, p.exterior, d);
  for (const auto& h : p.interiors) wkb_write_ring(w, h, d);
}

void write_geometry(Writer& w, const Geometry& g, bool with_m) {
  const Dims d = dims_of(g, with_m);
  switch (g.type()) {
    case GeometryType::Point:
      write_header(w, GeometryType::Point, d);
      w.coord(g.as<Point>().coord, d);
      return;
    case GeometryType::LineString:
      write_header(w, GeometryType::LineString, d);
      write_line(w, g.as<LineString>().coords, d);
      return;
    case GeometryType::Polygon:
      write_polygon(w, g.as<Polygon>(), d);
      return;
    case GeometryType::MultiPoint: {
      const auto& pts = g.as<MultiPoint>().points;
      write_header(w, GeometryType::MultiPoint, d);
      w.u32(static_cast<uint32_t>(pts.size()));
      for (const auto& c : pts) {
        const Dims pd = dims_of(c, with_m);
        write_header(w, GeometryType::Point, pd);
        w.coord(c, pd);
      }
      return;
    }
    case GeometryType::MultiLineString: {
      const auto& lines = g.as<MultiLineString>().lines;
      write_header(w, GeometryType::MultiLineString, d);
      w.u32(static_cast<uint32_t>(lines.size()));
      for (const auto& l : lines) {
        const Dims ld = member_dims(l, d, with_m);
        write_header(w, GeometryType::LineString, ld);
        write_line(w, l, ld);
      }
      return;
    }
    case GeometryType::MultiPolygon: {
      const auto& polys = g.as<MultiPolygon>().polygons;
      write_header(w, GeometryType::MultiPolygon, d);
      w.u32(static_cast<uint32_t>(polys.size()));
      for (const auto& p : polys) write_polygon(w, p, member_dims(p, d, with_m));
      return;
    }
    case GeometryType::GeometryCollection: {
      const auto& members = g.as<GeometryCollection>().geometries;
      write_header(w, GeometryType::GeometryCollection, d);
      w.u32(static_cast<uint32_t>(members.size()));
      for (const auto& m : members) write_geometry(w, m, with_m);
      return;
    }
  }
}

}  // namespace

size_t wkb_size(const Geometry& g, WkbMeasures measures) {
  return geometry_size(g, measures == WkbMeasures::Write);
}

void wkb_write(std::vector<uint8_t>& out, const Geometry& g, WkbMeasures measures) {
  const bool with_m = measures == WkbMeasures::Write;
  const size_t start = out.size();
  const size_t n = geometry_size(g, with_m);
  out.resize(start + n);
  Writer w(out.data() + start);
  write_geometry(w, g, with_m);
}

GeoError wkb_unexpected_eof() {
  return GeoError(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof, "failed to fill whole buffer"));
}

// ---------------------------------------------------------------- reading --

namespace {

// The dimensions announced by one geometry's header.
struct Layout {
  bool little_endian;
  bool z;
  bool m;
  size_t coord_bytes() const { return 8 * (2 + z + m); }
};

class Reader {
 public:
  explicit Reader(WkbCursor& cur) : cur_(cur) {}

  size_t pos() const { return cur_.pos; }
  size_t remaining() const { return cur_.data.size() - cur_.pos; }

  // Marks the data as exhausted and returns the end-of-data error.
  GeoError eof() {
    cur_.pos = cur_.data.size();
    return wkb_unexpected_eof();
  }

  bool byte(uint8_t& out) {
    if (remaining() < 1) return false;
    out = cur_.data[cur_.pos++];
    return true;
  }
  bool u32(bool le, uint32_t& out) {
    if (remaining() < 4) return false;
    std::memcpy(&out, cur_.data.data() + cur_.pos, 4);
    if (le != (std::endian::native == std::endian::little)) out = __builtin_bswap32(out);
    cur_.pos += 4;
    return true;
  }
  // Caller has checked that 8 bytes remain.
  double f64_unchecked(bool le) {
    uint64_t v;
    std::memcpy(&v, cur_.data.data() + cur_.pos, 8);
    if (le != (std::endian::native == std::endian::little)) v = __builtin_bswap64(v);
    cur_.pos += 8;
    double d;
    std::memcpy(&d, &v, 8);
    return d;
  }

 private:
  WkbCursor& cur_;
};

Coord read_coord_unchecked(Reader& r, const Layout& l) {
  Coord c;
  c.x = r.f64_unchecked(l.little_endian);
  c.y = r.f64_unchecked(l.little_endian);
  if (l.z) c.z = r.f64_unchecked(l.little_endian);
  if (l.m) c.m = r.f64_unchecked(l.little_endian);
  return c;
}

// One coordinate: x, y, then z when announced, then m when announced.
GeoResult<Coord> read_coord(Reader& r, const Layout& l) {
  if (r.remaining() < l.coord_bytes()) return kxbase::Err(r.eof());
  return read_coord_unchecked(r, l);
}

// A count and its coordinates. The count is checked against the bytes left
// before the list is sized, so a huge count in a short blob fails without a
// huge allocation.
GeoResult<std::vector<Coord>> read_coords(Reader& r, const Layout& l) {
  uint32_t n;
  if (!r.u32(l.little_endian, n)) return kxbase::Err(r.eof());
  if (uint64_t(n) * l.coord_bytes() > r.remaining()) return kxbase::Err(r.eof());
  std::vector<Coord> out;
  out.reserve(n);
  for (uint32_t i = 0; i < n; ++i) out.push_back(read_coord_unchecked(r, l));
  return out;
}

// A ring, stored without its repeated closing coordinate.
GeoResult<Ring> read_ring(Reader& r, const Layout& l) {
  KX_ASSIGN_OR_RETURN(Ring ring, read_coords(r, l));
  if (ring.size() >= 2 && ring.back() == ring.front()) ring.pop_back();
  return ring;
}

// Smallest possible encoded member: byte order, type code and a count.
constexpr size_t kMinGeometryBytes = 9;

// Room for at most `n` members, never more than the bytes left could hold.
size_t capped_reserve(uint32_t n, size_t remaining, size_t min_bytes) {
  return std::min<size_t>(n, remaining / min_bytes);
}

GeoResult<Geometry> read_geometry(Reader& r, size_t depth, uint32_t* code_out);

GeoResult<std::pair<Layout, uint32_t>> read_header(Reader& r) {
  uint8_t order;
  if (!r.byte(order)) return kxbase::Err(r.eof());
  Layout l{order == 1, false, false};
  uint32_t code;
  if (!r.u32(l.little_endian, code)) return kxbase::Err(r.eof());
  uint32_t base;
  if (code <= 1000) {
    base = code;
  } else if (code <= 2000) {
    base = code - 1000;
    l.z = true;
  } else if (code <= 3000) {
    base = code - 2000;
    l.m = true;
  } else if (code <= 65535) {
    base = code - 3000;
    l.z = l.m = true;
  } else {
    // EWKB: base in the low 16 bits, flags in the high bits.
    base = code & 0xFFFFu;
    l.z = (code & 0x80000000u) != 0;
    l.m = (code & 0x40000000u) != 0;
    if (code & 0x20000000u) {
      // An SRID follows the type code; it is not part of the geometry and
      // must not be taken for coordinates.
      uint32_t srid;
      if (!r.u32(l.little_endian, srid)) return kxbase::Err(r.eof());
    }
  }
  if (base < 1 || base > 12) return kxbase::Err(GeoError::unsupported_wkb_type(base));
  return std::pair{l, base};
}

GeoResult<Polygon> read_polygon_body(Reader& r, const Layout& l) {
  uint32_t rings;
  if (!r.u32(l.little_endian, rings)) return kxbase::Err(r.eof());
  Polygon p;
  if (rings == 0) return p;
  KX_ASSIGN_OR_RETURN(p.exterior, read_ring(r, l));
  p.interiors.reserve(capped_reserve(rings - 1, r.remaining(), 4));
  for (uint32_t i = 1; i < rings; ++i) {
    KX_ASSIGN_OR_RETURN(Ring hole, read_ring(r, l));
    p.interiors.push_back(std::move(hole));
  }
  return p;
}

// Reads the count and members of a multi-geometry whose members must all be
// of kind T; `what` names the mismatch ("MultiPoint child not Point").
template <class T, class Sink>
GeoResult<void> read_members(Reader& r, const Layout& l, size_t depth, const char* what, Sink&& sink) {
  uint32_t n;
  if (!r.u32(l.little_endian, n)) return kxbase::Err(r.eof());
  for (uint32_t i = 0; i < n; ++i) {
    KX_ASSIGN_OR_RETURN(Geometry member, read_geometry(r, depth + 1, nullptr));
    T* m = std::get_if<T>(&member);
    if (!m) return kxbase::Err(GeoError::invalid_wkb(0, what));
    sink(std::move(*m));
  }
  return {};
}

// Codes of the curve kinds, which are read as their straight-line forms.
constexpr uint32_t kCircularString = 8, kCompoundCurve = 9, kCurvePolygon = 10, kMultiCurve = 11,
                   kMultiSurface = 12;

// A curve's linearisation failure as this decoder reports it.
GeoError curve_error(size_t pos, std::string why) { return GeoError::invalid_wkb(pos, std::move(why)); }

// Reads the members of a curve container; each must have one of the listed
// base codes (`what` names the mismatch), and is handed over already
// linearised, with its code.
template <class Sink>
GeoResult<void> read_curve_members(Reader& r, const Layout& l, size_t depth, std::initializer_list<uint32_t> allowed,
                                   const char* what, Sink&& sink) {
  uint32_t n;
  if (!r.u32(l.little_endian, n)) return kxbase::Err(r.eof());
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t code = 0;
    const size_t at = r.pos();
    KX_ASSIGN_OR_RETURN(Geometry member, read_geometry(r, depth + 1, &code));
    if (std::find(allowed.begin(), allowed.end(), code) == allowed.end())
      return kxbase::Err(GeoError::invalid_wkb(at, what));
    sink(std::move(member));
  }
  return {};
}

// The line of a linearised curve member (LineString, CircularString or
// CompoundCurve all read as LineString).
std::vector<Coord> line_of(Geometry&& g) { return std::move(g.as<LineString>().coords); }

GeoResult<Geometry> read_kind(Reader& r, size_t depth, uint32_t* code_out, Layout& layout);

// One geometry, which keeps the dimensions its type code states, so that an
// empty one (no coordinate to carry them) is written back as it was read.
GeoResult<Geometry> read_geometry(Reader& r, size_t depth, uint32_t* code_out) {
  Layout layout{true, false, false};
  KX_ASSIGN_OR_RETURN(Geometry g, read_kind(r, depth, code_out, layout));
  g.declare_dims(layout.z, layout.m);
  return g;
}

GeoResult<Geometry> read_kind(Reader& r, size_t depth, uint32_t* code_out, Layout& layout) {
  if (depth > kMaxWkbDepth || !kxbase::stack_has_room())
    return kxbase::Err(GeoError::invalid_wkb(
        r.pos(), "geometry nested deeper than " + std::to_string(kMaxWkbDepth) + " levels"));
  const size_t start = r.pos();
  KX_ASSIGN_OR_RETURN(auto header, read_header(r));
  const auto [l, base] = header;
  layout = l;
  if (code_out) *code_out = base;
  switch (base) {
    case 1: {
      KX_ASSIGN_OR_RETURN(Coord c, read_coord(r, l));
      return Geometry(Point{c});
    }
    case 2: {
      KX_ASSIGN_OR_RETURN(auto coords, read_coords(r, l));
      return Geometry(LineString{std::move(coords)});
    }
    case 3: {
      KX_ASSIGN_OR_RETURN(Polygon p, read_polygon_body(r, l));
      return Geometry(std::move(p));
    }
    case 4: {
      MultiPoint mp;
      KX_RETURN_IF_ERROR(read_members<Point>(r, l, depth, "MultiPoint child not Point",
                                             [&](Point&& p) { mp.points.push_back(p.coord); }));
      return Geometry(std::move(mp));
    }
    case 5: {
      MultiLineString ml;
      KX_RETURN_IF_ERROR(read_members<LineString>(
          r, l, depth, "MultiLineString child not LineString",
          [&](LineString&& s) { ml.lines.push_back(std::move(s.coords)); }));
      return Geometry(std::move(ml));
    }
    case 6: {
      MultiPolygon mp;
      KX_RETURN_IF_ERROR(read_members<Polygon>(r, l, depth, "MultiPolygon child not Polygon",
                                               [&](Polygon&& p) { mp.polygons.push_back(std::move(p)); }));
      return Geometry(std::move(mp));
    }
    case 7: {
      uint32_t n;
      if (!r.u32(l.little_endian, n)) return kxbase::Err(r.eof());
      GeometryCollection gc;
      gc.geometries.reserve(capped_reserve(n, r.remaining(), kMinGeometryBytes));
      for (uint32_t i = 0; i < n; ++i) {
        KX_ASSIGN_OR_RETURN(Geometry m, read_geometry(r, depth + 1, nullptr));
        gc.geometries.push_back(std::move(m));
      }
      return Geometry(std::move(gc));
    }
    case kCircularString: {
      KX_ASSIGN_OR_RETURN(auto points, read_coords(r, l));
      auto line = linearize_circular_string(points);
      if (!line.ok()) return kxbase::Err(curve_error(start, std::move(line).error()));
      return Geometry(LineString{std::move(line).value()});
    }
    case kCompoundCurve: {
      std::vector<std::vector<Coord>> pieces;
      KX_RETURN_IF_ERROR(read_curve_members(r, l, depth, {2, kCircularString},
                                            "CompoundCurve child not LineString or CircularString",
                                            [&](Geometry&& g) { pieces.push_back(line_of(std::move(g))); }));
      auto line = join_curve_pieces(std::move(pieces));
      if (!line.ok()) return kxbase::Err(curve_error(start, std::move(line).error()));
      return Geometry(LineString{std::move(line).value()});
    }
    case kCurvePolygon: {
      std::vector<Ring> rings;
      KX_RETURN_IF_ERROR(read_curve_members(r, l, depth, {2, kCircularString, kCompoundCurve},
                                            "CurvePolygon ring not a curve",
                                            [&](Geometry&& g) { rings.push_back(ring_of_line(line_of(std::move(g)))); }));
      Polygon p;
      if (!rings.empty()) {
        p.exterior = std::move(rings.front());
        p.interiors.assign(std::make_move_iterator(rings.begin() + 1), std::make_move_iterator(rings.end()));
      }
      return Geometry(std::move(p));
    }
    case kMultiCurve: {
      MultiLineString ml;
      KX_RETURN_IF_ERROR(read_curve_members(r, l, depth, {2, kCircularString, kCompoundCurve},
                                            "MultiCurve child not a curve",
                                            [&](Geometry&& g) { ml.lines.push_back(line_of(std::move(g))); }));
      return Geometry(std::move(ml));
    }
    default: {  // kMultiSurface
      MultiPolygon mp;
      KX_RETURN_IF_ERROR(read_curve_members(
          r, l, depth, {3, kCurvePolygon}, "MultiSurface child not Polygon or CurvePolygon",
          [&](Geometry&& g) { mp.polygons.push_back(std::move(g.as<Polygon>())); }));
      return Geometry(std::move(mp));
    }
  }
}

}  // namespace

GeoResult<Geometry> wkb_read(WkbCursor& cur) {
  // A cursor already past its data reads as exhausted, not as a wrapped size.
  if (cur.pos > cur.data.size()) {
    cur.pos = cur.data.size();
    return kxbase::Err(wkb_unexpected_eof());
  }
  Reader r(cur);
  return read_geometry(r, 0, nullptr);
}

}  // namespace kxvector::geometry

namespace kxvector {

std::vector<uint8_t> Geometry::to_wkb() const {
  std::vector<uint8_t> out;
  geometry::wkb_write(out, *this);
  return out;
}

GeoResult<Geometry> Geometry::from_wkb(std::span<const uint8_t> data) {
  geometry::WkbCursor cur{data, 0};
  return geometry::wkb_read(cur);
}

}  // namespace kxvector
