// KML documents to one layer: placemarks anywhere in the tree, their
// name/description/ExtendedData as inferred fields and their first geometry.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/stack_room.h"
#include "base/text.h"
#include "vector_lib/kml/kml.h"
#include "vector_lib/text_records.h"
#include "vector_lib/xml/xml_numbers.h"

namespace kxvector::kml {

using xml::XmlNode;

namespace {

GeoError fail(std::string msg) { return GeoError::gml_parse(0, std::move(msg)); }

bool digit(char c) { return c >= '0' && c <= '9'; }

std::optional<bool> boolean_of(std::string_view t) {
  if (t.size() > 5) return std::nullopt;
  const std::string l = kxbase::ascii_lower(t);
  if (l == "1" || l == "yes" || l == "true") return true;
  if (l == "0" || l == "no" || l == "false") return false;
  return std::nullopt;
}

FieldType infer(std::string_view, std::string_view t) {
  if (boolean_of(t)) return FieldType::Boolean;
  if (xml::parse_int(t)) return FieldType::Integer;
  if (xml::parse_float(t)) return FieldType::Float;
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') {
    bool digits = true;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) digits = digits && digit(t[i]);
    if (digits) return FieldType::Date;
  }
  if (t.find('T') != std::string_view::npos && t.find('-') != std::string_view::npos) {
    size_t colons = 0;
    for (char c : t) colons += c == ':';
    if (t.ends_with('Z') || t.find('+') != std::string_view::npos || colons >= 2) return FieldType::DateTime;
  }
  return FieldType::Text;
}

FieldValue convert(std::string_view t, FieldType type) {
  switch (type) {
    case FieldType::Integer:
      if (auto v = xml::parse_int(t)) return FieldValue::integer(*v);
      break;
    case FieldType::Float:
      if (auto v = xml::parse_float(t)) return FieldValue::real(*v);
      break;
    case FieldType::Boolean:
      if (auto v = boolean_of(t)) return FieldValue::boolean(*v);
      break;
    case FieldType::Date: return FieldValue::date(std::string(t));
    case FieldType::DateTime: return FieldValue::date_time(std::string(t));
    default: break;
  }
  return FieldValue::text(std::string(t));
}

// Depth-first, an element before its children: the first Document whose
// first name child has text.
std::optional<std::string> document_name(const XmlNode& e) {
  if (e.local_name() == "Document") {
    if (const XmlNode* n = e.child("name")) {
      const std::string_view t = xml::trim(n->text);
      if (!t.empty()) return std::string(t);
    }
  }
  for (const XmlNode& c : e.children)
    if (auto n = document_name(c)) return n;
  return std::nullopt;
}

void put_text(TextRecord& r, const XmlNode& parent, std::string_view local) {
  if (const XmlNode* n = parent.child(local)) {
    const std::string_view t = xml::trim(n->text);
    if (!t.empty()) r.set(local, t);
  }
}

GeoResult<TextRecord> parse_placemark(const XmlNode& pm) {
  TextRecord r;
  put_text(r, pm, "name");
  put_text(r, pm, "description");
  if (const XmlNode* ext = pm.child("ExtendedData")) {
    for (const XmlNode& d : ext->children) {
      if (d.local_name() != "Data") continue;
      const std::string* name = d.attr("name");
      if (name == nullptr) continue;
      const XmlNode* v = d.child("value");
      r.set(*name, v ? xml::trim(v->text) : std::string_view());
    }
    for (const XmlNode& sd : ext->children) {
      if (sd.local_name() != "SchemaData") continue;
      for (const XmlNode& s : sd.children) {
        if (s.local_name() != "SimpleData") continue;
        if (const std::string* name = s.attr("name")) r.set(*name, xml::trim(s.text));
      }
    }
    for (const XmlNode& s : ext->children) {
      if (s.local_name() != "SimpleData") continue;
      if (const std::string* name = s.attr("name")) r.set(*name, xml::trim(s.text));
    }
  }
  for (const XmlNode& c : pm.children) {
    if (!is_geom_tag(c.local_name())) continue;
    KX_ASSIGN_OR_RETURN(Geometry g, parse_geometry(c));
    r.geometry = std::move(g);
    break;
  }
  return r;
}

