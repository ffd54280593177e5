#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/stack_room.h"
#include "base/text.h"
#include "vector_lib/crs_services.h"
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

// How a file's features become fields, beyond their "properties" (see
// parse_document): a string "id" as an "id" field, and a STAC item's other
// top-level members.
struct Rules {
  bool string_ids = false;
  bool stac = false;
};

// The attributes of one feature: its "properties" members, then, for STAC
// items, its other top-level members with "assets" expanded to
// "assets.<name>.<key>".
void attributes_of(const Jv& f, const Rules& rules, std::vector<std::pair<std::string, const Jv*>>& out) {
  out.clear();
  if (!f.is_object()) return;
  const Jv* props = f.get("properties");
  if (props && props->is_object())
    for (const json::Member& m : props->object) out.emplace_back(m.name, &m.value);
  if (!rules.stac) return;
  for (const json::Member& m : f.object) {
    const std::string& name = m.name;
    if (name == "id" || name == "type" || name == "bbox" || name == "geometry" || name == "properties") continue;
    if (name == "assets" && m.value.is_object()) {
      for (const json::Member& asset : m.value.object) {
        if (!asset.value.is_object()) continue;
        for (const json::Member& key : asset.value.object)
          out.emplace_back("assets." + asset.name + "." + key.name, &key.value);
      }
      continue;
    }
    out.emplace_back(name, &m.value);
  }
}

// Field inference over the feature objects: names in first-seen order, each
// typed by its non-null values (all-null names become Text).
Schema infer_schema(const std::vector<const Jv*>& features, const Rules& rules) {
  std::vector<std::string> order;
  std::unordered_set<std::string> seen;
  std::unordered_map<std::string, FieldType> types;
  if (rules.string_ids) {
    seen.insert("id");
    order.push_back("id");
    types.emplace("id", FieldType::Text);
  }
  std::vector<std::pair<std::string, const Jv*>> attrs;
  for (const Jv* f : features) {
    attributes_of(*f, rules, attrs);
    for (const auto& [name, value] : attrs) {
      if (seen.insert(name).second) order.push_back(name);
      if (value->is_null() || (rules.string_ids && name == "id")) continue;
      // Numbers beyond the 64-bit range make the field Float, never a
      // clamped Integer.
      const FieldType t = json::property_type(*value);
      auto it = types.find(name);
      if (it == types.end()) types.emplace(name, t);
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

// An array of rings; the first is the exterior. No ring at all is the empty
// polygon, as GeoJSON readers take it.
GeoResult<Polygon> parse_polygon(const Jv& rings, const char* missing) {
  if (!rings.is_array()) return kxbase::Err(GeoError::geojson_missing(missing));
  Polygon p;
  if (rings.array.empty()) return p;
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
GeoResult<Layer> read_features(const std::vector<const Jv*>& features, const Rules& rules = {}) {
  Layer layer("layer");
  layer.schema = infer_schema(features, rules);
  layer.features.reserve(features.size());
  std::vector<std::pair<std::string, const Jv*>> attrs;
  for (size_t i = 0; i < features.size(); ++i) {
    KX_ASSIGN_OR_RETURN(Feature f, build_feature(*features[i], layer.schema, i));
    if (rules.string_ids || rules.stac) {
      attributes_of(*features[i], rules, attrs);
      for (const auto& [name, value] : attrs) {
        const std::optional<size_t> pos = layer.schema.field_index(name);
        if (pos && !(rules.string_ids && *pos == 0))
          f.attributes[*pos] = value_of(*value, layer.schema.field(*pos).field_type);
      }
      // A property called "id" never takes the place of the feature's own.
      if (rules.string_ids) {
        const Jv* id = features[i]->get("id");
        f.attributes[0] = !id || id->is_null() ? FieldValue::null()
                          : id->is_string()    ? FieldValue::text(id->string)
                                               : FieldValue::text(jv_to_json_str(*id));
      }
    }
    layer.features.push_back(std::move(f));
  }
  declare_geometry_type(layer);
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

GeoResult<Layer> parse_document(std::string_view text) {
  json::Parser parser(text);
  KX_ASSIGN_OR_RETURN(Jv root, parser.parse_value());
  KX_RETURN_IF_ERROR(parser.finish());
  std::vector<const Jv*> list;
  if (is_type(root, "FeatureCollection")) {
    const Jv* features = root.get("features");
    if (!features || !features->is_array()) return kxbase::Err(GeoError::geojson_missing("features"));
    for (const Jv& f : features->array) list.push_back(&f);
  } else if (is_type(root, "Feature")) {
    list.push_back(&root);
  } else {
    return parse_str(text);
  }
  Rules rules;
  for (const Jv* f : list) {
    const Jv* id = f->is_object() ? f->get("id") : nullptr;
    if (id && id->is_string()) {
      rules.string_ids = true;
      break;
    }
  }
  const Jv* first = list.empty() || !list.front()->is_object() ? nullptr : list.front()->get("stac_version");
  rules.stac = first != nullptr;
  KX_ASSIGN_OR_RETURN(Layer layer, read_features(list, rules));
  if (const Jv* name = root.get("name"); name && name->is_string() && !name->string.empty()) layer.name = name->string;
  // The legacy "crs" member: a name the catalogue knows gives the CRS; a
  // member it cannot read leaves the CRS unknown (an empty one) rather than
  // WGS 84 for coordinates that may be anything.
  if (const Jv* crs = root.get("crs"); crs && !crs->is_null()) {
    const Jv* props = crs->is_object() ? crs->get("properties") : nullptr;
    const Jv* name = props && props->is_object() ? props->get("name") : nullptr;
    std::optional<uint32_t> code;
    if (name && name->is_string()) {
      // OGC's CRS84 (urn:ogc:def:crs:OGC:1.3:CRS84, OGC:CRS84 or its URL)
      // is WGS 84 with longitude first, as layers hold EPSG:4326.
      const std::string& n = name->string;
      const bool crs84 = n.size() >= 5 && kxbase::ascii_iequals(std::string_view(n).substr(n.size() - 5), "CRS84");
      code = crs84 ? std::optional<uint32_t>(4326) : crs_services::epsg_from_srs_reference(n);
    }
    if (code) layer.set_crs_epsg(*code);
    else layer.crs.emplace();
  }
  return layer;
}

GeoResult<Layer> parse_str(std::string_view text) {
  json::Parser parser(text);
  KX_ASSIGN_OR_RETURN(Jv root, parser.parse_value());
  KX_RETURN_IF_ERROR(parser.finish());
  return from_value(root);
}

void declare_geometry_type(Layer& layer) {
  // A Point among LineStrings is not a point layer.
  layer.geometry_type.reset();
  for (const Feature& f : layer.features) {
    if (!f.geometry) continue;
    if (!layer.geometry_type) {
      layer.geometry_type = f.geometry->type();
    } else if (*layer.geometry_type != f.geometry->type()) {
      layer.geometry_type.reset();
      return;
    }
  }
}

GeoResult<Layer> from_value(const Jv& root) {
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
