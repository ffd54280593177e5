// KML documents to layers: one per container of features, the fixed
// fields, extended data typed by the Schema or by the values, and each
// feature's first geometry.
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/stack_room.h"
#include "base/text.h"
#include "vector_lib/kml/kml.h"
#include "vector_lib/kml/style.h"
#include "vector_lib/xml/xml_numbers.h"
#include "vector_lib/layer_names.h"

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

// The type of an undeclared value (a <Data> value, a SimpleData no Schema
// declares).
FieldType infer(std::string_view t) {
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

// A SimpleField type as other readers take it: the integer kinds and bool
// Integer, float and double Float, anything else Text.
FieldType declared_type(const std::string* type) {
  if (type == nullptr) return FieldType::Text;
  const std::string t = kxbase::ascii_lower(xml::trim(*type));
  if (t == "int" || t == "uint" || t == "short" || t == "ushort" || t == "bool") return FieldType::Integer;
  if (t == "float" || t == "double") return FieldType::Float;
  return FieldType::Text;
}

// A number written as an integer, else as a real truncated into the 64-bit
// range (NaN 0), as a declared int field reads "2.5" or "1e3".
std::optional<int64_t> integer_of(std::string_view t) {
  if (auto i = xml::parse_int(t)) return i;
  const auto d = xml::parse_float(t);
  if (!d) return std::nullopt;
  if (std::isnan(*d)) return 0;
  if (*d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (*d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(*d);
}

// A trimmed text in a field's type; null where the type cannot hold it
// (an empty text is a value only for a text field).
FieldValue convert(std::string_view t, FieldType type) {
  if (t.empty() && type != FieldType::Text) return FieldValue::null();
  switch (type) {
    case FieldType::Integer:
      if (auto v = integer_of(t)) return FieldValue::integer(*v);
      return FieldValue::null();
    case FieldType::Float:
      if (auto v = xml::parse_float(t)) return FieldValue::real(*v);
      return FieldValue::null();
    case FieldType::Boolean:
      if (auto v = boolean_of(t)) return FieldValue::boolean(*v);
      return FieldValue::null();
    case FieldType::Date: return FieldValue::date(std::string(t));
    case FieldType::DateTime: return FieldValue::date_time(std::string(t));
    default: return FieldValue::text(std::string(t));
  }
}

bool is_feature(const XmlNode& e) { return e.local_name() == "Placemark" || e.local_name() == "GroundOverlay"; }
bool is_container(const XmlNode& e) { return e.local_name() == "Document" || e.local_name() == "Folder"; }

std::vector<const XmlNode*> direct_features(const XmlNode& e) {
  std::vector<const XmlNode*> out;
  for (const XmlNode& c : e.children)
    if (is_feature(c)) out.push_back(&c);
  return out;
}

// The trimmed text of a child; none when it is missing or empty.
std::optional<std::string_view> child_text(const XmlNode* parent, std::string_view local) {
  if (parent == nullptr) return std::nullopt;
  const XmlNode* c = parent->child(local);
  if (c == nullptr) return std::nullopt;
  const std::string_view t = xml::trim(c->text);
  if (t.empty()) return std::nullopt;
  return t;
}

struct Container {
  std::string name;
  std::vector<const XmlNode*> features;
};

// Every Document and Folder below `top`, an element before its children,
// with an explicit stack: nesting depth is the tree's, capped by the parser.
void collect_containers(const XmlNode& top, std::vector<Container>& out) {
  std::vector<const XmlNode*> stack;
  auto push_children = [&](const XmlNode& e) {
    for (auto it = e.children.rbegin(); it != e.children.rend(); ++it)
      if (is_container(*it)) stack.push_back(&*it);
  };
  push_children(top);
  while (!stack.empty()) {
    const XmlNode* c = stack.back();
    stack.pop_back();
    out.push_back(Container{std::string(child_text(c, "name").value_or(c->local_name())), direct_features(*c)});
    push_children(*c);
  }
}

void find_all(const XmlNode& root, std::string_view local, std::vector<const XmlNode*>& out) {
  std::vector<const XmlNode*> stack{&root};
  while (!stack.empty()) {
    const XmlNode* e = stack.back();
    stack.pop_back();
    if (e->local_name() == local) out.push_back(e);
    for (auto it = e->children.rbegin(); it != e->children.rend(); ++it) stack.push_back(&*it);
  }
}

const XmlNode* find_schema(const std::vector<const XmlNode*>& schemas, const XmlNode& schema_data) {
  const std::string* url = schema_data.attr("schemaUrl");
  if (url == nullptr) return nullptr;
  std::string_view u = *url;
  while (u.starts_with('#')) u.remove_prefix(1);
  for (const XmlNode* s : schemas) {
    const std::string* id = s->attr("id");
    const std::string* name = s->attr("name");
    if ((id != nullptr && *id == u) || (name != nullptr && *name == u)) return s;
  }
  return nullptr;
}

// The data fields of a layer: the name each has in the document, its field
// (renamed where it meets a field already there in any letter case) and,
// for undeclared ones, the type folded over the values.
class DataFields {
 public:
  explicit DataFields(Layer& layer) : layer_(layer) {}

  void declare(std::string_view name, FieldType type) { add(name, type, true); }
  void undeclared(std::string_view name, std::string_view value) {
    const size_t k = add(name, FieldType::Text, false);
    if (value.empty() || fields_[k].declared) return;
    const FieldType t = infer(value);
    fields_[k].type = fields_[k].type ? common_field_type(*fields_[k].type, t) : t;
  }
  // Adds the fields to the layer in order of first appearance.
  void finish() {
    for (const Field& f : fields_) layer_.add_field(FieldDef(f.field, f.type.value_or(FieldType::Text)));
  }
  const std::string* field(std::string_view name) const {
    for (const Field& f : fields_)
      if (f.name == name) return &f.field;
    return nullptr;
  }

 private:
  struct Field {
    std::string name, field;
    std::optional<FieldType> type;
    bool declared;
  };

  size_t add(std::string_view name, FieldType type, bool declared) {
    for (size_t k = 0; k < fields_.size(); ++k)
      if (fields_[k].name == name) return k;
    auto taken = [&](std::string_view candidate) {
      for (const FixedField& f : kFixedFields)
        if (kxbase::ascii_iequals(f.name, candidate)) return true;
      for (const Field& f : fields_)
        if (kxbase::ascii_iequals(f.field, candidate)) return true;
      return false;
    };
    std::string candidate(name);
    for (uint64_t counter = 2; taken(candidate); ++counter) candidate = std::string(name) + std::to_string(counter);
    fields_.push_back(Field{std::string(name), std::move(candidate), declared ? std::optional(type) : std::nullopt,
                            declared});
    return fields_.size() - 1;
  }

  Layer& layer_;
  std::vector<Field> fields_;
};

// Calls f(name, text) for each extended data value of a feature: the
// SimpleData of its SchemaData (with the SchemaData), then its Data values.
template <class SchemaDataFn, class ValueFn>
void for_each_data(const XmlNode& feature, SchemaDataFn&& on_schema_data, ValueFn&& on_value) {
  const XmlNode* ext = feature.child("ExtendedData");
  if (ext == nullptr) return;
  for (const XmlNode& sd : ext->children) {
    if (sd.local_name() != "SchemaData") continue;
    on_schema_data(sd);
    for (const XmlNode& d : sd.children) {
      if (d.local_name() != "SimpleData") continue;
      if (const std::string* n = d.attr("name")) on_value(*n, std::optional(xml::trim(d.text)));
    }
  }
  for (const XmlNode& d : ext->children) {
    if (d.local_name() != "Data") continue;
    const std::string* n = d.attr("name");
    if (n == nullptr) continue;
    const XmlNode* v = d.child("value");
    // A Data value keeps its blanks (a SimpleData value is trimmed), as
    // other readers take the two.
    on_value(*n, v ? std::optional(std::string_view(v->text)) : std::nullopt);
  }
}

GeoResult<std::optional<Geometry>> overlay_geometry(const XmlNode& o);

GeoResult<Layer> build_layer(const Container& c, const std::vector<const XmlNode*>& schemas,
                             const kml_style::Table& styles) {
  Layer layer(c.name);
  for (const FixedField& f : kFixedFields) layer.add_field(FieldDef(std::string(f.name), f.type));
  layer.set_crs_epsg(4326);

  DataFields data(layer);
  // Each Schema declares its fields once, at the first SchemaData using it.
  std::unordered_set<const XmlNode*> declared;
  for (const XmlNode* f : c.features) {
    for_each_data(
        *f,
        [&](const XmlNode& sd) {
          const XmlNode* s = find_schema(schemas, sd);
          if (s != nullptr && declared.insert(s).second)
            for (const XmlNode& field : s->children)
              if (field.local_name() == "SimpleField")
                if (const std::string* n = field.attr("name")) data.declare(*n, declared_type(field.attr("type")));
        },
        [&](std::string_view name, std::optional<std::string_view> value) {
          data.undeclared(name, xml::trim(value.value_or(std::string_view())));
        });
  }
  data.finish();
  // Styles as the feature-style string, in a field after the data.
  std::vector<std::optional<std::string>> feature_styles;
  feature_styles.reserve(c.features.size());
  bool any_style = false;
  for (const XmlNode* f : c.features) {
    feature_styles.push_back(kml_style::of_feature<kml_style::LibraryTree>(*f, styles));
    any_style = any_style || feature_styles.back().has_value();
  }
  if (any_style && !layer.schema.field_index("OGR_STYLE")) layer.add_field(FieldDef("OGR_STYLE", FieldType::Text));

  const size_t width = layer.schema.size();
  layer.features.reserve(c.features.size());
  for (size_t i = 0; i < c.features.size(); ++i) {
    const XmlNode& e = *c.features[i];
    Feature f;
    f.fid = i;
    f.attributes.assign(width, FieldValue::null());
    auto set = [&](std::string_view field, std::optional<std::string_view> text) {
      if (!text) return;
      const auto at = layer.schema.field_index(field);
      if (!at) return;
      // A text field keeps the blanks around its value; numbers and dates
      // are read trimmed.
      const FieldType type = layer.schema.field(*at).field_type;
      f.attributes[*at] = convert(type == FieldType::Text ? *text : xml::trim(*text), type);
    };
    auto text_of = [](const XmlNode* n) -> std::optional<std::string_view> {
      if (n == nullptr) return std::nullopt;
      return n->text;
    };
    if (const std::string* id = e.attr("id")) set("id", *id);
    set("Name", text_of(e.child("name")));
    // HTML written into a description without CDATA stays as text.
    const XmlNode* description = e.child("description");
    const std::string kept = description && !description->markup.empty() ? xml::markup_text(description->markup)
                                                                          : std::string();
    set("description", kept.empty() ? text_of(description) : std::optional<std::string_view>(kept));
    set("timestamp", child_text(e.child("TimeStamp"), "when"));
    set("begin", child_text(e.child("TimeSpan"), "begin"));
    set("end", child_text(e.child("TimeSpan"), "end"));
    set("visibility", child_text(&e, "visibility").value_or("-1"));
    if (e.local_name() == "Placemark") {
      for (const XmlNode& g : e.children) {
        if (!is_geom_tag(g.local_name())) continue;
        // The flags of a MultiGeometry are those of its first member.
        const XmlNode* flags = &g;
        if (g.local_name() == "MultiGeometry")
          for (const XmlNode& m : g.children)
            if (is_geom_tag(m.local_name())) {
              flags = &m;
              break;
            }
        set("altitudeMode", child_text(flags, "altitudeMode"));
        set("tessellate", text_of(flags->child("tessellate")).value_or("-1"));
        set("extrude", text_of(flags->child("extrude")).value_or("0"));
        KX_ASSIGN_OR_RETURN(Geometry geometry, parse_geometry(g));
        f.geometry = std::move(geometry);
        break;
      }
    } else {
      set("altitudeMode", child_text(&e, "altitudeMode"));
      set("drawOrder", child_text(&e, "drawOrder"));
      set("icon", child_text(e.child("Icon"), "href"));
      KX_ASSIGN_OR_RETURN(f.geometry, overlay_geometry(e));
    }
    for_each_data(
        e, [](const XmlNode&) {},
        [&](std::string_view name, std::optional<std::string_view> value) {
          if (const std::string* field = data.field(name)) set(*field, value);
        });
    if (feature_styles[i]) set("OGR_STYLE", std::string_view(*feature_styles[i]));
    layer.push(std::move(f));
  }
  return layer;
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

// A GroundOverlay's quadrilateral, or its box from the four edges; none
// without either or with an edge missing.
GeoResult<std::optional<Geometry>> overlay_geometry(const XmlNode& o) {
  if (const XmlNode* quad = o.child("LatLonQuad")) {
    KX_ASSIGN_OR_RETURN(Ring ring, coordinates_child(*quad, "KML LatLonQuad missing coordinates"));
    if (ring.size() >= 3 && !(ring.front() == ring.back())) ring.push_back(ring.front());
    return std::optional(Geometry::polygon(std::move(ring)));
  }
  const XmlNode* box = o.child("LatLonBox");
  if (box == nullptr) return std::optional<Geometry>();
  double v[4];
  const char* sides[] = {"north", "south", "east", "west"};
  for (int i = 0; i < 4; ++i) {
    const auto t = child_text(box, sides[i]);
    const auto d = t ? xml::parse_float(*t) : std::nullopt;
    if (!d) return std::optional<Geometry>();
    v[i] = *d;
  }
  const double north = v[0], south = v[1], east = v[2], west = v[3];
  return std::optional(Geometry::polygon({Coord::xy(west, south), Coord::xy(east, south), Coord::xy(east, north),
                                          Coord::xy(west, north), Coord::xy(west, south)}));
}

}  // namespace

bool is_geom_tag(std::string_view n) {
  return n == "Point" || n == "LineString" || n == "Polygon" || n == "MultiGeometry" || n == "MultiPoint" ||
         n == "MultiLineString" || n == "MultiPolygon" || n == "LinearRing" || n == "Track" || n == "MultiTrack";
}

namespace {

// The positions of a gx:Track: each gx:coord holds "x y [z]" separated by
// white space (not commas, unlike coordinates).
GeoResult<std::vector<Coord>> parse_track(const XmlNode& e) {
  std::vector<Coord> out;
  for (const XmlNode& c : e.children) {
    if (c.local_name() != "coord") continue;
    double v[3];
    size_t n = 0;
    bool bad = false;
    xml::for_each_token(c.text, [&](std::string_view t) {
      const auto d = xml::parse_float(t);
      if (!d) bad = true;
      else if (n < 3) v[n++] = *d;
    });
    if (bad || n < 2) return kxbase::Err(fail("invalid KML track position '" + c.text + "'"));
    out.push_back(n == 3 ? Coord::xyz(v[0], v[1], v[2]) : Coord::xy(v[0], v[1]));
  }
  return out;
}

}  // namespace

GeoResult<std::vector<Coord>> parse_kml_coordinates(std::string_view text) {
  std::vector<Coord> out;
  // Tuples are separated by white space, their values by commas; white space
  // beside a comma belongs to the comma ("1.5 , 2.5" is one tuple).
  std::vector<std::string> tuples;
  xml::for_each_token(text, [&](std::string_view t) {
    if (!tuples.empty() && (tuples.back().ends_with(',') || t.starts_with(','))) tuples.back() += t;
    else tuples.emplace_back(t);
  });
  for (const std::string& kept : tuples) {
    const std::string_view tuple = kept;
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
      return kxbase::Err(fail("invalid KML coordinate tuple '" + std::string(tuple) + "'"));
    }
    const auto x = xml::parse_float(xml::trim(parts[0]));
    if (!x) {
      return kxbase::Err(fail("invalid longitude '" + std::string(parts[0]) + "'"));
    }
    const auto y = xml::parse_float(xml::trim(parts[1]));
    if (!y) {
      return kxbase::Err(fail("invalid latitude '" + std::string(parts[1]) + "'"));
    }
    Coord c = Coord::xy(*x, *y);
    if (count >= 3 && !xml::trim(parts[2]).empty()) {
      const auto z = xml::parse_float(xml::trim(parts[2]));
      if (!z) {
        return kxbase::Err(fail("invalid elevation '" + std::string(parts[2]) + "'"));
      }
      c.z = *z;
    }
    out.push_back(c);
  }
  return out;
}

GeoResult<Geometry> parse_geometry(const XmlNode& e, size_t depth) {
  const std::string_view n = e.local_name();
  if (n == "Point") {
    KX_ASSIGN_OR_RETURN(Coord c, parse_point(e));
    return Geometry(Point{c});
  }
  if (n == "LineString" || n == "LinearRing") {
    // A ring standing alone is the closed line it draws.
    KX_ASSIGN_OR_RETURN(std::vector<Coord> line, coordinates_child(e, "KML LineString missing coordinates"));
    return Geometry(LineString{std::move(line)});
  }
  if (n == "Track") {
    KX_ASSIGN_OR_RETURN(std::vector<Coord> line, parse_track(e));
    return Geometry(LineString{std::move(line)});
  }
  if (n == "MultiTrack") {
    MultiLineString ml;
    for (const XmlNode& c : e.children) {
      if (c.local_name() != "Track") continue;
      KX_ASSIGN_OR_RETURN(std::vector<Coord> line, parse_track(c));
      ml.lines.push_back(std::move(line));
    }
    return Geometry(std::move(ml));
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

GeoResult<std::vector<Layer>> parse_layers(std::string_view text, std::string_view default_name, bool linked) {
  KX_ASSIGN_OR_RETURN(XmlNode root, xml::parse_xml(text, xml::kKmlPolicy));
  std::vector<const XmlNode*> schemas;
  find_all(root, "Schema", schemas);

  std::vector<Container> containers;
  const XmlNode* top = nullptr;
  for (const XmlNode& c : root.children)
    if (is_container(c)) {
      top = &c;
      break;
    }
  if (top == nullptr) {
    containers.push_back(Container{std::string(default_name), direct_features(root)});
  } else {
    // The top container is a layer of its own only when it holds features
    // (or was linked to): documents usually just hold folders.
    std::vector<const XmlNode*> own = direct_features(*top);
    if (linked || !own.empty())
      containers.push_back(Container{std::string(child_text(top, "name").value_or(default_name)), std::move(own)});
    collect_containers(*top, containers);
  }

  const kml_style::Table styles = kml_style::table<kml_style::LibraryTree>(root);

  std::vector<Layer> layers;
  layers.reserve(containers.size());
  std::unordered_set<std::string> names;
  for (const Container& c : containers) {
    KX_ASSIGN_OR_RETURN(Layer l, build_layer(c, schemas, styles));
    // Equal container names: the later layers are told apart by a number.
    l.name = take_unique_name(l.name, names);
    layers.push_back(std::move(l));
  }
  return layers;
}

Layer pick_layer(std::vector<Layer> layers, std::string_view default_name) {
  for (Layer& l : layers)
    if (!l.features.empty()) return std::move(l);
  if (!layers.empty()) return std::move(layers.front());
  Layer empty{std::string(default_name)};
  for (const FixedField& f : kFixedFields) empty.add_field(FieldDef(std::string(f.name), f.type));
  empty.set_crs_epsg(4326);
  return empty;
}

GeoResult<Layer> parse_str(std::string_view text, std::string_view default_name) {
  KX_ASSIGN_OR_RETURN(std::vector<Layer> layers, parse_layers(text, default_name));
  return pick_layer(std::move(layers), default_name);
}

}  // namespace kxvector::kml
