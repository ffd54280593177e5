// GML 2 and 3 geometry elements to geometries: coordinates in pos/posList,
// coordinates (with its separators) and coord; rings, patches and members.
// Arc, ArcString and Circle segments are linearised (vector_lib/curve.h);
// segment kinds whose points are not on the line (ArcByCenterPoint, Bezier,
// ...) are refused by name.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <string>

#include "base/stack_room.h"
#include "core/drivers/vector/gml/gml.h"
#include "core/drivers/vector/text_common.h"
#include "vector_lib/curve.h"

namespace gorvex::drivers::gml {

using kxvector::Coord;
using kxvector::Geometry;
using kxvector::GeometryType;

namespace {

constexpr std::string_view kGeometryNames[] = {
    "Point",       "Curve",          "Polygon",         "Surface",           "LineString",        "LinearRing",
    "MultiPoint",  "MultiCurve",     "MultiPolygon",    "MultiSurface",      "MultiGeometry",     "CompositeCurve",
    "MultiLineString", "CompositeSurface", "OrientableSurface", "GeometryCollection", "OrientableCurve"};

// A decimal number; the words inf, infinity and nan only when the text does
// not start like a plain number (they are rare, and checking them costs).
std::optional<double> number(std::string_view t) {
  const size_t lead = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  const bool plain = t.size() > lead && ((t[lead] >= '0' && t[lead] <= '9') || t[lead] == '.');
  return vector::parse_float(t, !plain);
}

// The srsDimension in force for an element: its own when it is an unsigned
// decimal number, else the inherited one.
size_t dimension_of(const xml::Element& e, size_t inherited) {
  const auto v = e.attribute("srsDimension");
  if (!v) return inherited;
  std::string_view t = *v;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.front() < '0' || t.front() > '9') return inherited;
  uint64_t d = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return inherited;
  return static_cast<size_t>(d);
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Counts the numbers of a pos/posList text.
size_t number_count(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    if (i < text.size()) ++n;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
  }
  return n;
}

void pos_coords(std::string_view text, size_t dimension, std::vector<Coord>& out) {
  // Undeclared (0), exactly three numbers are one 3D position, as GDAL
  // writes a 3D point; any other count is pairs.
  if (dimension == 0) dimension = number_count(text) == 3 ? 3 : 2;
  const size_t width = dimension < 3 ? 2 : dimension;
  double tuple[3] = {0, 0, 0};
  size_t have = 0;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && is_ascii_space(text[i])) ++i;
    const size_t s = i;
    while (i < n && !is_ascii_space(text[i])) ++i;
    if (s == i) break;
    const auto v = number(text.substr(s, i - s));
    if (!v) continue;
    if (have < 3) tuple[have] = *v;
    if (++have == width) {
      out.push_back(width >= 3 ? Coord::xyz(tuple[0], tuple[1], tuple[2]) : Coord::xy(tuple[0], tuple[1]));
      have = 0;
    }
  }
}

std::optional<double> trimmed_number(std::string_view t) {
  t = vector::trim_unicode(t);
  if (t.empty()) return std::nullopt;
  return number(t);
}

std::optional<Coord> coord_element(const xml::Element& e) {
  const xml::Element* x = e.child("X");
  const xml::Element* y = e.child("Y");
  if (x == nullptr || y == nullptr) return std::nullopt;
  const auto xv = trimmed_number(x->text);
  const auto yv = trimmed_number(y->text);
  if (!xv || !yv) return std::nullopt;
  Coord c = Coord::xy(*xv, *yv);
  if (auto z = e.child_text("Z")) {
    if (auto zv = number(*z)) c.z = *zv;
  }
  return c;
}

// Splits at every occurrence of `sep` (not empty).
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

// Splits at runs of Unicode white space; no empty pieces.
std::vector<std::string_view> split_space(std::string_view t) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < t.size()) {
    while (i < t.size()) {
      const size_t k = vector::space_at(t.substr(i));
      if (k == 0) break;
      i += k;
    }
    const size_t s = i;
    while (i < t.size() && vector::space_at(t.substr(i)) == 0) ++i;
    if (i > s) out.push_back(t.substr(s, i - s));
  }
  return out;
}

