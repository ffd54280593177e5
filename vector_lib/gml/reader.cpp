// GML feature collections to one layer: a first pass gathers each feature's
// geometry and property texts, the schema is inferred over all of them, a
// second pass converts the values.
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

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
  std::optional<Geometry> geometry;
  std::vector<Property> properties;
};

FieldType infer(std::string_view t) {
  if (kxbase::ascii_iequals(t, "true") || kxbase::ascii_iequals(t, "false")) return FieldType::Boolean;
  if (xml::parse_int(t)) return FieldType::Integer;
  if (xml::parse_float(t)) return FieldType::Float;
  if (t.size() == 10 && t[4] == '-' && t[7] == '-') return FieldType::Date;
  if (t.find('T') != std::string_view::npos && (t.ends_with('Z') || t.find('+') != std::string_view::npos))
    return FieldType::DateTime;
  return FieldType::Text;
}

FieldValue convert(std::string_view t, FieldType type) {
  switch (type) {
    case FieldType::Integer:
      if (auto v = xml::parse_int(t)) return FieldValue::integer(*v);
      return FieldValue::text(std::string(t));
    case FieldType::Float:
      if (auto v = xml::parse_float(t)) return FieldValue::real(*v);
      return FieldValue::text(std::string(t));
    case FieldType::Boolean:
      if (kxbase::ascii_iequals(t, "true")) return FieldValue::boolean(true);
      if (kxbase::ascii_iequals(t, "false")) return FieldValue::boolean(false);
      return FieldValue::text(std::string(t));
    case FieldType::Blob: return FieldValue::blob(Blob(t.begin(), t.end()));
    case FieldType::Date: return FieldValue::date(std::string(t));
    case FieldType::DateTime: return FieldValue::date_time(std::string(t));
    default: return FieldValue::text(std::string(t));
  }
}

// The geometry element a property holds: the first geometry child of a
// `geometry` property, or the first child of a property of any other name
// when that child is a geometry (geometryProperty, the_geom, location...).
// Geometry elements this reader does not build count too: parse_geometry
// refuses them by name rather than the feature silently losing them.
const XmlNode* held_geometry(const XmlNode& property) {
  const auto any_geometry = [](std::string_view n) { return is_geometry_name(n) || is_unread_geometry_name(n); };
  if (property.local_name() == "geometry") {
    for (const XmlNode& c : property.children)
      if (any_geometry(c.local_name())) return &c;
    return nullptr;
  }
  if (!property.children.empty() && any_geometry(property.children.front().local_name()))
    return &property.children.front();
  return nullptr;
}

GeoResult<Record> read_feature(const XmlNode& feature, bool swap) {
  Record r;
  for (const XmlNode& c : feature.children) {
    const std::string_view n = c.local_name();
    const XmlNode* geometry = is_geometry_name(n) ? &c : held_geometry(c);
    if (geometry != nullptr || n == "geometry") {
      if (!r.geometry && geometry != nullptr) {
        KX_ASSIGN_OR_RETURN(Geometry g, parse_geometry(*geometry));
        if (swap) swap_xy(g);
        r.geometry = std::move(g);
      }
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
    if (c.text.empty()) continue;
    r.properties.push_back(Property{std::string(n), c.text, std::nullopt});
  }
  return r;
}

// The srsName values that may name the layer's CRS, in search order.
std::vector<const std::string*> srs_candidates(const XmlNode& root, const std::vector<const XmlNode*>& members) {
  std::vector<const std::string*> out;
  for (const XmlNode* m : members) {
    if (m->children.empty()) continue;
    const XmlNode& feature = m->children.front();
    if (const std::string* s = feature.attr("srsName")) out.push_back(s);
    for (const XmlNode& c : feature.children) {
      const XmlNode* g = is_geometry_name(c.local_name()) ? &c : held_geometry(c);
      if (g == nullptr) continue;
      if (const std::string* s = g->attr("srsName")) out.push_back(s);
    }
  }
  if (const std::string* s = root.attr("srsName")) out.push_back(s);
  return out;
}

}  // namespace

GeoResult<Layer> parse_str(std::string_view text) {
  KX_ASSIGN_OR_RETURN(XmlNode root, xml::parse_xml(text, xml::kGmlPolicy));
  if (root.local_name() != "FeatureCollection")
    return kxbase::Err(GeoError::gml_parse(0, "expected FeatureCollection root, found " + root.name));
  std::vector<const XmlNode*> members;
  for (const XmlNode& c : root.children) {
    const std::string_view n = c.local_name();
    if (n == "featureMember" || n == "member") members.push_back(&c);
  }

  // The CRS comes first: a latitude-first srsName decides how every
  // coordinate is read.
  std::optional<uint32_t> code;
  bool swap = false;
  for (const std::string* s : srs_candidates(root, members)) {
    code = crs_services::epsg_from_srs_reference(*s);
    if (code) {
      swap = names_lat_first(*s) && crs_services::is_geographic_epsg(*code);
      break;
    }
  }

  std::vector<Record> records;
  records.reserve(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i]->children.empty()) return kxbase::Err(GeoError::gml_parse(i, "empty featureMember"));
    KX_ASSIGN_OR_RETURN(Record r, read_feature(members[i]->children.front(), swap));
    records.push_back(std::move(r));
  }

  // Fields in order of first appearance; types folded over non-empty texts.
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
  Layer layer("layer");
  for (const std::string& n : names) layer.add_field(FieldDef(n, types[n].value_or(FieldType::Text)));

  layer.features.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    Record& r = records[i];
    Feature f;
    f.fid = i;
    f.attributes.assign(layer.schema.size(), FieldValue::null());
    for (const Property& p : r.properties) {
      const size_t pos = *layer.schema.field_index(p.name);
      f.attributes[pos] =
          p.text.empty() ? FieldValue::null()
                         : convert(p.text, p.declared ? *p.declared : layer.schema.field(pos).field_type);
    }
    if (r.geometry && !layer.geometry_type) layer.geometry_type = r.geometry->type();
    f.geometry = std::move(r.geometry);
    layer.push(std::move(f));
  }

  std::optional<std::string> wkt;
  if (const XmlNode* w = root.child("crsWkt")) {
    const std::string_view t = xml::trim(w->text);
    if (!t.empty()) wkt = std::string(t);
  }
  if (!wkt && code) wkt = crs_services::ogc_wkt_from_epsg(*code);
  if (code) layer.set_crs_epsg(code);
  if (wkt) layer.set_crs_wkt(std::move(wkt));
  return layer;
}

}  // namespace kxvector::gml
