#include "vector_lib/flatgeobuf/layout.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "base/stack_room.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/curve.h"
#include "vector_lib/iso_kind_name.h"
#include "vector_lib/registry/text_util.h"

namespace kxvector::flatgeobuf {
namespace {

constexpr uint8_t kMagicStart[7] = {0x66, 0x67, 0x62, 0x03, 0x66, 0x67, 0x62};

// Every verification uses the verifier's default limits (depth 64, a
// million tables); a buffer the FlatBuffers format cannot address is refused
// before the verifier sees it. Writers place their buffers at any 4-byte
// position, some with and some without a size prefix in front, so alignment
// relative to either start would refuse good files. What must hold is
// alignment in memory, where the fields are then used: the verifier's base is
// put at a 4-byte boundary at or before the buffer, so that its alignment
// checks are checks of the addresses themselves. Its one 8-byte check (the
// header's feature count) is met at a base of 0 or of 4 modulo 8, depending
// on the writer; both are tried. The bytes between base and buffer belong to
// the same file: callers give how many there are.
// Feature buffers lie inside a whole file, after its magic.
constexpr size_t kFeatureBytesBefore = 3;

flatbuffers::Verifier::Options verifier_options() {
  flatbuffers::Verifier::Options o;
  o.check_alignment = true;
  return o;
}

template <class T>
const T* verified_variant(const uint8_t* data, size_t size, int variant, size_t before) {
  const size_t start = variant == 0 ? 0 : 4;
  if (size < start + 4 || size + 8 >= FLATBUFFERS_MAX_BUFFER_SIZE) return nullptr;
  const auto address = reinterpret_cast<uintptr_t>(data);
  for (const uintptr_t base_mod : {0, 4}) {
    const size_t lead = (address - base_mod) & 7;
    if (lead > before) continue;
    flatbuffers::Verifier v(data - lead, size + lead, verifier_options());
    if (v.VerifyBufferFromStart<T>(nullptr, lead + start)) return flatbuffers::GetRoot<T>(data + start);
  }
  return nullptr;
}

std::string lossy(const uint8_t* p, size_t n) {
  return registry_text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(p), n));
}

std::optional<GeometryType> declared_type(uint8_t code) {
  if (code >= 1 && code <= 7) return static_cast<GeometryType>(code - 1);
  return geometry::linearized_kind(code);
}

// The doubles of a vector, copied out (the file gives no alignment).
std::vector<double> doubles(const flatbuffers::Vector<double>* v) {
  std::vector<double> out(v ? v->size() : 0);
  if (!out.empty()) std::memcpy(out.data(), v->Data(), out.size() * sizeof(double));
  return out;
}

constexpr size_t kMaxNesting = kMaxGeometryNesting;

std::string type_name(uint8_t code) { return geometry::iso_kind_name(code); }

// A geometry kind the model has no form for, named.
GeoError unsupported_type(uint8_t code) {
  std::string name = type_name(code);
  if (name.rfind("code ", 0) != 0) name += " (code " + std::to_string(code) + ")";
  return GeoError::not_implemented("FlatGeobuf geometry type " + name);
}

// A geometry table that cannot be read, curves that do not linearise among
// them (the feature's reader puts in the feature's index).
GeoError curve_error(std::string why) { return GeoError::invalid_fgb_feature(0, std::move(why)); }

GeoResult<std::optional<Geometry>> decode_table(const fb::Geometry& g, uint8_t type, size_t depth);

GeoResult<std::optional<Geometry>> decode_parts(const fb::Geometry& g, uint8_t type, size_t depth) {
  const auto* parts = g.parts();
  if (type == 6) {
    MultiPolygon mp;
    for (const fb::Geometry* part : *parts) {
      uint8_t t = static_cast<uint8_t>(part->type());
      if (t == 0) t = 3;  // members of a multipolygon are polygons
      KX_ASSIGN_OR_RETURN(std::optional<Geometry> member, decode_table(*part, t, depth + 1));
      if (!member) continue;
      if (member->is<Polygon>()) {
        mp.polygons.push_back(std::move(member->as<Polygon>()));
      } else if (member->is<MultiPolygon>()) {
        for (Polygon& p : member->as<MultiPolygon>().polygons) mp.polygons.push_back(std::move(p));
      }
    }
    return std::optional<Geometry>(Geometry(std::move(mp)));
  }
  GeometryCollection gc;
  for (const fb::Geometry* part : *parts) {
    KX_ASSIGN_OR_RETURN(std::optional<Geometry> member,
                        decode_table(*part, static_cast<uint8_t>(part->type()), depth + 1));
    if (member) gc.geometries.push_back(std::move(*member));
  }
  return std::optional<Geometry>(Geometry(std::move(gc)));
}

