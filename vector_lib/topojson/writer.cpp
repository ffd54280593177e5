#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/atomic_file.h"
#include "base/text.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/json/parser.h"
#include "vector_lib/topojson/topojson.h"

namespace kxvector::topojson {

namespace {

// An arc's identity: the bit patterns of x and y of every position. Bits, not
// values, so 0.0 and -0.0 differ and equal NaNs match; z and m play no part.
using ArcKey = std::vector<std::pair<uint64_t, uint64_t>>;

struct ArcKeyHash {
  size_t operator()(const ArcKey& key) const {
    uint64_t h = 0xcbf29ce484222325ull ^ key.size();
    for (const auto& [x, y] : key) {
      h = (h ^ x) * 0x100000001b3ull;
      h = (h ^ (h >> 29)) * 0xbf58476d1ce4e5b9ull;
      h = (h ^ y) * 0x100000001b3ull;
      h ^= h >> 32;
    }
    return static_cast<size_t>(h);
  }
};

std::pair<uint64_t, uint64_t> bits(const Coord& c) {
  return {std::bit_cast<uint64_t>(c.x), std::bit_cast<uint64_t>(c.y)};
}

ArcKey key_of(const std::vector<Coord>& coords) {
  ArcKey key;
  key.reserve(coords.size());
  for (const Coord& c : coords) key.push_back(bits(c));
  return key;
}

ArcKey reversed(ArcKey key) {
  std::reverse(key.begin(), key.end());
  return key;
}

Jv number(double v) { return Jv::from_number(v); }

Jv pair_of(double a, double b) {
  Jv arr = Jv::empty_array();
  arr.array = {number(a), number(b)};
  return arr;
}

Jv member_object(std::vector<json::Member> members) {
  Jv obj = Jv::empty_object();
  obj.object = std::move(members);
  return obj;
}

// Nearest integer, halves away from zero, saturated into int64 (NaN 0).
int64_t quantize_value(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

struct Quantizer {
  double min_x, min_y, scale_x, scale_y;
  std::pair<int64_t, int64_t> operator()(const Coord& c) const {
    return {quantize_value((c.x - min_x) / scale_x), quantize_value((c.y - min_y) / scale_y)};
  }
};

class TopologyWriter {
 public:
  // A line's coordinates as an arc reference.
  int64_t register_arc(const std::vector<Coord>& coords) {
    std::vector<Coord> arc = normalize_arc_coords(coords);
    ArcKey key = key_of(arc);
    if (auto it = index_.find(key); it != index_.end()) return static_cast<int64_t>(it->second);
    if (auto it = index_.find(reversed(key)); it != index_.end()) return ~static_cast<int64_t>(it->second);
    const size_t index = arcs_.size();
    index_.emplace(std::move(key), index);
    arcs_.push_back(std::move(arc));
    return static_cast<int64_t>(index);
  }

  // A ring's coordinates (open or closed) as an arc reference, in the
  // canonical start and direction so any rotation or winding matches.
  int64_t register_ring(const std::vector<Coord>& ring) {
    std::vector<Coord> closed(ring);
    if (!closed.empty() && !(closed.back() == closed.front())) closed.push_back(closed.front());
    if (closed.size() < 4) return register_arc(closed);
    std::vector<Coord> open = normalize_arc_coords(closed);
    if (open.size() >= 2 && open.back() == open.front()) open.pop_back();
    if (open.size() < 3) return register_arc(closed);
    std::vector<Coord> forward = canonical_open_ring_rotation(open);
    std::reverse(open.begin(), open.end());
    std::vector<Coord> backward = canonical_open_ring_rotation(open);
    forward.push_back(forward.front());
    backward.push_back(backward.front());
    return register_arc(key_of(backward) < key_of(forward) ? backward : forward);
  }

  Jv geometry_to_topo(const Geometry& g) {
    std::vector<json::Member> m;
    m.push_back({"type", Jv::from_string(std::string(geometry_type_name(g.type())))});
    switch (g.type()) {
      case GeometryType::Point: {
        const Coord& c = g.as<Point>().coord;
        m.push_back({"coordinates", pair_of(c.x, c.y)});
        break;
      }
      case GeometryType::MultiPoint: {
        Jv list = Jv::empty_array();
        for (const Coord& c : g.as<MultiPoint>().points) list.array.push_back(pair_of(c.x, c.y));
        m.push_back({"coordinates", std::move(list)});
        break;
      }
      case GeometryType::LineString: {
        Jv refs = Jv::empty_array();
        refs.array.push_back(ref(register_arc(g.as<LineString>().coords)));
        m.push_back({"arcs", std::move(refs)});
        break;
      }
      case GeometryType::MultiLineString: {
        Jv lines = Jv::empty_array();
        for (const auto& line : g.as<MultiLineString>().lines) {
          Jv refs = Jv::empty_array();
          refs.array.push_back(ref(register_arc(line)));
          lines.array.push_back(std::move(refs));
        }
        m.push_back({"arcs", std::move(lines)});
        break;
      }
      case GeometryType::Polygon:
        m.push_back({"arcs", polygon_arcs(g.as<Polygon>())});
        break;
      case GeometryType::MultiPolygon: {
        Jv polys = Jv::empty_array();
        for (const Polygon& p : g.as<MultiPolygon>().polygons) polys.array.push_back(polygon_arcs(p));
        m.push_back({"arcs", std::move(polys)});
        break;
      }
      case GeometryType::GeometryCollection: {
        Jv members = Jv::empty_array();
        for (const Geometry& member : g.as<GeometryCollection>().geometries)
          members.array.push_back(geometry_to_topo(member));
        m.push_back({"geometries", std::move(members)});
        break;
      }
    }
    return member_object(std::move(m));
  }

  const std::vector<std::vector<Coord>>& arcs() const { return arcs_; }

 private:
  static Jv ref(int64_t r) { return number(static_cast<double>(r)); }

  Jv polygon_arcs(const Polygon& p) {
    Jv rings = Jv::empty_array();
    auto add = [&](const Ring& ring) {
      Jv refs = Jv::empty_array();
      refs.array.push_back(ref(register_ring(ring)));
      rings.array.push_back(std::move(refs));
    };
    add(p.exterior);
    for (const Ring& hole : p.interiors) add(hole);
    return rings;
  }

  std::vector<std::vector<Coord>> arcs_;
  std::unordered_map<ArcKey, size_t, ArcKeyHash> index_;
};

// A Json field's text goes out as the JSON value it holds; text that is
// not one JSON value stays a string.
Jv json_or_string(const std::string& text) {
  json::Parser parser(text, &GeoError::topojson_parse);
  auto value = parser.parse_value();
  if (value.ok()) {
    if (kxbase::ascii_trim(std::string_view(text).substr(parser.pos())).empty()) return std::move(value).value();
  }
  return Jv::from_string(text);
}

Jv property_value(const FieldValue& v, FieldType type) {
  static const char kHex[] = "0123456789ABCDEF";
  switch (v.kind()) {
    case FieldValueKind::Integer: return Jv::from_integer(*v.if_integer());
    case FieldValueKind::Float: return Jv::from_real(*v.if_float());
    case FieldValueKind::Text:
      if (type == FieldType::Json) return json_or_string(*v.if_text());
      return Jv::from_string(*v.if_text());
    case FieldValueKind::Date: return Jv::from_string(v.if_date()->text);
    case FieldValueKind::DateTime: return Jv::from_string(v.if_date_time()->text);
    case FieldValueKind::Boolean: return Jv::from_bool(*v.if_boolean());
    case FieldValueKind::Blob: {
      std::string hex;
      hex.reserve(v.if_blob()->size() * 2);
      for (uint8_t b : *v.if_blob()) {
        hex += kHex[b >> 4];
        hex += kHex[b & 15];
      }
      return Jv::from_string(std::move(hex));
    }
    case FieldValueKind::Null: break;
  }
  return Jv::null();
}

// Point and MultiPoint positions of a written geometry object, replaced by
// their quantized pairs (each position for itself, no deltas).
void quantize_points(Jv& geometry, const Quantizer& q) {
  const Jv* type = geometry.get("type");
  if (!type || !type->is_string()) return;
  for (json::Member& m : geometry.object) {
    if (type->string == "Point" && m.name == "coordinates") {
      const auto [x, y] = q(Coord::xy(m.value.array[0].number, m.value.array[1].number));
      m.value = pair_of(static_cast<double>(x), static_cast<double>(y));
    } else if (type->string == "MultiPoint" && m.name == "coordinates") {
      for (Jv& pos : m.value.array) {
        const auto [x, y] = q(Coord::xy(pos.array[0].number, pos.array[1].number));
        pos = pair_of(static_cast<double>(x), static_cast<double>(y));
      }
    } else if (type->string == "GeometryCollection" && m.name == "geometries") {
      for (Jv& member : m.value.array) quantize_points(member, q);
    }
  }
}

}  // namespace

std::vector<Coord> normalize_arc_coords(const std::vector<Coord>& coords) {
  std::vector<Coord> out;
  out.reserve(coords.size());
  for (const Coord& c : coords)
    if (out.empty() || !(out.back() == c)) out.push_back(c);
  return out;
}

// Least rotation by the two-candidate scan (Zhou's minimum representation):
// linear in the ring's length, and among equal least rotations the smallest
// start index wins.
std::vector<Coord> canonical_open_ring_rotation(const std::vector<Coord>& ring) {
  const size_t n = ring.size();
  if (n < 2) return ring;
  std::vector<std::pair<uint64_t, uint64_t>> k;
  k.reserve(n);
  for (const Coord& c : ring) k.push_back(bits(c));
  size_t i = 0, j = 1, len = 0;
  while (i < n && j < n && len < n) {
    const auto& a = k[(i + len) % n];
    const auto& b = k[(j + len) % n];
    if (a == b) {
      ++len;
      continue;
    }
    if (a > b) i += len + 1;
    else j += len + 1;
    if (i == j) ++j;
    len = 0;
  }
  const size_t s = std::min(i, j);
  std::vector<Coord> out;
  out.reserve(n);
  out.insert(out.end(), ring.begin() + static_cast<std::ptrdiff_t>(s), ring.end());
  out.insert(out.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(s));
  return out;
}

std::string to_string_with_options(const Layer& layer, const TopoJsonWriteOptions& options) {
  TopologyWriter writer;
  // One geometry object per feature, with its properties: the field "id"
  // becomes the object's "id" member, as readers of the format expect.
  Jv features = Jv::empty_array();
  features.array.reserve(layer.features.size());
  const std::vector<FieldDef>& fields = layer.schema.fields();
  for (const Feature& f : layer.features) {
    Jv props = Jv::empty_object();
    std::optional<Jv> id;
    for (size_t k = 0; k < fields.size() && k < f.attributes.size(); ++k) {
      if (f.attributes[k].is_null()) continue;
      Jv value = property_value(f.attributes[k], fields[k].field_type);
      if (fields[k].name == "id" && !id) id = std::move(value);
      else props.object.push_back({fields[k].name, std::move(value)});
    }
    // A feature without geometry is an object of null type.
    Jv object = f.geometry ? writer.geometry_to_topo(*f.geometry) : member_object({{"type", Jv::null()}});
    if (id) object.object.push_back({"id", std::move(*id)});
    object.object.push_back({"properties", std::move(props)});
    features.array.push_back(std::move(object));
  }

  const auto& arcs = writer.arcs();
  double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
  double max_x = -min_x, max_y = -min_x;
  bool any_position = false;
  for (const auto& arc : arcs) {
    for (const Coord& c : arc) {
      any_position = true;
      if (!std::isnan(c.x)) { min_x = std::min(min_x, c.x); max_x = std::max(max_x, c.x); }
      if (!std::isnan(c.y)) { min_y = std::min(min_y, c.y); max_y = std::max(max_y, c.y); }
    }
  }
  const bool quantized = options.quantization && *options.quantization >= 2 && any_position;
  const bool with_bbox = quantized || (!options.quantization && options.write_bbox && any_position);

  Jv arcs_out = Jv::empty_array();
  arcs_out.array.reserve(arcs.size());
  std::optional<Quantizer> q;
  if (quantized) {
    const double k = static_cast<double>(*options.quantization - 1);
    auto axis_scale = [k](double lo, double hi) {
      const double d = hi - lo;
      return std::fabs(d) > 2.220446049250313e-16 || std::isnan(d) ? d / k : 1.0;
    };
    q = Quantizer{min_x, min_y, axis_scale(min_x, max_x), axis_scale(min_y, max_y)};
  }
  for (const auto& arc : arcs) {
    Jv positions = Jv::empty_array();
    positions.array.reserve(arc.size());
    std::pair<int64_t, int64_t> prev{0, 0};
    for (size_t i = 0; i < arc.size(); ++i) {
      if (!q) {
        positions.array.push_back(pair_of(arc[i].x, arc[i].y));
        continue;
      }
      const auto cur = (*q)(arc[i]);
      // Wrapping arithmetic: deltas of saturated extremes must not overflow.
      const auto dx = static_cast<int64_t>(static_cast<uint64_t>(cur.first) - static_cast<uint64_t>(prev.first));
      const auto dy = static_cast<int64_t>(static_cast<uint64_t>(cur.second) - static_cast<uint64_t>(prev.second));
      positions.array.push_back(i == 0 ? pair_of(static_cast<double>(cur.first), static_cast<double>(cur.second))
                                       : pair_of(static_cast<double>(dx), static_cast<double>(dy)));
      prev = cur;
    }
    arcs_out.array.push_back(std::move(positions));
  }
  if (q) {
    for (Jv& geometry : features.array) quantize_points(geometry, *q);
  }

  std::vector<json::Member> collection;
  collection.push_back({"type", Jv::from_string("GeometryCollection")});
  collection.push_back({"geometries", std::move(features)});
  std::vector<json::Member> objects;
  objects.push_back({layer.name.empty() ? std::string("layer") : layer.name, member_object(std::move(collection))});
  std::vector<json::Member> root;
  root.push_back({"type", Jv::from_string("Topology")});
  root.push_back({"objects", member_object(std::move(objects))});
  root.push_back({"arcs", std::move(arcs_out)});
  if (q) {
    root.push_back({"transform", member_object({{"scale", pair_of(q->scale_x, q->scale_y)},
                                                {"translate", pair_of(min_x, min_y)}})});
  }
  if (with_bbox) {
    Jv bbox = Jv::empty_array();
    bbox.array = {number(min_x), number(min_y), number(max_x), number(max_y)};
    root.push_back({"bbox", std::move(bbox)});
  }
  return jv_to_json(member_object(std::move(root)));
}

GeoResult<void> check_writable(const Layer& layer) {
  for (size_t i = 0; i < layer.features.size(); ++i) {
    const auto& g = layer.features[i].geometry;
    if (g && g->has_z())
      return kxbase::Err(GeoError::not_implemented("TopoJSON positions hold x and y only: layer '" + layer.name +
                                           "' has z values (feature " + std::to_string(i) +
                                           "); write GeoJSON or a GeoPackage to keep them"));
  }
  if (layer.crs && (layer.crs->epsg || layer.crs->wkt)) {
    const std::optional<uint32_t> code = layer.crs->epsg ? layer.crs->epsg : crs_services::written_epsg(layer);
    if (code != 4326u)
      return kxbase::Err(GeoError::not_implemented(
          "TopoJSON names no CRS and is read as longitude/latitude: layer '" + layer.name + "' is in " +
          (code ? "EPSG:" + std::to_string(*code) : std::string("another CRS")) +
          "; reproject it to EPSG:4326 or write a format that records its CRS"));
  }
  return {};
}

GeoResult<void> write(const Layer& layer, const std::string& path) {
  KX_RETURN_IF_ERROR(check_writable(layer));
  const std::string text = to_string_with_options(layer, TopoJsonWriteOptions{});
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(path, text));
  return {};
}

}  // namespace kxvector::topojson
