#include "base/atomic_file.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/fid_kinds.h"
#include "vector_lib/geojson/geojson.h"
#include "vector_lib/json/json_text.h"

namespace kxvector::geojson {

void write_json_str(std::string& out, std::string_view text) { json::write_string(out, text); }

std::string jv_to_json_str(const Jv& value) { return json::to_text(value); }

void write_coord(std::string& out, const Coord& c) {
  out += '[';
  json::write_number(out, c.x);
  out += ',';
  json::write_number(out, c.y);
  if (c.z) {
    out += ',';
    json::write_number(out, *c.z);
  }
  out += ']';
}

void write_coord_arr(std::string& out, const std::vector<Coord>& coords) {
  out += '[';
  for (size_t i = 0; i < coords.size(); ++i) {
    if (i) out += ',';
    write_coord(out, coords[i]);
  }
  out += ']';
}

void write_ring_arr(std::string& out, const std::vector<Coord>& ring) {
  if (ring.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  // Rings in memory may or may not repeat their first coordinate; the text
  // always closes them exactly once.
  for (size_t i = 0; i < ring.size(); ++i) {
    if (i) out += ',';
    write_coord(out, ring[i]);
  }
  if (ring.size() == 1 || !(ring.back() == ring.front())) {
    out += ',';
    write_coord(out, ring.front());
  }
  out += ']';
}

namespace {

void write_polygon_rings(std::string& out, const Polygon& p) {
  // The empty polygon has no ring at all ([]), not one empty ring ([[]]).
  if (p.exterior.empty() && p.interiors.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  write_ring_arr(out, p.exterior);
  for (const Ring& r : p.interiors) {
    out += ',';
    write_ring_arr(out, r);
  }
  out += ']';
}

void write_value(std::string& out, const FieldValue& v) {
  static const char kHex[] = "0123456789ABCDEF";
  switch (v.kind()) {
    case FieldValueKind::Integer: out += std::to_string(*v.if_integer()); return;
    case FieldValueKind::Float: json::write_number(out, *v.if_float()); return;
    case FieldValueKind::Text: json::write_string(out, *v.if_text()); return;
    case FieldValueKind::Date: json::write_string(out, v.if_date()->text); return;
    case FieldValueKind::DateTime: json::write_string(out, v.if_date_time()->text); return;
    case FieldValueKind::Boolean: out += *v.if_boolean() ? "true" : "false"; return;
    case FieldValueKind::Blob:
      out += '"';
      for (uint8_t b : *v.if_blob()) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
      out += '"';
      return;
    case FieldValueKind::Null: out += "null"; return;
  }
}

}  // namespace

void write_geom(std::string& out, const Geometry& g) {
  switch (g.type()) {
    case GeometryType::Point:
      out += "{\"type\":\"Point\",\"coordinates\":";
      write_coord(out, g.as<Point>().coord);
      out += '}';
      return;
    case GeometryType::LineString:
      out += "{\"type\":\"LineString\",\"coordinates\":";
      write_coord_arr(out, g.as<LineString>().coords);
      out += '}';
      return;
    case GeometryType::MultiPoint:
      out += "{\"type\":\"MultiPoint\",\"coordinates\":";
      write_coord_arr(out, g.as<MultiPoint>().points);
      out += '}';
      return;
    case GeometryType::Polygon:
      out += "{\"type\":\"Polygon\",\"coordinates\":";
      write_polygon_rings(out, g.as<Polygon>());
      out += '}';
      return;
    case GeometryType::MultiLineString: {
      out += "{\"type\":\"MultiLineString\",\"coordinates\":[";
      const auto& lines = g.as<MultiLineString>().lines;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ',';
        write_coord_arr(out, lines[i]);
      }
      out += "]}";
      return;
    }
    case GeometryType::MultiPolygon: {
      out += "{\"type\":\"MultiPolygon\",\"coordinates\":[";
      const auto& polys = g.as<MultiPolygon>().polygons;
      for (size_t i = 0; i < polys.size(); ++i) {
        if (i) out += ',';
        write_polygon_rings(out, polys[i]);
      }
      out += "]}";
      return;
    }
    case GeometryType::GeometryCollection: {
      out += "{\"type\":\"GeometryCollection\",\"geometries\":[";
      const auto& members = g.as<GeometryCollection>().geometries;
      for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ',';
        write_geom(out, members[i]);
      }
      out += "]}";
      return;
    }
  }
}

std::string to_string(const Layer& layer) {
  std::string out;
  out.reserve(64 + layer.features.size() * 96);
  out += "{\"type\":\"FeatureCollection\",\"features\":[";
  const auto& fields = layer.schema.fields();
  const bool write_ids = fids_are_stored(std::span<const Feature>(layer.features));
  for (size_t i = 0; i < layer.features.size(); ++i) {
    const Feature& f = layer.features[i];
    if (i) out += ',';
    out += "{\"type\":\"Feature\",";
    if (write_ids) {  // ids the source stored; counted positions are left out
      out += "\"id\":";
      out += std::to_string(f.fid);
      out += ',';
    }
    out += "\"geometry\":";
    if (f.geometry) write_geom(out, *f.geometry);
    else out += "null";
    out += ",\"properties\":";
    if (fields.empty()) {
      out += "null";
    } else {
      out += '{';
      for (size_t k = 0; k < fields.size(); ++k) {
        if (k) out += ',';
        json::write_string(out, fields[k].name);
        out += ':';
        write_value(out, f.get(k));
      }
      out += '}';
    }
    out += '}';
  }
  out += "]}";
  return out;
}

GeoResult<Layer> prepare_rfc7946_layer(const Layer& layer) { return crs_services::prepare_wgs84_layer(layer); }

GeoResult<void> write(const Layer& layer, const std::string& path) {
  KX_ASSIGN_OR_RETURN(Layer prepared, prepare_rfc7946_layer(layer));
  const std::string text = to_string(prepared);
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(path, text));
  return {};
}

}  // namespace kxvector::geojson