// The line of a curve part (LineString, CircularString or CompoundCurve),
// linearised; `container` names what holds it.
GeoResult<std::vector<Coord>> curve_line(const fb::Geometry& part, size_t depth, const char* container) {
  const uint8_t t = static_cast<uint8_t>(part.type());
  if (t != 2 && t != 8 && t != 9)
    return kxbase::Err(curve_error(std::string(container) + " holds a " + type_name(t) + " where a curve belongs"));
  KX_ASSIGN_OR_RETURN(std::optional<Geometry> g, decode_table(part, t, depth + 1));
  if (!g) return std::vector<Coord>();
  return std::move(g->as<LineString>().coords);
}

GeoResult<Polygon> curve_polygon(const fb::Geometry& g, size_t depth) {
  Polygon p;
  bool first = true;
  if (const auto* parts = g.parts())
    for (const fb::Geometry* part : *parts) {
      KX_ASSIGN_OR_RETURN(std::vector<Coord> line, curve_line(*part, depth, "CurvePolygon"));
      Ring ring = geometry::ring_of_line(std::move(line));
      if (first) p.exterior = std::move(ring);
      else p.interiors.push_back(std::move(ring));
      first = false;
    }
  return p;
}

// The curve kinds held as parts (CompoundCurve, CurvePolygon, MultiCurve,
// MultiSurface), linearised.
GeoResult<std::optional<Geometry>> decode_curve_parts(const fb::Geometry& g, uint8_t type, size_t depth) {
  const auto* parts = g.parts();
  switch (type) {
    case 9: {
      std::vector<std::vector<Coord>> pieces;
      if (parts)
        for (const fb::Geometry* part : *parts) {
          const uint8_t t = static_cast<uint8_t>(part->type());
          if (t != 2 && t != 8)
            return kxbase::Err(curve_error("CompoundCurve holds a " + type_name(t) +
                                           " where a LineString or CircularString belongs"));
          KX_ASSIGN_OR_RETURN(std::vector<Coord> piece, curve_line(*part, depth, "CompoundCurve"));
          pieces.push_back(std::move(piece));
        }
      auto line = geometry::join_curve_pieces(std::move(pieces));
      if (!line.ok()) return kxbase::Err(curve_error(std::move(line).error()));
      return std::optional<Geometry>(Geometry(LineString{std::move(line).value()}));
    }
    case 10: {
      KX_ASSIGN_OR_RETURN(Polygon p, curve_polygon(g, depth));
      return std::optional<Geometry>(Geometry(std::move(p)));
    }
    case 11: {
      MultiLineString ml;
      if (parts)
        for (const fb::Geometry* part : *parts) {
          KX_ASSIGN_OR_RETURN(std::vector<Coord> line, curve_line(*part, depth, "MultiCurve"));
          ml.lines.push_back(std::move(line));
        }
      return std::optional<Geometry>(Geometry(std::move(ml)));
    }
    default: {  // 12, MultiSurface
      MultiPolygon mp;
      if (parts)
        for (const fb::Geometry* part : *parts) {
          const uint8_t t = static_cast<uint8_t>(part->type());
          if (t != 3 && t != 10)
            return kxbase::Err(curve_error("MultiSurface holds a " + type_name(t) + " where a surface belongs"));
          KX_ASSIGN_OR_RETURN(std::optional<Geometry> member, decode_table(*part, t, depth + 1));
          if (member) mp.polygons.push_back(std::move(member->as<Polygon>()));
        }
      return std::optional<Geometry>(Geometry(std::move(mp)));
    }
  }
}

