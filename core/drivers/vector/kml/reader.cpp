// KML documents to layers: containers, fixed fields, typed extended data,
// styles and geometries.
#include <cmath>
#include <limits>
#include <span>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "core/drivers/vector/kml/kml.h"
#include "core/drivers/vector/text_common.h"
#include "core/par.h"
#include "vector_lib/layer_names.h"

namespace gorvex::drivers::kml {

using kxvector::Coord;
using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

namespace {

struct Container {
  std::string name;
  std::vector<const xml::Element*> features;
};

using DataFields = std::vector<std::pair<std::string, std::string>>;  // name in the document, field name

constexpr std::string_view kGeometryNames[] = {"Point",      "Track",      "Polygon",      "LineString",
                                               "LinearRing", "MultiTrack", "MultiGeometry"};

bool is_geometry_name(std::string_view n) {
  for (std::string_view g : kGeometryNames) {
    if (g == n) return true;
  }
  return false;
}

bool is_feature(const xml::Element& e) { return e.name == "Placemark" || e.name == "GroundOverlay"; }

std::vector<const xml::Element*> direct_features(const xml::Element& e) {
  std::vector<const xml::Element*> out;
  for (const xml::Element& c : e.children) {
    if (is_feature(c)) out.push_back(&c);
  }
  return out;
}

std::string_view trim(std::string_view t) { return vector::trim_unicode(t); }

std::optional<std::string> name_of(const xml::Element& e) {
  const xml::Element* n = e.child("name");
  if (n == nullptr) return std::nullopt;
  const std::string_view t = trim(n->text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

void collect_containers(const xml::Element& e, std::vector<Container>& out) {
  for (const xml::Element& c : e.children) {
    if (c.name != "Document" && c.name != "Folder") continue;
    out.push_back(Container{name_of(c).value_or(std::string(c.name)), direct_features(c)});
    collect_containers(c, out);
  }
}

std::optional<double> number(std::string_view t) {
  const size_t lead = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  const bool plain = t.size() > lead && ((t[lead] >= '0' && t[lead] <= '9') || t[lead] == '.');
  return vector::parse_float(t, !plain);
}

FieldType simple_field_type(std::optional<std::string_view> type) {
  if (!type) return FieldType::Text;
  const std::string t = kxbase::ascii_lower(*type);
  if (t == "int" || t == "uint" || t == "short" || t == "ushort" || t == "bool") return FieldType::Integer;
  if (t == "float" || t == "double") return FieldType::Float;
  return FieldType::Text;
}

void add_data_field(Layer& layer, DataFields& map, std::string_view name, FieldType type) {
  for (const auto& [n, f] : map) {
    if (n == name) return;
  }
  auto taken = [&](std::string_view candidate) {
    for (size_t i = 0; i < layer.schema.size(); ++i) {
      if (kxbase::ascii_iequals(layer.schema.field(i).name, candidate)) return true;
    }
    return false;
  };
  std::string candidate(name);
  for (uint64_t counter = 2; taken(candidate); ++counter) candidate = std::string(name) + std::to_string(counter);
  layer.add_field(FieldDef(candidate, type));
  map.emplace_back(name, candidate);
}

const std::string* mapped(const DataFields& map, std::string_view name) {
  for (const auto& [n, f] : map) {
    if (n == name) return &f;
  }
  return nullptr;
}

const xml::Element* find_schema(const std::vector<const xml::Element*>& schemas, std::string_view url) {
  for (const xml::Element* s : schemas) {
    if (s->attribute("id") == url) return s;
    if (s->attribute("name") == url) return s;
  }
  return nullptr;
}

std::string_view schema_url(const xml::Element& schema_data) {
  std::string_view t = schema_data.attribute("schemaUrl").value_or(std::string_view());
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  return t;
}

// Sets a field from a text, converted by the field's type; nothing without
// a text or a field of exactly that name. A text field keeps the blanks
// around its value (a name or a Data value padded on purpose reads back as
// written, as other readers give it); numbers and dates are read trimmed.
void set(const Layer& layer, kxvector::Feature& f, std::string_view field, std::optional<std::string_view> text) {
  if (!text) return;
  const auto at = layer.schema.field_index(field);
  if (!at) return;
  const FieldType type = layer.schema.field(*at).field_type;
  const std::string_view t = type == FieldType::Text ? *text : trim(*text);
  FieldValue v;
  switch (type) {
    case FieldType::Integer:
      if (auto d = number(t)) {
        if (std::isnan(*d)) v = FieldValue::integer(0);
        else if (*d >= 9223372036854775807.0) v = FieldValue::integer(std::numeric_limits<int64_t>::max());
        else if (*d <= -9223372036854775808.0) v = FieldValue::integer(std::numeric_limits<int64_t>::min());
        else v = FieldValue::integer(static_cast<int64_t>(*d));
      }
      break;
    case FieldType::Float:
      if (auto d = number(t)) v = FieldValue::real(*d);
      break;
    case FieldType::DateTime: v = FieldValue::date_time(std::string(t)); break;
    default: v = FieldValue::text(std::string(t)); break;
  }
  f.attributes[*at] = std::move(v);
}

std::optional<std::string_view> text_of(const xml::Element* e) {
  if (e == nullptr) return std::nullopt;
  return e->text;
}

// The trimmed text of a child; none when missing or empty.
std::optional<std::string_view> nonempty(const xml::Element* parent, std::string_view child) {
  if (parent == nullptr) return std::nullopt;
  const xml::Element* c = parent->child(child);
  if (c == nullptr) return std::nullopt;
  const std::string_view t = trim(c->text);
  if (t.empty()) return std::nullopt;
  return t;
}

// The first and the last non-empty `when` of a track (of the first and the
// last track holding one, for a MultiTrack): the time the track spans.
std::pair<std::optional<std::string_view>, std::optional<std::string_view>> track_span(const xml::Element& g) {
  std::optional<std::string_view> first, last;
  auto scan = [&](const xml::Element& track) {
    for (const xml::Element& w : track.children) {
      if (w.name != "when") continue;
      const std::string_view t = trim(w.text);
      if (t.empty()) continue;
      if (!first) first = t;
      last = t;
    }
  };
  if (g.name == "Track") scan(g);
  if (g.name == "MultiTrack")
    for (const xml::Element& t : g.children)
      if (t.name == "Track") scan(t);
  return {first, last};
}

// The text of a description. HTML written into it without CDATA parses as
// child elements; the text keeps that markup as the author wrote it, with
// references resolved, CDATA sections unwrapped and comments dropped, instead
// of only the character data between the tags.
std::optional<std::string> description_of(const xml::Element* d) {
  if (d == nullptr) return std::nullopt;
  if (d->children.empty() || d->inner.empty()) return std::string(d->text);
  const std::string_view in = d->inner;
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    if (in.compare(i, 9, "<![CDATA[") == 0) {
      const size_t e = std::min(in.find("]]>", i + 9), in.size());
      xml::append_text(out, in.substr(i + 9, e - i - 9));
      i = std::min(e + 3, in.size());
    } else if (in.compare(i, 4, "<!--") == 0) {
      const size_t e = in.find("-->", i + 4);
      i = e == std::string_view::npos ? in.size() : e + 3;
    } else if (in[i] == '&') {
      const size_t e = in.find(';', i + 1);
      if (e == std::string_view::npos || !xml::resolve_reference(in.substr(i + 1, e - i - 1), out)) {
        out += '&';
        ++i;
      } else {
        i = e + 1;
      }
    } else if (in[i] == '\r') {
      out += '\n';
      i += i + 1 < in.size() && in[i + 1] == '\n' ? 2 : 1;
    } else {
      out += in[i++];
    }
  }
  return out;
}

std::optional<Geometry> overlay_geometry(const xml::Element& o) {
  if (const xml::Element* quad = o.child("LatLonQuad")) return Geometry::polygon(coords(quad->child("coordinates")));
  const xml::Element* box = o.child("LatLonBox");
  if (box == nullptr) return std::nullopt;
  double v[4];
  const char* sides[] = {"north", "south", "east", "west"};
  for (int i = 0; i < 4; ++i) {
    const auto t = nonempty(box, sides[i]);
    const auto d = t ? number(*t) : std::nullopt;
    if (!d) return std::nullopt;
    v[i] = *d;
  }
  const double north = v[0], south = v[1], east = v[2], west = v[3];
  return Geometry::polygon({Coord::xy(west, south), Coord::xy(east, south), Coord::xy(east, north),
                            Coord::xy(west, north)});
}

Layer build_layer(const Container& c, const std::vector<const xml::Element*>& schemas,
                  const kml_style::Table& styles) {
  Layer layer(c.name);
  const std::pair<const char*, FieldType> fixed[] = {
      {"id", FieldType::Text},          {"Name", FieldType::Text},         {"description", FieldType::Text},
      {"timestamp", FieldType::DateTime}, {"begin", FieldType::DateTime},  {"end", FieldType::DateTime},
      {"altitudeMode", FieldType::Text}, {"tessellate", FieldType::Integer}, {"extrude", FieldType::Integer},
      {"visibility", FieldType::Integer}, {"drawOrder", FieldType::Integer}, {"icon", FieldType::Text}};
  for (const auto& [name, type] : fixed) layer.add_field(FieldDef(name, type));
  layer.set_crs_epsg(4326);

  DataFields data;
  for (const xml::Element* f : c.features) {
    const xml::Element* ext = f->child("ExtendedData");
    if (ext == nullptr) continue;
    for (const xml::Element& sd : ext->children) {
      if (sd.name != "SchemaData") continue;
      if (const xml::Element* s = find_schema(schemas, schema_url(sd))) {
        for (const xml::Element& field : s->children) {
          if (field.name != "SimpleField") continue;
          if (const auto n = field.attribute("name"))
            add_data_field(layer, data, *n, simple_field_type(field.attribute("type")));
        }
      }
      for (const xml::Element& d : sd.children) {
        if (d.name != "SimpleData") continue;
        if (const auto n = d.attribute("name")) add_data_field(layer, data, *n, FieldType::Text);
      }
    }
    for (const xml::Element& d : ext->children) {
      if (d.name != "Data") continue;
      if (const auto n = d.attribute("name")) add_data_field(layer, data, *n, FieldType::Text);
    }
  }

  std::vector<std::optional<std::string>> feature_styles;
  feature_styles.reserve(c.features.size());
  bool any_style = false;
  for (const xml::Element* f : c.features) {
    feature_styles.push_back(kml_style::of_feature(*f, styles));
    any_style = any_style || feature_styles.back().has_value();
  }
  if (any_style && !layer.schema.field_index("OGR_STYLE")) layer.add_field(FieldDef("OGR_STYLE", FieldType::Text));

  const size_t width = layer.schema.size();
  // Each feature depends on its own element alone: they are built in chunks on the pool.
  layer.features.resize(c.features.size());
  constexpr size_t kChunk = 2048;
  par::chunks_mut(std::span(layer.features), kChunk, [&](size_t chunk_index, std::span<kxvector::Feature> chunk) {
    for (size_t k = 0; k < chunk.size(); ++k) {
      const size_t i = chunk_index * kChunk + k;
      const xml::Element& e = *c.features[i];
      kxvector::Feature& f = chunk[k];
      f.fid = i;
      f.attributes.resize(width);
      if (const auto id = e.attribute("id")) set(layer, f, "id", *id);
      set(layer, f, "Name", text_of(e.child("name")));
      const std::optional<std::string> description = description_of(e.child("description"));
      set(layer, f, "description", description ? std::optional<std::string_view>(*description) : std::nullopt);
      set(layer, f, "timestamp", nonempty(e.child("TimeStamp"), "when"));
      const xml::Element* span = e.child("TimeSpan");
      set(layer, f, "begin", nonempty(span, "begin"));
      set(layer, f, "end", nonempty(span, "end"));
      set(layer, f, "visibility", nonempty(&e, "visibility").value_or("-1"));
      if (e.name == "Placemark") {
        const xml::Element* g = nullptr;
        for (const xml::Element& c2 : e.children) {
          if (is_geometry_name(c2.name)) {
            g = &c2;
            break;
          }
        }
        if (g != nullptr) {
          const xml::Element* flags = g;
          if (g->name == "MultiGeometry") {
            for (const xml::Element& m : g->children) {
              if (is_geometry_name(m.name)) {
                flags = &m;
                break;
              }
            }
          }
          set(layer, f, "altitudeMode", nonempty(flags, "altitudeMode"));
          set(layer, f, "tessellate", text_of(flags->child("tessellate")).value_or("-1"));
          set(layer, f, "extrude", text_of(flags->child("extrude")).value_or("0"));
          f.geometry = geometry(*g);
          // A track without a TimeSpan spans the times of its points, as
          // GDAL reads it.
          if (span == nullptr && (g->name == "Track" || g->name == "MultiTrack")) {
            const auto [from, to] = track_span(*g);
            set(layer, f, "begin", from);
            set(layer, f, "end", to);
          }
        }
      } else {
        set(layer, f, "altitudeMode", nonempty(&e, "altitudeMode"));
        set(layer, f, "drawOrder", nonempty(&e, "drawOrder"));
        set(layer, f, "icon", nonempty(e.child("Icon"), "href"));
        f.geometry = overlay_geometry(e);
      }
      if (const xml::Element* ext = e.child("ExtendedData")) {
        for (const xml::Element& sd : ext->children) {
          if (sd.name != "SchemaData") continue;
          for (const xml::Element& d : sd.children) {
            if (d.name != "SimpleData") continue;
            const auto n = d.attribute("name");
            if (!n) continue;
            if (const std::string* field = mapped(data, *n)) set(layer, f, *field, trim(d.text));
          }
        }
        for (const xml::Element& d : ext->children) {
          if (d.name != "Data") continue;
          const auto n = d.attribute("name");
          if (!n) continue;
          const std::string* field = mapped(data, *n);
          if (field != nullptr) set(layer, f, *field, text_of(d.child("value")));
        }
      }
      if (feature_styles[i]) set(layer, f, "OGR_STYLE", std::string_view(*feature_styles[i]));
    }
  });
  return layer;
}

std::vector<Coord> track(const xml::Element& t) {
  std::vector<Coord> out;
  for (const xml::Element& c : t.children) {
    if (c.name != "coord") continue;
    double v[3];
    size_t have = 0;
    const std::string_view s = c.text;
    size_t i = 0;
    while (i < s.size()) {
      while (i < s.size() && kxbase::ascii_is_space(s[i])) ++i;
      const size_t b = i;
      while (i < s.size() && !kxbase::ascii_is_space(s[i])) ++i;
      if (b == i) break;
      if (auto d = number(s.substr(b, i - b))) {
        if (have < 3) v[have] = *d;
        ++have;
      }
    }
    if (have < 2) continue;
    out.push_back(have >= 3 ? Coord::xyz(v[0], v[1], v[2]) : Coord::xy(v[0], v[1]));
  }
  return out;
}

std::vector<Coord> ring(const xml::Element* boundary) {
  if (boundary == nullptr) return {};
  const xml::Element* lr = boundary->child("LinearRing");
  std::vector<Coord> r = coords(lr == nullptr ? nullptr : lr->child("coordinates"));
  if (r.size() > 1 && r.front().x == r.back().x && r.front().y == r.back().y) r.pop_back();
  return r;
}

}  // namespace

std::vector<Coord> coords(const xml::Element* e) {
  std::vector<Coord> out;
  if (e == nullptr) return out;
  // Values are separated by commas, tuples by white space; white space
  // beside a comma belongs to the comma ("1.5 , 2.5" is one tuple). A tuple
  // is complete with its third value, so the next value begins a new one
  // whatever separates them: writers that put ", " between triples
  // ("1,2,3, 4,5,6") and lines that begin with a comma keep every tuple.
  // Two commas after a second value leave its z empty, so ",,5,6" on the
  // next line is a tuple of its own rather than the z of the one before;
  // empty values before the second are skipped ("1,,2" is 1, 2).
  const std::string_view text = e->text;
  std::string_view pieces[3];
  size_t n = 0;
  bool empty_z = false;
  auto flush = [&] {
    if (n >= 2) {
      const auto x = number(pieces[0]);
      const auto y = number(pieces[1]);
      if (x && y) {
        Coord c = Coord::xy(*x, *y);
        if (n == 3 && !empty_z)
          if (auto z = number(pieces[2])) c.z = *z;
        out.push_back(c);
      }
    }
    n = 0;
    empty_z = false;
  };
  size_t commas = 0;  // in the separator before the next value
  size_t i = 0;
  while (i < text.size()) {
    const char ch = text[i];
    if (ch == ',' || kxbase::ascii_is_space(ch)) {
      commas += ch == ',';
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && text[j] != ',' && !kxbase::ascii_is_space(text[j])) ++j;
    const std::string_view value = text.substr(i, j - i);
    if (n > 0 && (n == 3 || commas == 0)) {
      flush();
    } else if (n == 2 && commas >= 2) {
      n = 3;
      empty_z = true;
      flush();
    }
    pieces[n++] = value;
    commas = 0;
    i = j;
  }
  flush();
  return out;
}

std::optional<Geometry> geometry(const xml::Element& e, size_t depth) {
  const std::string_view n = e.name;
  if (n == "Point") {
    auto cs = coords(e.child("coordinates"));
    if (cs.empty()) return std::nullopt;
    return Geometry::point(cs.front());
  }
  if (n == "LineString" || n == "LinearRing") return Geometry::line_string(coords(e.child("coordinates")));
  if (n == "Track") return Geometry::line_string(track(e));
  if (n == "MultiTrack") {
    kxvector::MultiLineString m;
    for (const xml::Element& t : e.children) {
      if (t.name == "Track") m.lines.push_back(track(t));
    }
    return Geometry(std::move(m));
  }
  if (n == "Polygon") {
    const xml::Element* outer = e.child("outerBoundaryIs");
    // A polygon without a boundary is the empty polygon, as KML readers
    // read <Polygon></Polygon>.
    if (outer == nullptr || outer->child("LinearRing") == nullptr) return Geometry(kxvector::Polygon{});
    kxvector::Polygon p;
    p.exterior = ring(outer);
    for (const xml::Element& c : e.children) {
      if (c.name == "innerBoundaryIs" && c.child("LinearRing") != nullptr) p.interiors.push_back(ring(&c));
    }
    return Geometry(std::move(p));
  }
  if (n == "MultiGeometry") {
    std::vector<Geometry> members;
    bool nested = false;
    // Collections nest at most kMaxGeometryNesting deep; deeper ones are
    // left out, since walks over geometries recurse once per level.
    if (depth < kxvector::kMaxGeometryNesting) {
      for (const xml::Element& c : e.children) {
        if (!is_geometry_name(c.name)) continue;
        nested = nested || c.name == "MultiGeometry";
        if (auto g = geometry(c, depth + 1)) members.push_back(std::move(*g));
      }
    }
    auto all = [&](kxvector::GeometryType t) {
      for (const Geometry& g : members) {
        if (g.type() != t) return false;
      }
      return true;
    };
    if (!members.empty() && !nested) {
      if (all(kxvector::GeometryType::Point)) {
        kxvector::MultiPoint m;
        for (const Geometry& g : members) m.points.push_back(g.as<kxvector::Point>().coord);
        return Geometry(std::move(m));
      }
      if (all(kxvector::GeometryType::LineString)) {
        kxvector::MultiLineString m;
        for (Geometry& g : members) m.lines.push_back(std::move(g.as<kxvector::LineString>().coords));
        return Geometry(std::move(m));
      }
      if (all(kxvector::GeometryType::Polygon)) {
        kxvector::MultiPolygon m;
        for (Geometry& g : members) m.polygons.push_back(std::move(g.as<kxvector::Polygon>()));
        return Geometry(std::move(m));
      }
    }
    kxvector::GeometryCollection gc;
    gc.geometries = std::move(members);
    return Geometry(std::move(gc));
  }
  return std::nullopt;
}

Result<std::vector<Layer>> parse_with(std::string_view text, const std::string& default_name, bool linked) {
  KX_ASSIGN_OR_RETURN(const xml::Document doc, xml::parse(text));
  const xml::Element& root = doc.root();
  std::vector<const xml::Element*> schemas;
  root.find_all("Schema", schemas);

  std::vector<Container> containers;
  const xml::Element* top = nullptr;
  for (const xml::Element& c : root.children) {
    if (c.name == "Document" || c.name == "Folder") {
      top = &c;
      break;
    }
  }
  if (top == nullptr) {
    containers.push_back(Container{default_name, direct_features(root)});
  } else {
    auto own = direct_features(*top);
    if (linked || !own.empty()) containers.push_back(Container{name_of(*top).value_or(default_name), std::move(own)});
    collect_containers(*top, containers);
  }
  const kml_style::Table styles = kml_style::table(root);

  std::vector<Layer> layers;
  layers.reserve(containers.size());
  std::unordered_set<std::string> names;
  for (const Container& c : containers) {
    Layer l = build_layer(c, schemas, styles);
    l.name = kxvector::take_unique_name(l.name, names);
    layers.push_back(std::move(l));
  }
  return layers;
}

Result<std::vector<Layer>> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::string bytes, vector::read_file(path));
  KX_ASSIGN_OR_RETURN(const std::string text, xml::decode(std::move(bytes)));
  return parse_with(text, vector::layer_name_from_path(path), false);
}

}  // namespace gorvex::drivers::kml
