// A layer as one KML 2.2 Document: one Placemark per feature, the fixed
// fields as KML elements, the other fields as typed extended data with a
// Schema, coordinates as lon,lat[,alt] tuples.
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/text.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/kml/kml.h"
#include "vector_lib/xml/xml_numbers.h"
#include "vector_lib/kml/style.h"
#include "vector_lib/xml/xml_writing.h"

namespace kxvector::kml {

namespace {

using xml::escape_xml;
using xml::field_value_text;

std::string escaped(std::string_view t) {
  std::string out;
  escape_xml(out, t);
  return out;
}

// The Schema's id: every character but ASCII letters and digits as '_', so
// it is a valid XML id and URL fragment.
std::string schema_id(std::string_view name) {
  std::string id;
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    id += alnum ? c : '_';
  }
  return id.empty() ? std::string("layer") : id;
}

// The SimpleField type other readers take the field's values in: int only
// where every value fits 32 bits (they read int fields as 32-bit integers),
// uint for wider ones (read as 64-bit integers, negative ones too), float
// for reals, bool for booleans, string for all else, dates included.
std::string_view simple_field_type(const Layer& layer, size_t k) {
  switch (layer.schema.field(k).field_type) {
    case FieldType::Integer:
      for (const Feature& f : layer.features) {
        if (k >= f.attributes.size()) continue;
        const int64_t* v = f.attributes[k].if_integer();
        if (v && (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()))
          return "uint";
      }
      return "int";
    case FieldType::Float: return "float";
    case FieldType::Boolean: return "bool";
    default: return "string";
  }
}

// An extended data value; booleans as 1 and 0, the values of a bool field.
std::string data_text(const FieldValue& v) {
  if (const bool* b = v.if_boolean()) return *b ? "1" : "0";
  return field_value_text(v);
}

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

void write_polygon(std::string& out, const Polygon& p, size_t indent, std::string_view flags) {
  const std::string pad(indent, ' ');
  out += pad + "<Polygon>";
  out += flags;
  out += '\n';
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

void write_point(std::string& out, const Coord& c, size_t indent, std::string_view flags) {
  out.append(indent, ' ');
  out += "<Point>";
  out += flags;
  out += "<coordinates>";
  push_coord_tuple(out, c);
  out += "</coordinates></Point>\n";
}

void write_line(std::string& out, const std::vector<Coord>& coords, size_t indent, std::string_view flags) {
  out.append(indent, ' ');
  out += "<LineString>";
  out += flags;
  out += "<coordinates>";
  push_coord_tuples(out, coords);
  out += "</coordinates></LineString>\n";
}

void write_geom(std::string& out, const Geometry& g, size_t indent, std::string_view flags) {
  const std::string pad(indent, ' ');
  switch (g.type()) {
    case GeometryType::Point: write_point(out, g.as<Point>().coord, indent, flags); return;
    case GeometryType::LineString: write_line(out, g.as<LineString>().coords, indent, flags); return;
    case GeometryType::Polygon: write_polygon(out, g.as<Polygon>(), indent, flags); return;
    case GeometryType::MultiPoint:
      out += pad + "<MultiGeometry>\n";
      for (const Coord& c : g.as<MultiPoint>().points) write_point(out, c, indent + 2, flags);
      out += pad + "</MultiGeometry>\n";
      return;
    case GeometryType::MultiLineString:
      out += pad + "<MultiGeometry>\n";
      for (const auto& line : g.as<MultiLineString>().lines) write_line(out, line, indent + 2, flags);
      out += pad + "</MultiGeometry>\n";
      return;
    case GeometryType::MultiPolygon:
      out += pad + "<MultiGeometry>\n";
      for (const Polygon& p : g.as<MultiPolygon>().polygons) write_polygon(out, p, indent + 2, flags);
      out += pad + "</MultiGeometry>\n";
      return;
    case GeometryType::GeometryCollection:
      out += pad + "<MultiGeometry>\n";
      for (const Geometry& m : g.as<GeometryCollection>().geometries) write_geom(out, m, indent + 2, flags);
      out += pad + "</MultiGeometry>\n";
      return;
  }
}

// A feature-style string: "@id" (or a bare name) as a styleUrl, tools as an
// inline Style.
void write_style(std::string& out, const std::string& style) {
  if (style.empty()) return;
  if (style.find('(') != std::string::npos) {
    const std::string body = kml_style::to_kml(style);
    if (!body.empty()) out += "      <Style>" + body + "</Style>\n";
    return;
  }
  out += "      <styleUrl>";
  if (style.starts_with("@")) {
    out += '#';
    escape_xml(out, std::string_view(style).substr(1));
  } else {
    escape_xml(out, style);
  }
  out += "</styleUrl>\n";
}

}  // namespace

GeoResult<Layer> prepare_kml_layer(const Layer& layer) { return crs_services::prepare_wgs84_layer(layer); }

std::string to_string(const Layer& layer) {
  const auto& fields = layer.schema.fields();
  // The field of each fixed field, found without regard to ASCII case.
  std::optional<size_t> fixed[std::size(kFixedFields)];
  std::optional<size_t> style_field;
  std::vector<size_t> data;
  for (size_t k = 0; k < fields.size(); ++k) {
    bool mapped = false;
    for (size_t i = 0; i < std::size(kFixedFields) && !mapped; ++i) {
      if (!kxbase::ascii_iequals(fields[k].name, kFixedFields[i].name)) continue;
      mapped = true;
      if (!fixed[i]) fixed[i] = k;
    }
    // The feature-style string is the Placemark's style, not data.
    if (!mapped && kxbase::ascii_iequals(fields[k].name, "OGR_STYLE")) {
      if (!style_field) style_field = k;
      mapped = true;
    }
    if (!mapped) data.push_back(k);
  }
  auto fixed_text = [&](const Feature& f, std::string_view name) -> std::optional<std::string> {
    for (size_t i = 0; i < std::size(kFixedFields); ++i) {
      if (kFixedFields[i].name != name) continue;
      if (!fixed[i] || *fixed[i] >= f.attributes.size() || f.attributes[*fixed[i]].is_null()) return std::nullopt;
      return field_value_text(f.attributes[*fixed[i]]);
    }
    return std::nullopt;
  };
  const std::string id = schema_id(layer.name);

  std::string out;
  out.reserve(256 + layer.features.size() * 192);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n";
  out += "  <Document>\n    <name>";
  escape_xml(out, layer.name);
  out += "</name>\n";
  if (!data.empty()) {
    out += "    <Schema name=\"" + id + "\" id=\"" + id + "\">\n";
    for (size_t k : data) {
      out += "      <SimpleField name=\"";
      escape_xml(out, fields[k].name);
      out += "\" type=\"";
      out += simple_field_type(layer, k);
      out += "\"></SimpleField>\n";
    }
    out += "    </Schema>\n";
  }
  for (const Feature& f : layer.features) {
    if (auto t = fixed_text(f, "id")) {
      out += "    <Placemark id=\"";
      escape_xml(out, *t);
      out += "\">\n";
    } else {
      out += "    <Placemark>\n";
    }
    for (const auto& [field, tag] : {std::pair{"Name", "name"}, std::pair{"visibility", "visibility"},
                                     std::pair{"description", "description"}}) {
      const auto t = fixed_text(f, field);
      if (t && !t->empty() && !(tag == std::string_view("visibility") && *t == "-1"))
        xml::append_text_element(out, 6, tag, *t);
    }
    if (auto t = fixed_text(f, "timestamp")) {
      out += "      <TimeStamp><when>";
      escape_xml(out, *t);
      out += "</when></TimeStamp>\n";
    }
    const auto begin = fixed_text(f, "begin"), end = fixed_text(f, "end");
    if (begin || end) {
      out += "      <TimeSpan>";
      if (begin) out += "<begin>" + escaped(*begin) + "</begin>";
      if (end) out += "<end>" + escaped(*end) + "</end>";
      out += "</TimeSpan>\n";
    }
    if (style_field && *style_field < f.attributes.size())
      if (const std::string* style = f.attributes[*style_field].if_text()) write_style(out, *style);
    bool opened = false;
    for (size_t k : data) {
      if (k >= f.attributes.size() || f.attributes[k].is_null()) continue;
      if (!opened) {
        out += "      <ExtendedData><SchemaData schemaUrl=\"#" + id + "\">\n";
        opened = true;
      }
      out += "        <SimpleData name=\"";
      escape_xml(out, fields[k].name);
      out += "\">";
      escape_xml(out, data_text(f.attributes[k]));
      out += "</SimpleData>\n";
    }
    if (opened) out += "      </SchemaData></ExtendedData>\n";
    if (f.geometry) {
      std::string flags;
      if (auto t = fixed_text(f, "extrude"); t && *t != "0") flags += "<extrude>" + escaped(*t) + "</extrude>";
      if (auto t = fixed_text(f, "tessellate"); t && *t != "-1")
        flags += "<tessellate>" + escaped(*t) + "</tessellate>";
      if (auto t = fixed_text(f, "altitudeMode")) flags += "<altitudeMode>" + escaped(*t) + "</altitudeMode>";
      write_geom(out, *f.geometry, 6, flags);
    }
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