void coordinates_element(const xml::Element& e, std::vector<Coord>& out) {
  const auto cs_attr = e.attribute("cs");
  const auto ts_attr = e.attribute("ts");
  const auto dec_attr = e.attribute("decimal");
  const std::string_view cs = cs_attr && !cs_attr->empty() ? *cs_attr : ",";
  const std::string_view ts = ts_attr ? *ts_attr : " ";
  const std::string_view decimal = dec_attr && !dec_attr->empty() ? *dec_attr : ".";
  std::vector<std::string_view> tuples;
  if (!vector::trim_unicode(ts).empty()) {
    for (std::string_view t : split_at(e.text, ts)) {
      t = vector::trim_unicode(t);
      if (!t.empty()) tuples.push_back(t);
    }
  } else {
    tuples = split_space(e.text);
  }
  std::string piece;
  for (std::string_view tuple : tuples) {
    double v[3];
    size_t have = 0;
    for (std::string_view p : split_at(tuple, cs)) {
      p = vector::trim_unicode(p);
      std::optional<double> d;
      if (decimal == ".") {
        d = number(p);
      } else {
        piece.clear();
        size_t start = 0;
        for (;;) {
          const size_t at = p.find(decimal, start);
          if (at == std::string_view::npos) break;
          piece.append(p.substr(start, at - start));
          piece += '.';
          start = at + decimal.size();
        }
        piece.append(p.substr(start));
        d = number(piece);
      }
      if (!d) continue;
      if (have < 3) v[have] = *d;
      ++have;
    }
    if (have < 2) continue;
    out.push_back(have >= 3 ? Coord::xyz(v[0], v[1], v[2]) : Coord::xy(v[0], v[1]));
  }
}

void make_open(std::vector<Coord>& ring) {
  if (ring.size() >= 2 && ring.front().x == ring.back().x && ring.front().y == ring.back().y) ring.pop_back();
}

Geometry multi_of(GeometryType kind, std::vector<Geometry> parts) {
  switch (kind) {
    case GeometryType::MultiPoint: {
      kxvector::MultiPoint m;
      for (auto& g : parts) {
        if (g.is<kxvector::Point>()) m.points.push_back(g.as<kxvector::Point>().coord);
        else if (g.is<kxvector::MultiPoint>())
          for (auto& c : g.as<kxvector::MultiPoint>().points) m.points.push_back(c);
      }
      return m;
    }
    case GeometryType::MultiLineString: {
      kxvector::MultiLineString m;
      for (auto& g : parts) {
        if (g.is<kxvector::LineString>()) m.lines.push_back(std::move(g.as<kxvector::LineString>().coords));
        else if (g.is<kxvector::MultiLineString>())
          for (auto& l : g.as<kxvector::MultiLineString>().lines) m.lines.push_back(std::move(l));
      }
      return m;
    }
    default: {
      kxvector::MultiPolygon m;
      for (auto& g : parts) {
        if (g.is<kxvector::Polygon>()) m.polygons.push_back(std::move(g.as<kxvector::Polygon>()));
        else if (g.is<kxvector::MultiPolygon>())
          for (auto& p : g.as<kxvector::MultiPolygon>().polygons) m.polygons.push_back(std::move(p));
      }
      return m;
    }
  }
}

// Curve segment kinds whose points are not vertices of a line nor points on
// a circle through three of them: read as a line they would be wrong.
bool is_unsupported_segment(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "ArcByCenterPoint", "ArcByBulge", "ArcStringByBulge", "Bezier",    "BSpline",
      "Clothoid",         "CubicSpline",         "OffsetCurve", "Geodesic",        "GeodesicString"};
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

