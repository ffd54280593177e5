// A layer as one KML 2.2 Document: one Placemark per feature, name and
// description as elements, other values as ExtendedData, coordinates as
// lon,lat[,alt] tuples.
#include <string>

#include "base/atomic_file.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/kml/kml.h"
#include "vector_lib/xml/xml_numbers.h"
#include "vector_lib/xml/xml_writing.h"

namespace kxvector::kml {

namespace {

using xml::escape_xml;
using xml::field_value_text;

void push_coord_tuple(std::string& out, const Coord& c) {
  xml::append_number(out, c.x);
  out += ',';
  xml::append_number(out, c.y);
  if (c.z) {
    out += ',';
    xml::append_number(out, *c.z);
  }
}

void push_coord_tuples(std::string& out, const std::vector<Coord>& coords) {
  for (size_t i = 0; i < coords.size(); ++i) {
    if (i) out += ' ';
    push_coord_tuple(out, coords[i]);
  }
}

void push_coord_tuples_closed(std::string& out, const Ring& ring) {
  push_coord_tuples(out, ring);
  if (!ring.empty() && !(ring.front() == ring.back())) {
    out += ' ';
    push_coord_tuple(out, ring.front());
  }
}

void write_polygon(std::string& out, const Polygon& p, size_t indent) {
  const std::string pad(indent, ' ');
  out += pad + "<Polygon>\n";
  out += pad + "  <outerBoundaryIs><LinearRing><coordinates>";
  push_coord_tuples_closed(out, p.exterior);
  out += "</coordinates></LinearRing></outerBoundaryIs>\n";
  for (const Ring& hole : p.interiors) {
    out += pad + "  <innerBoundaryIs><LinearRing><coordinates>";
    push_coord_tuples_closed(out, hole);
    out += "</coordinates></LinearRing></innerBoundaryIs>\n";
  }
  out += pad + "</Polygon>\n";
}

void write_point(std::string& out, const Coord& c, size_t indent) {
  out.append(indent, ' ');
  out += "<Point><coordinates>";
  push_coord_tuple(out, c);
  out += "</coordinates></Point>\n";
}

void write_line(std::string& out, const std::vector<Coord>& coords, size_t indent) {
  out.append(indent, ' ');
  out += "<LineString><coordinates>";
  push_coord_tuples(out, coords);
  out += "</coordinates></LineString>\n";
}

void write_geom(std::string& out, const Geometry& g, size_t indent) {
  const std::string pad(indent, ' ');
  switch (g.type()) {
    case GeometryType::Point: write_point(out, g.as<Point>().coord, indent); return;
    case GeometryType::LineString: write_line(out, g.as<LineString>().coords, indent); return;
    case GeometryType::Polygon: write_polygon(out, g.as<Polygon>(), indent); return;
    case GeometryType::MultiPoint:
      out += pad + "<MultiGeometry>\n";
      for (const Coord& c : g.as<MultiPoint>().points) write_point(out, c, indent + 2);
      out += pad + "</MultiGeometry>\n";
      return;
    case GeometryType::MultiLineString:
      out += pad + "<MultiGeometry>\n";
      for (const auto& line : g.as<MultiLineString>().lines) write_line(out, line, indent + 2);
      out += pad + "</MultiGeometry>\n";
      return;
    case GeometryType::MultiPolygon:
      out += pad + "<MultiGeometry>\n";
      for (const Polygon& p : g.as<MultiPolygon>().polygons) write_polygon(out, p, indent + 2);
      out += pad + "</MultiGeometry>\n";
      return;
    case GeometryType::GeometryCollection:
      out += pad + "<MultiGeometry>\n";
      for (const Geometry& m : g.as<GeometryCollection>().geometries) write_geom(out, m, indent + 2);
      out += pad + "</MultiGeometry>\n";
      return;
  }
}

}  // namespace

GeoResult<Layer> prepare_kml_layer(const Layer& layer) { return crs_services::prepare_wgs84_layer(layer); }

std::string to_string(const Layer& layer) {
  std::string out;
  out.reserve(256 + layer.features.size() * 192);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n";
  out += "  <Document>\n    <name>";
  escape_xml(out, layer.name);
  out += "</name>\n";
  const std::optional<size_t> name_pos = layer.schema.field_index("name");
  const std::optional<size_t> desc_pos = layer.schema.field_index("description");
  const auto& fields = layer.schema.fields();
  for (const Feature& f : layer.features) {
    out += "    <Placemark>\n";
    for (const auto& [pos, tag] : {std::pair{name_pos, "name"}, std::pair{desc_pos, "description"}}) {
      if (!pos || *pos >= f.attributes.size()) continue;
      const std::string t = field_value_text(f.attributes[*pos]);
      if (!t.empty()) xml::append_text_element(out, 6, tag, t);
    }
    bool opened = false;
    for (size_t k = 0; k < fields.size() && k < f.attributes.size(); ++k) {
      if (k == name_pos || k == desc_pos || f.attributes[k].is_null()) continue;
      if (!opened) {
        out += "      <ExtendedData>\n";
        opened = true;
      }
      out += "        <Data name=\"";
      escape_xml(out, fields[k].name);
      out += "\"><value>";
      escape_xml(out, field_value_text(f.attributes[k]));
      out += "</value></Data>\n";
    }
    if (opened) out += "      </ExtendedData>\n";
    if (f.geometry) write_geom(out, *f.geometry, 6);
    out += "    </Placemark>\n";
  }
  out += "  </Document>\n</kml>\n";
  return out;
}

GeoResult<void> write(const Layer& layer, const std::string& path) {
  KX_ASSIGN_OR_RETURN(Layer prepared, prepare_kml_layer(layer));
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(path, to_string(prepared)));
  return {};
}

}  // namespace kxvector::kml
