// GML geometry elements to geometries: the GML 2 forms (coordinates, coord,
// outerBoundaryIs, innerBoundaryIs, the *Member aggregates) and the GML 3
// ones (pos, posList, exterior, interior, Curve segments, Surface patches,
// MultiCurve, MultiSurface, CompositeSurface, MultiGeometry). Arc, ArcString
// and Circle segments are linearised like every other curve reader's;
// anything else is refused by name.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <utility>

#include "base/stack_room.h"
#include "base/text.h"
#include "vector_lib/curve.h"
#include "vector_lib/gml/gml.h"
#include "vector_lib/xml/xml_numbers.h"

namespace kxvector::gml {

namespace {

GeoError fail(std::string msg) { return GeoError::gml_parse(0, std::move(msg)); }

bool one_of(std::string_view n, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), n) != names.end();
}

// The srsDimension an element declares (2 or 3), else the one in force
// (0 while none is declared).
size_t dimension_of(const XmlNode& e, size_t inherited) {
  if (const std::string* d = e.attr("srsDimension")) {
    const auto v = xml::parse_int(xml::trim(*d));
    if (v && (*v == 2 || *v == 3)) return static_cast<size_t>(*v);
  }
  return inherited;
}

// Splits at every occurrence of `sep` (not empty); empty pieces count.
std::vector<std::string_view> split_at(std::string_view t, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t p = t.find(sep, start);
    if (p == std::string_view::npos) {
      out.push_back(t.substr(start));
      return out;
    }
    out.push_back(t.substr(start, p - start));
    start = p + sep.size();
  }
}

// A `coordinates` element with its own tuple, coordinate and decimal
// separators (white space, "," and "." unless it names others).
GeoResult<std::vector<Coord>> coordinates_element(const XmlNode& e) {
  const std::string* cs = e.attr("cs");
  const std::string* ts = e.attr("ts");
  const std::string* dec = e.attr("decimal");
  const bool plain = (cs == nullptr || *cs == ",") && (ts == nullptr || xml::trim(*ts).empty()) &&
                     (dec == nullptr || *dec == ".");
  if (plain) return parse_coordinates_legacy(e.text);
  const std::string_view csep = cs != nullptr && !cs->empty() ? std::string_view(*cs) : ",";
  const std::string_view decimal = dec != nullptr && !dec->empty() ? std::string_view(*dec) : ".";
  std::vector<std::string_view> tuples;
  if (ts != nullptr && !xml::trim(*ts).empty()) {
    for (std::string_view t : split_at(e.text, *ts))
      if (!xml::trim(t).empty()) tuples.push_back(xml::trim(t));
  } else {
    xml::for_each_token(e.text, [&](std::string_view t) { tuples.push_back(t); });
  }
  // Rewritten into the plain form, then read by the one parser.
  std::string plain_text;
  for (std::string_view tuple : tuples) {
    if (!plain_text.empty()) plain_text += ' ';
    bool first = true;
    for (std::string_view part : split_at(tuple, csep)) {
      if (!first) plain_text += ',';
      first = false;
      std::string_view p = xml::trim(part);
      for (std::string_view piece : split_at(p, decimal)) {
        if (piece.data() != p.data()) plain_text += '.';
        plain_text += piece;
      }
    }
  }
  return parse_coordinates_legacy(plain_text);
}

// A GML 2 `coord` element: X, Y and an optional Z child.
GeoResult<Coord> coord_element(const XmlNode& e) {
  static constexpr const char* kAxis[] = {"X", "Y", "Z"};
  double v[3] = {0, 0, 0};
  for (size_t k = 0; k < 3; ++k) {
    const XmlNode* a = e.child(kAxis[k]);
    if (a == nullptr) {
      if (k < 2) return kxbase::Err(fail(std::string("coord missing ") + kAxis[k]));
      return Coord::xy(v[0], v[1]);
    }
    const auto parsed = xml::parse_float(xml::trim(a->text));
    if (!parsed) return kxbase::Err(fail(std::string("invalid ") + kAxis[k] + " value '" + a->text + "'"));
    v[k] = *parsed;
  }
  return Coord::xyz(v[0], v[1], v[2]);
}

