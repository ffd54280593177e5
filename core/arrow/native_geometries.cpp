// Decoding of the six native GeoArrow encodings: List or LargeList levels over
// interleaved or separated Float64 coordinates, read in place. Every level's
// offsets are checked against its child before a coordinate is read.
#include <cmath>

#include "core/arrow/layer_from_arrow.h"

namespace gorvex::arrow {

using kxvector::Coord;
using kxvector::Geometry;

namespace {
Error bad(std::string m) { return Error::invalid_data("Arrow: " + std::move(m)); }
}  // namespace

Result<ListLevel> list_level(const Array& array) {
  const ArrayData& a = *array;
  if (a.id() != TypeId::List && a.id() != TypeId::LargeList)
    return kxbase::Err(bad("a GeoArrow list of type " + a.type->to_string()));
  ListLevel level;
  level.child = a.children[0];
  level.offsets.resize(static_cast<size_t>(a.length) + 1);
  const bool large = a.id() == TypeId::LargeList;
  const uint8_t* p = a.buffers[1].data();
  int64_t prev = 0;
  for (int64_t i = 0; i <= a.length; ++i) {
    const int64_t v = large ? load<int64_t>(p, a.offset + i) : load<int32_t>(p, a.offset + i);
    if (v < 0 || v < prev || v > level.child->length)
      return kxbase::Err(bad("GeoArrow list offsets outside their child array"));
    prev = v;
    level.offsets[static_cast<size_t>(i)] = static_cast<uint64_t>(v);
  }
  return level;
}

Result<Array> doubles(const Array& array) {
  if (array->id() != TypeId::Float64) return kxbase::Err(bad("GeoArrow coordinates must be doubles"));
  return array;
}

Result<Coords> Coords::make(const Array& array) {
  const ArrayData& a = *array;
  Coords c;
  c.size_ = a.length;
  if (a.id() == TypeId::FixedSizeList) {
    const int n = a.type->width;
    if (n < 2) return kxbase::Err(bad("GeoArrow coordinates of fewer than two dimensions"));
    std::string word = ascii_lower(a.type->children[0].name);
    if (!(static_cast<int>(word.size()) == n && word.starts_with("xy")))
      word = n == 2 ? "xy" : n == 3 ? "xyz" : "xyzm";
    KX_ASSIGN_OR_RETURN(c.values_, doubles(a.children[0]));
    c.interleaved_ = true;
    c.n_ = n;
    c.first_ = a.offset;
    if (c.values_->length < (a.offset + a.length) * n)
      return kxbase::Err(bad("GeoArrow coordinates shorter than their list"));
    const size_t z = word.find('z'), m = word.find('m');
    c.z_pos_ = z == std::string::npos ? -1 : static_cast<int>(z);
    c.m_pos_ = m == std::string::npos ? -1 : static_cast<int>(m);
    return c;
  }
  if (a.id() == TypeId::Struct) {
    auto child = [&](char lower) -> Result<Array> {
      for (size_t k = 0; k < a.children.size(); ++k) {
        const std::string& name = a.type->children[k].name;
        if (name.size() == 1 && (name[0] == lower || name[0] == lower - 32)) return doubles(struct_field(a, k));
      }
      return Array();
    };
    KX_ASSIGN_OR_RETURN(c.x_, child('x'));
    KX_ASSIGN_OR_RETURN(c.y_, child('y'));
    if (!c.x_ || !c.y_) return kxbase::Err(bad("GeoArrow coordinates without x and y"));
    KX_ASSIGN_OR_RETURN(c.z_, child('z'));
    KX_ASSIGN_OR_RETURN(c.m_, child('m'));
    return c;
  }
  return kxbase::Err(bad("GeoArrow coordinates of type " + a.type->to_string()));
}

Coord Coords::get(int64_t i) const {
  Coord c;
  if (interleaved_) {
    const ArrayData& v = *values_;
    const int64_t s = v.offset + (first_ + i) * n_;
    const uint8_t* p = v.buffers[1].data();
    c.x = load<double>(p, s);
    c.y = load<double>(p, s + 1);
    if (z_pos_ >= 0) c.z = load<double>(p, s + z_pos_);
    if (m_pos_ >= 0) c.m = load<double>(p, s + m_pos_);
    return c;
  }
  c.x = x_->value<double>(i);
  c.y = y_->value<double>(i);
  if (z_) c.z = z_->value<double>(i);
  if (m_) c.m = m_->value<double>(i);
  return c;
}

std::vector<Coord> Coords::range(uint64_t start, uint64_t end) const {
  std::vector<Coord> out;
  if (start >= end) return out;
  out.reserve(end - start);
  for (uint64_t i = start; i < end; ++i) out.push_back(get(static_cast<int64_t>(i)));
  return out;
}

namespace {

void open_ring(std::vector<Coord>& r) {
  if (r.size() >= 2 && r.back().x == r.front().x && r.back().y == r.front().y) r.pop_back();
}

// The rings [b, e) of the ring level, each opened; none when there is no ring.
std::optional<kxvector::Polygon> polygon(const std::vector<uint64_t>& rings, const Coords& coords, uint64_t b,
                                         uint64_t e) {
  if (b >= e) return std::nullopt;
  kxvector::Polygon p;
  for (uint64_t j = b; j < e; ++j) {
    std::vector<Coord> r = coords.range(rings[j], rings[j + 1]);
    open_ring(r);
    if (j == b) p.exterior = std::move(r);
    else p.interiors.push_back(std::move(r));
  }
  return p;
}

}  // namespace

Result<std::vector<std::optional<Geometry>>> native_geometries(const Array& array, Native native) {
  const int levels = list_levels(native);
  std::vector<ListLevel> lv;
  Array inner = array;
  for (int k = 0; k < levels; ++k) {
    KX_ASSIGN_OR_RETURN(ListLevel level, list_level(inner));
    inner = level.child;
    lv.push_back(std::move(level));
  }
  KX_ASSIGN_OR_RETURN(Coords coords, Coords::make(inner));
  const ArrayData& g = *array;
  std::vector<std::optional<Geometry>> out(static_cast<size_t>(g.length));
  for (int64_t i = 0; i < g.length; ++i) {
    if (g.is_null(i)) continue;
    auto& slot = out[static_cast<size_t>(i)];
    const size_t u = static_cast<size_t>(i);
    switch (native) {
      case Native::Point: {
        const Coord c = coords.get(i);
        if (!(std::isnan(c.x) && std::isnan(c.y))) slot = Geometry(kxvector::Point{c});
        break;
      }
      case Native::LineString:
        slot = Geometry(kxvector::LineString{coords.range(lv[0].offsets[u], lv[0].offsets[u + 1])});
        break;
      case Native::MultiPoint:
        slot = Geometry(kxvector::MultiPoint{coords.range(lv[0].offsets[u], lv[0].offsets[u + 1])});
        break;
      case Native::MultiLineString: {
        kxvector::MultiLineString ml;
        for (uint64_t j = lv[0].offsets[u]; j < lv[0].offsets[u + 1]; ++j)
          ml.lines.push_back(coords.range(lv[1].offsets[j], lv[1].offsets[j + 1]));
        slot = Geometry(std::move(ml));
        break;
      }
      case Native::Polygon:
        // No ring: the empty polygon (POLYGON EMPTY), not a missing geometry.
        slot = Geometry(polygon(lv[1].offsets, coords, lv[0].offsets[u], lv[0].offsets[u + 1]).value_or(kxvector::Polygon{}));
        break;
      case Native::MultiPolygon: {
        kxvector::MultiPolygon mp;
        for (uint64_t k = lv[0].offsets[u]; k < lv[0].offsets[u + 1]; ++k) {
          if (auto p = polygon(lv[2].offsets, coords, lv[1].offsets[k], lv[1].offsets[k + 1]))
            mp.polygons.push_back(std::move(*p));
        }
        slot = Geometry(std::move(mp));
        break;
      }
    }
  }
  return out;
}

}  // namespace gorvex::arrow
