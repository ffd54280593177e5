#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <string>
#include <filesystem>

#include "base/byte_order.h"
#include "base/huge_pages.h"
#include "base/mapped_file.h"
#include "base/stack_room.h"
#include "base/text.h"
#include "core/arrow/utf8.h"
#include "core/byte_source.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/flatgeobuf/flatgeobuf.h"
#include "core/drivers/vector/flatgeobuf/verify.h"
#include "vector_lib/flatgeobuf/flatgeobuf_generated.h"
#include "vector_lib/flatgeobuf/packed_rtree.h"
#include "core/columns_builder.h"
#include "core/par.h"
#include "vector_lib/curve.h"
#include "vector_lib/iso_kind_name.h"
#include "vector_lib/wkb.h"

namespace gorvex::drivers::flatgeobuf {

using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;

namespace {

Error bad(const std::string& what) { return Error::invalid_data("FlatGeobuf: " + what); }


// Verifies a size-prefixed buffer of root type T: at most 64 nested levels,
// no practical limit on the number of tables.
template <class T>
bool verify(std::span<const uint8_t> buf) {
  if (buf.size() >= FLATBUFFERS_MAX_BUFFER_SIZE) return false;
  flatbuffers::Verifier::Options opt;
  opt.max_depth = 64;
  opt.max_tables = 0xFFFFFFFFu;
  flatbuffers::Verifier v(buf.data(), buf.size(), opt);
  return v.VerifySizePrefixedBuffer<T>(nullptr);
}

// verify<fgb::Feature>, by the one-pass check where that shows the feature
// valid, by the library's verifier where it cannot.
bool verify_feature(std::span<const uint8_t> buf) {
  return feature_shown_valid(buf) || verify<fgb::Feature>(buf);
}

// `buf`, or a copy of it in `store` when it does not start on an 8-byte
// boundary. The verifier checks alignment relative to the buffer and the tables
// are then read in place, so a buffer at an odd place in a damaged file would
// be read through misaligned pointers.
std::span<const uint8_t> aligned(std::span<const uint8_t> buf, std::vector<uint64_t>& store) {
  if (reinterpret_cast<uintptr_t>(buf.data()) % alignof(uint64_t) == 0) return buf;
  store.resize((buf.size() + 7) / 8);
  if (!buf.empty()) std::memcpy(store.data(), buf.data(), buf.size());
  return {reinterpret_cast<const uint8_t*>(store.data()), buf.size()};
}

FieldType field_type(fgb::ColumnType t) {
  using C = fgb::ColumnType;
  switch (t) {
    case C::Bool: return FieldType::Boolean;
    case C::Float: case C::Double: return FieldType::Float;
    case C::String: return FieldType::Text;
    case C::Json: return FieldType::Json;
    case C::DateTime: return FieldType::DateTime;
    case C::Binary: return FieldType::Blob;
    // Up to 2^64 - 1, past every 64-bit Integer and exact Float: decimal text.
    case C::ULong: return FieldType::Text;
    default: return FieldType::Integer;  // the integer types, and unknown codes
  }
}

kxvector::Ring closed_to_open(std::vector<Coord> r) {
  if (r.size() >= 2 && r.front().x == r.back().x && r.front().y == r.back().y) r.pop_back();
  return r;
}

std::optional<kxvector::Polygon> polygon_rings(const fgb::Geometry& g, bool has_z, bool has_m) {
  std::vector<uint32_t> ends;
  if (g.ends()) ends.assign(g.ends()->begin(), g.ends()->end());
  auto pieces = split(coords(g, has_z, has_m), g.ends() ? &ends : nullptr);
  if (pieces.empty()) return std::nullopt;
  kxvector::Polygon p;
  p.exterior = closed_to_open(std::move(pieces[0]));
  for (size_t i = 1; i < pieces.size(); ++i) p.interiors.push_back(closed_to_open(std::move(pieces[i])));
  return p;
}

// A geometry table that cannot be read; the feature loop adds where.
Error shape_error(const std::string& what) { return Error::invalid_data(what); }

std::string kind_name(uint8_t code) { return kxvector::geometry::iso_kind_name(code); }

Result<std::optional<Geometry>> to_geometry(const fgb::Geometry* g, uint8_t header_type, bool has_z, bool has_m,
                                            int depth);

// The line of a curve part (LineString, CircularString or CompoundCurve),
// linearised; `what` names the container for messages.
Result<std::vector<Coord>> curve_line(const fgb::Geometry* part, bool has_z, bool has_m, int depth,
                                      const char* what) {
  if (!part) return std::vector<Coord>();
  const uint8_t t = static_cast<uint8_t>(part->type());
  if (t != 2 && t != 8 && t != 9)
    return kxbase::Err(shape_error(std::string(what) + " holds a " + kind_name(t) + " where a curve belongs"));
  KX_ASSIGN_OR_RETURN(std::optional<Geometry> g, to_geometry(part, 0, has_z, has_m, depth + 1));
  if (!g) return std::vector<Coord>();
  return std::move(g->as<kxvector::LineString>().coords);
}

// A CurvePolygon's rings, each a linearised curve.
Result<kxvector::Polygon> curve_polygon(const fgb::Geometry& g, bool has_z, bool has_m, int depth) {
  kxvector::Polygon p;
  if (!g.parts()) return p;
  bool first = true;
  for (const fgb::Geometry* part : *g.parts()) {
    KX_ASSIGN_OR_RETURN(std::vector<Coord> line, curve_line(part, has_z, has_m, depth, "CurvePolygon"));
    kxvector::Ring ring = kxvector::geometry::ring_of_line(std::move(line));
    if (first) p.exterior = std::move(ring);
    else p.interiors.push_back(std::move(ring));
    first = false;
  }
  return p;
}

// The geometry of a table; none for an absent or empty one. Curves are
// linearised (vector_lib/curve.h); a kind the model has no form for is
// refused with its name.
Result<std::optional<Geometry>> to_geometry(const fgb::Geometry* g, uint8_t header_type, bool has_z, bool has_m,
                                            int depth) {
  using Out = std::optional<Geometry>;
  if (!g) return Out();
  if (depth > 64) return kxbase::Err(shape_error("geometry nests too deeply"));
  const uint8_t code = header_type ? header_type : static_cast<uint8_t>(g->type());
  switch (code) {
    case 1: {
      // coords() of the first point, without a vector for the one point.
      const auto* xy = g->xy();
      if (!xy || xy->size() < 2) return Out();
      Coord c = Coord::xy(xy->Get(0), xy->Get(1));
      if (const auto* z = has_z ? g->z() : nullptr; z && z->size() > 0) c.z = z->Get(0);
      if (const auto* m = has_m ? g->m() : nullptr; m && m->size() > 0) c.m = m->Get(0);
      return Out(Geometry(kxvector::Point{c}));
    }
    case 2: return Out(Geometry(kxvector::LineString{coords(*g, has_z, has_m)}));
    case 3: {
      auto p = polygon_rings(*g, has_z, has_m);
      if (!p) return Out();
      return Out(Geometry(std::move(*p)));
    }
    case 4: return Out(Geometry(kxvector::MultiPoint{coords(*g, has_z, has_m)}));
    case 5: {
      std::vector<uint32_t> ends;
      if (g->ends()) ends.assign(g->ends()->begin(), g->ends()->end());
      return Out(Geometry(kxvector::MultiLineString{split(coords(*g, has_z, has_m), g->ends() ? &ends : nullptr)}));
    }
    case 6: {
      kxvector::MultiPolygon mp;
      if (g->parts()) {
        for (const fgb::Geometry* part : *g->parts())
          if (part)
            if (auto p = polygon_rings(*part, has_z, has_m)) mp.polygons.push_back(std::move(*p));
      } else if (auto p = polygon_rings(*g, has_z, has_m)) {
        mp.polygons.push_back(std::move(*p));
      }
      return Out(Geometry(std::move(mp)));
    }
    case 7: {
      kxvector::GeometryCollection gc;
      if (g->parts())
        for (const fgb::Geometry* part : *g->parts()) {
          KX_ASSIGN_OR_RETURN(Out m, to_geometry(part, 0, has_z, has_m, depth + 1));
          if (m) gc.geometries.push_back(std::move(*m));
        }
      return Out(Geometry(std::move(gc)));
    }
    case 8: {
      auto line = kxvector::geometry::linearize_circular_string(coords(*g, has_z, has_m));
      if (!line.ok()) return kxbase::Err(shape_error(std::move(line).error()));
      return Out(Geometry(kxvector::LineString{std::move(line).value()}));
    }
    case 9: {
      std::vector<std::vector<Coord>> pieces;
      if (g->parts())
        for (const fgb::Geometry* part : *g->parts()) {
          const uint8_t t = part ? static_cast<uint8_t>(part->type()) : 2;
          if (t != 2 && t != 8)
            return kxbase::Err(shape_error("CompoundCurve holds a " + kind_name(t) + " where a LineString or CircularString belongs"));
          KX_ASSIGN_OR_RETURN(std::vector<Coord> piece, curve_line(part, has_z, has_m, depth, "CompoundCurve"));
          pieces.push_back(std::move(piece));
        }
      auto line = kxvector::geometry::join_curve_pieces(std::move(pieces));
      if (!line.ok()) return kxbase::Err(shape_error(std::move(line).error()));
      return Out(Geometry(kxvector::LineString{std::move(line).value()}));
    }
    case 10: {
      KX_ASSIGN_OR_RETURN(kxvector::Polygon p, curve_polygon(*g, has_z, has_m, depth));
      return Out(Geometry(std::move(p)));
    }
    case 11: {
      kxvector::MultiLineString ml;
      if (g->parts())
        for (const fgb::Geometry* part : *g->parts()) {
          KX_ASSIGN_OR_RETURN(std::vector<Coord> line, curve_line(part, has_z, has_m, depth, "MultiCurve"));
          ml.lines.push_back(std::move(line));
        }
      return Out(Geometry(std::move(ml)));
    }
    case 12: {
      kxvector::MultiPolygon mp;
      if (g->parts())
        for (const fgb::Geometry* part : *g->parts()) {
          if (!part) continue;
          const uint8_t t = static_cast<uint8_t>(part->type());
          if (t == 3) {
            if (auto p = polygon_rings(*part, has_z, has_m)) mp.polygons.push_back(std::move(*p));
          } else if (t == 10) {
            KX_ASSIGN_OR_RETURN(kxvector::Polygon p, curve_polygon(*part, has_z, has_m, depth + 1));
            mp.polygons.push_back(std::move(p));
          } else {
            return kxbase::Err(shape_error("MultiSurface holds a " + kind_name(t) + " where a surface belongs"));
          }
        }
      return Out(Geometry(std::move(mp)));
    }
    default:
      return kxbase::Err(Error::unsupported("FlatGeobuf geometry type " + kind_name(code) + " cannot be read"));
  }
}

// WKB straight from a geometry table for points and the polygon kinds, as
// wkb_write(to_geometry(...)) gives it: no Coord per point. False, with `out`
// as it was, where to_geometry must judge: measures, z on some parts only,
// rings of fewer than three points or that stay closed after the reader
// drops their closing point, other kinds.
class PolygonWkb {
 public:
  explicit PolygonWkb(std::vector<uint8_t>& out) : out_(out), mark_(out.size()) {}