// The coordinates an element holds directly: its first posList, else its
// pos children, else its first coordinates, else its coord children. None
// when it holds none of them.
GeoResult<std::optional<std::vector<Coord>>> direct_coords(const XmlNode& e, size_t dimension) {
  using Out = std::optional<std::vector<Coord>>;
  dimension = dimension_of(e, dimension);
  if (const XmlNode* list = e.child("posList")) {
    KX_ASSIGN_OR_RETURN(std::vector<Coord> out, parse_coord_list(list->text, dimension_of(*list, dimension)));
    return Out(std::move(out));
  }
  std::vector<Coord> out;
  bool found = false;
  for (const XmlNode& c : e.children) {
    if (c.local_name() != "pos") continue;
    found = true;
    // A pos of two numbers under a 3D srsDimension is a 2D position, as
    // other readers take it, not a position short of its z.
    size_t pos_dimension = dimension_of(c, dimension);
    size_t count = 0;
    xml::for_each_token(c.text, [&](std::string_view) { ++count; });
    if (pos_dimension == 3 && count == 2) pos_dimension = 2;
    KX_ASSIGN_OR_RETURN(std::vector<Coord> part, parse_coord_list(c.text, pos_dimension));
    out.insert(out.end(), part.begin(), part.end());
  }
  if (found) return Out(std::move(out));
  if (const XmlNode* coords = e.child("coordinates")) {
    KX_ASSIGN_OR_RETURN(out, coordinates_element(*coords));
    return Out(std::move(out));
  }
  for (const XmlNode& c : e.children) {
    if (c.local_name() != "coord") continue;
    found = true;
    KX_ASSIGN_OR_RETURN(Coord one, coord_element(c));
    out.push_back(one);
  }
  if (found) return Out(std::move(out));
  return Out();
}

// Appends the next piece of a curve, its first point once when it repeats
// the last point so far.
void append_piece(std::vector<Coord>& out, const std::vector<Coord>& piece) {
  size_t from = 0;
  if (!out.empty() && !piece.empty() && out.back().x == piece.front().x && out.back().y == piece.front().y) from = 1;
  out.insert(out.end(), piece.begin() + static_cast<ptrdiff_t>(from), piece.end());
}

// Curve segment kinds whose points are neither vertices of a line nor points
// on a circle through three of them: read as a line they would be wrong.
bool is_unread_segment(std::string_view n) {
  return one_of(n, {"ArcByCenterPoint", "ArcByBulge", "ArcStringByBulge", "Bezier", "BSpline",
                    "Clothoid", "CubicSpline", "OffsetCurve", "Geodesic", "GeodesicString"});
}

GeoResult<std::vector<Coord>> line_of(const XmlNode& e, size_t dimension, size_t depth);

// One segment of a Curve's `segments`.
GeoResult<std::vector<Coord>> segment(const XmlNode& s, size_t dimension) {
  const std::string_view n = s.local_name();
  dimension = dimension_of(s, dimension);
  if (n == "LineStringSegment" || n == "Arc" || n == "ArcString" || n == "Circle") {
    KX_ASSIGN_OR_RETURN(auto points, direct_coords(s, dimension));
    if (!points) return kxbase::Err(fail(std::string(n) + " missing coordinates"));
    if (n == "LineStringSegment") return std::move(*points);
    geometry::CurveResult<std::vector<Coord>> line = std::vector<Coord>();
    if (n != "Circle") line = geometry::linearize_circular_string(*points);
    else if (points->size() == 3) line = geometry::linearize_circle((*points)[0], (*points)[1], (*points)[2]);
    else line = kxbase::Err("Circle has " + std::to_string(points->size()) + " points (3 are needed)");
    if (!line.ok()) return kxbase::Err(fail(std::string(n) + ": " + line.error()));
    return std::move(line).value();
  }
  if (n == "CircleByCenterPoint") {
    // A whole circle from its centre and radius, the radius taken in the
    // coordinates' own units; linearised as a Circle through three of its points.
    KX_ASSIGN_OR_RETURN(auto centre, direct_coords(s, dimension));
    const XmlNode* r = s.child("radius");
    const auto radius = r ? xml::parse_float(xml::trim(r->text)) : std::nullopt;
    if (!centre || centre->size() != 1 || !radius || !(*radius > 0) || !std::isfinite(*radius))
      return kxbase::Err(fail("CircleByCenterPoint needs a centre and a positive radius"));
    const Coord o = (*centre)[0];
    const auto at = [&](double dx, double dy) {
      Coord p = o;
      p.x += dx;
      p.y += dy;
      return p;
    };
    auto line = geometry::linearize_circle(at(*radius, 0), at(0, *radius), at(-*radius, 0));
    if (!line.ok()) return kxbase::Err(fail("CircleByCenterPoint: " + line.error()));
    return std::move(line).value();
  }
  if (is_unread_segment(n)) return kxbase::Err(GeoError::not_implemented("GML curve segment " + std::string(n)));
  return kxbase::Err(fail("unsupported curve segment " + s.name));
}