// Every Placemark in document order, nested ones after their parent.
GeoResult<void> collect_placemarks(const XmlNode& e, std::vector<TextRecord>& out) {
  if (e.local_name() == "Placemark") {
    KX_ASSIGN_OR_RETURN(TextRecord r, parse_placemark(e));
    out.push_back(std::move(r));
  }
  for (const XmlNode& c : e.children) KX_RETURN_IF_ERROR(collect_placemarks(c, out));
  return {};
}

GeoResult<std::vector<Coord>> coordinates_child(const XmlNode& e, const char* missing) {
  const XmlNode* c = e.child("coordinates");
  if (c == nullptr) return kxbase::Err(fail(missing));
  return parse_kml_coordinates(c->text);
}

GeoResult<Ring> parse_ring(const XmlNode& e) {
  KX_ASSIGN_OR_RETURN(Ring ring, coordinates_child(e, "KML LinearRing missing coordinates"));
  if (ring.size() >= 3 && !(ring.front() == ring.back())) ring.push_back(ring.front());
  return ring;
}

GeoResult<Coord> parse_point(const XmlNode& e) {
  KX_ASSIGN_OR_RETURN(std::vector<Coord> list, coordinates_child(e, "KML Point missing coordinates"));
  if (list.empty()) return kxbase::Err(fail("KML Point has empty coordinates"));
  return list.front();
}

GeoResult<Polygon> parse_polygon(const XmlNode& e) {
  const XmlNode* outer = e.child("outerBoundaryIs");
  if (outer == nullptr) return kxbase::Err(fail("KML Polygon missing outerBoundaryIs"));
  const XmlNode* ring = outer->child("LinearRing");
  if (ring == nullptr) return kxbase::Err(fail("KML Polygon outerBoundaryIs missing LinearRing"));
  Polygon p;
  KX_ASSIGN_OR_RETURN(p.exterior, parse_ring(*ring));
  for (const XmlNode& c : e.children) {
    if (c.local_name() != "innerBoundaryIs") continue;
    const XmlNode* hole = c.child("LinearRing");
    if (hole == nullptr) continue;
    KX_ASSIGN_OR_RETURN(Ring r, parse_ring(*hole));
    p.interiors.push_back(std::move(r));
  }
  return p;
}

}  // namespace

bool is_geom_tag(std::string_view n) {
  return n == "Point" || n == "LineString" || n == "Polygon" || n == "MultiGeometry" || n == "MultiPoint" ||
         n == "MultiLineString" || n == "MultiPolygon";
}