  bool write(const fgb::Geometry* g, uint8_t header_type, bool has_z, bool has_m) {
    if (!g || has_m) return false;
    const uint8_t code = header_type ? header_type : static_cast<uint8_t>(g->type());
    bool ok = false;
    if (code == 1) {
      // The first point, as to_geometry takes it; none (no xy) is left to it.
      const auto* xy = g->xy();
      if (!xy || xy->size() < 2) return false;
      const auto* zs = has_z ? g->z() : nullptr;
      const bool z = zs && zs->size() > 0;
      header(1, z);
      coords(xy->data(), z ? zs->data() : nullptr, 0, 1);
      return true;
    } else if (code == 3) {
      ok = polygon(*g, has_z);
    } else if (code == 6) {
      const size_t code_at = out_.size() + 1;
      header(6, false);
      const size_t count_at = out_.size();
      u32(0);
      uint32_t n = 0;
      ok = true;
      if (g->parts()) {
        for (const fgb::Geometry* part : *g->parts()) {
          if (!part) continue;
          if (!(ok = polygon(*part, has_z))) break;
          ++n;
        }
      } else {
        ok = polygon(*g, has_z);
        n = 1;
      }
      if (ok) {
        patch(count_at, n);
        if (z_ == 1) patch(code_at, 1006);
      }
    }
    if (!ok) out_.resize(mark_);
    return ok;
  }

 private:
  void header(uint32_t base, bool z) {
    out_.push_back(1);
    u32(base + (z ? 1000 : 0));
  }
  void u32(uint32_t v) {
    const size_t n = out_.size();
    out_.resize(n + 4);
    std::memcpy(out_.data() + n, &v, 4);  // little-endian hosts, as the tables are read
  }
  void patch(size_t at, uint32_t v) { std::memcpy(out_.data() + at, &v, 4); }

  bool polygon(const fgb::Geometry& g, bool has_z) {
    const auto* xy = g.xy();
    const size_t n = xy ? xy->size() / 2 : 0;
    const auto* zs = has_z ? g.z() : nullptr;
    const bool z = zs != nullptr;  // check() saw it long enough
    if (n == 0 || (z_ >= 0 && z_ != int(z))) return false;
    z_ = z;
    const double* p = xy->data();
    const double* zp = z ? zs->data() : nullptr;
    // Ring bounds as split() cuts them.
    std::vector<std::pair<size_t, size_t>>& rings = rings_;
    rings.clear();
    const auto* ends = g.ends();
    if (!ends || ends->size() < 2) {
      rings.emplace_back(0, n);
    } else {
      size_t start = 0;
      for (uint32_t e : *ends) {
        const size_t stop = std::max(start, std::min<size_t>(e, n));
        rings.emplace_back(start, stop);
        start = stop;
      }
    }
    header(3, z);
    u32(static_cast<uint32_t>(rings.size()));
    const auto same = [&](size_t a, size_t b, bool with_z) {
      return p[2 * a] == p[2 * b] && p[2 * a + 1] == p[2 * b + 1] && (!with_z || zp[a] == zp[b]);
    };
    for (const auto& [a, b] : rings) {
      const size_t k = b - a;
      if (k < 3) return false;
      size_t open = k;
      // The reader drops a closing point equal in x and y; the encoder
      // closes a ring whose ends differ (z too) with its first point.
      if (same(a, b - 1, false)) {
        if (same(a, b - 2, z)) return false;
        open = k - 1;
      }
      u32(static_cast<uint32_t>(open + 1));
      coords(p, zp, a, open);
      coords(p, zp, a, 1);
    }
    return true;
  }

