// The "geo" and "kxvector_field_types" key-value entries: built as compact
// JSON with members in a fixed order, and read leniently (anything unusable
// is left out, only text that is not JSON at all is an error).
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/geoparquet/geoparquet.h"
#include "vector_lib/geometry.h"

namespace kxvector::geoparquet {

namespace {

using ordered = nlohmann::ordered_json;

// The identifier a PROJJSON object (or the old {"id": ...} form) gives
// itself: "id", else the first of "ids".
const nlohmann::json* projjson_id(const nlohmann::json& crs) {
  if (const auto id = crs.find("id"); id != crs.end() && id->is_object()) return &*id;
  if (const auto ids = crs.find("ids"); ids != crs.end() && ids->is_array() && !ids->empty() && (*ids)[0].is_object())
    return &(*ids)[0];
  return nullptr;
}

// "EPSG:<code>", as written when no PROJJSON writer is installed; read
// without the CRS services too.
std::optional<uint32_t> epsg_reference(const std::string& text) {
  if (text.size() < 6 || text.size() > 14 || !kxbase::ascii_iequals(text.substr(0, 5), "EPSG:")) return std::nullopt;
  uint32_t code = 0;
  for (size_t i = 5; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    code = code * 10 + static_cast<uint32_t>(text[i] - '0');
  }
  return code ? std::optional<uint32_t>(code) : std::nullopt;
}

}  // namespace

std::string geometry_column_name(const Layer& layer) {
  const auto taken = [&](const std::string& name) { return layer.schema.field_index(name).has_value(); };
  if (!taken("geometry")) return "geometry";
  std::string name = "wkb_geometry";
  for (int k = 2; taken(name); ++k) name = "wkb_geometry_" + std::to_string(k);
  return name;
}

std::string geo_metadata(const Layer& layer) {
  // Type names carry " Z" for geometries with z, as readers take the
  // dimension of the column from them.
  ordered types = ordered::array();
  if (layer.geometry_type) {
    bool flat = false, z = false;
    for (const Feature& f : layer.features)
      if (f.geometry) (f.geometry->has_z() ? z : flat) = true;
    const std::string name(geometry_type_name(*layer.geometry_type));
    if (flat || !z) types.push_back(name);
    if (z) types.push_back(name + " Z");
  } else {
    bool seen[7][2] = {};
    for (const Feature& f : layer.features) {
      if (!f.geometry) continue;
      const auto t = static_cast<size_t>(f.geometry->type());
      const bool z = f.geometry->has_z();
      if (!seen[t][z]) seen[t][z] = true, types.push_back(std::string(geometry_type_name(f.geometry->type())) + (z ? " Z" : ""));
    }
    if (types.empty()) types.push_back("Geometry");
  }
  ordered column = ordered::object();
  column["encoding"] = "WKB";
  column["geometry_types"] = std::move(types);
  // CRS: PROJJSON, which every GeoParquet reader takes; null when the layer
  // has none (an absent key would mean OGC:CRS84). Without a PROJJSON writer
  // installed, the code as "EPSG:<n>" or the WKT text is the best left.
  const bool has_crs = layer.crs && (layer.crs->epsg || layer.crs->wkt);
  if (!has_crs) {
    column["crs"] = nullptr;
  } else if (const std::optional<std::string> pj = crs_services::projjson_of(layer);
             pj && ordered::accept(*pj)) {
    column["crs"] = ordered::parse(*pj);
  } else if (const std::optional<uint32_t> code = crs_services::written_epsg(layer)) {
    column["crs"] = "EPSG:" + std::to_string(*code);
  } else if (layer.crs->wkt) {
    column["crs"] = *layer.crs->wkt;
  } else {
    column["crs"] = nullptr;
  }
  ordered geo = ordered::object();
  geo["version"] = "1.1.0";
  const std::string geometry = geometry_column_name(layer);
  geo["primary_column"] = geometry;
  geo["columns"] = ordered{{geometry, std::move(column)}};
  return geo.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string field_types_metadata(const Layer& layer) {
  ordered out = ordered::object();
  for (const FieldDef& f : layer.schema.fields()) out[f.name] = field_type_name(f.field_type);
  return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

GeoResult<GeoMeta> parse_geo_metadata(const std::optional<std::string>& value) {
  GeoMeta meta;
  if (!value) return meta;
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*value);
  } catch (const nlohmann::json::exception& e) {
    return kxbase::Err(GeoError::geoparquet(std::string("invalid 'geo' metadata JSON: ") + e.what()));
  }
  if (!doc.is_object()) return meta;
  const auto primary = doc.find("primary_column");
  if (primary == doc.end() || !primary->is_string()) return meta;
  meta.primary_column = primary->get<std::string>();
  const auto columns = doc.find("columns");
  if (columns == doc.end() || !columns->is_object()) return meta;
  const auto column = columns->find(*meta.primary_column);
  if (column == columns->end() || !column->is_object()) return meta;
  // No "crs" key means OGC:CRS84 (longitude/latitude on WGS 84); null means
  // the CRS is unknown.
  auto c = column->find("crs");
  if (c == column->end()) {
    meta.crs_epsg = 4326;
    return meta;
  }
  if (c->is_object()) {
    // A CRS bound to another by a transformation is its source CRS here.
    if (const auto type = c->find("type"), source = c->find("source_crs");
        type != c->end() && *type == "BoundCRS" && source != c->end() && source->is_object())
      c = source;
    if (const auto wkt = c->find("wkt"); wkt != c->end() && wkt->is_string()) {
      meta.crs_wkt = wkt->get<std::string>();
      meta.crs_epsg = crs_services::epsg_from_wkt_lenient(*meta.crs_wkt);
    } else if (const nlohmann::json* id = projjson_id(*c)) {
      const auto authority = id->find("authority");
      const auto code = id->find("code");
      const std::string a = authority != id->end() && authority->is_string() ? authority->get<std::string>() : "";
      // OGC:CRS84 is EPSG:4326 with longitude first, as the layer model holds it.
      if (kxbase::ascii_iequals(a, "ogc") && code != id->end() && code->is_string() &&
          code->get<std::string>() == "CRS84")
        meta.crs_epsg = 4326;
      if (kxbase::ascii_iequals(a, "epsg") && code != id->end() && code->is_number_unsigned())
        meta.crs_epsg = static_cast<uint32_t>(code->get<uint64_t>());
    }
  } else if (c->is_string()) {
    const std::string text = c->get<std::string>();
    meta.crs_epsg = crs_services::epsg_from_srs_reference(text);
    if (!meta.crs_epsg) meta.crs_epsg = epsg_reference(text);
    if (!meta.crs_epsg) meta.crs_epsg = crs_services::epsg_from_wkt_lenient(text);
    if (!meta.crs_epsg) meta.crs_wkt = text;
  }
  return meta;
}

GeoResult<std::map<std::string, FieldType>> parse_field_types(const std::optional<std::string>& value) {
  std::map<std::string, FieldType> out;
  if (!value) return out;
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*value);
  } catch (const nlohmann::json::exception& e) {
    return kxbase::Err(
        GeoError::geoparquet(std::string("invalid 'kxvector_field_types' metadata JSON: ") + e.what()));
  }
  if (!doc.is_object()) return out;
  for (const auto& [name, type] : doc.items()) {
    if (!type.is_string()) continue;
    const std::string t = type.get<std::string>();
    if (const std::optional<FieldType> type = parse_field_type(t)) out[name] = *type;
  }
  return out;
}

}  // namespace kxvector::geoparquet