GeoResult<std::optional<Geometry>> decode_table(const fb::Geometry& g, uint8_t type, size_t depth) {
  if (depth > kMaxNesting || !kxbase::stack_has_room()) return kxbase::Err(curve_error("geometry nesting too deep"));
  if (type == 0 || type > 12)
    return kxbase::Err(unsupported_type(type));
  if ((type == 6 || type == 7) && g.parts()) return decode_parts(g, type, depth);
  if (type >= 9 && type <= 12) return decode_curve_parts(g, type, depth);
  const auto* xy = g.xy();
  // No coordinates: an empty geometry.
  if (!xy) return std::optional<Geometry>();
  if (xy->size() % 2 != 0) return kxbase::Err(curve_error("invalid xy vector length"));
  const std::vector<double> xys = doubles(xy);
  const size_t n = xys.size() / 2;
  const std::vector<double> zs = doubles(g.z());
  const bool with_z = zs.size() >= n && g.z() != nullptr;
  std::vector<Coord> coords(n);
  for (size_t i = 0; i < n; ++i) {
    coords[i] = Coord::xy(xys[2 * i], xys[2 * i + 1]);
    if (with_z) coords[i].z = zs[i];
  }
  std::vector<uint32_t> ends;
  if (const auto* e = g.ends()) {
    ends.resize(e->size());
    if (!ends.empty()) std::memcpy(ends.data(), e->Data(), ends.size() * 4);
  }
  return build_geometry(type, std::move(coords), ends);
}

}  // namespace

bool magic_ok(std::span<const uint8_t> bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kMagicStart, 7) == 0 && bytes[7] <= 1;
}

uint32_t read_u32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return flatbuffers::EndianScalar(v);
}

std::optional<uint64_t> header_length(std::span<const uint8_t> bytes) {
  if (bytes.size() < 12) return std::nullopt;
  const uint64_t h = read_u32(bytes.data() + 8);
  if (12 + h > bytes.size()) return std::nullopt;
  return h;
}

const fb::Header* header_root(std::span<const uint8_t> bytes, uint64_t header_len, int variant) {
  return verified_variant<fb::Header>(bytes.data() + 12, static_cast<size_t>(header_len), variant, 12);
}

const fb::Header* find_header_root(std::span<const uint8_t> bytes, uint64_t header_len) {
  for (int variant : {0, 1})
    if (const fb::Header* h = header_root(bytes, header_len, variant)) return h;
  return nullptr;
}

const fb::Feature* feature_root(std::span<const uint8_t> buf, int variant) {
  return verified_variant<fb::Feature>(buf.data(), buf.size(), variant, kFeatureBytesBefore);
}

FieldType field_type_of(uint8_t column_type) {
  switch (column_type) {
    case 0: case 1: case 3: case 4: case 5: case 6: case 7: return FieldType::Integer;
    case 8: return FieldType::Text;  // ULong: up to 2^64 - 1, kept as decimal text
    case 2: return FieldType::Boolean;
    case 9: case 10: return FieldType::Float;
    case 12: return FieldType::Json;
    case 13: return FieldType::DateTime;
    case 14: return FieldType::Blob;
    default: return FieldType::Text;
  }
}

uint8_t column_type_of(FieldType type) {
  switch (type) {
    case FieldType::Integer: return 7;
    case FieldType::Float: return 10;
    case FieldType::Boolean: return 2;
    case FieldType::Blob: return 14;
    case FieldType::Date:
    case FieldType::DateTime: return 13;
    case FieldType::Json: return 12;
    case FieldType::Text: return 11;
  }
  return 11;
}

std::vector<FgbColumn> layer_from_header(const fb::Header& h, Layer& layer) {
  layer.name = h.name() ? lossy(h.name()->Data(), h.name()->size()) : "layer";
  layer.geometry_type = declared_type(static_cast<uint8_t>(h.geometry_type()));
  if (const fb::Crs* crs = h.crs()) {
    std::optional<uint32_t> code;
    if (crs->code() > 0) code = static_cast<uint32_t>(crs->code());
    if (!code && crs->code_string()) code = crs_services::epsg_from_srs_reference(crs->code_string()->string_view());
    if (!code && crs->name()) code = crs_services::epsg_from_srs_reference(crs->name()->string_view());
    std::optional<std::string> wkt;
    if (crs->wkt()) {
      const std::string_view t = registry_text::trim(crs->wkt()->string_view());
      if (!t.empty()) wkt = std::string(t);
    }
    if (!code && wkt) code = crs_services::epsg_from_wkt_lenient(*wkt);
    if (code && !wkt) wkt = crs_services::ogc_wkt_from_epsg(*code);
    if (wkt) layer.set_crs_wkt(std::move(wkt));
    if (code) layer.set_crs_epsg(code);
  }
  std::vector<FgbColumn> columns;
  if (const auto* cols = h.columns()) {
    columns.reserve(cols->size());
    for (const fb::Column* c : *cols) {
      FgbColumn col;
      col.name = lossy(c->name()->Data(), c->name()->size());
      col.width = c->width();
      col.nullable = c->nullable();
      col.column_type = static_cast<uint8_t>(c->type());
      FieldDef def(col.name, field_type_of(col.column_type));
      def.width = c->width() > 0 ? static_cast<uint64_t>(c->width()) : 0;
      def.precision = c->precision() > 0 ? static_cast<uint64_t>(c->precision()) : 0;
      def.nullable = col.nullable;
      layer.add_field(std::move(def));
      columns.push_back(std::move(col));
    }
  }
  return columns;
}