  void coords(const double* p, const double* zp, size_t first, size_t count) {
    const size_t width = zp ? 3 : 2, at = out_.size();
    out_.resize(at + count * width * 8);
    uint8_t* dst = out_.data() + at;
    if (!zp) {
      std::memcpy(dst, p + 2 * first, count * 16);
      return;
    }
    for (size_t i = first; i < first + count; ++i, dst += 24) {
      std::memcpy(dst, p + 2 * i, 16);
      std::memcpy(dst + 16, zp + i, 8);
    }
  }

  std::vector<uint8_t>& out_;
  size_t mark_;
  int z_ = -1;  // whether the polygons so far have z; -1 before the first
  std::vector<std::pair<size_t, size_t>> rings_;
};

// One property value of column type t at p (n bytes left); the bytes it used
// in *used; none when it does not fit.
std::optional<FieldValue> value(fgb::ColumnType t, const uint8_t* p, size_t n, size_t* used) {
  using C = fgb::ColumnType;
  auto fixed = [&](size_t w) { return n >= w ? (*used = w, true) : false; };
  switch (t) {
    case C::Byte: if (!fixed(1)) return std::nullopt; return FieldValue::integer(static_cast<int8_t>(p[0]));
    case C::UByte: if (!fixed(1)) return std::nullopt; return FieldValue::integer(p[0]);
    case C::Bool: if (!fixed(1)) return std::nullopt; return FieldValue::boolean(p[0] != 0);
    case C::Short: case C::UShort: {
      if (!fixed(2)) return std::nullopt;
      uint16_t v;
      std::memcpy(&v, p, 2);
      return FieldValue::integer(t == C::Short ? static_cast<int64_t>(static_cast<int16_t>(v)) : v);
    }
    case C::Int: case C::UInt: {
      if (!fixed(4)) return std::nullopt;
      uint32_t v;
      std::memcpy(&v, p, 4);
      return FieldValue::integer(t == C::Int ? static_cast<int64_t>(static_cast<int32_t>(v)) : v);
    }
    case C::Long: {
      if (!fixed(8)) return std::nullopt;
      int64_t v;
      std::memcpy(&v, p, 8);
      return FieldValue::integer(v);
    }
    case C::ULong: {
      if (!fixed(8)) return std::nullopt;
      uint64_t v;
      std::memcpy(&v, p, 8);
      return FieldValue::text(std::to_string(v));
    }
    case C::Float: {
      if (!fixed(4)) return std::nullopt;
      float v;
      std::memcpy(&v, p, 4);
      return FieldValue::real(v);
    }
    case C::Double: {
      if (!fixed(8)) return std::nullopt;
      double v;
      std::memcpy(&v, p, 8);
      return FieldValue::real(v);
    }
    default: {
      if (n < 4) return std::nullopt;
      const uint32_t len = kxbase::load_le<uint32_t>(p);
      if (len > n - 4) return std::nullopt;
      *used = 4 + static_cast<size_t>(len);
      if (t == C::Binary) return FieldValue::blob(std::vector<uint8_t>(p + 4, p + 4 + len));
      std::string text = arrow::utf8_text(std::string_view(reinterpret_cast<const char*>(p + 4), len));
      if (t == C::DateTime) return FieldValue::date_time(std::move(text));
      return FieldValue::text(std::move(text));
    }
  }
}

// The bytes the property value of column type t at p takes (n bytes left);
// none when it does not fit. The same measure as value().
std::optional<size_t> value_width(fgb::ColumnType t, const uint8_t* p, size_t n) {
  using C = fgb::ColumnType;
  size_t w = 0;
  switch (t) {
    case C::Byte: case C::UByte: case C::Bool: w = 1; break;
    case C::Short: case C::UShort: w = 2; break;
    case C::Int: case C::UInt: case C::Float: w = 4; break;
    case C::Long: case C::ULong: case C::Double: w = 8; break;
    default: {
      if (n < 4) return std::nullopt;
      const uint32_t len = kxbase::load_le<uint32_t>(p);
      if (len > n - 4) return std::nullopt;
      return 4 + static_cast<size_t>(len);
    }
  }
  if (n < w) return std::nullopt;
  return w;
}

// Whether a column type's values are numbers (Integer, Float, Boolean
// cells); the others are bytes (texts, date-times, blobs, ULong as decimal
// text, and unknown types, read as length-prefixed texts).
bool number_type(fgb::ColumnType t) {
  using C = fgb::ColumnType;
  switch (t) {
    case C::Byte: case C::UByte: case C::Bool: case C::Short: case C::UShort: case C::Int: case C::UInt:
    case C::Long: case C::Float: case C::Double: return true;
    default: return false;
  }
}

// The cell of a number type's value at p (value_width said it is whole):
// its kind and its number slot, as ValueColumn keeps them.
std::pair<kxvector::FieldValueKind, int64_t> number_cell(fgb::ColumnType t, const uint8_t* p) {
  using C = fgb::ColumnType;
  using K = kxvector::FieldValueKind;
  switch (t) {
    case C::Byte: return {K::Integer, static_cast<int8_t>(p[0])};
    case C::UByte: return {K::Integer, p[0]};
    case C::Bool: return {K::Boolean, p[0] != 0 ? 1 : 0};
    case C::Short: return {K::Integer, kxbase::load_le<int16_t>(p)};
    case C::UShort: return {K::Integer, kxbase::load_le<uint16_t>(p)};
    case C::Int: return {K::Integer, kxbase::load_le<int32_t>(p)};
    case C::UInt: return {K::Integer, kxbase::load_le<uint32_t>(p)};
    case C::Float: {
      float v;
      std::memcpy(&v, p, 4);
      return {K::Float, std::bit_cast<int64_t>(static_cast<double>(v))};
    }
    case C::Double: return {K::Float, kxbase::load_le<int64_t>(p)};
    default: return {K::Integer, kxbase::load_le<int64_t>(p)};  // Long
  }
}

// The cell of a bytes type's value at p: its kind, with its bytes appended
// to `out` (texts repaired to UTF-8).
kxvector::FieldValueKind bytes_cell(fgb::ColumnType t, const uint8_t* p, std::string& out) {
  using C = fgb::ColumnType;
  using K = kxvector::FieldValueKind;
  if (t == C::ULong) {
    out += std::to_string(kxbase::load_le<uint64_t>(p));
    return K::Text;
  }
  const uint32_t len = kxbase::load_le<uint32_t>(p);
  const std::string_view b(reinterpret_cast<const char*>(p + 4), len);
  if (t == C::Binary) {
    out += b;
    return K::Blob;
  }
  arrow::append_utf8_text(out, b);
  return t == C::DateTime ? K::DateTime : K::Text;
}

// value() appended to a column without the value built; p holds a whole
// value (value_width said so).
void append_value(fgb::ColumnType t, const uint8_t* p, ::gorvex::vector::ValueColumn& out) {
  if (number_type(t)) {
    const auto [kind, number] = number_cell(t, p);
    return out.append_number(kind, number);
  }
  thread_local std::string bytes;
  bytes.clear();
  const kxvector::FieldValueKind kind = bytes_cell(t, p, bytes);
  out.append_bytes(kind, bytes);
}

// What makes a geometry table unreadable: a z or m vector (under the header
// flags) shorter than the points, or ends that decrease. Such files are
// refused rather than read with values silently missing.
std::optional<std::string> check(const fgb::Geometry* g, bool has_z, bool has_m, int depth) {
  if (!g) return std::nullopt;
  // Only a nested part can run the stack short: the first level is its caller's.
  if (depth > 64 || (depth > 0 && !kxbase::stack_has_room())) return "geometry nests too deeply";
  const size_t n = g->xy() ? g->xy()->size() / 2 : 0;
  if (has_z && g->z() && g->z()->size() < n) return "z values shorter than the points";
  if (has_m && g->m() && g->m()->size() < n) return "m values shorter than the points";
  if (const auto* ends = g->ends()) {
    uint32_t prev = 0;
    for (uint32_t e : *ends) {
      if (e < prev) return "ends decrease";
      prev = e;
    }
  }
  if (const auto* parts = g->parts())
    for (const fgb::Geometry* p : *parts)
      if (auto m = check(p, has_z, has_m, depth + 1)) return m;
  return std::nullopt;
}

}  // namespace

std::vector<Coord> coords(const fgb::Geometry& g, bool has_z, bool has_m) {
  std::vector<Coord> out;
  const auto* xy = g.xy();
  if (!xy) return out;
  const size_t n = xy->size() / 2;
  const auto* z = has_z ? g.z() : nullptr;
  const auto* m = has_m ? g.m() : nullptr;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Coord c = Coord::xy(xy->Get(static_cast<flatbuffers::uoffset_t>(2 * i)),
                        xy->Get(static_cast<flatbuffers::uoffset_t>(2 * i + 1)));
    if (z && i < z->size()) c.z = z->Get(static_cast<flatbuffers::uoffset_t>(i));
    if (m && i < m->size()) c.m = m->Get(static_cast<flatbuffers::uoffset_t>(i));
    out.push_back(c);
  }
  return out;
}

