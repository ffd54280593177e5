#include "core/tiles/vector/builder.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/number_format.h"
#include "base/text.h"
#include "core/tiles/pmtiles_format.h"

namespace gorvex::tiles::vector {
namespace {

using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using mvt::MvtValue;

constexpr double kWorld = 40075016.68557849;
constexpr double kHalf = 20037508.342789244;

FieldType type_of(const MvtValue& v) {
  switch (v.index()) {
    case mvt::kString: return FieldType::Text;
    case mvt::kFloat:
    case mvt::kDouble: return FieldType::Float;
    case mvt::kBool: return FieldType::Boolean;
    default: return FieldType::Integer;
  }
}

bool is_int_kind(const MvtValue& v) { return v.index() == mvt::kInt || v.index() == mvt::kUInt || v.index() == mvt::kSInt; }
bool is_float_kind(const MvtValue& v) { return v.index() == mvt::kFloat || v.index() == mvt::kDouble; }

FieldType widened(FieldType current, const MvtValue& v) {
  if (current == FieldType::Integer) return is_float_kind(v) ? FieldType::Float : FieldType::Text;
  if (current == FieldType::Float) return is_int_kind(v) ? FieldType::Float : FieldType::Text;
  return FieldType::Text;
}

double as_double(const MvtValue& v) {
  switch (v.index()) {
    case mvt::kFloat: return static_cast<double>(std::get<mvt::kFloat>(v));
    case mvt::kDouble: return std::get<mvt::kDouble>(v);
    case mvt::kInt: return static_cast<double>(std::get<mvt::kInt>(v));
    case mvt::kUInt: return static_cast<double>(std::get<mvt::kUInt>(v));
    case mvt::kSInt: return static_cast<double>(std::get<mvt::kSInt>(v));
    case mvt::kBool: return std::get<mvt::kBool>(v) ? 1.0 : 0.0;
    default: return 0;
  }
}

std::string float_text(double d) { return kxbase::format_shortest(d); }

FieldValue parse_integer(std::string_view s) {
  s = kxbase::ascii_trim(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return FieldValue();
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return FieldValue();
  return FieldValue::integer(v);
}

FieldValue parse_float(std::string_view s) {
  s = kxbase::ascii_trim(s);
  if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
  if (s.empty()) return FieldValue();
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return FieldValue();
  return FieldValue::real(v);
}

int64_t saturate_i64(double d) {
  if (std::isnan(d)) return 0;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  if (d >= 9223372036854775808.0) return INT64_MAX;
  return static_cast<int64_t>(d);
}

FieldValue convert(const MvtValue& v, FieldType t) {
  const size_t k = v.index();
  switch (t) {
    case FieldType::Integer:
      switch (k) {
        case mvt::kString: return parse_integer(std::get<mvt::kString>(v));
        case mvt::kFloat:
        case mvt::kDouble: return FieldValue::integer(saturate_i64(as_double(v)));
        case mvt::kInt: return FieldValue::integer(std::get<mvt::kInt>(v));
        case mvt::kSInt: return FieldValue::integer(std::get<mvt::kSInt>(v));
        case mvt::kUInt: return FieldValue::integer(static_cast<int64_t>(std::get<mvt::kUInt>(v)));
        default: return FieldValue::integer(std::get<mvt::kBool>(v) ? 1 : 0);
      }
    case FieldType::Text:
      switch (k) {
        case mvt::kString: return FieldValue::text(std::get<mvt::kString>(v));
        case mvt::kFloat:
        case mvt::kDouble: return FieldValue::text(float_text(as_double(v)));
        case mvt::kInt: return FieldValue::text(std::to_string(std::get<mvt::kInt>(v)));
        case mvt::kSInt: return FieldValue::text(std::to_string(std::get<mvt::kSInt>(v)));
        case mvt::kUInt: return FieldValue::text(std::to_string(std::get<mvt::kUInt>(v)));
        default: return FieldValue::text(std::get<mvt::kBool>(v) ? "true" : "false");
      }
    case FieldType::Boolean:
      if (k == mvt::kString) return FieldValue();
      if (k == mvt::kBool) return FieldValue::boolean(std::get<mvt::kBool>(v));
      return FieldValue::boolean(as_double(v) != 0 || std::isnan(as_double(v)));
    default:
      if (k == mvt::kString) return parse_float(std::get<mvt::kString>(v));
      return FieldValue::real(as_double(v));
  }
}

// An existing value under a field's new type (Text or Float).
FieldValue retype_value(const FieldValue& v, FieldType to) {
  if (to == FieldType::Float) {
    if (const int64_t* i = v.if_integer()) return FieldValue::real(static_cast<double>(*i));
    return v;
  }
  if (v.is_null()) return v;
  if (const int64_t* i = v.if_integer()) return FieldValue::text(std::to_string(*i));
  if (const double* d = v.if_float()) return FieldValue::text(float_text(*d));
  if (v.if_text()) return v;
  if (const bool* b = v.if_boolean()) return FieldValue::text(*b ? "true" : "false");
  return FieldValue::text("");
}

void retype(kxvector::Layer& layer, size_t pos, FieldType to) {
  kxvector::Schema schema;
  for (size_t i = 0; i < layer.schema.size(); ++i) {
    kxvector::FieldDef def = layer.schema.field(i);
    if (i == pos) def = kxvector::FieldDef(def.name, to, 0, 0, true);
    schema.add_field(std::move(def));
  }
  layer.schema = std::move(schema);
  for (auto& f : layer.features)
    if (pos < f.attributes.size()) f.attributes[pos] = retype_value(f.attributes[pos], to);
}

enum class BoxTest { Inside, Overlaps, Outside };
BoxTest compare(const clip::Rect& box, const clip::Rect& r) {
  if (r.xmin <= box.xmin && r.ymin <= box.ymin && box.xmax <= r.xmax && box.ymax <= r.ymax) return BoxTest::Inside;
  if (r.xmin < box.xmax && r.ymin < box.ymax && box.xmin < r.xmax && box.ymin < r.ymax) return BoxTest::Overlaps;
  return BoxTest::Outside;
}

kxvector::Ring open_ring(const clip::Ring& r) {
  kxvector::Ring out;
  out.reserve(r.size());
  for (const auto& p : r) out.push_back(Coord::xy(p.x, p.y));
  if (out.size() > 1 && out.front() == out.back()) out.pop_back();
  return out;
}

}  // namespace

TilePosition tile_position(uint8_t z, uint32_t x, uint32_t y) {
  const double size = std::ldexp(kWorld, -int(z));
  return {double(x) * size - kHalf, kHalf - double(y) * size, size};
}

std::optional<kxvector::Geometry> to_geometry(const mvt::TileGeom& g, const std::optional<TilePosition>& pos,
                                              uint32_t extent, const std::optional<clip::Rect>& rect, bool declared) {
  const double e = extent;
  auto place = [&](mvt::TilePoint p) -> clip::Pt {
    if (pos) return {pos->west + pos->size * double(p.x) / e, pos->north - pos->size * double(p.y) / e};
    return {double(p.x), e - double(p.y)};
  };
  if (const auto* pts = std::get_if<mvt::TilePoints>(&g)) {
    std::vector<Coord> kept;
    for (const auto& p : pts->points) {
      const clip::Pt q = place(p);
      if (rect && !rect->contains(q)) continue;
      kept.push_back(Coord::xy(q.x, q.y));
    }
    if (kept.empty()) return std::nullopt;
    if (kept.size() == 1 && !declared) return kxvector::Geometry(kxvector::Point{kept[0]});
    return kxvector::Geometry(kxvector::MultiPoint{std::move(kept)});
  }
  if (const auto* tl = std::get_if<mvt::TileLines>(&g)) {
    std::vector<clip::Line> lines;
    clip::BoxBuilder box;
    for (const auto& l : tl->lines) {
      clip::Line line;
      line.reserve(l.size());
      for (const auto& p : l) {
        line.push_back(place(p));
        box.add(line.back());
      }
      lines.push_back(std::move(line));
    }
    if (rect) {
      switch (compare(*box.box(), *rect)) {
        case BoxTest::Inside: break;
        case BoxTest::Overlaps: {
          std::vector<clip::Line> cut;
          for (const auto& l : lines)
            for (auto& piece : clip::clip_line(l, *rect)) cut.push_back(std::move(piece));
          lines = std::move(cut);
          break;
        }
        case BoxTest::Outside: return std::nullopt;
      }
    }
    if (lines.empty()) return std::nullopt;
    std::vector<std::vector<Coord>> out;
    for (const auto& l : lines) {
      std::vector<Coord> c;
      c.reserve(l.size());
      for (const auto& p : l) c.push_back(Coord::xy(p.x, p.y));
      out.push_back(std::move(c));
    }
    if (out.size() == 1 && !declared) return kxvector::Geometry(kxvector::LineString{std::move(out[0])});
    return kxvector::Geometry(kxvector::MultiLineString{std::move(out)});
  }
  const auto& tp = std::get<mvt::TilePolygons>(g);
  std::vector<clip::Polygon> polys;
  clip::BoxBuilder box;
  for (const auto& poly : tp.polygons) {
    clip::Polygon rings;
    for (const auto& ring : poly) {
      clip::Ring r;
      r.reserve(ring.size());
      for (const auto& p : ring) {
        r.push_back(place(p));
        box.add(r.back());
      }
      rings.push_back(std::move(r));
    }
    polys.push_back(std::move(rings));
  }
  if (rect) {
    switch (compare(*box.box(), *rect)) {
      case BoxTest::Inside: break;
      case BoxTest::Overlaps: {
        std::vector<clip::Polygon> cut;
        for (const auto& p : polys)
          for (auto& piece : clip::clip_polygon(p, *rect)) cut.push_back(std::move(piece));
        polys = std::move(cut);
        break;
      }
      case BoxTest::Outside: return std::nullopt;
    }
  }
  if (polys.empty()) return std::nullopt;
  std::vector<kxvector::Polygon> out;
  for (const auto& p : polys) {
    kxvector::Polygon q;
    q.exterior = open_ring(p[0]);
    for (size_t i = 1; i < p.size(); ++i) q.interiors.push_back(open_ring(p[i]));
    out.push_back(std::move(q));
  }
  if (out.size() == 1 && !declared) return kxvector::Geometry(std::move(out[0]));
  return kxvector::Geometry(kxvector::MultiPolygon{std::move(out)});
}

Result<void> Builder::add_tile(std::span<const uint8_t> bytes, const std::optional<TilePosition>& pos,
                               std::span<const std::string> names) {
  std::vector<uint8_t> plain;
  if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
    // The archive's capped decompressor: a small gzip tile cannot expand
    // without bound.
    KX_ASSIGN_OR_RETURN(plain, pmtiles::decompress(bytes, pmtiles::kGzip));
    bytes = plain;
  }
  KX_ASSIGN_OR_RETURN(std::vector<mvt::MvtLayer> decoded, mvt::decode(bytes));
  std::optional<clip::Rect> rect;
  if (clip && pos) rect = clip::Rect{pos->west, pos->north - pos->size, pos->west + pos->size, pos->north};
  for (auto& tl : decoded) {
    if (!names.empty() && std::find(names.begin(), names.end(), tl.name) == names.end()) continue;
    auto found = index.find(tl.name);
    size_t li;
    if (found != index.end()) {
      li = found->second;
    } else {
      if (fixed_layers) continue;
      kxvector::Layer layer(tl.name);
      if (pos) layer.set_crs_epsg(3857);
      layer.add_field(kxvector::FieldDef("mvt_id", FieldType::Integer, 0, 0, true));
      li = layers.size();
      layers.push_back(std::move(layer));
      declared_types.push_back(false);
      index.emplace(tl.name, li);
    }
    kxvector::Layer& layer = layers[li];
    for (const auto& f : tl.features) {
      if (!fixed_layers && f.tags)
        for (const auto& [key, value] : *f.tags) {
          const auto at = layer.schema.field_index(key);
          const FieldType want = type_of(value);
          if (!at) {
            layer.add_field(kxvector::FieldDef(key, want, 0, 0, true));
            continue;
          }
          const FieldType current = layer.schema.field(*at).field_type;
          if (current == want) continue;
          const FieldType to = widened(current, value);
          if (to != current) retype(layer, *at, to);
        }
      // A geometry that does not decode (no commands, an unknown type) leaves
      // the feature without one, its attributes kept; a decoded geometry that
      // the clip removes drops the feature.
      const auto g = mvt::decode_geometry(f.type, f.geometry);
      const bool nothing = !g || (std::holds_alternative<mvt::TilePoints>(*g) &&
                                  std::get<mvt::TilePoints>(*g).points.empty());
      std::optional<kxvector::Geometry> geometry;
      if (!nothing) {
        geometry = to_geometry(*g, pos, tl.extent, rect, declared_types[li]);
        if (!geometry) continue;
      }
      kxvector::Feature out;
      out.geometry = std::move(geometry);
      out.attributes.resize(layer.schema.size());
      if (f.id) out.attributes[0] = FieldValue::integer(static_cast<int64_t>(*f.id));
      if (f.tags)
        for (const auto& [key, value] : *f.tags)
          if (const auto at = layer.schema.field_index(key))
            out.attributes[*at] = convert(value, layer.schema.field(*at).field_type);
      out.fid = layer.features.size();
      layer.features.push_back(std::move(out));
    }
  }
  return {};
}

}  // namespace gorvex::tiles::vector
