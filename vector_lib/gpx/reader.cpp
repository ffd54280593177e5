// GPX documents to one layer: one record per wpt, rte and trk at any depth,
// fields typed over all records once the last one is read.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "vector_lib/gpx/gpx.h"
#include "vector_lib/text_records.h"
#include "vector_lib/xml/xml_numbers.h"
#include "vector_lib/xml/xml_tree.h"

namespace kxvector::gpx {

using xml::XmlNode;

namespace {

GeoError fail(std::string msg) { return GeoError::gpx_parse(0, std::move(msg)); }

GeoResult<double> number_attr(const XmlNode& e, std::string_view key) {
  const std::string* v = e.attr(key);
  const auto parsed = xml::parse_float(*v);
  if (!parsed) return kxbase::Err(fail("invalid " + std::string(key) + " '" + *v + "'"));
  return *parsed;
}

GeoResult<Coord> parse_lat_lon_point(const XmlNode& e, std::string_view what) {
  if (e.attr("lon") == nullptr) return kxbase::Err(fail(std::string(what) + " missing lon"));
  if (e.attr("lat") == nullptr) return kxbase::Err(fail(std::string(what) + " missing lat"));
  KX_ASSIGN_OR_RETURN(double lon, number_attr(e, "lon"));
  KX_ASSIGN_OR_RETURN(double lat, number_attr(e, "lat"));
  Coord c = Coord::xy(lon, lat);
  if (const XmlNode* ele = e.child("ele")) {
    if (auto z = xml::parse_float(xml::trim(ele->text))) c.z = *z;
  }
  return c;
}

void parse_common_attrs(const XmlNode& e, TextRecord& r) {
  for (std::string_view key : {"name", "desc", "time", "type"}) {
    if (const XmlNode* c = e.child(key)) {
      const std::string_view t = xml::trim(c->text);
      if (!t.empty()) r.set(key, t);
    }
  }
}

void parse_extensions(const XmlNode& e, TextRecord& r) {
  const XmlNode* ext = e.child("extensions");
  if (ext == nullptr) return;
  for (const XmlNode& c : ext->children) {
    std::string_view name;
    if (const std::string* n = c.attr("name")) name = *n;
    else name = c.local_name();
    if (name.empty() && c.attr("name") == nullptr) continue;
    r.set(name, xml::trim(c.text));
  }
}

GeoResult<void> collect_gpx_records(const XmlNode& e, std::vector<TextRecord>& out) {
  const std::string_view n = e.local_name();
  if (n == "wpt" || n == "rte" || n == "trk") {
    TextRecord r;
    if (n == "wpt") {
      KX_ASSIGN_OR_RETURN(Coord c, parse_lat_lon_point(e, "wpt"));
      r.geometry = Geometry(Point{c});
    } else if (n == "rte") {
      std::vector<Coord> line;
      for (const XmlNode& p : e.children) {
        if (p.local_name() != "rtept") continue;
        KX_ASSIGN_OR_RETURN(Coord c, parse_lat_lon_point(p, "rtept"));
        line.push_back(c);
      }
      if (!line.empty()) r.geometry = Geometry(LineString{std::move(line)});
    } else {
      std::vector<std::vector<Coord>> segments;
      for (const XmlNode& s : e.children) {
        if (s.local_name() != "trkseg") continue;
        std::vector<Coord> seg;
        for (const XmlNode& p : s.children) {
          if (p.local_name() != "trkpt") continue;
          KX_ASSIGN_OR_RETURN(Coord c, parse_lat_lon_point(p, "trkpt"));
          seg.push_back(c);
        }
        if (!seg.empty()) segments.push_back(std::move(seg));
      }
      if (segments.size() == 1) r.geometry = Geometry(LineString{std::move(segments.front())});
      else if (segments.size() > 1) r.geometry = Geometry(MultiLineString{std::move(segments)});
    }
    parse_common_attrs(e, r);
    r.set("gpx_type", n);
    parse_extensions(e, r);
    out.push_back(std::move(r));
  }
  for (const XmlNode& c : e.children) KX_RETURN_IF_ERROR(collect_gpx_records(c, out));
  return {};
}

std::optional<bool> boolean_of(std::string_view t) {
  if (t.size() > 5) return std::nullopt;
  for (std::string_view w : {"1", "t", "yes", "true"})
    if (kxbase::ascii_iequals(t, w)) return true;
  for (std::string_view w : {"0", "f", "no", "false"})
    if (kxbase::ascii_iequals(t, w)) return false;
  return std::nullopt;
}

FieldType infer(std::string_view name, std::string_view t) {
  if (kxbase::ascii_iequals(name, "time") && t.find('T') != std::string_view::npos) {
    size_t colons = 0;
    for (char c : t) colons += c == ':';
    if (t.ends_with('Z') || t.find('+') != std::string_view::npos || colons >= 2) return FieldType::DateTime;
  }
  if (boolean_of(t)) return FieldType::Boolean;
  if (xml::parse_int(t)) return FieldType::Integer;
  if (xml::parse_float(t)) return FieldType::Float;
  return FieldType::Text;
}

FieldValue convert(std::string_view t, FieldType type) {
  switch (type) {
    case FieldType::Integer:
      if (auto v = xml::parse_int(t)) return FieldValue::integer(*v);
      break;
    case FieldType::Float:
      if (auto v = xml::parse_float(t)) return FieldValue::real(*v);
      break;
    case FieldType::Boolean:
      if (auto v = boolean_of(t)) return FieldValue::boolean(*v);
      break;
    case FieldType::DateTime: return FieldValue::date_time(std::string(t));
    default: break;
  }
  return FieldValue::text(std::string(t));
}

}  // namespace

GeoResult<Layer> parse_str(std::string_view text) {
  KX_ASSIGN_OR_RETURN(XmlNode root, xml::parse_xml(text, xml::kGpxPolicy));
  std::vector<TextRecord> records;
  KX_RETURN_IF_ERROR(collect_gpx_records(root, records));
  Layer layer("layer");
  layer.set_crs_epsg(4326);
  static constexpr std::string_view kLeading[] = {"gpx_type"};
  add_text_records(layer, records, kLeading, TextTyping{infer, convert});
  return layer;
}

}  // namespace kxvector::gpx