std::vector<std::vector<Coord>> split(std::vector<Coord> points, const std::vector<uint32_t>* ends) {
  std::vector<std::vector<Coord>> out;
  if (!ends || ends->size() < 2) {
    out.push_back(std::move(points));
    return out;
  }
  size_t start = 0;
  for (uint32_t e : *ends) {
    const size_t stop = std::max(start, std::min<size_t>(e, points.size()));
    out.emplace_back(points.begin() + static_cast<ptrdiff_t>(start), points.begin() + static_cast<ptrdiff_t>(stop));
    start = stop;
  }
  return out;
}

namespace {

// What decoding a feature needs from the header.
struct FeatureDecoder {
  std::vector<fgb::ColumnType> types;
  // Schema position of each header column; a repeated name keeps its first
  // column and the values of the later ones are dropped, so that attribute
  // lists stay in schema order.
  std::vector<int64_t> slot;
  size_t nfields = 0;
  uint8_t gtype = 0;
  bool has_z = false, has_m = false;

  // The size-prefixed feature `buf` as feature number i.
  Result<void> decode(std::span<const uint8_t> buf, size_t i, kxvector::Feature& out) const {
    return decode(buf, i, out.fid, out.attributes, out.geometry);
  }
  // The same into separate parts, which a column read reuses row after row.
  // With `wkb`, a polygon geometry is appended there as WKB where it can be
  // (`*wrote` says so) instead of being built.
  // With `columns`, the properties are appended there, one cell per column,
  // and `*wrote_values` is set, instead of filling `attributes`.
  Result<void> decode(std::span<const uint8_t> buf, size_t i, uint64_t& fid, std::vector<FieldValue>& attributes,
                      std::optional<Geometry>& geometry_out, std::vector<uint8_t>* wkb = nullptr,
                      bool* wrote = nullptr, std::vector<::gorvex::vector::ValueColumn>* columns = nullptr,
                      bool* wrote_values = nullptr) const {
    // Every value is copied out below, so the thread's copy may be reused.
    thread_local std::vector<uint64_t> store;
    buf = aligned(buf, store);
    if (!verify_feature(buf)) return kxbase::Err(bad("feature " + std::to_string(i) + ": verification failed"));
    const auto* f = flatbuffers::GetSizePrefixedRoot<fgb::Feature>(buf.data());
    if (auto why = check(f->geometry(), has_z, has_m, 0))
      return kxbase::Err(bad("feature " + std::to_string(i) + ": " + *why));
    fid = i;
    if (wkb && PolygonWkb(*wkb).write(f->geometry(), gtype, has_z, has_m)) {
      *wrote = true;
      geometry_out.reset();
      return properties(f, i, attributes, columns, wrote_values);
    }
    auto geometry = to_geometry(f->geometry(), gtype, has_z, has_m, 0);
    if (!geometry.ok())
      return kxbase::Err(geometry.error().kind() == Error::Kind::InvalidData
                             ? bad("feature " + std::to_string(i) + ": " + geometry.error().message())
                             : std::move(geometry).error());
    geometry_out = std::move(geometry).value();
    return properties(f, i, attributes, columns, wrote_values);
  }

  Result<void> properties(const fgb::Feature* f, size_t i, std::vector<FieldValue>& attributes,
                          std::vector<::gorvex::vector::ValueColumn>* columns, bool* wrote_values) const {
    if (!columns) return decode_properties(f, i, attributes);
    KX_RETURN_IF_ERROR(append_properties(f, i, *columns));
    *wrote_values = true;
    return {};
  }

  // Walks a feature's property bytes: `take(column, bytes, left)` takes the
  // value at `bytes` and gives its width (none: truncated).
  template <class Take>
  Result<void> walk_properties(const fgb::Feature* f, size_t i, Take&& take) const {
    if (const auto* props = f->properties()) {
      const uint8_t* q = props->data();
      size_t left = props->size();
      while (left > 0) {
        // One byte cannot start a value (a column index alone takes two):
        // some writers pad the property vector, so a lone last byte is padding.
        if (left < 2) break;
        uint16_t c;
        std::memcpy(&c, q, 2);
        q += 2;
        left -= 2;
        if (c >= types.size())
          return kxbase::Err(bad("feature " + std::to_string(i) + ": column " + std::to_string(c) + " out of range"));
        const std::optional<size_t> used = take(c, q, left);
        if (!used) return kxbase::Err(bad("feature " + std::to_string(i) + ": truncated properties"));
        q += *used;
        left -= *used;
      }
    }
    return {};
  }

  // decode_properties straight into the columns: every value is checked
  // before any cell is written, so a bad feature leaves them as they were.
  Result<void> append_properties(const fgb::Feature* f, size_t i, std::vector<::gorvex::vector::ValueColumn>& columns) const {
    // Per field, where its value starts (null: none) and its header column.
    thread_local std::vector<std::pair<const uint8_t*, uint16_t>> cells;
    cells.assign(nfields, {nullptr, 0});
    KX_RETURN_IF_ERROR(walk_properties(f, i, [&](uint16_t c, const uint8_t* q, size_t left) {
      const std::optional<size_t> used = value_width(types[c], q, left);
      if (used && slot[c] >= 0) cells[static_cast<size_t>(slot[c])] = {q, c};
      return used;
    }));
    for (size_t k = 0; k < nfields; ++k) {
      if (cells[k].first) append_value(types[cells[k].second], cells[k].first, columns[k]);
      else columns[k].append_null();
    }
    return {};
  }