// The first child element of a property-like holder (curveMember,
// baseCurve...), or an error naming the holder.
GeoResult<const XmlNode*> held(const XmlNode& holder) {
  if (holder.children.empty()) return kxbase::Err(fail(holder.name + " holds no geometry"));
  return &holder.children.front();
}

// The coordinates of any one-dimensional element: LineString, LinearRing,
// Curve, CompositeCurve, OrientableCurve, Ring.
GeoResult<std::vector<Coord>> line_of(const XmlNode& e, size_t dimension, size_t depth) {
  if (depth >= kMaxGeometryNesting || !kxbase::stack_has_room())
    return kxbase::Err(fail("geometry nested deeper than " + std::to_string(kMaxGeometryNesting)));
  dimension = dimension_of(e, dimension);
  const std::string_view n = e.local_name();
  if (n == "LineString" || n == "LinearRing") {
    KX_ASSIGN_OR_RETURN(auto coords, direct_coords(e, dimension));
    if (!coords) return kxbase::Err(fail(std::string(n) + " missing coordinates"));
    return std::move(*coords);
  }
  std::vector<Coord> out;
  if (n == "Curve") {
    const XmlNode* segments = e.child("segments");
    if (segments == nullptr) return kxbase::Err(fail("Curve missing segments"));
    for (const XmlNode& s : segments->children) {
      KX_ASSIGN_OR_RETURN(std::vector<Coord> piece, segment(s, dimension_of(*segments, dimension)));
      append_piece(out, piece);
    }
    return out;
  }
  if (n == "CompositeCurve" || n == "Ring") {
    for (const XmlNode& m : e.children) {
      if (m.local_name() != "curveMember") continue;
      KX_ASSIGN_OR_RETURN(const XmlNode* c, held(m));
      KX_ASSIGN_OR_RETURN(std::vector<Coord> piece, line_of(*c, dimension_of(m, dimension), depth + 1));
      append_piece(out, piece);
    }
    return out;
  }
  if (n == "OrientableCurve") {
    const XmlNode* base = e.child("baseCurve");
    if (base == nullptr) return kxbase::Err(fail("OrientableCurve missing baseCurve"));
    KX_ASSIGN_OR_RETURN(const XmlNode* c, held(*base));
    KX_ASSIGN_OR_RETURN(out, line_of(*c, dimension, depth + 1));
    const std::string* orientation = e.attr("orientation");
    if (orientation != nullptr && xml::trim(*orientation) == "-") std::reverse(out.begin(), out.end());
    return out;
  }
  return kxbase::Err(fail("expected a curve, found " + e.name));
}

