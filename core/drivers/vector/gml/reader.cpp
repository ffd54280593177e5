// GML feature collections to layers: feature elements found under the
// member elements, one layer per feature type, fields from the .xsd beside
// the file or inferred from the values, CRS and axis order from srsName.
#include <algorithm>
#include <charconv>
#include <deque>
#include <filesystem>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "core/crs/spatial_ref.h"
#include "core/crs/wkt1_writer.h"
#include "core/drivers/vector/csv/csv.h"
#include "core/drivers/vector/gml/gml.h"
#include "core/drivers/vector/text_common.h"
#include "core/par.h"
#include "vector_lib/gml/gml.h"

namespace gorvex::drivers::gml {

using kxvector::FieldDef;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Layer;

namespace {

using Property = std::pair<std::string_view, std::string_view>;  // into the tree

struct Raw {
  size_t first = 0, count = 0;  // its properties in FeatureType::properties
  std::optional<std::string_view> id;
  const xml::Element* geometry = nullptr;
};

struct FeatureType {
  std::string_view name;
  std::vector<Raw> records;
  std::vector<Property> properties;  // of all records, in order
  // The element paths ("addr|street") of nested properties, which the
  // property names view until they are named (name_nested_properties).
  std::deque<std::string> paths;

  std::span<const Property> properties_of(const Raw& r) const { return {properties.data() + r.first, r.count}; }
};

std::vector<const xml::Element*> feature_elements(const xml::Element& root) {
  std::vector<const xml::Element*> out;
  for (const xml::Element& c : root.children) {
    // featureMember and member hold one feature by the schema; writers that
    // put several in one member lose none of them, as other readers read them.
    if (c.name == "featureMember" || c.name == "member" || c.name == "featureMembers") {
      for (const xml::Element& f : c.children) out.push_back(&f);
    }
  }
  if (!out.empty()) return out;
  const std::string_view rn = root.name;
  if (rn.ends_with("FeatureCollection") || root.children.empty()) return out;
  // A document that is a single feature: some property holds a geometry.
  for (const xml::Element& c : root.children) {
    for (const xml::Element& g : c.children) {
      if (is_geometry_name(g.name)) {
        out.push_back(&root);
        return out;
      }
    }
  }
  return out;
}

// A GML element in a property that is neither a geometry this reader builds
// nor one of GML's other values (bounds, times, nulls): refused by name, so
// that a feature never silently loses its geometry.
bool is_unknown_gml_geometry(const xml::Element& e) {
  if (e.prefix != "gml" || is_geometry_name(e.name)) return false;
  return !(e.name == "Envelope" || e.name == "Box" || e.name == "Null" || e.name.starts_with("Time"));
}

// The simple elements below a complex property that holds no geometry
// (an address with its street and number, a validity period), as
// properties named by their element path from the feature ("addr|street"),
// in document order. Geometries and bounds (derived from them) are no such
// values.
void read_nested(const xml::Element& property, FeatureType& type) {
  std::vector<std::pair<const xml::Element*, std::string>> stack{{&property, std::string(property.name)}};
  while (!stack.empty()) {
    auto [e, path] = std::move(stack.back());
    stack.pop_back();
    if (e->children.empty()) {
      type.paths.push_back(std::move(path));
      type.properties.emplace_back(type.paths.back(), e->text);
      continue;
    }
    // Pushed in reverse so that the first child comes off the stack first.
    const size_t mark = stack.size();
    for (const xml::Element& c : e->children)
      if (!is_geometry_name(c.name) && !(c.prefix == "gml" && (c.name == "Envelope" || c.name == "Box")))
        stack.emplace_back(&c, path + "|" + std::string(c.name));
    std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(mark), stack.end());
  }
}

// Nested properties take the name of their last element where no other
// property of the type has it (direct properties keep theirs), else their
// whole path, the first path to come claiming a name.
void name_nested_properties(FeatureType& type) {
  if (type.paths.empty()) return;
  std::unordered_set<std::string_view> claimed;
  for (const auto& [name, text] : type.properties)
    if (name.find('|') == std::string_view::npos) claimed.insert(name);
  std::unordered_map<std::string_view, std::string_view> chosen;
  for (auto& [name, text] : type.properties) {
    if (name.find('|') == std::string_view::npos) continue;
    auto [it, added] = chosen.try_emplace(name, name);
    if (added) {
      const std::string_view leaf = name.substr(name.rfind('|') + 1);
      it->second = claimed.insert(leaf).second ? leaf : name;
      claimed.insert(it->second);
    }
    name = it->second;
  }
}

Result<void> read_record(const xml::Element& f, FeatureType& type) {
  Raw& r = type.records.emplace_back();
  r.first = type.properties.size();
  r.id = f.attribute("id");
  if (!r.id) r.id = f.attribute("fid");
  for (const xml::Element& c : f.children) {
    if (c.name == "boundedBy") continue;
    if (!c.children.empty()) {
      const xml::Element* g = nullptr;
      for (const xml::Element& k : c.children) {
        if (is_geometry_name(k.name)) {
          g = &k;
          break;
        }
      }
      if (g != nullptr) {
        if (r.geometry == nullptr) r.geometry = g;
        continue;
      }
      if (r.geometry == nullptr && is_unknown_gml_geometry(c.children.front()))
        return kxbase::Err(Error::unsupported("GML geometry element " + std::string(c.children.front().name) +
                                              " cannot be read"));
      read_nested(c, type);
      continue;
    }
    // Kept as written: text values keep their trailing white space.
    type.properties.emplace_back(c.name, c.text);
  }
  r.count = type.properties.size() - r.first;
  return {};
}

std::string_view after_colon(std::string_view t) {
  const size_t c = t.rfind(':');
  return c == std::string_view::npos ? t : t.substr(c + 1);
}

std::vector<std::pair<std::string, FieldType>> schema_fields(const xml::Element* xsd, std::string_view type_name) {
  std::vector<std::pair<std::string, FieldType>> out;
  if (xsd == nullptr) return out;
  std::string complex = std::string(type_name) + "Type";
  for (const xml::Element& c : xsd->children) {
    const auto name = c.attribute("name");
    if (c.name == "element" && name == type_name) {
      if (const auto t = c.attribute("type")) complex = std::string(after_colon(*t));
      break;
    }
  }
  const xml::Element* type = nullptr;
  for (const xml::Element& c : xsd->children) {
    const auto name = c.attribute("name");
    if (c.name == "complexType" && name == complex) {
      type = &c;
      break;
    }
  }
  if (type == nullptr) return out;
  std::vector<const xml::Element*> elements;
  type->find_all("element", elements);
  for (const xml::Element* e : elements) {
    if (auto f = xsd_field(*e)) out.push_back(std::move(*f));
  }
  return out;
}

std::vector<std::pair<std::string, FieldType>> inferred_fields(const FeatureType& type) {
  std::vector<std::pair<std::string, FieldType>> out;
  std::unordered_map<std::string_view, size_t> index;
  std::vector<std::vector<std::string_view>> values;
  for (const auto& [name, text] : type.properties) {
    auto [it, added] = index.try_emplace(name, out.size());
    if (added) {
      out.emplace_back(std::string(name), FieldType::Text);
      values.emplace_back();
    }
    values[it->second].push_back(text);
  }
  for (size_t i = 0; i < out.size(); ++i) out[i].second = csv::infer_type(values[i]);
  return out;
}

std::optional<int64_t> integer(std::string_view t) {
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t.front() == '-') return std::nullopt;
  }
  std::string_view digits = !t.empty() && t.front() == '-' ? t.substr(1) : t;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

