// GML geometry elements to geometries: GML 3 (pos, posList, exterior,
// interior) and the GML 2 forms (coordinates, outerBoundaryIs,
// innerBoundaryIs) as far as points, lines and polygon holders go.
#include <string>
#include <utility>

#include "base/stack_room.h"
#include "base/text.h"
#include "vector_lib/gml/gml.h"
#include "vector_lib/xml/xml_numbers.h"

namespace kxvector::gml {

namespace {

GeoError fail(std::string msg) { return GeoError::gml_parse(0, std::move(msg)); }

// The srsDimension an element declares (2 or 3), else the one in force.
size_t dimension_of(const XmlNode& e, size_t inherited) {
  if (const std::string* d = e.attr("srsDimension")) {
    const auto v = xml::parse_int(xml::trim(*d));
    if (v && (*v == 2 || *v == 3)) return static_cast<size_t>(*v);
  }
  return inherited;
}

GeoResult<std::vector<Coord>> list_of(const XmlNode& e, size_t dimension) {
  return parse_coord_list(e.text, dimension_of(e, dimension));
}

// All pos children concatenated.
GeoResult<std::vector<Coord>> pos_children(const XmlNode& e, size_t dimension) {
  std::vector<Coord> out;
  for (const XmlNode& c : e.children) {
    if (c.local_name() != "pos") continue;
    KX_ASSIGN_OR_RETURN(std::vector<Coord> part, list_of(c, dimension));
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

GeoResult<Coord> parse_point(const XmlNode& e, size_t dimension) {
  dimension = dimension_of(e, dimension);
  if (const XmlNode* pos = e.child("pos")) {
    KX_ASSIGN_OR_RETURN(std::vector<Coord> list, list_of(*pos, dimension));
    if (list.empty()) return kxbase::Err(fail("empty gml:pos"));
    return list.front();
  }
  if (const XmlNode* coords = e.child("coordinates")) {
    KX_ASSIGN_OR_RETURN(std::vector<Coord> list, parse_coordinates_legacy(coords->text));
    if (list.empty()) return kxbase::Err(fail("empty gml:coordinates"));
    return list.front();
  }
  return kxbase::Err(fail("Point missing pos/coordinates"));
}

GeoResult<std::vector<Coord>> parse_line_string(const XmlNode& e, size_t dimension) {
  dimension = dimension_of(e, dimension);
  if (const XmlNode* list = e.child("posList")) return list_of(*list, dimension);
  KX_ASSIGN_OR_RETURN(std::vector<Coord> points, pos_children(e, dimension));
  if (!points.empty()) return points;
  if (const XmlNode* coords = e.child("coordinates")) return parse_coordinates_legacy(coords->text);
  return kxbase::Err(fail("LineString missing coordinates"));
}

GeoResult<Ring> parse_ring(const XmlNode& holder, size_t dimension) {
  const XmlNode* ring = holder.local_name() == "LinearRing" ? &holder : holder.child("LinearRing");
  if (ring == nullptr) return kxbase::Err(fail("missing LinearRing"));
  dimension = dimension_of(*ring, dimension);
  Ring out;
  if (const XmlNode* list = ring->child("posList")) {
    KX_ASSIGN_OR_RETURN(out, list_of(*list, dimension));
  } else {
    KX_ASSIGN_OR_RETURN(out, pos_children(*ring, dimension));
    if (out.empty()) return kxbase::Err(fail("LinearRing missing pos/posList"));
  }
  // Rings are held open in memory.
  if (out.size() > 1 && out.back() == out.front()) out.pop_back();
  return out;
}

GeoResult<Polygon> parse_polygon(const XmlNode& e, size_t dimension) {
  dimension = dimension_of(e, dimension);
  const XmlNode* exterior = e.child("exterior");
  if (exterior == nullptr) exterior = e.child("outerBoundaryIs");
  if (exterior == nullptr) return kxbase::Err(fail("Polygon missing exterior"));
  Polygon p;
  KX_ASSIGN_OR_RETURN(p.exterior, parse_ring(*exterior, dimension));
  for (const XmlNode& c : e.children) {
    const std::string_view n = c.local_name();
    if (n != "interior" && n != "innerBoundaryIs") continue;
    KX_ASSIGN_OR_RETURN(Ring hole, parse_ring(c, dimension));
    p.interiors.push_back(std::move(hole));
  }
  return p;
}

bool one_of(std::string_view n, std::initializer_list<std::string_view> names) {
  for (std::string_view x : names)
    if (n == x) return true;
  return false;
}

}  // namespace

bool is_geometry_name(std::string_view n) {
  return one_of(n, {"Point", "LineString", "Polygon", "MultiPoint", "MultiLineString", "MultiPolygon",
                    "GeometryCollection"});
}

bool is_unread_geometry_name(std::string_view n) {
  return one_of(n, {"Curve", "CompositeCurve", "OrientableCurve", "Surface", "CompositeSurface",
                    "OrientableSurface", "PolyhedralSurface", "TriangulatedSurface", "Tin", "MultiCurve",
                    "MultiSurface", "MultiGeometry", "Solid", "CompositeSolid", "MultiSolid"});
}

GeoResult<std::vector<Coord>> parse_coord_list(std::string_view text, size_t dimension) {
  std::vector<double> numbers;
  std::optional<std::string> bad;
  xml::for_each_token(text, [&](std::string_view piece) {
    if (bad) return;
    if (auto v = xml::parse_float(piece)) numbers.push_back(*v);
    else bad = std::string(piece);
  });
  if (bad) return kxbase::Err(fail("invalid coordinate value '" + *bad + "'"));
  std::vector<Coord> out;
  if (dimension != 3) dimension = 2;
  out.reserve(numbers.size() / dimension);
  for (size_t i = 0; i + dimension <= numbers.size(); i += dimension) {
    if (dimension == 3) out.push_back(Coord::xyz(numbers[i], numbers[i + 1], numbers[i + 2]));
    else out.push_back(Coord::xy(numbers[i], numbers[i + 1]));
  }
  return out;
}

GeoResult<std::vector<Coord>> parse_coordinates_legacy(std::string_view text) {
  std::vector<Coord> out;
  std::optional<GeoError> bad;
  xml::for_each_token(text, [&](std::string_view tuple) {
    if (bad) return;
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
      const size_t comma = tuple.find(',', start);
      parts.push_back(tuple.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (parts.size() < 2) return;
    static constexpr const char* kAxis[] = {"X", "Y", "Z"};
    double v[3] = {0, 0, 0};
    const size_t n = parts.size() >= 3 ? 3 : 2;
    for (size_t k = 0; k < n; ++k) {
      const auto parsed = xml::parse_float(parts[k]);
      if (!parsed) {
        bad = fail(std::string("invalid ") + kAxis[k] + " value '" + std::string(parts[k]) + "'");
        return;
      }
      v[k] = *parsed;
    }
    out.push_back(n == 3 ? Coord::xyz(v[0], v[1], v[2]) : Coord::xy(v[0], v[1]));
  });
  if (bad) return kxbase::Err(std::move(*bad));
  return out;
}

GeoResult<Geometry> parse_geometry(const XmlNode& e, size_t dimension, size_t depth) {
  dimension = dimension_of(e, dimension);
  const std::string_view n = e.local_name();
  if (n == "Point") {
    KX_ASSIGN_OR_RETURN(Coord c, parse_point(e, dimension));
    return Geometry(Point{c});
  }
  if (n == "LineString") {
    KX_ASSIGN_OR_RETURN(std::vector<Coord> line, parse_line_string(e, dimension));
    return Geometry(LineString{std::move(line)});
  }
  if (n == "Polygon") {
    KX_ASSIGN_OR_RETURN(Polygon p, parse_polygon(e, dimension));
    return Geometry(std::move(p));
  }
  if (n == "MultiPoint") {
    MultiPoint mp;
    for (const XmlNode& m : e.children) {
      if (!one_of(m.local_name(), {"member", "pointMember", "pointMembers"})) continue;
      if (const XmlNode* p = m.child("Point")) {
        KX_ASSIGN_OR_RETURN(Coord c, parse_point(*p, dimension_of(m, dimension)));
        mp.points.push_back(c);
      }
    }
    return Geometry(std::move(mp));
  }
  if (n == "MultiLineString") {
    MultiLineString ml;
    for (const XmlNode& m : e.children) {
      if (!one_of(m.local_name(), {"member", "lineStringMember", "lineStringMembers"})) continue;
      if (const XmlNode* l = m.child("LineString")) {
        KX_ASSIGN_OR_RETURN(std::vector<Coord> line, parse_line_string(*l, dimension_of(m, dimension)));
        ml.lines.push_back(std::move(line));
      }
    }
    return Geometry(std::move(ml));
  }
  if (n == "MultiPolygon") {
    MultiPolygon mp;
    for (const XmlNode& m : e.children) {
      if (!one_of(m.local_name(), {"member", "polygonMember", "polygonMembers"})) continue;
      if (const XmlNode* p = m.child("Polygon")) {
        KX_ASSIGN_OR_RETURN(Polygon poly, parse_polygon(*p, dimension_of(m, dimension)));
        mp.polygons.push_back(std::move(poly));
      }
    }
    return Geometry(std::move(mp));
  }
  if (n == "GeometryCollection") {
    if (depth >= kMaxGeometryNesting || !kxbase::stack_has_room())
      return kxbase::Err(fail("geometry collections nested deeper than " + std::to_string(kMaxGeometryNesting)));
    GeometryCollection gc;
    for (const XmlNode& m : e.children) {
      if (!one_of(m.local_name(), {"member", "geometryMember"})) continue;
      for (const XmlNode& c : m.children) {
        if (!is_geometry_name(c.local_name()) && !is_unread_geometry_name(c.local_name())) continue;
        KX_ASSIGN_OR_RETURN(Geometry g, parse_geometry(c, dimension_of(m, dimension), depth + 1));
        gc.geometries.push_back(std::move(g));
        break;
      }
    }
    return Geometry(std::move(gc));
  }
  if (is_unread_geometry_name(n))
    return kxbase::Err(GeoError::not_implemented("GML geometry element " + std::string(n)));
  return kxbase::Err(fail("unsupported geometry element " + e.name));
}

bool names_lat_first(std::string_view srs_name) {
  const std::string low = kxbase::ascii_lower(srs_name);
  return (low.starts_with("urn:") || low.find("/def/crs/") != std::string::npos) &&
         low.find("epsg") != std::string::npos;
}

void swap_xy(Geometry& g) {
  g.for_each_coord([](Coord& c) { std::swap(c.x, c.y); });
}

}  // namespace kxvector::gml