std::vector<FieldValue> decode_props(std::span<const uint8_t> bytes, const std::vector<FgbColumn>& columns) {
  std::vector<FieldValue> values(columns.size());
  size_t p = 0;
  const size_t n = bytes.size();
  auto fixed = [&](size_t width) { return n - p >= width; };
  while (n - p >= 2) {
    uint16_t pos;
    std::memcpy(&pos, bytes.data() + p, 2);
    if (pos >= columns.size()) break;
    const uint8_t type = columns[pos].column_type;
    if (type > 14) break;
    p += 2;
    const uint8_t* q = bytes.data() + p;
    FieldValue v;
    size_t used = 0;
    switch (type) {
      case 0: case 1: case 2:
        if (!fixed(1)) return values;
        used = 1;
        if (type == 0) v = FieldValue::integer(static_cast<int8_t>(q[0]));
        else if (type == 1) v = FieldValue::integer(q[0]);
        else v = FieldValue::boolean(q[0] != 0);
        break;
      case 3: case 4: {
        if (!fixed(2)) return values;
        uint16_t x;
        std::memcpy(&x, q, 2);
        used = 2;
        v = FieldValue::integer(type == 3 ? static_cast<int64_t>(static_cast<int16_t>(x)) : x);
        break;
      }
      case 5: case 6: {
        if (!fixed(4)) return values;
        uint32_t x;
        std::memcpy(&x, q, 4);
        used = 4;
        v = FieldValue::integer(type == 5 ? static_cast<int64_t>(static_cast<int32_t>(x)) : x);
        break;
      }
      case 7: case 8: {
        if (!fixed(8)) return values;
        int64_t x;
        std::memcpy(&x, q, 8);
        used = 8;
        v = type == 7 ? FieldValue::integer(x) : FieldValue::text(std::to_string(static_cast<uint64_t>(x)));
        break;
      }
      case 9: {
        if (!fixed(4)) return values;
        float x;
        std::memcpy(&x, q, 4);
        used = 4;
        v = FieldValue::real(x);
        break;
      }
      case 10: {
        if (!fixed(8)) return values;
        double x;
        std::memcpy(&x, q, 8);
        used = 8;
        v = FieldValue::real(x);
        break;
      }
      default: {
        if (!fixed(4)) return values;
        const uint32_t len = read_u32(q);
        if (n - p - 4 < len) return values;
        used = 4 + static_cast<size_t>(len);
        if (type == 14) v = FieldValue::blob(Blob(q + 4, q + 4 + len));
        else if (type == 13) v = FieldValue::date_time(lossy(q + 4, len));
        else v = FieldValue::text(lossy(q + 4, len));
      }
    }
    values[pos] = std::move(v);
    p += used;
  }
  return values;
}

std::vector<std::vector<Coord>> ends_to_parts(std::span<const Coord> coords, std::span<const uint32_t> ends) {
  std::vector<std::vector<Coord>> parts;
  auto add = [&](size_t from, size_t to) {
    if (to > from)
      parts.emplace_back(coords.begin() + static_cast<ptrdiff_t>(from), coords.begin() + static_cast<ptrdiff_t>(to));
  };
  if (ends.empty()) {
    add(0, coords.size());
    return parts;
  }
  size_t prev = 0;
  for (uint32_t e : ends) {
    const size_t end = std::min<size_t>(e, coords.size());
    add(prev, end);
    prev = end;
  }
  return parts;
}

std::vector<Ring> ends_to_rings(std::span<const Coord> coords, std::span<const uint32_t> ends) {
  std::vector<Ring> rings = ends_to_parts(coords, ends);
  for (Ring& r : rings)
    if (r.size() >= 2 && r.front().x == r.back().x && r.front().y == r.back().y) r.pop_back();
  return rings;
}

