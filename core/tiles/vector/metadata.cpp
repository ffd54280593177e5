#include "core/tiles/vector/metadata.h"

#include <algorithm>
#include <cmath>

#include "base/number_format.h"

namespace gorvex::tiles::vector {
namespace {

using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::FieldValueKind;

bool numeric(FieldType t) { return t == FieldType::Integer || t == FieldType::Float; }

// A JSON integer for whole numbers below 9e15 in magnitude, a float for the
// other finite numbers, null for the rest.
Json number_json(double v) {
  if (!std::isfinite(v)) return Json(nullptr);
  if (std::fabs(v) < 9e15 && v == std::trunc(v)) return Json(static_cast<int64_t>(v));
  return Json(v);
}

// The identity of a JSON value under JSON equality, for the values this
// file produces (integers, floats, booleans, strings, null).
std::string identity(const Json& j) {
  if (j.is_number_integer()) return "i" + std::to_string(j.get<int64_t>());
  if (j.is_number_float()) return "f" + kxbase::format_shortest(j.get<double>());
  if (j.is_boolean()) return j.get<bool>() ? "t" : "b";
  if (j.is_string()) return "s" + j.get<std::string>();
  return "n";
}

void widen(std::optional<double>& lo, std::optional<double>& hi, double v) {
  // A NaN first value is stored and gives way to the next number.
  if (!lo || std::isnan(*lo) || v < *lo) lo = v;
  if (!hi || std::isnan(*hi) || v > *hi) hi = v;
}

}  // namespace

void AttrStats::add(const FieldValue& v) {
  Json j;
  switch (v.kind()) {
    case FieldValueKind::Integer: {
      const double d = static_cast<double>(*v.if_integer());
      widen(min, max, d);
      j = Json(*v.if_integer());
      break;
    }
    case FieldValueKind::Float: {
      const double d = *v.if_float();
      if (!std::isnan(d) || !min) widen(min, max, d);
      j = number_json(d);
      break;
    }
    case FieldValueKind::Boolean: j = Json(*v.if_boolean()); break;
    case FieldValueKind::Text: j = Json(*v.if_text()); break;
    case FieldValueKind::Date: j = Json(v.if_date()->text); break;
    case FieldValueKind::DateTime: j = Json(v.if_date_time()->text); break;
    default: return;
  }
  ++count;
  if (values.size() < kMaxStatValues && seen.insert(identity(j)).second) values.push_back(std::move(j));
}

std::optional<Json> attribute_entry(const kxvector::Schema& schema, size_t position, const AttrStats& s) {
  if (position >= schema.size()) return std::nullopt;
  const auto& field = schema.field(position);
  const char* type = numeric(field.field_type) ? "number" : field.field_type == FieldType::Boolean ? "boolean" : "string";
  Json e = Json::object();
  e["attribute"] = field.name;
  e["count"] = s.count;
  e["type"] = type;
  e["values"] = Json::array();
  for (const auto& v : s.values) e["values"].push_back(v);
  if (numeric(field.field_type) && s.min && s.max) {
    e["min"] = number_json(*s.min);
    e["max"] = number_json(*s.max);
  }
  return e;
}

Json layer_entry(const std::string& name, const kxvector::Schema& schema, uint8_t minzoom, uint8_t maxzoom) {
  Json e = Json::object();
  e["id"] = name;
  e["description"] = "";
  e["minzoom"] = minzoom;
  e["maxzoom"] = maxzoom;
  Json fields = Json::object();
  for (const auto& f : schema.fields())
    fields[f.name] = numeric(f.field_type) ? "Number" : f.field_type == FieldType::Boolean ? "Boolean" : "String";
  e["fields"] = std::move(fields);
  return e;
}

Json layer_stats(const std::string& name, const kxvector::Schema& schema, uint64_t count,
                 const std::array<uint64_t, 3>& n, const std::map<size_t, AttrStats>& stats) {
  const char* geometry = n[2] >= std::max(n[0], n[1]) ? "Polygon" : n[1] >= n[0] ? "LineString" : "Point";
  Json attrs = Json::array();
  for (const auto& [pos, s] : stats)
    if (auto e = attribute_entry(schema, pos, s)) attrs.push_back(std::move(*e));
  Json e = Json::object();
  e["layer"] = name;
  e["count"] = count;
  e["geometry"] = geometry;
  e["attributeCount"] = attrs.size();
  e["attributes"] = std::move(attrs);
  return e;
}

std::vector<std::pair<std::string, std::string>> metadata_items(const std::array<double, 4>& b, uint8_t minzoom,
                                                                uint8_t maxzoom, const TileWriteOptions& o,
                                                                const std::string& default_name) {
  auto fixed7 = [](double v) { return kxbase::format_fixed(v, 7); };
  return {
      {"name", o.name ? *o.name : default_name},
      {"description", o.description ? *o.description : ""},
      {"version", "2"},
      {"minzoom", std::to_string(minzoom)},
      {"maxzoom", std::to_string(maxzoom)},
      {"center", fixed7((b[0] + b[2]) / 2) + "," + fixed7((b[1] + b[3]) / 2) + "," + std::to_string(minzoom)},
      {"bounds", fixed7(b[0]) + "," + fixed7(b[1]) + "," + fixed7(b[2]) + "," + fixed7(b[3])},
      {"type", o.type},
      {"format", "pbf"},
  };
}

std::vector<LayerDef> layer_defs(const Json& meta) {
  std::vector<LayerDef> out;
  if (!meta.is_object()) return out;
  const Json* stats = nullptr;
  if (auto t = meta.find("tilestats"); t != meta.end() && t->is_object())
    if (auto l = t->find("layers"); l != t->end() && l->is_array()) stats = &*l;
  auto vl = meta.find("vector_layers");
  if (vl == meta.end() || !vl->is_array()) return out;
  for (const Json& el : *vl) {
    if (!el.is_object()) continue;
    auto id = el.find("id");
    if (id == el.end() || !id->is_string()) continue;
    LayerDef def;
    def.name = id->get<std::string>();
    const Json* layer_stats = nullptr;
    if (stats)
      for (const Json& s : *stats)
        if (s.is_object())
          if (auto n = s.find("layer"); n != s.end() && n->is_string() && n->get<std::string>() == def.name) {
            layer_stats = &s;
            break;
          }
    const Json* attributes = nullptr;
    if (layer_stats)
      if (auto a = layer_stats->find("attributes"); a != layer_stats->end() && a->is_array()) attributes = &*a;
    def.fields.emplace_back("mvt_id", FieldType::Integer, 0, 0, true);
    if (auto fields = el.find("fields"); fields != el.end() && fields->is_object()) {
      for (auto it = fields->begin(); it != fields->end(); ++it) {
        FieldType type = FieldType::Text;
        if (it->is_string()) {
          const std::string& t = it->get_ref<const std::string&>();
          if (t == "Integer") type = FieldType::Integer;
          else if (t == "Boolean") type = FieldType::Boolean;
          else if (t == "Number") {
            type = FieldType::Float;
            if (attributes)
              for (const Json& a : *attributes) {
                if (!a.is_object()) continue;
                auto an = a.find("attribute");
                auto at = a.find("type");
                if (an == a.end() || !an->is_string() || an->get<std::string>() != it.key() || at == a.end() ||
                    !at->is_string() || at->get<std::string>() != "number")
                  continue;
                auto mn = a.find("min"), mx = a.find("max");
                bool whole = mn != a.end() && mn->is_number_integer() && mx != a.end() && mx->is_number_integer();
                if (whole)
                  if (auto vals = a.find("values"); vals != a.end() && vals->is_array())
                    for (const Json& v : *vals)
                      if (v.is_number_float()) whole = false;
                type = whole ? FieldType::Integer : FieldType::Float;
                break;
              }
          }
        }
        def.fields.emplace_back(it.key(), type, 0, 0, true);
      }
    }
    if (layer_stats)
      if (auto g = layer_stats->find("geometry"); g != layer_stats->end() && g->is_string()) {
        const std::string& t = g->get_ref<const std::string&>();
        if (t == "Point") def.geometry_type = kxvector::GeometryType::MultiPoint;
        else if (t == "LineString") def.geometry_type = kxvector::GeometryType::MultiLineString;
        else if (t == "Polygon") def.geometry_type = kxvector::GeometryType::MultiPolygon;
      }
    out.push_back(std::move(def));
  }
  return out;
}

std::vector<LayerDef> select_defs(std::vector<LayerDef> defs, std::span<const std::string> names) {
  if (names.empty()) return defs;
  std::vector<LayerDef> out;
  for (auto& d : defs)
    if (std::find(names.begin(), names.end(), d.name) != names.end()) out.push_back(std::move(d));
  return out;
}

}  // namespace gorvex::tiles::vector