// Rings are held open in memory.
void make_open(Ring& ring) {
  if (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
}

GeoResult<Ring> parse_ring(const XmlNode& holder, size_t dimension, size_t depth) {
  const std::string_view hn = holder.local_name();
  const XmlNode* ring = hn == "LinearRing" || hn == "Ring" ? &holder : nullptr;
  if (ring == nullptr) {
    dimension = dimension_of(holder, dimension);
    for (const XmlNode& c : holder.children) {
      if (c.local_name() == "LinearRing" || c.local_name() == "Ring") {
        ring = &c;
        break;
      }
    }
  }
  if (ring == nullptr) return kxbase::Err(fail("missing LinearRing"));
  Ring out;
  if (ring->local_name() == "Ring") {
    KX_ASSIGN_OR_RETURN(out, line_of(*ring, dimension, depth + 1));
  } else {
    KX_ASSIGN_OR_RETURN(auto coords, direct_coords(*ring, dimension));
    if (!coords) return kxbase::Err(fail("LinearRing missing pos/posList/coordinates"));
    out = std::move(*coords);
  }
  make_open(out);
  return out;
}

// A Polygon or PolygonPatch.
GeoResult<Polygon> parse_polygon(const XmlNode& e, size_t dimension, size_t depth) {
  dimension = dimension_of(e, dimension);
  const XmlNode* exterior = e.child("exterior");
  if (exterior == nullptr) exterior = e.child("outerBoundaryIs");
  if (exterior == nullptr) return kxbase::Err(fail(std::string(e.local_name()) + " missing exterior"));
  Polygon p;
  KX_ASSIGN_OR_RETURN(p.exterior, parse_ring(*exterior, dimension, depth));
  for (const XmlNode& c : e.children) {
    const std::string_view n = c.local_name();
    if (n != "interior" && n != "innerBoundaryIs") continue;
    KX_ASSIGN_OR_RETURN(Ring hole, parse_ring(c, dimension, depth));
    p.interiors.push_back(std::move(hole));
  }
  return p;
}

// The polygons of any two-dimensional element: Polygon, Surface (one per
// patch), CompositeSurface, OrientableSurface, MultiSurface, MultiPolygon.
GeoResult<std::vector<Polygon>> polygons_of(const XmlNode& e, size_t dimension, size_t depth);

bool is_member(std::string_view n) { return n == "member" || (n.ends_with("Member") && n != "featureMember"); }
bool is_members(std::string_view n) { return n == "members" || n.ends_with("Members"); }

// The geometry elements of an aggregate's member and members children, in
// document order; an empty member (or one holding only a reference) is
// passed over.
std::vector<const XmlNode*> member_elements(const XmlNode& e) {
  std::vector<const XmlNode*> out;
  for (const XmlNode& m : e.children) {
    const std::string_view n = m.local_name();
    if (is_members(n)) {
      for (const XmlNode& c : m.children) out.push_back(&c);
    } else if (is_member(n) && !m.children.empty()) {
      out.push_back(&m.children.front());
    }
  }
  return out;
}

GeoResult<std::vector<Polygon>> polygons_of(const XmlNode& e, size_t dimension, size_t depth) {
  if (depth >= kMaxGeometryNesting || !kxbase::stack_has_room())
    return kxbase::Err(fail("geometry nested deeper than " + std::to_string(kMaxGeometryNesting)));
  dimension = dimension_of(e, dimension);
  const std::string_view n = e.local_name();
  std::vector<Polygon> out;
  if (n == "Polygon" || n == "PolygonPatch") {
    KX_ASSIGN_OR_RETURN(Polygon p, parse_polygon(e, dimension, depth));
    out.push_back(std::move(p));
    return out;
  }
  if (n == "Surface") {
    const XmlNode* patches = e.child("patches");
    if (patches == nullptr) patches = e.child("polygonPatches");
    if (patches == nullptr) return kxbase::Err(fail("Surface missing patches"));
    for (const XmlNode& p : patches->children) {
      if (p.local_name() != "PolygonPatch")
        return kxbase::Err(GeoError::not_implemented("GML surface patch " + std::string(p.local_name())));
      KX_ASSIGN_OR_RETURN(Polygon poly, parse_polygon(p, dimension_of(*patches, dimension), depth));
      out.push_back(std::move(poly));
    }
    return out;
  }
  if (n == "OrientableSurface") {
    const XmlNode* base = e.child("baseSurface");
    if (base == nullptr) return kxbase::Err(fail("OrientableSurface missing baseSurface"));
    KX_ASSIGN_OR_RETURN(const XmlNode* s, held(*base));
    return polygons_of(*s, dimension, depth + 1);
  }
  if (n == "MultiPolygon" || n == "MultiSurface" || n == "CompositeSurface") {
    for (const XmlNode* m : member_elements(e)) {
      KX_ASSIGN_OR_RETURN(std::vector<Polygon> part, polygons_of(*m, dimension, depth + 1));
      for (Polygon& p : part) out.push_back(std::move(p));
    }
    return out;
  }
  if (is_unread_geometry_name(n)) return kxbase::Err(GeoError::not_implemented("GML geometry element " + std::string(n)));
  return kxbase::Err(fail("expected a surface, found " + e.name));
}

bool is_curve_name(std::string_view n) {
  return one_of(n, {"LineString", "LinearRing", "Curve", "CompositeCurve", "OrientableCurve", "Ring"});
}

}  // namespace

bool is_geometry_name(std::string_view n) {
  return one_of(n, {"Point", "LineString", "LinearRing", "Curve", "CompositeCurve", "OrientableCurve", "Polygon",
                    "Surface", "CompositeSurface", "OrientableSurface", "MultiPoint", "MultiLineString",
                    "MultiCurve", "MultiPolygon", "MultiSurface", "MultiGeometry", "GeometryCollection"});
}