FieldValue convert(std::string_view text, FieldType type) {
  switch (type) {
    case FieldType::Integer:
      if (auto v = integer(text)) return FieldValue::integer(*v);
      return FieldValue::text(std::string(text));
    case FieldType::Float:
      if (auto v = vector::parse_float(text, true)) return FieldValue::real(*v);
      return FieldValue::text(std::string(text));
    // xs:boolean is written true/false/1/0; writers that capitalise it
    // (True, TRUE) still mean true.
    case FieldType::Boolean: return FieldValue::boolean(text == "1" || kxbase::ascii_iequals(text, "true"));
    case FieldType::Date: return FieldValue::date(std::string(text));
    case FieldType::DateTime: {
      std::string t(text);
      for (char& c : t) {
        if (c == '/') c = '-';
      }
      return FieldValue::date_time(std::move(t));
    }
    default: return FieldValue::text(std::string(text));
  }
}

// A property's value: Null for an empty element; a text without the
// indentation before it (ASCII blanks and line ends) but with its trailing
// white space, so " a b  " reads "a b  " and a blank-only text an empty
// text; numbers and dates without white space at either end.
FieldValue property_value(std::string_view raw, FieldType type) {
  if (raw.empty()) return FieldValue::null();
  if (type == FieldType::Text || type == FieldType::Json) {
    const size_t start = raw.find_first_not_of(" \t\r\n");
    return FieldValue::text(std::string(start == std::string_view::npos ? std::string_view() : raw.substr(start)));
  }
  const std::string_view t = vector::trim_unicode(raw);
  return t.empty() ? FieldValue::null() : convert(t, type);
}

