// A layer as one GML 3 feature collection: gv:feature elements with a
// gv:geometry and one typed gv:attr per field, the CRS as an OGC EPSG URI
// and an optional gv:crsWkt.
#include <string>

#include "vector_lib/crs_services.h"
#include "vector_lib/gml/gml.h"
#include "vector_lib/xml/xml_numbers.h"

namespace kxvector::gml {

namespace {

constexpr std::string_view kGmlNs = "http://www.opengis.net/gml";
constexpr std::string_view kGvNs = "https://gorvex.org/gml";

struct Style {
  const std::string* srs = nullptr;  // srsName value, or none
  bool swap = false;                 // latitude first (geographic CRS under its URI)
};

void push_coord(std::string& out, const Coord& c, bool swap, bool with_z) {
  xml::append_number(out, swap ? c.y : c.x);
  out += ' ';
  xml::append_number(out, swap ? c.x : c.y);
  if (with_z) {
    out += ' ';
    xml::append_number(out, c.z.value_or(0.0));
  }
}

bool any_z(const std::vector<Coord>& coords) {
  for (const Coord& c : coords)
    if (c.z) return true;
  return false;
}

// "<gml:pos" or "<gml:posList", with srsDimension="3" when the list has z.
void open_list(std::string& out, std::string_view tag, bool with_z) {
  out += "<gml:";
  out += tag;
  if (with_z) out += " srsDimension=\"3\"";
  out += '>';
}

void write_pos(std::string& out, const Coord& c, const Style& st) {
  const bool z = c.z.has_value();
  open_list(out, "pos", z);
  push_coord(out, c, st.swap, z);
  out += "</gml:pos>";
}

void write_pos_list(std::string& out, const std::vector<Coord>& coords, const Style& st, bool close_ring) {
  const bool z = any_z(coords);
  open_list(out, "posList", z);
  for (size_t i = 0; i < coords.size(); ++i) {
    if (i) out += ' ';
    push_coord(out, coords[i], st.swap, z);
  }
  if (close_ring && !coords.empty() && !(coords.back() == coords.front())) {
    out += ' ';
    push_coord(out, coords.front(), st.swap, z);
  }
  out += "</gml:posList>";
}

void write_ring(std::string& out, const Ring& ring, const Style& st) {
  out += "<gml:LinearRing>";
  write_pos_list(out, ring, st, true);
  out += "</gml:LinearRing>";
}

void open_geom(std::string& out, std::string_view tag, const Style& st) {
  out += "<gml:";
  out += tag;
  if (st.srs) {
    out += " srsName=\"";
    xml::escape_xml(out, *st.srs);
    out += '"';
  }
  out += '>';
}

void write_polygon(std::string& out, const Polygon& p, const Style& st) {
  open_geom(out, "Polygon", st);
  out += "<gml:exterior>";
  write_ring(out, p.exterior, st);
  out += "</gml:exterior>";
  for (const Ring& r : p.interiors) {
    out += "<gml:interior>";
    write_ring(out, r, st);
    out += "</gml:interior>";
  }
  out += "</gml:Polygon>";
}

void write_geom(std::string& out, const Geometry& g, const Style& st) {
  switch (g.type()) {
    case GeometryType::Point:
      open_geom(out, "Point", st);
      write_pos(out, g.as<Point>().coord, st);
      out += "</gml:Point>";
      return;
    case GeometryType::LineString:
      open_geom(out, "LineString", st);
      write_pos_list(out, g.as<LineString>().coords, st, false);
      out += "</gml:LineString>";
      return;
    case GeometryType::Polygon: write_polygon(out, g.as<Polygon>(), st); return;
    case GeometryType::MultiPoint:
      open_geom(out, "MultiPoint", st);
      for (const Coord& c : g.as<MultiPoint>().points) {
        out += "<gml:pointMember><gml:Point>";
        write_pos(out, c, st);
        out += "</gml:Point></gml:pointMember>";
      }
      out += "</gml:MultiPoint>";
      return;
    case GeometryType::MultiLineString:
      open_geom(out, "MultiLineString", st);
      for (const auto& line : g.as<MultiLineString>().lines) {
        out += "<gml:lineStringMember><gml:LineString>";
        write_pos_list(out, line, st, false);
        out += "</gml:LineString></gml:lineStringMember>";
      }
      out += "</gml:MultiLineString>";
      return;
    case GeometryType::MultiPolygon:
      open_geom(out, "MultiPolygon", st);
      for (const Polygon& p : g.as<MultiPolygon>().polygons) {
        out += "<gml:polygonMember>";
        write_polygon(out, p, st);
        out += "</gml:polygonMember>";
      }
      out += "</gml:MultiPolygon>";
      return;
    case GeometryType::GeometryCollection:
      open_geom(out, "GeometryCollection", st);
      for (const Geometry& m : g.as<GeometryCollection>().geometries) {
        out += "<gml:geometryMember>";
        write_geom(out, m, st);
        out += "</gml:geometryMember>";
      }
      out += "</gml:GeometryCollection>";
      return;
  }
}

void write_value(std::string& out, const FieldValue& v) {
  switch (v.kind()) {
    case FieldValueKind::Integer: out += std::to_string(*v.if_integer()); return;
    case FieldValueKind::Float: xml::append_number(out, *v.if_float()); return;
    case FieldValueKind::Boolean: out += *v.if_boolean() ? "true" : "false"; return;
    case FieldValueKind::Text: xml::escape_xml(out, *v.if_text()); return;
    case FieldValueKind::Date: xml::escape_xml(out, v.if_date()->text); return;
    case FieldValueKind::DateTime: xml::escape_xml(out, v.if_date_time()->text); return;
    case FieldValueKind::Blob: {
      out += '[';
      const Blob& b = *v.if_blob();
      for (size_t i = 0; i < b.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(b[i]);
      }
      out += ']';
      return;
    }
    case FieldValueKind::Null: return;
  }
}

}  // namespace

std::string srs_uri(uint32_t code) { return "http://www.opengis.net/def/crs/EPSG/0/" + std::to_string(code); }

std::string to_string(const Layer& layer) {
  std::optional<uint32_t> code;
  if (layer.crs && layer.crs->epsg) code = layer.crs->epsg;
  else if (layer.crs && layer.crs->wkt) code = crs_services::epsg_from_wkt_lenient(*layer.crs->wkt);
  std::optional<std::string> srs;
  Style st;
  if (code) {
    srs = srs_uri(*code);
    st.srs = &*srs;
    // The URI names the EPSG definition, whose geographic CRSs are latitude first.
    st.swap = crs_services::is_geographic_epsg(*code);
  }

  std::string out;
  out.reserve(256 + layer.features.size() * 256);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gml:FeatureCollection xmlns:gml=\"";
  out += kGmlNs;
  out += "\" xmlns:gv=\"";
  out += kGvNs;
  out += '"';
  if (srs) {
    out += " srsName=\"";
    out += *srs;
    out += '"';
  }
  out += '>';
  if (layer.crs && layer.crs->wkt && !xml::trim(*layer.crs->wkt).empty()) {
    out += "<gv:crsWkt>";
    xml::escape_xml(out, *layer.crs->wkt);
    out += "</gv:crsWkt>";
  }
  const auto& fields = layer.schema.fields();
  for (const Feature& f : layer.features) {
    out += "<gml:featureMember><gv:feature fid=\"";
    out += std::to_string(f.fid);
    out += '"';
    if (srs) {
      out += " srsName=\"";
      out += *srs;
      out += '"';
    }
    out += '>';
    if (f.geometry) {
      out += "<gv:geometry>";
      write_geom(out, *f.geometry, st);
      out += "</gv:geometry>";
    }
    for (size_t k = 0; k < fields.size(); ++k) {
      out += "<gv:attr name=\"";
      xml::escape_xml(out, fields[k].name);
      out += "\" type=\"";
      out += field_type_name(fields[k].field_type);
      out += "\">";
      write_value(out, f.get(k));
      out += "</gv:attr>";
    }
    out += "</gv:feature></gml:featureMember>";
  }
  out += "</gml:FeatureCollection>\n";
  return out;
}

}  // namespace kxvector::gml