bool is_unread_geometry_name(std::string_view n) {
  return one_of(n, {"PolyhedralSurface", "TriangulatedSurface", "Tin", "Solid", "CompositeSolid", "MultiSolid",
                    "Triangle", "Rectangle"});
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
  // Undeclared, exactly three numbers are one 3D position (a 3D pos as
  // GDAL writes it); any other count is pairs.
  if (dimension == 0) dimension = numbers.size() == 3 ? 3 : 2;
  if (dimension != 3) dimension = 2;
  std::vector<Coord> out;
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
    std::vector<std::string_view> parts = split_at(tuple, ",");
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
  if (depth >= kMaxGeometryNesting || !kxbase::stack_has_room())
    return kxbase::Err(fail("geometry collections nested deeper than " + std::to_string(kMaxGeometryNesting)));
  dimension = dimension_of(e, dimension);
  const std::string_view n = e.local_name();
  if (n == "Point") {
    KX_ASSIGN_OR_RETURN(auto coords, direct_coords(e, dimension));
    if (!coords) return kxbase::Err(fail("Point missing pos/coordinates"));
    if (coords->empty()) return kxbase::Err(fail(e.child("coordinates") ? "empty gml:coordinates" : "empty gml:pos"));
    return Geometry(Point{coords->front()});
  }
  if (is_curve_name(n)) {
    KX_ASSIGN_OR_RETURN(std::vector<Coord> line, line_of(e, dimension, depth));
    return Geometry(LineString{std::move(line)});
  }
  if (n == "Polygon" || n == "Surface" || n == "OrientableSurface") {
    KX_ASSIGN_OR_RETURN(std::vector<Polygon> polys, polygons_of(e, dimension, depth));
    // A surface of several patches is several polygons.
    if (polys.size() == 1) return Geometry(std::move(polys.front()));
    return Geometry(MultiPolygon{std::move(polys)});
  }
  if (n == "MultiPolygon" || n == "MultiSurface" || n == "CompositeSurface") {
    KX_ASSIGN_OR_RETURN(std::vector<Polygon> polys, polygons_of(e, dimension, depth));
    return Geometry(MultiPolygon{std::move(polys)});
  }
  if (n == "MultiPoint") {
    MultiPoint mp;
    for (const XmlNode* m : member_elements(e)) {
      KX_ASSIGN_OR_RETURN(Geometry g, parse_geometry(*m, dimension, depth + 1));
      if (g.is<Point>()) mp.points.push_back(g.as<Point>().coord);
      else if (g.is<MultiPoint>())
        for (const Coord& c : g.as<MultiPoint>().points) mp.points.push_back(c);
      else return kxbase::Err(fail("MultiPoint member is a " + m->name));
    }
    return Geometry(std::move(mp));
  }
  if (n == "MultiLineString" || n == "MultiCurve") {
    MultiLineString ml;
    for (const XmlNode* m : member_elements(e)) {
      if (m->local_name() == "MultiCurve" || m->local_name() == "MultiLineString") {
        KX_ASSIGN_OR_RETURN(Geometry g, parse_geometry(*m, dimension, depth + 1));
        for (auto& line : g.as<MultiLineString>().lines) ml.lines.push_back(std::move(line));
        continue;
      }
      if (!is_curve_name(m->local_name())) {
        if (is_unread_geometry_name(m->local_name()))
          return kxbase::Err(GeoError::not_implemented("GML geometry element " + std::string(m->local_name())));
        return kxbase::Err(fail(std::string(n) + " member is a " + m->name));
      }
      KX_ASSIGN_OR_RETURN(std::vector<Coord> line, line_of(*m, dimension, depth + 1));
      ml.lines.push_back(std::move(line));
    }
    return Geometry(std::move(ml));
  }
  if (n == "GeometryCollection" || n == "MultiGeometry") {
    GeometryCollection gc;
    for (const XmlNode* m : member_elements(e)) {
      KX_ASSIGN_OR_RETURN(Geometry g, parse_geometry(*m, dimension, depth + 1));
      gc.geometries.push_back(std::move(g));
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

std::optional<uint32_t> srs_name_epsg(std::string_view srs_name) {
  const std::string low = kxbase::ascii_lower(xml::trim(srs_name));
  size_t start = std::string::npos;
  if (const size_t at = low.find("epsg.xml#"); at != std::string::npos) {
    start = at + 9;
  } else if ((low.starts_with("urn:ogc:def:crs:epsg:") || low.starts_with("urn:x-ogc:def:crs:epsg:"))) {
    start = low.rfind(':') + 1;
  } else if (const size_t at = low.find("/def/crs/epsg/"); at != std::string::npos) {
    start = low.rfind('/') + 1;
  }
  if (start == std::string::npos || start >= low.size()) return std::nullopt;
  const auto v = kxbase::parse_unsigned_decimal(std::string_view(low).substr(start));
  if (!v || *v == 0 || *v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

void swap_xy(Geometry& g) {
  g.for_each_coord([](Coord& c) { std::swap(c.x, c.y); });
}

}  // namespace kxvector::gml
