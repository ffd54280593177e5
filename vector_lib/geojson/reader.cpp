#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/stack_room.h"
#include "vector_lib/geojson/geojson.h"
#include "vector_lib/json/parser.h"
#include "vector_lib/json/property_type.h"

namespace kxvector::geojson {

namespace {

// Collections nest members one level each; the cap is the library's shared one.
GeoResult<Geometry> parse_geometry_at(const Jv& value, size_t depth);

bool is_type(const Jv& v, std::string_view name) {
  const Jv* t = v.get("type");
  return t && t->is_string() && t->string == name;
}

// Field inference over the feature objects: names in first-seen order, each
// typed by its non-null values (all-null names become Text).
Schema infer_schema(const std::vector<const Jv*>& features) {
  std::vector<std::string> order;
  std::unordered_set<std::string> seen;
  std::unordered_map<std::string, FieldType> types;
  for (const Jv* f : features) {
    if (!f->is_object()) continue;
    const Jv* props = f->get("properties");
    if (!props || !props->is_object()) continue;
    for (const json::Member& m : props->object) {
      if (seen.insert(m.name).second) order.push_back(m.name);
      if (m.value.is_null()) continue;
      // Numbers beyond the 64-bit range make the field Float, never a
      // clamped Integer.
      const FieldType t = json::property_type(m.value);
      auto it = types.find(m.name);
      if (it == types.end()) types.emplace(m.name, t);
      else it->second = json::fold_property_type(it->second, t);
    }
  }
  Schema schema;
  for (const std::string& name : order) {
    auto it = types.find(name);
    schema.add_field(FieldDef(name, it == types.end() ? FieldType::Text : it->second));
  }
  return schema;
}

FieldValue value_of(const Jv& v, FieldType field_type) {
  switch (v.kind) {
    case Jv::Kind::Null: return FieldValue::null();
    case Jv::Kind::Bool: return FieldValue::boolean(v.boolean);
    case Jv::Kind::Number:
      // An Integer field holds only numbers that fit (see property_type).
      if (const auto i = json::as_int64(v); field_type == FieldType::Integer && i) return FieldValue::integer(*i);
      return FieldValue::real(v.number);
    case Jv::Kind::String:
      if (field_type == FieldType::Date) return FieldValue::date(v.string);
      if (field_type == FieldType::DateTime) return FieldValue::date_time(v.string);
      return FieldValue::text(v.string);
    default: return FieldValue::text(jv_to_json_str(v));
  }
}

GeoResult<std::vector<Coord>> parse_polygon_ring(const Jv& value) {
  KX_ASSIGN_OR_RETURN(std::vector<Coord> ring, parse_coord_ring(value));
  if (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
  return ring;
}

// An array of rings; the first is the exterior. A polygon needs one.
GeoResult<Polygon> parse_polygon(const Jv& rings, const char* missing) {
  if (!rings.is_array() || rings.array.empty()) return kxbase::Err(GeoError::geojson_missing(missing));
  Polygon p;
  KX_ASSIGN_OR_RETURN(p.exterior, parse_polygon_ring(rings.array[0]));
  for (size_t i = 1; i < rings.array.size(); ++i) {
    KX_ASSIGN_OR_RETURN(std::vector<Coord> r, parse_polygon_ring(rings.array[i]));
    p.interiors.push_back(std::move(r));
  }
  return p;
}

GeoResult<Geometry> parse_geometry_at(const Jv& value, size_t depth) {
  const Jv* type = value.get("type");
  if (!type || !type->is_string()) return kxbase::Err(GeoError::geojson_missing("geometry.type"));
  const std::string& t = type->string;
  if (t.empty()) return kxbase::Err(GeoError::geojson_type(""));
  const Jv* coords = value.get("coordinates");
  if (t == "Point") {
    if (!coords) return kxbase::Err(GeoError::geojson_missing("coordinates"));
    KX_ASSIGN_OR_RETURN(Coord c, parse_one_coord(*coords));
    return Geometry(Point{c});
  }
  if (t == "LineString" || t == "MultiPoint") {
    if (!coords) return kxbase::Err(GeoError::geojson_missing("coordinates"));
    KX_ASSIGN_OR_RETURN(std::vector<Coord> list, parse_coord_ring(*coords));
    if (t == "LineString") return Geometry(LineString{std::move(list)});
    return Geometry(MultiPoint{std::move(list)});
  }
  if (t == "Polygon") {
    if (!coords) return kxbase::Err(GeoError::geojson_missing("polygon coordinates"));
    KX_ASSIGN_OR_RETURN(Polygon p, parse_polygon(*coords, "polygon coordinates"));
    return Geometry(std::move(p));
  }
  if (t == "MultiLineString") {
    if (!coords || !coords->is_array()) return kxbase::Err(GeoError::geojson_missing("MultiLineString coordinates"));
    MultiLineString m;
    m.lines.reserve(coords->array.size());
    for (const Jv& line : coords->array) {
      KX_ASSIGN_OR_RETURN(std::vector<Coord> l, parse_coord_ring(line));
      m.lines.push_back(std::move(l));
    }
    return Geometry(std::move(m));
  }
  if (t == "MultiPolygon") {
    if (!coords || !coords->is_array()) return kxbase::Err(GeoError::geojson_missing("MultiPolygon coordinates"));
    MultiPolygon m;
    m.polygons.reserve(coords->array.size());
    for (const Jv& poly : coords->array) {
      KX_ASSIGN_OR_RETURN(Polygon p, parse_polygon(poly, "polygon rings"));
      m.polygons.push_back(std::move(p));
    }
    return Geometry(std::move(m));
  }
  if (t == "GeometryCollection") {
    const Jv* members = value.get("geometries");
    if (!members || !members->is_array()) return kxbase::Err(GeoError::geojson_missing("geometries"));
    if (depth >= kMaxGeometryNesting || !kxbase::stack_has_room()) {
      return kxbase::Err(GeoError::geojson_parse(
          0, "geometry collections nested deeper than " + std::to_string(kMaxGeometryNesting) + " levels"));
    }
    GeometryCollection gc;
    gc.geometries.reserve(members->array.size());
    for (const Jv& member : members->array) {
      KX_ASSIGN_OR_RETURN(Geometry g, parse_geometry_at(member, depth + 1));
      gc.geometries.push_back(std::move(g));
    }
    return Geometry(std::move(gc));
  }
  return kxbase::Err(GeoError::geojson_type(t));
}

// Reads the given feature objects into a new layer.
GeoResult<Layer> read_features(const std::vector<const Jv*>& features) {
  Layer layer("layer");
  layer.schema = infer_schema(features);
  layer.features.reserve(features.size());
  for (size_t i = 0; i < features.size(); ++i) {
    KX_ASSIGN_OR_RETURN(Feature f, build_feature(*features[i], layer.schema, i));
    if (!layer.geometry_type && f.geometry) layer.geometry_type = f.geometry->type();
    layer.features.push_back(std::move(f));
  }
  return layer;
}

}  // namespace

GeoResult<Coord> parse_one_coord(const Jv& value) {
  if (!value.is_array()) return kxbase::Err(GeoError::geojson_parse(0, "coordinate must be array"));
  const auto& a = value.array;
  if (a.empty() || !a[0].is_number()) return kxbase::Err(GeoError::geojson_parse(0, "missing x"));
  if (a.size() < 2 || !a[1].is_number()) return kxbase::Err(GeoError::geojson_parse(0, "missing y"));
  Coord c = Coord::xy(a[0].number, a[1].number);
  if (a.size() > 2 && a[2].is_number()) c.z = a[2].number;
  return c;
}

GeoResult<std::vector<Coord>> parse_coord_ring(const Jv& value) {
  if (!value.is_array()) return kxbase::Err(GeoError::geojson_parse(0, "expected coord array"));
  std::vector<Coord> out;
  out.reserve(value.array.size());
  for (const Jv& p : value.array) {
    KX_ASSIGN_OR_RETURN(Coord c, parse_one_coord(p));
    out.push_back(c);
  }
  return out;
}

GeoResult<Geometry> parse_geometry(const Jv& value) { return parse_geometry_at(value, 0); }

GeoResult<Feature> build_feature(const Jv& value, const Schema& schema, uint64_t index) {
  const Jv* type = value.get("type");
  if (!type || !type->is_string() || type->string != "Feature") {
    return kxbase::Err(GeoError::geojson_type(type && type->is_string() ? type->string : std::string()));
  }
  Feature f;
  f.fid = index;
  const Jv* geom = value.get("geometry");
  if (geom && !geom->is_null()) {
    KX_ASSIGN_OR_RETURN(Geometry g, parse_geometry(*geom));
    f.geometry = std::move(g);
  }
  f.attributes.assign(schema.size(), FieldValue::null());
  const Jv* props = value.get("properties");
  if (props && props->is_object()) {
    for (const json::Member& m : props->object) {
      const std::optional<size_t> pos = schema.field_index(m.name);
      if (!pos) continue;
      f.attributes[*pos] = value_of(m.value, schema.field(*pos).field_type);
    }
  }
  return f;
}

GeoResult<Layer> parse_str(std::string_view text) {
  json::Parser parser(text);
  KX_ASSIGN_OR_RETURN(Jv root, parser.parse_value());
  if (is_type(root, "FeatureCollection")) {
    const Jv* features = root.get("features");
    if (!features || !features->is_array()) return kxbase::Err(GeoError::geojson_missing("features"));
    std::vector<const Jv*> list;
    list.reserve(features->array.size());
    for (const Jv& f : features->array) list.push_back(&f);
    return read_features(list);
  }
  if (is_type(root, "Feature")) return read_features({&root});
  KX_ASSIGN_OR_RETURN(Geometry g, parse_geometry(root));
  Layer layer("layer");
  layer.geometry_type = g.type();
  Feature f;
  f.geometry = std::move(g);
  layer.features.push_back(std::move(f));
  return layer;
}

}  // namespace kxvector::geojson