// Appends the next piece of a curve, its first point once when it repeats
// the last point so far.
void append_piece(std::vector<Coord>& out, const std::vector<Coord>& piece) {
  size_t from = 0;
  if (!out.empty() && !piece.empty() && out.back().x == piece.front().x && out.back().y == piece.front().y) from = 1;
  out.insert(out.end(), piece.begin() + static_cast<ptrdiff_t>(from), piece.end());
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

bool is_geometry_name(std::string_view name) {
  for (std::string_view n : kGeometryNames) {
    if (n == name) return true;
  }
  return false;
}

Result<void> coords(const xml::Element& e, size_t dimension, std::vector<Coord>& out) {
  dimension = dimension_of(e, dimension);
  if (e.name == "pos" || e.name == "posList") {
    // A lone position of two numbers under a 3D srsDimension is a 2D
    // position, as other readers take it, not a position short of its z.
    if (e.name == "pos" && dimension >= 3 && number_count(e.text) == 2) dimension = 2;
    pos_coords(e.text, dimension, out);
  } else if (e.name == "coord") {
    if (auto c = coord_element(e)) out.push_back(*c);
  } else if (e.name == "coordinates") {
    coordinates_element(e, out);
  } else if (e.name == "ArcString" || e.name == "Arc" || e.name == "Circle") {
    // Curve segments through points on circles, linearised; the segment's
    // first point is the last one's end and is kept once.
    std::vector<Coord> points;
    for (const xml::Element& c : e.children) KX_RETURN_IF_ERROR(coords(c, dimension, points));
    kxvector::geometry::CurveResult<std::vector<Coord>> line = std::vector<Coord>();
    if (e.name != "Circle") line = kxvector::geometry::linearize_circular_string(points);
    else if (points.size() == 3) line = kxvector::geometry::linearize_circle(points[0], points[1], points[2]);
    else line = kxbase::Err("Circle has " + std::to_string(points.size()) + " points (3 are needed)");
    if (!line.ok()) return kxbase::Err(Error::invalid_data("GML " + std::string(e.name) + ": " + line.error()));
    append_piece(out, *line);
  } else if (e.name == "CircleByCenterPoint") {
    // A whole circle from its centre and radius, the radius taken in the
    // coordinates' own units; linearised as a Circle through three of its points.
    std::vector<Coord> centre;
    for (const xml::Element& c : e.children)
      if (c.name == "pos" || c.name == "pointProperty") KX_RETURN_IF_ERROR(coords(c, dimension, centre));
    const xml::Element* r = e.child("radius");
    const std::optional<double> radius = r ? vector::parse_float(vector::trim_unicode(r->text), false) : std::nullopt;
    if (centre.size() != 1 || !radius || !(*radius > 0) || !std::isfinite(*radius))
      return kxbase::Err(Error::invalid_data("GML CircleByCenterPoint: a centre and a positive radius are needed"));
    const Coord o = centre[0];
    const auto at = [&](double dx, double dy) {
      Coord p = o;
      p.x += dx;
      p.y += dy;
      return p;
    };
    auto line = kxvector::geometry::linearize_circle(at(*radius, 0), at(0, *radius), at(-*radius, 0));
    if (!line.ok()) return kxbase::Err(Error::invalid_data("GML CircleByCenterPoint: " + line.error()));
    append_piece(out, *line);
  } else if (e.name == "segments" || e.name == "CompositeCurve" || e.name == "Ring") {
    // The pieces of one curve (a Ring's curveMembers too): each starts where
    // the last ended, and that shared point is kept once.
    for (const xml::Element& c : e.children) {
      std::vector<Coord> piece;
      KX_RETURN_IF_ERROR(coords(c, dimension, piece));
      append_piece(out, piece);
    }
  } else if (is_unsupported_segment(e.name)) {
    return kxbase::Err(Error::unsupported("GML curve segment " + std::string(e.name) + " cannot be read"));
  } else {
    for (const xml::Element& c : e.children) KX_RETURN_IF_ERROR(coords(c, dimension, out));
  }
  return {};
}

Result<std::optional<kxvector::Polygon>> polygon(const xml::Element& given, size_t dimension) {
  using Out = std::optional<kxvector::Polygon>;
  const xml::Element* e = given.find("PolygonPatch");
  if (e == nullptr) e = &given;
  else dimension = dimension_of(*e, dimension);
  const xml::Element* exterior = e->child("exterior");
  if (exterior == nullptr) exterior = e->child("outerBoundaryIs");
  if (exterior == nullptr) return Out();
  kxvector::Polygon p;
  KX_RETURN_IF_ERROR(coords(*exterior, dimension, p.exterior));
  make_open(p.exterior);
  for (const xml::Element& c : e->children) {
    if (c.name != "interior" && c.name != "innerBoundaryIs") continue;
    std::vector<Coord> ring;
    KX_RETURN_IF_ERROR(coords(c, dimension, ring));
    make_open(ring);
    p.interiors.push_back(std::move(ring));
  }
  return Out(std::move(p));
}

Result<std::vector<Geometry>> members(const xml::Element& e, size_t dimension, size_t depth) {
  std::vector<Geometry> out;
  if (depth >= kMaxNesting || !kxbase::stack_has_room()) return out;
  for (const xml::Element& c : e.children) {
    if (ends_with(c.name, "Members")) {
      for (const xml::Element& m : c.children) {
        KX_ASSIGN_OR_RETURN(std::optional<Geometry> g, geometry(m, dimension, depth + 1));
        if (g) out.push_back(std::move(*g));
      }
    } else if (ends_with(c.name, "Member")) {
      if (!c.children.empty()) {
        KX_ASSIGN_OR_RETURN(std::optional<Geometry> g, geometry(c.children.front(), dimension, depth + 1));
        if (g) out.push_back(std::move(*g));
      }
    }
  }
  return out;
}

Result<std::optional<Geometry>> geometry(const xml::Element& e, size_t dimension, size_t depth) {
  using Out = std::optional<Geometry>;
  dimension = dimension_of(e, dimension);
  const std::string_view n = e.name;
  if (n == "Point") {
    std::vector<Coord> cs;
    KX_RETURN_IF_ERROR(coords(e, dimension, cs));
    if (cs.empty()) return Out();
    return Out(Geometry::point(cs.front()));
  }
  if (n == "LineString" || n == "LinearRing" || n == "Curve" || n == "CompositeCurve") {
    std::vector<Coord> cs;
    KX_RETURN_IF_ERROR(coords(e, dimension, cs));
    return Out(Geometry::line_string(std::move(cs)));
  }
  if (n == "Surface") {
    // Every PolygonPatch of the surface: one patch is a Polygon, more are
    // the parts of a MultiPolygon (none is dropped).
    std::vector<const xml::Element*> patches;
    e.find_all("PolygonPatch", patches);
    if (patches.size() > 1) {
      kxvector::MultiPolygon m;
      for (const xml::Element* patch : patches) {
        KX_ASSIGN_OR_RETURN(auto p, polygon(*patch, dimension));
        if (p) m.polygons.push_back(std::move(*p));
      }
      return Out(Geometry(std::move(m)));
    }
  }
  if (n == "OrientableCurve") {
    // The base curve as stored; the orientation flag is not applied, as the
    // reference readers do not apply it either.
    const xml::Element* base = e.child("baseCurve");
    if (base == nullptr || base->children.empty()) return Out();
    return geometry(base->children.front(), dimension, depth + 1);
  }
  if (n == "Polygon" || n == "Surface") {
    KX_ASSIGN_OR_RETURN(auto p, polygon(e, dimension));
    if (!p) return Out();
    return Out(Geometry(std::move(*p)));
  }
  if (n == "MultiPoint" || n == "MultiLineString" || n == "MultiCurve" || n == "MultiPolygon" ||
      n == "MultiSurface" || n == "CompositeSurface") {
    KX_ASSIGN_OR_RETURN(auto parts, members(e, dimension, depth));
    const GeometryType kind = n == "MultiPoint" ? GeometryType::MultiPoint
                              : (n == "MultiLineString" || n == "MultiCurve") ? GeometryType::MultiLineString
                                                                              : GeometryType::MultiPolygon;
    return Out(multi_of(kind, std::move(parts)));
  }
  if (n == "MultiGeometry" || n == "GeometryCollection") {
    kxvector::GeometryCollection gc;
    KX_ASSIGN_OR_RETURN(gc.geometries, members(e, dimension, depth));
    return Out(Geometry(std::move(gc)));
  }
  if (n == "OrientableSurface") {
    const xml::Element* inner = e.find("Polygon");
    if (inner == nullptr) inner = e.find("Surface");
    if (inner == nullptr) return Out();
    return geometry(*inner, dimension, depth);
  }
  return Out();
}

void swap_xy(Geometry& g) {
  g.for_each_coord([](Coord& c) { std::swap(c.x, c.y); });
}

}  // namespace gorvex::drivers::gml