  Result<void> decode_properties(const fgb::Feature* f, size_t i, std::vector<FieldValue>& attributes) const {
    attributes.assign(nfields, FieldValue());
    return walk_properties(f, i, [&](uint16_t c, const uint8_t* q, size_t left) -> std::optional<size_t> {
      size_t used = 0;
      auto v = value(types[c], q, left, &used);
      if (!v) return std::nullopt;
      if (slot[c] >= 0) attributes[static_cast<size_t>(slot[c])] = std::move(*v);
      return used;
    });
  }
};

// The header of a file starting with `b` (at least its first 12 + H bytes):
// the empty layer, the feature decoder, the feature count, the index node
// size and where the index starts.
struct Opened {
  kxvector::Layer layer;
  FeatureDecoder decoder;
  uint64_t count = 0;
  uint16_t node_size = 0;
  uint64_t index_start = 0;
};

// The header length H of a file starting with `b`; fails when the magic is
// wrong or `b` is shorter than 12 bytes.
Result<uint64_t> header_length(std::span<const uint8_t> b) {
  if (b.size() < 12 || std::memcmp(b.data(), "fgb", 3) != 0 || std::memcmp(b.data() + 4, "fgb", 3) != 0)
    return kxbase::Err(bad("not a FlatGeobuf file"));
  return uint64_t{kxbase::load_le<uint32_t>(b.data() + 8)};
}

Result<Opened> open_header(std::span<const uint8_t> b) {
  KX_ASSIGN_OR_RETURN(const uint64_t H, header_length(b));
  if (12 + H > b.size()) return kxbase::Err(bad("truncated header"));
  std::vector<uint64_t> store;
  const std::span<const uint8_t> header = aligned(b.subspan(8, 4 + H), store);
  if (!verify<fgb::Header>(header)) return kxbase::Err(bad("header: verification failed"));
  const auto* h = flatbuffers::GetSizePrefixedRoot<fgb::Header>(header.data());
  Opened o{kxvector::Layer(h->name() ? h->name()->str() : std::string()), {}, h->features_count(),
           h->index_node_size(), 12 + H};
  kxvector::Layer& layer = o.layer;
  FeatureDecoder& d = o.decoder;
  d.gtype = static_cast<uint8_t>(h->geometry_type());
  if (d.gtype >= 1 && d.gtype <= 7) layer.geometry_type = static_cast<kxvector::GeometryType>(d.gtype - 1);
  else layer.geometry_type = kxvector::geometry::linearized_kind(d.gtype);
  if (const auto* crs = h->crs()) {
    const bool epsg_org = !crs->org() || kxbase::ascii_iequals(crs->org()->string_view(), "EPSG");
    if (crs->code() > 0 && epsg_org) layer.set_crs_epsg(static_cast<uint32_t>(crs->code()));
    if (const auto* wkt = crs->wkt(); wkt && wkt->str().find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
      layer.set_crs_wkt(wkt->str());
      if (!layer.crs || !layer.crs->epsg) layer.set_crs_epsg(crs::SpatialRef::from_wkt(wkt->str()).epsg);
    }
  }
  if (const auto* cols = h->columns()) {
    for (const fgb::Column* c : *cols) {
      d.types.push_back(c->type());
      if (layer.schema.field_index(c->name()->string_view())) {
        d.slot.push_back(-1);
        continue;
      }
      kxvector::FieldDef def(c->name()->str(), field_type(c->type()));
      def.width = c->width() >= 1 ? static_cast<uint64_t>(c->width()) : 0;
      def.precision = c->precision() >= 1 ? static_cast<uint64_t>(c->precision()) : 0;
      d.slot.push_back(static_cast<int64_t>(layer.schema.fields().size()));
      layer.add_field(std::move(def));
    }
  }
  d.nfields = layer.schema.fields().size();
  d.has_z = h->has_z();
  d.has_m = h->has_m();
  return o;
}

// Bytes of the index of a file of `size` bytes, checked against what
// follows the header; 0 when the file has none.
Result<uint64_t> index_bytes(const Opened& o, uint64_t size) {
  if (o.count == 0 || o.node_size == 0) return uint64_t{0};
  // A node size of 1 describes no tree (each level would be as large as the last).
  const auto nodes = kxvector::flatgeobuf::tree_node_count(o.count, o.node_size);
  if (!nodes) return kxbase::Err(bad("index node size " + std::to_string(o.node_size) + " is invalid"));
  // The index must fit in the file: a wrong size would silently drop every feature.
  if (*nodes > (size - o.index_start) / kxvector::flatgeobuf::kNodeItemBytes) return kxbase::Err(bad("truncated index"));
  return *nodes * kxvector::flatgeobuf::kNodeItemBytes;
}

}  // namespace

namespace {

// Where each feature of a whole file's bytes starts, and its length.
using Spans = std::vector<std::pair<uint64_t, uint32_t>>;

Result<Spans> locate(std::span<const uint8_t> b, const Opened& o) {
  KX_ASSIGN_OR_RETURN(const uint64_t index, index_bytes(o, b.size()));
  uint64_t p = o.index_start + index;
  Spans spans;
  while (p + 4 <= b.size()) {
    const uint32_t L = kxbase::load_le<uint32_t>(b.data() + p);
    if (L > b.size() - p - 4) return kxbase::Err(bad("truncated feature"));
    spans.emplace_back(p, L);
    p += 4 + static_cast<uint64_t>(L);
  }
  return spans;
}

}  // namespace