GeoResult<std::vector<Coord>> parse_kml_coordinates(std::string_view text) {
  std::vector<Coord> out;
  std::optional<GeoError> bad;
  xml::for_each_token(text, [&](std::string_view tuple) {
    if (bad) return;
    std::string_view parts[3];
    size_t count = 0, start = 0;
    for (;;) {
      const size_t comma = tuple.find(',', start);
      const std::string_view part =
          tuple.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (count < 3) parts[count] = part;
      ++count;
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (count < 2) {
      bad = fail("invalid KML coordinate tuple '" + std::string(tuple) + "'");
      return;
    }
    const auto x = xml::parse_float(xml::trim(parts[0]));
    if (!x) {
      bad = fail("invalid longitude '" + std::string(parts[0]) + "'");
      return;
    }
    const auto y = xml::parse_float(xml::trim(parts[1]));
    if (!y) {
      bad = fail("invalid latitude '" + std::string(parts[1]) + "'");
      return;
    }
    Coord c = Coord::xy(*x, *y);
    if (count >= 3 && !xml::trim(parts[2]).empty()) {
      const auto z = xml::parse_float(xml::trim(parts[2]));
      if (!z) {
        bad = fail("invalid elevation '" + std::string(parts[2]) + "'");
        return;
      }
      c.z = *z;
    }
    out.push_back(c);
  });
  if (bad) return kxbase::Err(std::move(*bad));
  return out;
}

GeoResult<Geometry> parse_geometry(const XmlNode& e, size_t depth) {
  const std::string_view n = e.local_name();
  if (n == "Point") {
    KX_ASSIGN_OR_RETURN(Coord c, parse_point(e));
    return Geometry(Point{c});
  }
  if (n == "LineString") {
    KX_ASSIGN_OR_RETURN(std::vector<Coord> line, coordinates_child(e, "KML LineString missing coordinates"));
    return Geometry(LineString{std::move(line)});
  }
  if (n == "Polygon") {
    KX_ASSIGN_OR_RETURN(Polygon p, parse_polygon(e));
    return Geometry(std::move(p));
  }
  if (n == "MultiPoint") {
    MultiPoint mp;
    for (const XmlNode& c : e.children) {
      if (c.local_name() != "Point") continue;
      KX_ASSIGN_OR_RETURN(Coord p, parse_point(c));
      mp.points.push_back(p);
    }
    return Geometry(std::move(mp));
  }
  if (n == "MultiLineString") {
    MultiLineString ml;
    for (const XmlNode& c : e.children) {
      if (c.local_name() != "LineString") continue;
      KX_ASSIGN_OR_RETURN(std::vector<Coord> line, coordinates_child(c, "KML LineString missing coordinates"));
      ml.lines.push_back(std::move(line));
    }
    return Geometry(std::move(ml));
  }
  if (n == "MultiPolygon") {
    MultiPolygon mp;
    for (const XmlNode& c : e.children) {
      if (c.local_name() != "Polygon") continue;
      KX_ASSIGN_OR_RETURN(Polygon p, parse_polygon(c));
      mp.polygons.push_back(std::move(p));
    }
    return Geometry(std::move(mp));
  }
  if (n == "MultiGeometry") {
    if (depth >= kMaxGeometryNesting || !kxbase::stack_has_room())
      return kxbase::Err(fail("MultiGeometry nested deeper than " + std::to_string(kMaxGeometryNesting)));
    std::vector<Geometry> members;
    for (const XmlNode& c : e.children) {
      if (!is_geom_tag(c.local_name())) continue;
      KX_ASSIGN_OR_RETURN(Geometry g, parse_geometry(c, depth + 1));
      members.push_back(std::move(g));
    }
    bool points = !members.empty(), lines = !members.empty(), polys = !members.empty();
    for (const Geometry& g : members) {
      points = points && g.is<Point>();
      lines = lines && g.is<LineString>();
      polys = polys && g.is<Polygon>();
    }
    if (points) {
      MultiPoint mp;
      for (const Geometry& g : members) mp.points.push_back(g.as<Point>().coord);
      return Geometry(std::move(mp));
    }
    if (lines) {
      MultiLineString ml;
      for (Geometry& g : members) ml.lines.push_back(std::move(g.as<LineString>().coords));
      return Geometry(std::move(ml));
    }
    if (polys) {
      MultiPolygon mp;
      for (Geometry& g : members) mp.polygons.push_back(std::move(g.as<Polygon>()));
      return Geometry(std::move(mp));
    }
    return Geometry(GeometryCollection{std::move(members)});
  }
  return kxbase::Err(fail("unsupported KML geometry element " + e.name));
}

GeoResult<Layer> parse_str(std::string_view text) {
  KX_ASSIGN_OR_RETURN(XmlNode root, xml::parse_xml(text, xml::kKmlPolicy));
  Layer layer(document_name(root).value_or("layer"));
  layer.set_crs_epsg(4326);
  std::vector<TextRecord> records;
  KX_RETURN_IF_ERROR(collect_placemarks(root, records));
  add_text_records(layer, records, {}, TextTyping{infer, convert});
  return layer;
}

}  // namespace kxvector::kml
