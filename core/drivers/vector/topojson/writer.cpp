#include <unordered_set>

#include "core/drivers/vector/json_doc.h"
#include "core/drivers/vector/text_common.h"
#include "core/drivers/vector/topojson/topojson.h"
#include "vector_lib/layer_names.h"
#include "vector_lib/topojson/topojson.h"

namespace gorvex::drivers::topojson {

using kxvector::Coord;

namespace {

void position(std::string& out, const Coord& c) {
  out.push_back('[');
  json::write_float(out, c.x);
  out.push_back(',');
  json::write_float(out, c.y);
  out.push_back(']');
}

class Arcs {
 public:
  // Appends an arc and returns its index; a ring is closed when its last
  // coordinate differs from its first (a NaN counts as different).
  size_t add(const std::vector<Coord>& cs, bool ring) {
    std::string& a = text_;
    if (count_) a.push_back(',');
    a.push_back('[');
    for (size_t i = 0; i < cs.size(); ++i) {
      if (i) a.push_back(',');
      position(a, cs[i]);
    }
    if (ring && cs.size() > 1 && !(cs.back().x == cs.front().x && cs.back().y == cs.front().y)) {
      a.push_back(',');
      position(a, cs.front());
    }
    a.push_back(']');
    return count_++;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  size_t count_ = 0;
};

void index_list(std::string& out, size_t k) {
  out.push_back('[');
  out += std::to_string(k);
  out.push_back(']');
}

void polygon_arcs(std::string& out, const kxvector::Polygon& p, Arcs& arcs) {
  out.push_back('[');
  index_list(out, arcs.add(p.exterior, true));
  for (const auto& r : p.interiors) {
    out.push_back(',');
    index_list(out, arcs.add(r, true));
  }
  out.push_back(']');
}

// The members of a geometry object after "type" has been opened; leaves the
// object open.
void encode(std::string& out, const kxvector::Geometry& g, Arcs& arcs) {
  out += "{\"type\":\"";
  out += kxvector::geometry_type_name(g.type());
  out += "\",";
  switch (g.type()) {
    case kxvector::GeometryType::Point:
      out += "\"coordinates\":";
      position(out, g.as<kxvector::Point>().coord);
      break;
    case kxvector::GeometryType::MultiPoint:
      out += "\"coordinates\":";
      json::write_array(out, g.as<kxvector::MultiPoint>().points, position);
      break;
    case kxvector::GeometryType::LineString:
      out += "\"arcs\":";
      index_list(out, arcs.add(g.as<kxvector::LineString>().coords, false));
      break;
    case kxvector::GeometryType::MultiLineString:
      out += "\"arcs\":";
      json::write_array(out, g.as<kxvector::MultiLineString>().lines,
                        [&](std::string& o, const std::vector<Coord>& line) { index_list(o, arcs.add(line, false)); });
      break;
    case kxvector::GeometryType::Polygon:
      out += "\"arcs\":";
      polygon_arcs(out, g.as<kxvector::Polygon>(), arcs);
      break;
    case kxvector::GeometryType::MultiPolygon:
      out += "\"arcs\":";
      json::write_array(out, g.as<kxvector::MultiPolygon>().polygons,
                        [&](std::string& o, const kxvector::Polygon& p) { polygon_arcs(o, p, arcs); });
      break;
    case kxvector::GeometryType::GeometryCollection:
      out += "\"geometries\":";
      json::write_array(out, g.as<kxvector::GeometryCollection>().geometries,
                        [&](std::string& o, const kxvector::Geometry& m) {
                          encode(o, m, arcs);
                          o.push_back('}');
                        });
      break;
  }
}

}  // namespace

std::string to_string(std::span<const kxvector::Layer> layers) {
  std::string out = "{\"type\":\"Topology\",\"objects\":{";
  Arcs arcs;
  std::unordered_set<std::string> used;
  for (size_t li = 0; li < layers.size(); ++li) {
    const kxvector::Layer& layer = layers[li];
    // One object per layer: a repeated name gets a suffix instead of
    // replacing the earlier layer's object.
    const std::string key = kxvector::take_unique_name(layer.name, used);
    if (li) out.push_back(',');
    json::write_string(out, key);
    out += ":{\"type\":\"GeometryCollection\",\"geometries\":[";
    const auto& fields = layer.schema.fields();
    for (size_t fi = 0; fi < layer.features.size(); ++fi) {
      const kxvector::Feature& f = layer.features[fi];
      if (fi) out.push_back(',');
      if (f.geometry) {
        encode(out, *f.geometry, arcs);
      } else {
        out += "{\"type\":null";
      }
      std::string props;
      bool first = true;
      const size_t n = std::min(fields.size(), f.attributes.size());
      for (size_t j = 0; j < n; ++j) {
        const kxvector::FieldValue& v = f.attributes[j];
        if (fields[j].name == "id") {
          if (v.is_null()) continue;
          out += ",\"id\":";
          json::write_field_value(out, v, fields[j].field_type);
          continue;
        }
        if (!first) props.push_back(',');
        first = false;
        json::write_string(props, fields[j].name);
        props.push_back(':');
        json::write_field_value(props, v, fields[j].field_type);
      }
      out += ",\"properties\":{";
      out += props;
      out += "}}";
    }
    out += "]}";
  }
  out += "},\"arcs\":[";
  out += arcs.text();
  out += "]}";
  return out;
}

Result<void> write_layers(std::span<const kxvector::Layer> layers, const std::string& path) {
  for (const auto& layer : layers) {
    if (auto ok = kxvector::topojson::check_writable(layer); !ok.ok()) return kxbase::Err(Error(std::move(ok).error()));
  }
  return drivers::vector::write_file(path, to_string(layers));
}

}  // namespace gorvex::drivers::topojson
