// GML feature collections to one layer: a first pass gathers each feature's
// id, geometry element and property texts, the schema comes from the
// application schema (.xsd) or is inferred over all of them, a second pass
// converts the values and reads the geometries.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/stack_room.h"
#include "base/text.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/gml/gml.h"
#include "vector_lib/xml/xml_numbers.h"

namespace kxvector::gml {

namespace {

struct Property {
  std::string name;
  std::string_view text;
  std::optional<FieldType> declared;
};

struct Record {
  std::optional<std::string_view> id;
  const XmlNode* geometry = nullptr;
  std::vector<Property> properties;
};

// Numbers, booleans and dates are read without the white space around
// them; texts keep theirs.
FieldType infer(std::string_view t) {
  t = xml::trim(t);
  if (kxbase::ascii_iequals(t, "true") || kxbase::ascii_iequals(t, "false")) return FieldType::Boolean;
  if (xml::parse_int(t)) return FieldType::Integer;
  if (xml::parse_float(t)) return FieldType::Float;
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') return FieldType::Date;
  if (t.find('T') != std::string_view::npos && (t.ends_with('Z') || t.find('+') != std::string_view::npos))
    return FieldType::DateTime;
  return FieldType::Text;
}

FieldValue convert(std::string_view text, FieldType type) {
  const std::string_view t = xml::trim(text);
  switch (type) {
    case FieldType::Integer:
      if (auto v = xml::parse_int(t)) return FieldValue::integer(*v);
      return FieldValue::text(std::string(t));
    case FieldType::Float:
      if (auto v = xml::parse_float(t)) return FieldValue::real(*v);
      return FieldValue::text(std::string(t));
    case FieldType::Boolean:
      // xs:boolean also spells its values 1 and 0.
      if (kxbase::ascii_iequals(t, "true") || t == "1") return FieldValue::boolean(true);
      if (kxbase::ascii_iequals(t, "false") || t == "0") return FieldValue::boolean(false);
      return FieldValue::text(std::string(t));
    case FieldType::Blob: return FieldValue::blob(Blob(t.begin(), t.end()));
    case FieldType::Date: return FieldValue::date(std::string(t));
    case FieldType::DateTime: {
      std::string s(t);
      for (char& c : s)
        if (c == '/') c = '-';
      return FieldValue::date_time(std::move(s));
    }
    default: return FieldValue::text(std::string(text));
  }
}

std::string_view prefix_of(std::string_view name) {
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// The prefixes that stand for GML: "gml" and every prefix the root binds to
// an OGC GML namespace. An element under one of them inside a property is
// meant as a geometry, so one this reader does not know is an error rather
// than a feature silently without geometry.
std::unordered_set<std::string> gml_prefixes(const XmlNode& root) {
  std::unordered_set<std::string> out{"gml"};
  for (const auto& [key, value] : root.attributes) {
    if (!key.starts_with("xmlns:")) continue;
    if (value.starts_with("http://www.opengis.net/gml")) out.insert(key.substr(6));
  }
  return out;
}

struct Reading {
  std::unordered_set<std::string> gml;

  bool is_gml(const XmlNode& e) const { return gml.count(std::string(prefix_of(e.name))) > 0; }

  // The geometry element a property holds, null when it holds none; an
  // error for a GML element in its place that is no geometry this reader
  // knows. A `geometry` property (this library's older files) holds its
  // geometry anywhere among its children, any other property as its first.
  GeoResult<const XmlNode*> held_geometry(const XmlNode& property) const {
    if (property.children.empty()) return static_cast<const XmlNode*>(nullptr);
    const XmlNode* candidate = &property.children.front();
    if (property.local_name() == "geometry") {
      for (const XmlNode& c : property.children) {
        if (is_geometry_name(c.local_name()) || is_unread_geometry_name(c.local_name())) {
          candidate = &c;
          break;
        }
      }
    }
    const std::string_view n = candidate->local_name();
    if (is_geometry_name(n)) return candidate;
    if (is_unread_geometry_name(n))
      return kxbase::Err(GeoError::not_implemented("GML geometry element " + std::string(n)));
    // GML's values that are no geometries (bounds, times, nulls) are passed
    // over like any other complex property.
    const bool other_value = n == "Envelope" || n == "Box" || n == "Null" || n.starts_with("Time");
    if ((is_gml(*candidate) && !other_value) || property.local_name() == "geometry")
      return kxbase::Err(GeoError::gml_parse(0, "unsupported geometry element " + candidate->name));
    return static_cast<const XmlNode*>(nullptr);
  }

  GeoResult<Record> read_feature(const XmlNode& feature) const {
    Record r;
    r.id = [&]() -> std::optional<std::string_view> {
      for (const char* key : {"gml:id", "id", "fid"})
        if (const std::string* v = feature.attr(key)) return *v;
      return std::nullopt;
    }();
    for (const XmlNode& c : feature.children) {
      const std::string_view n = c.local_name();
      if (n == "boundedBy") continue;
      if (is_geometry_name(n) || is_unread_geometry_name(n)) {
        if (r.geometry == nullptr) r.geometry = &c;
        continue;
      }
      if (n == "attr") {
        const std::string* name = c.attr("name");
        if (name == nullptr) continue;
        std::optional<FieldType> declared;
        if (const std::string* type = c.attr("type")) declared = parse_field_type(*type);
        r.properties.push_back(Property{*name, c.text, declared});
        continue;
      }
      if (!c.children.empty()) {
        KX_ASSIGN_OR_RETURN(const XmlNode* g, held_geometry(c));
        if (g != nullptr && r.geometry == nullptr) r.geometry = g;
        continue;
      }
      if (c.text.empty()) continue;
      r.properties.push_back(Property{std::string(n), c.text, std::nullopt});
    }
    return r;
  }
};

// --- application schema -----------------------------------------------------------

void find_all(const XmlNode& e, std::string_view local, std::vector<const XmlNode*>& out, size_t depth = 0) {
  if (depth >= xml::kMaxDepth || !kxbase::stack_has_room()) return;
  for (const XmlNode& c : e.children) {
    if (c.local_name() == local) out.push_back(&c);
    find_all(c, local, out, depth + 1);
  }
}

// One xs:element of a feature type as a field; none for GML property types
// (the geometry) and elements without a name.
std::optional<std::pair<std::string, FieldType>> xsd_field(const XmlNode& e) {
  const std::string* name = e.attr("name");
  if (name == nullptr) return std::nullopt;
  std::string_view type = "string";
  if (const std::string* t = e.attr("type")) {
    type = *t;
  } else {
    std::vector<const XmlNode*> restrictions;
    find_all(e, "restriction", restrictions);
    if (!restrictions.empty())
      if (const std::string* base = restrictions.front()->attr("base")) type = *base;
  }
  if (type.starts_with("gml:")) return std::nullopt;
  const std::string_view local = xml::local_name(type);
  static const std::unordered_map<std::string_view, FieldType> kTypes = {
      {"int", FieldType::Integer},          {"long", FieldType::Integer},
      {"short", FieldType::Integer},        {"byte", FieldType::Integer},
      {"integer", FieldType::Integer},      {"unsignedInt", FieldType::Integer},
      {"unsignedLong", FieldType::Integer}, {"unsignedShort", FieldType::Integer},
      {"unsignedByte", FieldType::Integer}, {"positiveInteger", FieldType::Integer},
      {"negativeInteger", FieldType::Integer}, {"nonNegativeInteger", FieldType::Integer},
      {"nonPositiveInteger", FieldType::Integer}, {"float", FieldType::Float},
      {"double", FieldType::Float},         {"decimal", FieldType::Float},
      {"boolean", FieldType::Boolean},      {"date", FieldType::Date},
      {"dateTime", FieldType::DateTime},
  };
  const auto it = kTypes.find(local);
  return std::pair(*name, it == kTypes.end() ? FieldType::Text : it->second);
}

// The fields the schema declares for a feature type, in order; empty when
// it declares none.
std::vector<std::pair<std::string, FieldType>> schema_fields(const XmlNode& xsd, std::string_view type_name) {
  std::vector<std::pair<std::string, FieldType>> out;
  std::string complex = std::string(type_name) + "Type";
  for (const XmlNode& c : xsd.children) {
    const std::string* name = c.attr("name");
    if (c.local_name() == "element" && name != nullptr && *name == type_name) {
      if (const std::string* t = c.attr("type")) complex = std::string(xml::local_name(*t));
      break;
    }
  }
  for (const XmlNode& c : xsd.children) {
    const std::string* name = c.attr("name");
    if (c.local_name() != "complexType" || name == nullptr || *name != complex) continue;
    std::vector<const XmlNode*> elements;
    find_all(c, "element", elements);
    for (const XmlNode* e : elements)
      if (auto f = xsd_field(*e)) out.push_back(std::move(*f));
    break;
  }
  return out;
}

// --- CRS ---------------------------------------------------------------------------

// The srsName of an element or, failing that, of its first descendant that
// has one.
const std::string* srs_name_of(const XmlNode& e, size_t depth = 0) {
  if (const std::string* s = e.attr("srsName")) return s;
  if (depth >= xml::kMaxDepth || !kxbase::stack_has_room()) return nullptr;
  for (const XmlNode& c : e.children)
    if (const std::string* s = srs_name_of(c, depth + 1)) return s;
  return nullptr;
}

struct Srs {
  uint32_t code = 0;
  bool swap = false;  // latitude first in the document
};

std::optional<Srs> srs_of(const std::string& name) {
  // The OGC forms whose code is their last part (a versioned URN such as
  // "urn:ogc:def:crs:EPSG:6.6:4326" included; the GML 2 ".../epsg.xml#4326"
  // is longitude first); other texts through the registry's reference parser.
  std::optional<uint32_t> code = srs_name_epsg(name);
  if (!code) code = crs_services::epsg_from_srs_reference(name);
  if (!code) return std::nullopt;
  // Named the EPSG way, coordinates follow the registry's axis order:
  // latitude first for a geographic CRS, northing first for a grid that
  // counts so (EPSG:3035).
  const bool registry_order = names_lat_first(name);
  return Srs{*code, registry_order && (crs_services::is_geographic_epsg(*code) ||
                                       crs_services::counts_northing_first(*code))};
}

}  // namespace

GeoResult<Layer> parse_str(std::string_view text, std::optional<std::string_view> schema_text) {
  KX_ASSIGN_OR_RETURN(XmlNode root, xml::parse_xml(text, xml::kGmlPolicy));
  if (root.local_name() != "FeatureCollection")
    return kxbase::Err(GeoError::gml_parse(0, "expected FeatureCollection root, found " + root.name));
  std::optional<XmlNode> xsd;
  if (schema_text) {
    // A schema that does not parse is no schema: the types are inferred.
    auto parsed = xml::parse_xml(*schema_text, xml::kGmlPolicy);
    if (parsed.ok()) xsd = std::move(parsed).value();
  }

  // Feature elements: every child of a featureMember, member or
  // featureMembers (a member holds one by the schema; writers that put
  // several in one lose none of them, as other readers read them).
  std::vector<const XmlNode*> features;
  size_t member_index = 0;
  for (const XmlNode& c : root.children) {
    const std::string_view n = c.local_name();
    if (n == "featureMember" || n == "member") {
      if (c.children.empty()) return kxbase::Err(GeoError::gml_parse(member_index, "empty featureMember"));
      for (const XmlNode& f : c.children) features.push_back(&f);
      ++member_index;
    } else if (n == "featureMembers") {
      for (const XmlNode& f : c.children) features.push_back(&f);
    }
  }

  const Reading reading{gml_prefixes(root)};
  std::vector<Record> records;
  records.reserve(features.size());
  for (const XmlNode* f : features) {
    KX_ASSIGN_OR_RETURN(Record r, reading.read_feature(*f));
    records.push_back(std::move(r));
  }

  // One feature type names the layer, as in the readers that make one layer
  // per type; a mixed collection stays "layer".
  std::string name = "layer";
  if (!features.empty()) {
    const std::string_view first = features.front()->local_name();
    bool same = true;
    for (const XmlNode* f : features) same = same && f->local_name() == first;
    if (same) name = std::string(first);
  }
  Layer layer(name);

  // The layer's CRS: the first srsName that names an EPSG code, from the
  // features (their own, then their geometry's) in order, then the
  // collection's bounds and the root.
  std::optional<Srs> layer_srs;
  for (size_t i = 0; i < features.size() && !layer_srs; ++i) {
    if (const std::string* s = features[i]->attr("srsName")) layer_srs = srs_of(*s);
    if (!layer_srs && records[i].geometry != nullptr)
      if (const std::string* s = srs_name_of(*records[i].geometry)) layer_srs = srs_of(*s);
  }
  if (!layer_srs)
    if (const XmlNode* bounded = root.child("boundedBy"))
      if (const std::string* s = srs_name_of(*bounded)) layer_srs = srs_of(*s);
  if (!layer_srs)
    if (const std::string* s = root.attr("srsName")) layer_srs = srs_of(*s);

  // Fields: the schema's when it declares the type, else every property
  // name in order of first appearance with its type folded over the texts.
  // A feature id field comes first, as GDAL shows it.
  std::vector<std::pair<std::string, FieldType>> declared;
  if (xsd && features.size() > 0 && name != "layer") declared = schema_fields(*xsd, name);
  if (!records.empty()) layer.add_field(FieldDef("gml_id", FieldType::Text, 0, 0, false));
  const bool typed = !declared.empty();
  if (typed) {
    for (auto& [field, type] : declared) layer.add_field(FieldDef(field, type));
  } else {
    std::vector<std::string> names;
    std::unordered_map<std::string_view, std::optional<FieldType>> types;
    for (const Record& r : records) {
      for (const Property& p : r.properties) {
        auto [it, fresh] = types.try_emplace(p.name, std::nullopt);
        if (fresh) names.push_back(p.name);
        if (p.text.empty()) continue;
        const FieldType t = p.declared ? *p.declared : infer(p.text);
        it->second = it->second ? common_field_type(*it->second, t) : t;
      }
    }
    for (const std::string& n : names) layer.add_field(FieldDef(n, types[n].value_or(FieldType::Text)));
  }

  layer.features.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    Record& r = records[i];
    Feature f;
    f.fid = i;
    f.attributes.assign(layer.schema.size(), FieldValue::null());
    if (r.id) f.attributes[0] = FieldValue::text(std::string(*r.id));
    for (const Property& p : r.properties) {
      const auto pos = layer.schema.field_index(p.name);
      // The id field is the feature's own; properties the schema does not
      // declare are not read.
      if (!pos || *pos == 0) continue;
      const FieldType type = p.declared && !typed ? *p.declared : layer.schema.field(*pos).field_type;
      f.attributes[*pos] = p.text.empty() ? FieldValue::null() : convert(p.text, type);
    }
    if (r.geometry != nullptr) {
      KX_ASSIGN_OR_RETURN(Geometry g, parse_geometry(*r.geometry));
      // Each geometry is read in the axis order of its own srsName.
      std::optional<Srs> own;
      if (const std::string* s = srs_name_of(*r.geometry)) own = srs_of(*s);
      if (own ? own->swap : (layer_srs && layer_srs->swap)) swap_xy(g);
      if (!layer.geometry_type) layer.geometry_type = g.type();
      f.geometry = std::move(g);
    }
    layer.push(std::move(f));
  }

  std::optional<std::string> wkt;
  if (const XmlNode* w = root.child("crsWkt")) {
    const std::string_view t = xml::trim(w->text);
    if (!t.empty()) wkt = std::string(t);
  }
  std::optional<uint32_t> code;
  if (layer_srs) code = layer_srs->code;
  if (!wkt && code) wkt = crs_services::ogc_wkt_from_epsg(*code);
  if (code) layer.set_crs_epsg(code);
  if (wkt) layer.set_crs_wkt(std::move(wkt));
  return layer;
}

}  // namespace kxvector::gml