// The srsName that decides a layer's CRS: its first geometry that names one,
// else the root envelope's.
std::optional<std::string> layer_srs_name(const FeatureType& type, const xml::Element& root) {
  for (const Raw& r : type.records) {
    if (r.geometry == nullptr) continue;
    if (auto s = srs_name_of(*r.geometry)) return s;
  }
  const xml::Element* bounded = root.child("boundedBy");
  if (bounded == nullptr) return std::nullopt;
  for (const xml::Element& c : bounded->children) {
    if (const xml::Element* env = c.find("Envelope")) {
      if (const auto s = env->attribute("srsName")) return std::string(*s);
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Result<Layer> build_layer(const FeatureType& type, const xml::Element& root, const xml::Element* xsd) {
  Layer layer{std::string(type.name)};
  auto fields = schema_fields(xsd, type.name);
  if (fields.empty()) fields = inferred_fields(type);
  layer.add_field(FieldDef("gml_id", FieldType::Text, 0, 0, false));
  for (const auto& [name, ft] : fields) layer.add_field(FieldDef(name, ft));
  // Each property goes to the schema position of its field; a name offered
  // twice (or "gml_id") keeps the first definition and its type.
  std::unordered_map<std::string_view, std::pair<size_t, FieldType>> slot;
  for (const auto& [name, ft] : fields) {
    const size_t pos = *layer.schema.field_index(name);
    if (pos == 0) continue;
    slot.try_emplace(name, pos, layer.schema.field(pos).field_type);
  }

  bool swap = false;
  if (auto srs = layer_srs_name(type, root)) {
    // The OGC forms whose code is their last part (versioned URNs and the
    // GML 2 ".../epsg.xml#code" included) name that EPSG code; other texts
    // go through the general parser.
    const std::optional<uint32_t> code = kxvector::gml::srs_name_epsg(*srs);
    auto ref = code ? crs::SpatialRef::parse("EPSG:" + std::to_string(*code)) : crs::SpatialRef::parse(*srs);
    if (ref.ok()) {
      layer.set_crs_epsg(ref.value().epsg);
      layer.set_crs_wkt(ref.value().to_wkt());
      // Named the EPSG way, coordinates follow the registry's axis order:
      // latitude first for a geographic CRS, northing first for a grid
      // that counts so (EPSG:3035).
      swap = kxvector::gml::names_lat_first(*srs) &&
             (ref.value().is_geographic() || (ref.value().epsg && crs::wkt::counts_northing_first(*ref.value().epsg)));
    }
  }

  const size_t width = layer.schema.size();
  const size_t records = type.records.size();
  // Features depend on their own record alone: they are built in chunks on the pool.
  layer.features.resize(records);
  constexpr size_t kChunk = 4096;
  KX_RETURN_IF_ERROR(par::try_chunks_mut(std::span(layer.features), kChunk,
                                         [&](size_t c, std::span<kxvector::Feature> chunk) -> Result<void> {
    for (size_t k = 0; k < chunk.size(); ++k) {
      const size_t i = c * kChunk + k;
      const Raw& r = type.records[i];
      kxvector::Feature& f = chunk[k];
      f.fid = i;
      f.attributes.resize(width);
      if (r.id) f.attributes[0] = FieldValue::text(std::string(*r.id));
      for (const auto& [name, text] : type.properties_of(r)) {
        const auto it = slot.find(name);
        if (it == slot.end()) continue;
        f.attributes[it->second.first] = property_value(text, it->second.second);
      }
      if (r.geometry != nullptr) {
        KX_ASSIGN_OR_RETURN(f.geometry, geometry(*r.geometry, 0));
        if (f.geometry && swap) swap_xy(*f.geometry);
      }
    }
    return {};
  }));
  return layer;
}

}  // namespace

std::optional<std::pair<std::string, FieldType>> xsd_field(const xml::Element& e) {
  const auto name = e.attribute("name");
  if (!name) return std::nullopt;
  std::string_view type = "string";
  if (const auto t = e.attribute("type")) {
    type = *t;
  } else if (const xml::Element* r = e.find("restriction")) {
    if (const auto base = r->attribute("base")) type = *base;
  }
  if (type.starts_with("gml:")) return std::nullopt;
  const std::string_view local = after_colon(type);
  static const std::unordered_map<std::string_view, FieldType> kTypes = {
      {"int", FieldType::Integer},
      {"long", FieldType::Integer},
      {"short", FieldType::Integer},
      {"byte", FieldType::Integer},
      {"integer", FieldType::Integer},
      {"unsignedInt", FieldType::Integer},
      {"unsignedLong", FieldType::Integer},
      {"unsignedShort", FieldType::Integer},
      {"unsignedByte", FieldType::Integer},
      {"positiveInteger", FieldType::Integer},
      {"negativeInteger", FieldType::Integer},
      {"nonNegativeInteger", FieldType::Integer},
      {"nonPositiveInteger", FieldType::Integer},
      {"float", FieldType::Float},
      {"double", FieldType::Float},
      {"decimal", FieldType::Float},
      {"boolean", FieldType::Boolean},
      {"date", FieldType::Date},
      {"dateTime", FieldType::DateTime},
  };
  const auto it = kTypes.find(local);
  return std::pair(std::string(*name), it == kTypes.end() ? FieldType::Text : it->second);
}

std::optional<std::string> srs_name_of(const xml::Element& e) {
  if (const auto s = e.attribute("srsName")) return std::string(*s);
  for (const xml::Element& c : e.children) {
    if (auto s = srs_name_of(c)) return s;
  }
  return std::nullopt;
}

std::string schema_path(const std::string& path) {
  std::filesystem::path p(path);
  p.replace_extension("xsd");
  return p.string();
}

Result<std::vector<Layer>> parse(std::string_view text, std::optional<std::string_view> schema_text) {
  KX_ASSIGN_OR_RETURN(const xml::Document doc, xml::parse(text));
  const xml::Element& root = doc.root();
  std::optional<xml::Document> xsd;
  if (schema_text) {
    auto parsed = xml::parse(*schema_text);
    if (parsed.ok()) xsd = std::move(parsed).value();
  }

  std::vector<FeatureType> types;
  std::unordered_map<std::string_view, size_t> type_index;
  for (const xml::Element* f : feature_elements(root)) {
    auto [it, added] = type_index.try_emplace(f->name, types.size());
    if (added) types.push_back(FeatureType{f->name, {}, {}, {}});
    KX_RETURN_IF_ERROR(read_record(*f, types[it->second]));
  }
  if (types.empty()) return kxbase::Err(Error::invalid_data("GML: no features"));
  for (FeatureType& t : types) name_nested_properties(t);

  std::vector<Layer> layers;
  layers.reserve(types.size());
  for (const FeatureType& t : types) {
    KX_ASSIGN_OR_RETURN(Layer layer, build_layer(t, root, xsd ? &xsd->root() : nullptr));
    layers.push_back(std::move(layer));
  }
  return layers;
}

Result<std::vector<Layer>> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::string bytes, vector::read_file(path));
  KX_ASSIGN_OR_RETURN(const std::string text, xml::decode(std::move(bytes)));
  std::optional<std::string> schema;
  if (auto s = vector::read_file(schema_path(path)); s.ok()) {
    KX_ASSIGN_OR_RETURN(schema, xml::decode(std::move(s).value()));
  }
  return parse(text, schema ? std::optional<std::string_view>(*schema) : std::nullopt);
}

}  // namespace gorvex::drivers::gml
