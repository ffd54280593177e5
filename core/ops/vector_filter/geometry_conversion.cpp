#include "core/ops/vector_filter/geometry_conversion.h"

#include <string>

#include "base/text.h"
#include "core/drivers/vector/text_common.h"

namespace gorvex::ops::vector_filter {

using kxvector::Coord;
using kxvector::Geometry;

namespace {

bool same_xy(const Coord& a, const Coord& b) { return a.x == b.x && a.y == b.y; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

void explode_into(const Geometry& g, std::vector<Geometry>& out) {
  switch (g.type()) {
    case kxvector::GeometryType::Point:
    case kxvector::GeometryType::LineString:
    case kxvector::GeometryType::Polygon: out.push_back(g); break;
    case kxvector::GeometryType::MultiPoint:
      for (const Coord& c : g.as<kxvector::MultiPoint>().points) out.push_back(Geometry::point(c));
      break;
    case kxvector::GeometryType::MultiLineString:
      for (const auto& l : g.as<kxvector::MultiLineString>().lines) out.push_back(Geometry::line_string(l));
      break;
    case kxvector::GeometryType::MultiPolygon:
      for (const auto& p : g.as<kxvector::MultiPolygon>().polygons) out.push_back(Geometry(p));
      break;
    case kxvector::GeometryType::GeometryCollection:
      for (const auto& m : g.as<kxvector::GeometryCollection>().geometries) explode_into(m, out);
      break;
  }
}

// The collection rule: all parts of the required single kind make the multi
// geometry; any other part keeps the collection as it is.
Geometry from_collection(Geometry g, kxvector::GeometryType single) {
  const std::vector<Geometry> parts = explode(g);
  for (const auto& p : parts)
    if (p.type() != single) return g;
  switch (single) {
    case kxvector::GeometryType::Point: {
      kxvector::MultiPoint mp;
      for (const auto& p : parts) mp.points.push_back(p.as<kxvector::Point>().coord);
      return mp;
    }
    case kxvector::GeometryType::LineString: {
      kxvector::MultiLineString ml;
      for (const auto& p : parts) ml.lines.push_back(p.as<kxvector::LineString>().coords);
      return ml;
    }
    default: {
      kxvector::MultiPolygon mp;
      for (const auto& p : parts) mp.polygons.push_back(p.as<kxvector::Polygon>());
      return mp;
    }
  }
}

void push_closed_rings(const kxvector::Polygon& p, kxvector::MultiLineString& out) {
  out.lines.push_back(closed(p.exterior));
  for (const auto& r : p.interiors) out.lines.push_back(closed(r));
}

}  // namespace

Result<GeometryConversion> parse_geometry_conversion(std::string_view text) {
  const std::string t = kxbase::ascii_upper(drivers::vector::trim_unicode(text));
  std::string_view s = t;
  if (s.size() > 2 && ends_with(s, "25D")) s.remove_suffix(3);
  else if (s.size() >= 2 && ends_with(s, "ZM")) s.remove_suffix(2);
  else if (ends_with(s, "Z") || ends_with(s, "M")) s.remove_suffix(1);
  s = drivers::vector::trim_unicode(s);
  static constexpr std::pair<std::string_view, GeometryConversion> kWords[] = {
      {"POINT", GeometryConversion::Point},
      {"LINESTRING", GeometryConversion::LineString},
      {"POLYGON", GeometryConversion::Polygon},
      {"MULTIPOINT", GeometryConversion::MultiPoint},
      {"MULTILINESTRING", GeometryConversion::MultiLineString},
      {"MULTIPOLYGON", GeometryConversion::MultiPolygon},
      {"GEOMETRYCOLLECTION", GeometryConversion::GeometryCollection},
      {"PROMOTE_TO_MULTI", GeometryConversion::PromoteToMulti},
      {"CONVERT_TO_LINEAR", GeometryConversion::ConvertToLinear},
      {"CONVERT_TO_CURVE", GeometryConversion::ConvertToLinear},
      {"GEOMETRY", GeometryConversion::Geometry},
  };
  for (auto [word, value] : kWords)
    if (s == word) return value;
  return kxbase::Err(Error::invalid_argument("unknown geometry type '" + std::string(text) + "'"));
}

std::vector<Coord> closed(std::vector<Coord> ring) {
  if (ring.empty() || same_xy(ring.front(), ring.back())) return ring;
  ring.push_back(ring.front());
  return ring;
}

std::optional<std::vector<Coord>> join_lines(const std::vector<std::vector<Coord>>& lines) {
  if (lines.empty()) return std::nullopt;
  std::vector<Coord> out = lines.front();
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto& l = lines[i];
    if (out.empty() || l.empty() || !same_xy(out.back(), l.front())) return std::nullopt;
    out.insert(out.end(), l.begin() + 1, l.end());
  }
  return out;
}

std::vector<Geometry> explode(const Geometry& g) {
  std::vector<Geometry> out;
  explode_into(g, out);
  return out;
}

Geometry convert_geometry(Geometry g, GeometryConversion to) {
  using GT = kxvector::GeometryType;
  if (to == GeometryConversion::ConvertToLinear || to == GeometryConversion::Geometry) return g;
  if (to == GeometryConversion::PromoteToMulti) {
    switch (g.type()) {
      case GT::Point: to = GeometryConversion::MultiPoint; break;
      case GT::LineString: to = GeometryConversion::MultiLineString; break;
      case GT::Polygon: to = GeometryConversion::MultiPolygon; break;
      default: return g;
    }
  }
  const GT target = static_cast<GT>(to);
  if (g.type() == target) return g;
  switch (target) {
    case GT::Point:
      if (g.is<kxvector::MultiPoint>() && g.as<kxvector::MultiPoint>().points.size() == 1)
        return Geometry::point(g.as<kxvector::MultiPoint>().points[0]);
      return g;
    case GT::LineString:
      if (g.is<kxvector::Polygon>() && g.as<kxvector::Polygon>().interiors.empty())
        return Geometry::line_string(closed(g.as<kxvector::Polygon>().exterior));
      if (g.is<kxvector::MultiLineString>()) {
        if (auto joined = join_lines(g.as<kxvector::MultiLineString>().lines)) return Geometry::line_string(*joined);
      }
      return g;
    case GT::Polygon:
      if (g.is<kxvector::MultiPolygon>() && !g.as<kxvector::MultiPolygon>().polygons.empty()) {
        auto& members = g.as<kxvector::MultiPolygon>().polygons;
        kxvector::Polygon out = std::move(members[0]);
        for (size_t i = 1; i < members.size(); ++i) {
          out.interiors.push_back(std::move(members[i].exterior));
          for (auto& r : members[i].interiors) out.interiors.push_back(std::move(r));
        }
        return out;
      }
      return g;
    case GT::MultiPoint:
      if (g.is<kxvector::Point>()) return kxvector::MultiPoint{{g.as<kxvector::Point>().coord}};
      if (g.is<kxvector::GeometryCollection>()) return from_collection(std::move(g), GT::Point);
      return g;
    case GT::MultiLineString: {
      kxvector::MultiLineString ml;
      if (g.is<kxvector::LineString>()) {
        ml.lines.push_back(std::move(g.as<kxvector::LineString>().coords));
        return ml;
      }
      if (g.is<kxvector::Polygon>()) {
        push_closed_rings(g.as<kxvector::Polygon>(), ml);
        return ml;
      }
      if (g.is<kxvector::MultiPolygon>()) {
        for (const auto& p : g.as<kxvector::MultiPolygon>().polygons) push_closed_rings(p, ml);
        return ml;
      }
      if (g.is<kxvector::GeometryCollection>()) return from_collection(std::move(g), GT::LineString);
      return g;
    }
    case GT::MultiPolygon:
      if (g.is<kxvector::Polygon>()) return kxvector::MultiPolygon{{std::move(g.as<kxvector::Polygon>())}};
      if (g.is<kxvector::GeometryCollection>()) return from_collection(std::move(g), GT::Polygon);
      return g;
    case GT::GeometryCollection: return kxvector::GeometryCollection{explode(g)};
  }
  return g;
}

}  // namespace gorvex::ops::vector_filter