GeoResult<std::optional<Geometry>> build_geometry(uint8_t type, std::vector<Coord> coords,
                                                  std::span<const uint32_t> ends) {
  switch (type) {
    case 1:
      // A point without coordinates is an empty point: no geometry, not (0, 0).
      if (coords.empty()) return std::optional<Geometry>();
      return std::optional<Geometry>(Geometry::point(coords.front()));
    case 2: return std::optional<Geometry>(Geometry(LineString{std::move(coords)}));
    case 3: {
      std::vector<Ring> rings = ends_to_rings(coords, ends);
      Polygon p;
      if (!rings.empty()) {
        p.exterior = std::move(rings.front());
        p.interiors.assign(std::make_move_iterator(rings.begin() + 1), std::make_move_iterator(rings.end()));
      }
      return std::optional<Geometry>(Geometry(std::move(p)));
    }
    case 4: return std::optional<Geometry>(Geometry(MultiPoint{std::move(coords)}));
    case 5: return std::optional<Geometry>(Geometry(MultiLineString{ends_to_parts(coords, ends)}));
    case 6: {
      MultiPolygon mp;
      for (Ring& r : ends_to_rings(coords, ends)) mp.polygons.push_back(Polygon{std::move(r), {}});
      return std::optional<Geometry>(Geometry(std::move(mp)));
    }
    case 7: return std::optional<Geometry>(Geometry(GeometryCollection{}));
    case 8: {
      auto line = geometry::linearize_circular_string(coords);
      if (!line.ok()) return kxbase::Err(curve_error(std::move(line).error()));
      return std::optional<Geometry>(Geometry(LineString{std::move(line).value()}));
    }
    default:
      return kxbase::Err(unsupported_type(type));
  }
}

GeoResult<std::optional<Geometry>> decode_geom_standard(const fb::Geometry& g, uint8_t header_type) {
  uint8_t type = static_cast<uint8_t>(g.type());
  if (type == 0) type = header_type;
  return decode_table(g, type, 0);
}

GeoResult<std::optional<Geometry>> decode_geom(std::span<const uint8_t> b, bool header_z) {
  if (b.size() < 6) return kxbase::Err(GeoError::invalid_fgb_feature(0, "geom data too short"));
  const uint8_t type = b[0];
  const bool z = b[1] != 0 || header_z;
  const uint64_t count = read_u32(b.data() + 2);
  const uint64_t dims = z ? 3 : 2;
  const uint64_t coords_end = 6 + 8 * dims * count;
  if (b.size() < coords_end + 4) return kxbase::Err(GeoError::invalid_fgb_feature(0, "geom data truncated"));
  const uint64_t nends = read_u32(b.data() + coords_end);
  if (b.size() < coords_end + 4 + 4 * nends) return kxbase::Err(GeoError::invalid_fgb_feature(0, "geom ends truncated"));
  std::vector<Coord> coords(count);
  const uint8_t* p = b.data() + 6;
  for (uint64_t i = 0; i < count; ++i) {
    double v[3] = {0, 0, 0};
    std::memcpy(v, p, 8 * dims);
    p += 8 * dims;
    coords[i] = Coord::xy(v[0], v[1]);
    if (z) coords[i].z = v[2];
  }
  std::vector<uint32_t> ends(nends);
  for (uint64_t i = 0; i < nends; ++i) ends[i] = read_u32(b.data() + coords_end + 4 + 4 * i);
  return build_geometry(type, std::move(coords), ends);
}

FgbHeader parse_legacy_header(std::span<const uint8_t> b, uint64_t header_len) {
  FgbHeader h;
  const uint64_t end = 12 + header_len;
  // The fixed part reaches offset 21; a shorter region leaves the rest unset.
  if (end >= 13) h.geometry_type = b[12];
  if (end >= 14) h.has_z = b[13] != 0;
  if (end >= 19) {
    int32_t code;
    std::memcpy(&code, b.data() + 15, 4);
    if (code > 0) h.epsg = static_cast<uint32_t>(code);
  }
  if (end < 21) return h;
  uint16_t count;
  std::memcpy(&count, b.data() + 19, 2);
  uint64_t p = 21;
  while (h.columns.size() < count && p < end) {
    const uint64_t name_len = b[p];
    if (p + name_len + 7 > end) break;
    FgbColumn c;
    c.name = lossy(b.data() + p + 1, name_len);
    c.column_type = b[p + 1 + name_len];
    c.nullable = b[p + 2 + name_len] != 0;
    std::memcpy(&c.width, b.data() + p + 3 + name_len, 4);
    h.columns.push_back(std::move(c));
    p += name_len + 7;
  }
  return h;
}

}  // namespace kxvector::flatgeobuf
