#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/stack_room.h"
#include "vector_lib/json/json_text.h"
#include "vector_lib/json/parser.h"
#include "vector_lib/json/property_type.h"
#include "vector_lib/topojson/topojson.h"

namespace kxvector::topojson {

namespace {

using kxbase::Err;

struct Transform {
  double sx, sy, tx, ty;
};

using Arcs = std::vector<std::vector<Coord>>;

// What geometry decoding needs of the topology.
struct Topology {
  Arcs arcs;
  std::optional<Transform> transform;
};

// One feature candidate collected from the objects.
struct TopoEntry {
  std::optional<Geometry> geometry;
  std::optional<std::vector<json::Member>> properties;
  std::optional<Jv> id;
  // The key of a top-level object, its id when it has none of its own.
  std::optional<std::string> fallback_id;
};

constexpr const char* kIdField = "id";
constexpr std::string_view kGatheredLayer = "TopoJSON";

GeoError topology(std::string msg) { return GeoError::topojson_topology(std::move(msg)); }
GeoError missing(std::string name) { return GeoError::topojson_missing(std::move(name)); }

// An object with a string `type` member; its text, or none.
const std::string* type_text(const Jv& v) {
  const Jv* t = v.get("type");
  return t && t->is_string() ? &t->string : nullptr;
}

// Truncation toward zero into the signed 64-bit range (NaN 0, beyond the
// range the nearest bound).
int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

GeoResult<std::optional<Transform>> parse_transform(const Jv& root) {
  const Jv* t = root.get("transform");
  if (!t) return std::optional<Transform>();
  const Jv* scale = t->get("scale");
  if (!scale || !scale->is_array()) return Err(topology("transform.scale missing"));
  const Jv* translate = t->get("translate");
  if (!translate || !translate->is_array()) return Err(topology("transform.translate missing"));
  if (scale->array.size() < 2 || translate->array.size() < 2)
    return Err(topology("transform arrays must have at least 2 values"));
  const Jv* parts[4] = {&scale->array[0], &scale->array[1], &translate->array[0], &translate->array[1]};
  static const char* kNames[4] = {"transform.scale[0] invalid", "transform.scale[1] invalid",
                                  "transform.translate[0] invalid", "transform.translate[1] invalid"};
  for (int i = 0; i < 4; ++i)
    if (!parts[i]->is_number()) return Err(topology(kNames[i]));
  return std::optional<Transform>(
      Transform{parts[0]->number, parts[1]->number, parts[2]->number, parts[3]->number});
}

GeoResult<Arcs> decode_arcs(const Jv& arcs_value, const std::optional<Transform>& tf) {
  Arcs arcs;
  arcs.reserve(arcs_value.array.size());
  for (const Jv& arc : arcs_value.array) {
    if (!arc.is_array()) return Err(topology("arc must be array"));
    std::vector<Coord> coords;
    coords.reserve(arc.array.size());
    double ax = 0.0, ay = 0.0;
    for (const Jv& pos : arc.array) {
      if (!pos.is_array()) return Err(topology("arc point must be coordinate array"));
      if (pos.array.size() < 2) return Err(topology("arc coordinate must have x and y"));
      if (!pos.array[0].is_number()) return Err(topology("arc x coordinate invalid"));
      if (!pos.array[1].is_number()) return Err(topology("arc y coordinate invalid"));
      const double p0 = pos.array[0].number, p1 = pos.array[1].number;
      if (tf) {
        ax += p0;
        ay += p1;
        coords.push_back(Coord::xy(tf->sx * ax + tf->tx, tf->sy * ay + tf->ty));
      } else {
        coords.push_back(Coord::xy(p0, p1));
      }
    }
    arcs.push_back(std::move(coords));
  }
  return arcs;
}

GeoResult<Coord> parse_one_coord(const Jv& v) {
  if (!v.is_array()) return Err(topology("coordinate must be array"));
  if (v.array.size() < 2) return Err(topology("coordinate must have x and y"));
  if (!v.array[0].is_number()) return Err(topology("coordinate x invalid"));
  if (!v.array[1].is_number()) return Err(topology("coordinate y invalid"));
  return Coord::xy(v.array[0].number, v.array[1].number);
}

// A point position: quantized under a transform, each position for itself.
GeoResult<Coord> parse_position(const Jv& v, const std::optional<Transform>& tf) {
  KX_ASSIGN_OR_RETURN(Coord c, parse_one_coord(v));
  if (tf) c = Coord::xy(tf->sx * c.x + tf->tx, tf->sy * c.y + tf->ty);
  return c;
}

GeoResult<std::vector<Coord>> stitch_arc_refs(const Jv& refs, const Arcs& arcs) {
  std::vector<Coord> out;
  for (const Jv& ref : refs.array) {
    if (!ref.is_number()) return Err(topology("arc reference must be integer"));
    const int64_t r = saturating_i64(ref.number);
    const uint64_t index = r >= 0 ? static_cast<uint64_t>(r) : static_cast<uint64_t>(~r);
    if (index >= arcs.size()) return Err(topology("arc index out of range: " + std::to_string(r)));
    const std::vector<Coord>& arc = arcs[index];
    if (arc.empty()) continue;
    std::vector<Coord> piece(arc);
    if (r < 0) std::reverse(piece.begin(), piece.end());
    size_t start = 0;
    if (!out.empty() && out.back() == piece.front()) start = 1;
    out.insert(out.end(), piece.begin() + static_cast<std::ptrdiff_t>(start), piece.end());
  }
  return out;
}

// A stitched ring held open: a closing coordinate equal to the first is dropped.
GeoResult<Ring> stitch_ring(const Jv& refs, const Arcs& arcs) {
  KX_ASSIGN_OR_RETURN(Ring ring, stitch_arc_refs(refs, arcs));
  if (ring.size() >= 2 && ring.back() == ring.front()) ring.pop_back();
  return ring;
}

GeoResult<Polygon> polygon_from_rings(const Jv& rings, const Arcs& arcs, const char* ring_error) {
  Polygon p;
  for (size_t i = 0; i < rings.array.size(); ++i) {
    const Jv& refs = rings.array[i];
    if (!refs.is_array()) return Err(topology(ring_error));
    KX_ASSIGN_OR_RETURN(Ring ring, stitch_ring(refs, arcs));
    if (i == 0) p.exterior = std::move(ring);
    else p.interiors.push_back(std::move(ring));
  }
  return p;
}

GeoResult<Geometry> parse_topo_geometry(const Jv& value, const Topology& topo, size_t depth) {
  const std::string* type = type_text(value);
  if (!type) return Err(missing("geometry.type"));
  const std::string& t = *type;
  if (t == "Point") {
    const Jv* coords = value.get("coordinates");
    if (!coords) return Err(missing("coordinates"));
    KX_ASSIGN_OR_RETURN(Coord c, parse_position(*coords, topo.transform));
    return Geometry(Point{c});
  }
  if (t == "MultiPoint") {
    const Jv* coords = value.get("coordinates");
    if (!coords || !coords->is_array()) return Err(missing("coordinates"));
    MultiPoint mp;
    mp.points.reserve(coords->array.size());
    for (const Jv& pos : coords->array) {
      KX_ASSIGN_OR_RETURN(Coord c, parse_position(pos, topo.transform));
      mp.points.push_back(c);
    }
    return Geometry(std::move(mp));
  }
  const Jv* arcs = value.get("arcs");
  if (t == "LineString") {
    if (!arcs || !arcs->is_array()) return Err(missing("LineString.arcs"));
    KX_ASSIGN_OR_RETURN(std::vector<Coord> line, stitch_arc_refs(*arcs, topo.arcs));
    return Geometry(LineString{std::move(line)});
  }
  if (t == "MultiLineString") {
    if (!arcs || !arcs->is_array()) return Err(missing("MultiLineString.arcs"));
    MultiLineString ml;
    for (const Jv& refs : arcs->array) {
      if (!refs.is_array()) return Err(topology("MultiLineString arc list invalid"));
      KX_ASSIGN_OR_RETURN(std::vector<Coord> line, stitch_arc_refs(refs, topo.arcs));
      ml.lines.push_back(std::move(line));
    }
    return Geometry(std::move(ml));
  }
  if (t == "Polygon") {
    if (!arcs || !arcs->is_array()) return Err(missing("Polygon.arcs"));
    KX_ASSIGN_OR_RETURN(Polygon p, polygon_from_rings(*arcs, topo.arcs, "Polygon ring arc list invalid"));
    return Geometry(std::move(p));
  }
  if (t == "MultiPolygon") {
    if (!arcs || !arcs->is_array()) return Err(missing("MultiPolygon.arcs"));
    MultiPolygon mp;
    for (const Jv& rings : arcs->array) {
      if (!rings.is_array()) return Err(topology("MultiPolygon polygon ring list invalid"));
      KX_ASSIGN_OR_RETURN(Polygon p, polygon_from_rings(rings, topo.arcs, "MultiPolygon ring arc list invalid"));
      mp.polygons.push_back(std::move(p));
    }
    return Geometry(std::move(mp));
  }
  if (t == "GeometryCollection") {
    const Jv* members = value.get("geometries");
    if (!members || !members->is_array()) return Err(missing("GeometryCollection.geometries"));
    // The JSON reader bounds containers; this bounds the geometry itself so
    // every later walk over it may recurse freely.
    if (depth >= kMaxGeometryNesting || !kxbase::stack_has_room()) {
      return Err(GeoError::topojson_parse(
          0, "geometry collections nested deeper than " + std::to_string(kMaxGeometryNesting) + " levels"));
    }
    GeometryCollection gc;
    gc.geometries.reserve(members->array.size());
    for (const Jv& member : members->array) {
      KX_ASSIGN_OR_RETURN(Geometry g, parse_topo_geometry(member, topo, depth + 1));
      gc.geometries.push_back(std::move(g));
    }
    return Geometry(std::move(gc));
  }
  return Err(GeoError::topojson_type(t));
}

// Properties and id of a feature or geometry object.
void take_attributes(const Jv& object, TopoEntry& entry) {
  const Jv* props = object.get("properties");
  if (props && props->is_object()) entry.properties = props->object;
  if (const Jv* id = object.get("id")) entry.id = *id;
}

GeoResult<TopoEntry> entry_from_feature(const Jv& feature, const Topology& topo) {
  TopoEntry entry;
  if (!feature.is_object()) return entry;
  const Jv* geometry = feature.get("geometry");
  if (geometry && !geometry->is_null()) {
    KX_ASSIGN_OR_RETURN(Geometry g, parse_topo_geometry(*geometry, topo, 0));
    entry.geometry = std::move(g);
  }
  take_attributes(feature, entry);
  return entry;
}

// A geometry object with its own properties and id: a member of a
// GeometryCollection object, or a top-level object. A null type is a
// feature without geometry.
GeoResult<TopoEntry> entry_from_geometry(const Jv& object, const Topology& topo) {
  TopoEntry entry;
  if (!object.is_object()) return entry;
  const Jv* type = object.get("type");
  if (!type || !type->is_null()) {
    KX_ASSIGN_OR_RETURN(Geometry g, parse_topo_geometry(object, topo, 0));
    entry.geometry = std::move(g);
  }
  take_attributes(object, entry);
  return entry;
}

// A value in its field's type; what the type cannot hold becomes its JSON text.
FieldValue jv_to_field(const Jv& v, FieldType type) {
  switch (v.kind) {
    case Jv::Kind::Null: return FieldValue::null();
    case Jv::Kind::Bool:
      if (type == FieldType::Boolean) return FieldValue::boolean(v.boolean);
      break;
    case Jv::Kind::Number:
      if (const auto i = json::as_int64(v); type == FieldType::Integer && i) return FieldValue::integer(*i);
      if (type == FieldType::Float) return FieldValue::real(v.number);
      break;
    case Jv::Kind::String:
      if (type == FieldType::Date) return FieldValue::date(v.string);
      if (type == FieldType::DateTime) return FieldValue::date_time(v.string);
      return FieldValue::text(v.string);
    default: break;
  }
  return FieldValue::text(jv_to_json(v));
}

// The `id` member as text: a string as it stands, any other value as its
// JSON text; a missing or null id takes the fallback (an object's key).
std::optional<std::string> id_text(const TopoEntry& e) {
  if (e.id && !e.id->is_null()) return e.id->is_string() ? e.id->string : jv_to_json(*e.id);
  return e.fallback_id;
}

// One layer: the text field "id" first (always, as other readers of the
// format give it), then the properties in first-seen order with inferred
// types. A property named "id" yields to the member.
Layer layer_from_entries(std::string name, std::vector<TopoEntry> entries) {
  std::vector<std::string> names;
  std::unordered_map<std::string, std::optional<FieldType>> types;
  for (const TopoEntry& e : entries) {
    if (!e.properties) continue;
    for (const json::Member& m : *e.properties) {
      if (m.name == kIdField) continue;
      auto [it, fresh] = types.try_emplace(m.name);
      if (fresh) names.push_back(m.name);
      if (m.value.is_null()) continue;
      // Typed as the GeoJSON reader types properties.
      const FieldType t = json::property_type(m.value);
      it->second = it->second ? json::fold_property_type(*it->second, t) : t;
    }
  }

  Layer layer(std::move(name));
  layer.schema.add_field(FieldDef(kIdField, FieldType::Text));
  for (const std::string& field : names)
    layer.schema.add_field(FieldDef(field, types[field].value_or(FieldType::Text)));

  const size_t field_count = layer.schema.size();
  layer.features.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    TopoEntry& e = entries[i];
    Feature f;
    f.attributes.assign(field_count, FieldValue::null());
    if (std::optional<std::string> id = id_text(e)) f.attributes[0] = FieldValue::text(std::move(*id));
    if (e.properties) {
      for (const json::Member& m : *e.properties) {
        if (m.name == kIdField) continue;
        const std::optional<size_t> k = layer.schema.field_index(m.name);
        if (k) f.attributes[*k] = jv_to_field(m.value, layer.schema.fields()[*k].field_type);
      }
    }
    f.fid = i;
    if (e.geometry && !layer.geometry_type) layer.geometry_type = e.geometry->type();
    f.geometry = std::move(e.geometry);
    layer.push(std::move(f));
  }
  return layer;
}

// Every GeometryCollection object is a layer named by its key, its members
// the features; the other objects are gathered, in order, into one layer
// "TopoJSON" after them, each with its key as the id it may lack. The
// FeatureCollection and Feature objects of older files of ours are read the
// same way (a FeatureCollection as a layer).
GeoResult<std::vector<Layer>> layers_from_topology(const Jv& objects, const Topology& topo) {
  std::vector<Layer> layers;
  std::vector<TopoEntry> gathered;
  for (const json::Member& member : objects.object) {
    const Jv& obj = member.value;
    const std::string* type = type_text(obj);
    if (!type) return Err(missing("objects.*.type"));
    std::vector<TopoEntry> entries;
    if (*type == "GeometryCollection" || *type == "FeatureCollection") {
      const bool features = *type == "FeatureCollection";
      const Jv* list = obj.get(features ? "features" : "geometries");
      if (!list || !list->is_array())
        return Err(missing(features ? "FeatureCollection.features" : "GeometryCollection.geometries"));
      entries.reserve(list->array.size());
      for (const Jv& element : list->array) {
        auto entry = features ? entry_from_feature(element, topo) : entry_from_geometry(element, topo);
        if (!entry.ok()) return Err(std::move(entry).error());
        entries.push_back(std::move(entry).value());
      }
      layers.push_back(layer_from_entries(member.name, std::move(entries)));
      continue;
    }
    auto entry = *type == "Feature" ? entry_from_feature(obj, topo) : entry_from_geometry(obj, topo);
    if (!entry.ok()) return Err(std::move(entry).error());
    entry.value().fallback_id = member.name;
    gathered.push_back(std::move(entry).value());
  }
  if (!gathered.empty()) layers.push_back(layer_from_entries(std::string(kGatheredLayer), std::move(gathered)));
  return layers;
}

}  // namespace