namespace {

// Rows per decoding run of a whole read: many runs per thread, each run's
// bytes small enough to stay in the caches while it is written.
constexpr size_t kWholeRun = 8192;

// Where the runs of kWholeRun features of a whole file start (byte
// positions in the file), the number of features, and whether they came
// from the index's leaves and must still be checked against the features.
struct RunStarts {
  std::vector<uint64_t> at;
  size_t n = 0;
  bool from_index = false;
};

// The runs' starts from the leaves of the index: the feature offsets of an
// indexed file, in file order. None without an index or where a leaf points
// outside the file; the decoding then checks that each run's features end
// where the next run starts, and the last where no feature can follow.
std::optional<RunStarts> index_starts(std::span<const uint8_t> b, const Opened& o, uint64_t index) {
  if (index == 0 || o.count == 0) return std::nullopt;
  const uint64_t data = o.index_start + index;
  const uint64_t leaves = data - o.count * kxvector::flatgeobuf::kNodeItemBytes;
  RunStarts s;
  s.n = static_cast<size_t>(o.count);
  s.from_index = true;
  for (size_t i = 0; i < s.n; i += kWholeRun) {
    const uint64_t offset = kxbase::load_le<uint64_t>(b.data() + leaves + i * kxvector::flatgeobuf::kNodeItemBytes + 32);
    if (offset > b.size() - data) return std::nullopt;
    s.at.push_back(data + offset);
  }
  return s;
}

// The runs' starts by walking the features one after another, as locate().
Result<RunStarts> walked_starts(std::span<const uint8_t> b, const Opened& o, uint64_t index) {
  RunStarts s;
  uint64_t p = o.index_start + index;
  while (p + 4 <= b.size()) {
    const uint32_t L = kxbase::load_le<uint32_t>(b.data() + p);
    if (L > b.size() - p - 4) return kxbase::Err(bad("truncated feature"));
    if (s.n % kWholeRun == 0) s.at.push_back(p);
    ++s.n;
    p += 4 + static_cast<uint64_t>(L);
  }
  return s;
}

// PolygonWkb's point, written in one piece: false, with nothing written,
// for every other case (z, measures, no coordinates, other kinds).
bool point_wkb(const fgb::Geometry* g, uint8_t header_type, bool has_z, bool has_m, std::vector<uint8_t>& out) {
  if (!g || has_m) return false;
  if ((header_type ? header_type : static_cast<uint8_t>(g->type())) != 1) return false;
  const auto* xy = g->xy();
  if (!xy || xy->size() < 2) return false;
  if (const auto* zs = has_z ? g->z() : nullptr; zs && zs->size() > 0) return false;
  uint8_t wkb[21] = {1, 1, 0, 0, 0};
  std::memcpy(wkb + 5, xy->data(), 16);
  out.insert(out.end(), wkb, wkb + sizeof wkb);
  return true;
}

// The bytes each property value of a column type takes: fixed, or 0 for a
// length-prefixed one (value_width's measure).
size_t fixed_width(fgb::ColumnType t) {
  using C = fgb::ColumnType;
  switch (t) {
    case C::Byte: case C::UByte: case C::Bool: return 1;
    case C::Short: case C::UShort: return 2;
    case C::Int: case C::UInt: case C::Float: return 4;
    case C::Long: case C::ULong: case C::Double: return 8;
    default: return 0;
  }
}

// A whole file (no box) as columns. Every fixed-width slot (ids, kinds,
// numbers, the ends of bytes and WKB) is written in place at its row by the
// run that decodes it; texts and WKB go to the run's own buffers and are
// joined once, the ends shifted by the bytes of the runs before. One
// verification and one walk per feature, no allocation per feature. None
// when a geometry would not survive WKB. `mapped`, where `b` is its bytes,
// is told of each run's bytes once they are read.
Result<std::optional<::gorvex::vector::LayerColumns>> whole_columns(std::span<const uint8_t> b, Opened& o,
                                                                    const kxbase::MappedFile* mapped) {
  using Out = std::optional<::gorvex::vector::LayerColumns>;
  using K = kxvector::FieldValueKind;
  KX_ASSIGN_OR_RETURN(const uint64_t index, index_bytes(o, b.size()));
  const FeatureDecoder& d = o.decoder;
  const size_t width = d.nfields;
  // Each field's header column: the first of its name.
  std::vector<fgb::ColumnType> type(width);
  std::vector<uint8_t> numeric(width);
  for (size_t c = d.slot.size(); c-- > 0;)
    if (d.slot[c] >= 0) type[static_cast<size_t>(d.slot[c])] = d.types[c];
  for (size_t k = 0; k < width; ++k) numeric[k] = number_type(type[k]);
  std::vector<size_t> widths(d.types.size());
  for (size_t c = 0; c < d.types.size(); ++c) widths[c] = fixed_width(d.types[c]);

  struct Run {
    std::vector<std::string> bytes;  // per field
    std::vector<uint8_t> wkb;
    std::vector<uint8_t> any;  // per field: a row of the run holds a value
  };
  // One pass over the features from `starts`; false (and nothing else to
  // trust) when starts taken from the index do not meet the features.
  const auto decode = [&](const RunStarts& starts, ::gorvex::vector::LayerColumns& out, std::vector<Run>& runs,
                          bool& inexact_out) -> Result<bool> {
    const size_t n = starts.n, n_runs = starts.at.size();
    // Zeros throughout: a null cell's number slot stays 0 (also where a
    // first pass over index starts was dropped). The buffers are not advised
    // onto huge pages: on a machine short of free memory each huge page can
    // stall on compaction, which made single reads swing by a factor of two.
    out.values.assign(width, {});
    ::gorvex::vector::zeroed_slots(n, [&](const auto& f) { out.each_slot(numeric, f); });
    runs.assign(n_runs, {});
    std::atomic<bool> inexact = false, broken = false;
    par::Failures failures;
    kxbase::global_pool().parallel_for(n_runs, [&](size_t r) {
      Run& run = runs[r];
      run.bytes.resize(width);
      run.any.assign(width, 0);
      std::vector<uint64_t> store;
      std::vector<const uint8_t*> cells(width);
      const size_t first = r * kWholeRun, end = std::min(n, first + kWholeRun);
      uint64_t p = starts.at[r];
      // Room for the run's WKB at once, not doubled into fresh pages again
      // and again: a polygon's WKB takes about the bytes of its feature.
      // Pages of the room left unused are never touched.
      const uint64_t run_end = r + 1 < n_runs ? starts.at[r + 1] : b.size();
      if (run_end > p) run.wkb.reserve(static_cast<size_t>(std::min<uint64_t>(run_end - p, uint64_t{1} << 30)) + (end - first) * 32);
      // So for each bytes column: its valid UTF-8 texts and blobs take no
      // more than the run's features do.
      if (run_end > p)
        for (size_t k = 0; k < width; ++k)
          if (!numeric[k]) run.bytes[k].reserve(static_cast<size_t>(std::min<uint64_t>(run_end - p, uint64_t{1} << 30)));
      const auto release = [&] {
        if (mapped && p > starts.at[r]) mapped->release(b.subspan(starts.at[r], p - starts.at[r]));
      };
      for (size_t i = first; i < end; ++i) {
        const auto fail = [&](Error e) {
          failures.record(i, std::move(e));
          release();
        };
        if (p + 4 > b.size() || kxbase::load_le<uint32_t>(b.data() + p) > b.size() - p - 4) {
          // Only index starts can lead here: the walk checked every length.
          broken = true;
          return;
        }
        const size_t L = kxbase::load_le<uint32_t>(b.data() + p);
        const std::span<const uint8_t> buf = aligned(b.subspan(p, 4 + L), store);
        p += 4 + L;
        if (!verify_feature(buf)) return fail(bad("feature " + std::to_string(i) + ": verification failed"));
        const auto* f = flatbuffers::GetSizePrefixedRoot<fgb::Feature>(buf.data());
        const fgb::Geometry* g = f->geometry();
        if (auto why = check(g, d.has_z, d.has_m, 0)) return fail(bad("feature " + std::to_string(i) + ": " + *why));
        out.fids[i] = i;
        if (point_wkb(g, d.gtype, d.has_z, d.has_m, run.wkb) || PolygonWkb(run.wkb).write(g, d.gtype, d.has_z, d.has_m)) {
          out.has_geometry[i] = 1;
        } else {
          auto geometry = to_geometry(g, d.gtype, d.has_z, d.has_m, 0);
          if (!geometry.ok())
            return fail(geometry.error().kind() == Error::Kind::InvalidData
                            ? bad("feature " + std::to_string(i) + ": " + geometry.error().message())
                            : std::move(geometry).error());
          if (*geometry) {
            if (!::gorvex::vector::wkb_exact(**geometry)) inexact = true;
            kxvector::geometry::wkb_write(run.wkb, **geometry);
          }
          out.has_geometry[i] = geometry->has_value();
        }
        out.wkb_ends[i] = run.wkb.size();
        // The properties are checked whole before any cell is written (the
        // walk and the messages of walk_properties).
        std::fill(cells.begin(), cells.end(), nullptr);
        if (const auto* props = f->properties()) {
          const uint8_t* q = props->data();
          size_t left = props->size();
          // One byte cannot start a value: a lone last byte is padding.
          while (left >= 2) {
            const uint16_t c = kxbase::load_le<uint16_t>(q);
            q += 2;
            left -= 2;
            if (c >= widths.size())
              return fail(bad("feature " + std::to_string(i) + ": column " + std::to_string(c) + " out of range"));
            size_t w = widths[c];
            if (w == 0 && left >= 4 && kxbase::load_le<uint32_t>(q) <= left - 4) w = 4 + kxbase::load_le<uint32_t>(q);
            if (w == 0 || w > left) return fail(bad("feature " + std::to_string(i) + ": truncated properties"));
            // A later column of a repeated name is dropped.
            if (d.slot[c] >= 0) cells[static_cast<size_t>(d.slot[c])] = q;
            q += w;
            left -= w;
          }
        }
        for (size_t k = 0; k < width; ++k) {
          ::gorvex::vector::ValueColumn& col = out.values[k];
          const uint8_t* q = cells[k];
          if (numeric[k]) {
            if (!q) {
              col.kinds[i] = static_cast<uint8_t>(K::Null);
              continue;
            }
            const auto [kind, number] = number_cell(type[k], q);
            col.kinds[i] = static_cast<uint8_t>(kind);
            col.numbers[i] = number;
          } else {
            col.kinds[i] = static_cast<uint8_t>(q ? bytes_cell(type[k], q, run.bytes[k]) : K::Null);
            col.ends[i] = run.bytes[k].size();
          }
          run.any[k] |= q != nullptr;
        }
      }
      // Index starts: the run must end where the next begins, the last
      // where no feature can follow (where the walk stops).
      if (starts.from_index && (r + 1 < n_runs ? p != starts.at[r + 1] : p + 4 <= b.size())) broken = true;
      // The run's bytes leave the resident set: the peak holds the columns,
      // not the file as well.
      release();
    });
    if (broken) return false;
    if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
    inexact_out = inexact;
    return true;
  };

  ::gorvex::vector::LayerColumns out;
  std::vector<Run> runs;
  bool inexact = false;
  std::optional<RunStarts> starts = index_starts(b, o, index);
  // The whole read needs no more of the index than the starts: its pages
  // (40 bytes a feature, most of them read in with the leaves) leave the
  // resident set before the columns fill.
  if (mapped && index) mapped->release(b.subspan(o.index_start, index));
  KX_ASSIGN_OR_RETURN(bool met, starts ? decode(*starts, out, runs, inexact) : Result<bool>(false));
  if (!met) {
    // No index, or one whose leaves do not lead through the features.
    KX_ASSIGN_OR_RETURN(starts, walked_starts(b, o, index));
    KX_ASSIGN_OR_RETURN(met, decode(*starts, out, runs, inexact));
  }
  if (inexact) return Out();
  const size_t n = starts->n, n_runs = runs.size();

  // Each run's bytes land after the runs before it, and its rows' ends move
  // with them: one task per buffer, into room reserved whole but faulted in
  // as the runs are copied and freed (append_run), so that the runs and the
  // joined columns are not resident together. A column without any value
  // keeps no slots, as appending its cells one by one leaves it.
  std::vector<uint8_t> any(width + 1, 0);
  std::vector<std::pair<uint8_t*, size_t>> room;
  for (size_t task = 0; task <= width; ++task) {
    const bool geometry = task == width;
    size_t total = 0;
    for (const Run& run : runs) {
      total += geometry ? run.wkb.size() : run.bytes[task].size();
      any[task] = geometry || any[task] || run.any[task];
    }
    if (!any[task] || (!geometry && numeric[task])) continue;
    if (geometry) out.wkb.reserve(total);
    else out.values[task].bytes.reserve(total);
    room.push_back(geometry ? ::gorvex::vector::room_of(out.wkb) : ::gorvex::vector::room_of(out.values[task].bytes));
  }
  // On huge pages where the kernel has the free blocks for all of them.
  kxbase::advise_huge_pages_if_free(std::span<const std::pair<uint8_t*, size_t>>(room));
  kxbase::global_pool().parallel_for(width + 1, [&](size_t task) {
    const bool geometry = task == width;
    if (!geometry && numeric[task]) {
      if (!any[task]) std::vector<int64_t>().swap(out.values[task].numbers);
      return;
    }
    std::vector<uint64_t>& ends = geometry ? out.wkb_ends : out.values[task].ends;
    if (!any[task]) {
      std::vector<uint64_t>().swap(ends);
      return;
    }
    for (size_t r = 0; r < n_runs; ++r) {
      const size_t first = r * kWholeRun, end = std::min(n, first + kWholeRun);
      const std::span<uint64_t> run_ends(ends.data() + first, end - first);
      if (geometry) vector::append_run(out.wkb, runs[r].wkb, run_ends);
      else vector::append_run(out.values[task].bytes, runs[r].bytes[task], run_ends);
    }
  });
  out.header = std::move(o.layer);
  return Out(std::move(out));
}

}  // namespace