std::string jv_to_json(const Jv& value) { return json::to_text(value); }

GeoResult<std::vector<Layer>> parse_layers(std::string_view text) {
  json::Parser parser(text, &GeoError::topojson_parse,
                      {"truncated unicode escape", "invalid unicode escape", "invalid unicode codepoint"});
  KX_ASSIGN_OR_RETURN(Jv root, parser.parse_value());
  KX_RETURN_IF_ERROR(parser.finish());
  const std::string* type = type_text(root);
  if (!type) return Err(missing("type"));
  if (*type != "Topology") return Err(GeoError::topojson_type(*type));
  const Jv* arcs = root.get("arcs");
  if (!arcs || !arcs->is_array()) return Err(missing("arcs"));
  Topology topo;
  KX_ASSIGN_OR_RETURN(topo.transform, parse_transform(root));
  KX_ASSIGN_OR_RETURN(topo.arcs, decode_arcs(*arcs, topo.transform));
  const Jv* objects = root.get("objects");
  if (!objects) return Err(missing("objects"));
  if (!objects->is_object()) return Err(topology("objects must be an object"));
  return layers_from_topology(*objects, topo);
}

GeoResult<Layer> parse_str(std::string_view text) {
  KX_ASSIGN_OR_RETURN(std::vector<Layer> layers, parse_layers(text));
  if (layers.empty()) return Layer("layer");
  return std::move(layers.front());
}

}  // namespace kxvector::topojson