Result<kxvector::Layer> parse(std::span<const uint8_t> b) {
  KX_ASSIGN_OR_RETURN(Opened o, open_header(b));
  // Locate the features first, then decode them on the pool.
  KX_ASSIGN_OR_RETURN(const Spans spans, locate(b, o));
  std::vector<kxvector::Feature> features(spans.size());
  auto done = par::try_map(spans.size(), [&](size_t i) -> Result<bool> {
    const auto [at, L] = spans[i];
    KX_RETURN_IF_ERROR(o.decoder.decode(b.subspan(at, 4 + static_cast<size_t>(L)), i, features[i]));
    return true;
  });
  if (!done.ok()) return kxbase::Err(std::move(done).error());
  kxvector::Layer layer = std::move(o.layer);
  layer.features = std::move(features);
  return layer;
}

namespace {

// Features closer than this are read in one piece with the bytes between.
constexpr uint64_t kJoinGap = 64 * 1024;

// The features an index search found: the header, the bytes read in runs
// of near neighbours, and each hit's place in them.
struct IndexedHits {
  Opened o;
  struct Piece {
    size_t run;
    uint64_t at;  // inside the run's bytes
    uint64_t fid;
  };
  std::vector<std::vector<uint8_t>> runs;
  std::vector<Piece> pieces;

  // The size-prefixed bytes of hit i.
  Result<std::span<const uint8_t>> feature(size_t i) const {
    const Piece& p = pieces[i];
    const std::span<const uint8_t> run = runs[p.run];
    const uint32_t L = kxbase::load_le<uint32_t>(run.data() + p.at);
    if (L > run.size() - p.at - 4) return kxbase::Err(bad("truncated feature"));
    return run.subspan(p.at, 4 + static_cast<size_t>(L));
  }
};

// The features of an indexed file whose index boxes meet `box`: the header
// and the index runs the search visits, then the matching features, each
// run of near neighbours in one read. None when the file has no index.
Result<std::optional<IndexedHits>> find_indexed(const ByteSource& src, const std::array<double, 4>& box) {
  using Out = std::optional<IndexedHits>;
  const uint64_t size = src.size();
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(size, 12)));
  KX_RETURN_IF_ERROR(src.read_exact_at(0, head));
  KX_ASSIGN_OR_RETURN(const uint64_t H, header_length(head));
  if (12 + H > size) return kxbase::Err(bad("truncated header"));
  KX_ASSIGN_OR_RETURN(head, src.read_vec(0, 12 + H));
  KX_ASSIGN_OR_RETURN(Opened o, open_header(head));
  KX_ASSIGN_OR_RETURN(const uint64_t index, index_bytes(o, size));
  if (index == 0) return Out();

  Result<void> failed = {};
  const auto read_nodes = [&](uint64_t first, uint64_t count, std::span<uint8_t> out) {
    (void)count;
    failed = src.read_exact_at(o.index_start + first * kxvector::flatgeobuf::kNodeItemBytes, out);
    return failed.ok();
  };
  auto hits = kxvector::flatgeobuf::search(o.count, o.node_size, box[0], box[1], box[2], box[3], read_nodes);
  if (!hits.ok()) {
    if (!failed.ok()) return kxbase::Err(std::move(failed).error());
    return kxbase::Err(bad("the spatial index is malformed"));
  }
  const uint64_t data = o.index_start + index;
  const uint64_t room = size - data;

  // Runs of hits read whole: [first offset, last offset + 4 + its length).
  IndexedHits found;
  std::vector<std::vector<uint8_t>>& runs = found.runs;
  std::vector<IndexedHits::Piece>& pieces = found.pieces;
  for (size_t i = 0; i < hits->size();) {
    const uint64_t start = (*hits)[i].offset;
    size_t j = i + 1;
    while (j < hits->size() && (*hits)[j].offset - (*hits)[j - 1].offset <= kJoinGap) ++j;
    const uint64_t last = (*hits)[j - 1].offset;
    if (last > room || room - last < 4) return kxbase::Err(bad("truncated feature"));
    KX_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, src.read_vec(data + start, last - start + 4));
    const uint32_t L = kxbase::load_le<uint32_t>(bytes.data() + (last - start));
    if (L > room - last - 4) return kxbase::Err(bad("truncated feature"));
    bytes.resize(bytes.size() + L);
    KX_RETURN_IF_ERROR(src.read_exact_at(data + last + 4, std::span(bytes).subspan(last - start + 4)));
    for (size_t k = i; k < j; ++k) pieces.push_back({runs.size(), (*hits)[k].offset - start, (*hits)[k].index});
    runs.push_back(std::move(bytes));
    i = j;
  }
  found.o = std::move(o);
  return Out(std::move(found));
}

Result<std::optional<kxvector::Layer>> read_indexed(const ByteSource& src, const std::array<double, 4>& box) {
  using Out = std::optional<kxvector::Layer>;
  KX_ASSIGN_OR_RETURN(std::optional<IndexedHits> found, find_indexed(src, box));
  if (!found) return Out();
  std::vector<kxvector::Feature> features(found->pieces.size());
  auto done = par::try_map(features.size(), [&](size_t i) -> Result<bool> {
    KX_ASSIGN_OR_RETURN(const std::span<const uint8_t> bytes, found->feature(i));
    KX_RETURN_IF_ERROR(found->o.decoder.decode(bytes, found->pieces[i].fid, features[i]));
    return true;
  });
  if (!done.ok()) return kxbase::Err(std::move(done).error());
  kxvector::Layer layer = std::move(found->o.layer);
  layer.features = std::move(features);
  return Out(std::move(layer));
}

}  // namespace

Result<kxvector::Layer> read(const std::string& path, const std::optional<std::array<double, 4>>& bbox) {
  if (bbox) {
    KX_ASSIGN_OR_RETURN(std::shared_ptr<ByteSource> src, file_source(path));
    KX_ASSIGN_OR_RETURN(std::optional<kxvector::Layer> layer, read_indexed(*src, *bbox));
    if (layer) return std::move(*layer);
  }
  auto bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  return parse(bytes.value());
}

Result<std::optional<::gorvex::vector::LayerColumns>> read_columns(const std::string& path,
                                                        const std::optional<std::array<double, 4>>& bbox) {
  using Out = std::optional<::gorvex::vector::LayerColumns>;
  // With a box, rows whose geometry's box misses it are dropped here, as the
  // feature read's caller drops them.
  const auto finish = [&](const FeatureDecoder& d, size_t n,
                          const std::function<Result<std::span<const uint8_t>>(size_t, uint64_t&)>& bytes_of)
      -> Result<Out> {
    return ::gorvex::vector::build_columns(n, d.nfields, [&](size_t i, ::gorvex::vector::ScratchRow& row) -> Result<void> {
      uint64_t fid = 0;
      KX_ASSIGN_OR_RETURN(const std::span<const uint8_t> bytes, bytes_of(i, fid));
      KX_RETURN_IF_ERROR(d.decode(bytes, fid, row.fid, row.values, row.geometry));
      if (bbox) row.keep = ::gorvex::vector::meets(row.geometry, *bbox);
      return {};
    });
  };
  if (bbox) {
    KX_ASSIGN_OR_RETURN(std::shared_ptr<ByteSource> src, file_source(path));
    KX_ASSIGN_OR_RETURN(std::optional<IndexedHits> found, find_indexed(*src, *bbox));
    if (found) {
      KX_ASSIGN_OR_RETURN(Out c, finish(found->o.decoder, found->pieces.size(),
                                        [&](size_t i, uint64_t& fid) -> Result<std::span<const uint8_t>> {
                                          fid = found->pieces[i].fid;
                                          return found->feature(i);
                                        }));
      if (c) c->header = std::move(found->o.layer);
      return c;
    }
  }
  // A mapping lets the decoding threads fault the file in between them; the
  // whole file is read only where it cannot be mapped.
  std::shared_ptr<const kxbase::MappedFile> mapped;
  std::vector<uint8_t> read_bytes;
  if (auto m = kxbase::MappedFile::open(path)) {
    mapped = std::move(*m);
  } else {
    auto read = par::read_file(path);
    if (!read.ok()) return kxbase::Err(Error(std::move(read).error()));
    read_bytes = std::move(read).value();
  }
  const std::span<const uint8_t> b = mapped ? mapped->bytes() : std::span<const uint8_t>(read_bytes);
  KX_ASSIGN_OR_RETURN(Opened o, open_header(b));
  if (!bbox) return whole_columns(b, o, mapped.get());
  KX_ASSIGN_OR_RETURN(const Spans spans, locate(b, o));
  std::vector<::gorvex::vector::LayerColumns> parts;
  KX_ASSIGN_OR_RETURN(const bool exact, ::gorvex::vector::decode_runs(
                                            spans.size(), o.decoder.nfields,
                                            [&](size_t i, ::gorvex::vector::ScratchRow& row) -> Result<void> {
                                              const auto bytes = b.subspan(spans[i].first, 4 + static_cast<size_t>(spans[i].second));
                                              // A box filter needs the geometry built.
                                              KX_RETURN_IF_ERROR(o.decoder.decode(
                                                  bytes, i, row.fid, row.values, row.geometry,
                                                  bbox ? nullptr : row.wkb, &row.wrote_wkb,
                                                  bbox ? nullptr : row.columns, &row.wrote_values));
                                              if (bbox) row.keep = ::gorvex::vector::meets(row.geometry, *bbox);
                                              return {};
                                            },
                                            parts));
  if (!exact) return Out();
  // The file is let go before the runs are joined: the peak holds the runs
  // and the joined columns, not the file as well.
  mapped.reset();
  std::vector<uint8_t>().swap(read_bytes);
  ::gorvex::vector::LayerColumns c;
  c.values.resize(o.decoder.nfields);
  c.append_parts(parts);
  c.header = std::move(o.layer);
  return Out(std::move(c));
}

}  // namespace gorvex::drivers::flatgeobuf
