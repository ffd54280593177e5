#include <cmath>
#include <limits>

#include "base/number_format.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/field_names.h"
#include "core/drivers/vector/gpx/gpx.h"
#include "core/drivers/vector/text_common.h"
#include "core/vector_reproject.h"

namespace gorvex::drivers::gpx {

using kxvector::Feature;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::GeometryType;
using kxvector::Layer;

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<gpx version=\"1.1\" creator=\"gorvex\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ogr=\"http://osgeo.org/gdal\" "
    "xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd\">\n";

constexpr std::string_view kLinks = "";  // the position of the links in an element list

const std::vector<std::string_view> kPointElements = {
    "ele", "time", "magvar", "geoidheight", "name", "cmt", "desc", "src", kLinks, "sym", "type",
    "fix", "sat", "hdop", "vdop", "pdop", "ageofdgpsdata", "dgpsid"};
const std::vector<std::string_view> kLineElements = {"name", "cmt", "desc", "src", kLinks, "number", "type"};
const std::vector<std::string_view> kRoutePointIds = {"route_fid", "route_point_id"};
const std::vector<std::string_view> kTrackPointIds = {"track_fid", "track_seg_id", "track_seg_point_id"};

bool contains(const std::vector<std::string_view>& list, std::string_view name) {
  for (auto n : list) {
    if (!n.empty() && n == name) return true;
  }
  return false;
}

std::string num(double v) { return kxbase::format_shortest(v); }

const FieldValue* value_of(const Layer& layer, const Feature& f, std::string_view field) {
  const auto i = layer.schema.field_index(field);
  if (!i) return nullptr;
  return &f.get(*i);
}

std::optional<std::string> field_text(const Layer& layer, const Feature& f, std::string_view field) {
  const FieldValue* v = value_of(layer, f, field);
  if (v == nullptr) return std::nullopt;
  return text_of(*v);
}

void element(std::string& out, std::string_view indent, std::string_view name, std::string_view text) {
  out += indent;
  out += '<';
  out += name;
  out += '>';
  xml::append_escaped(out, text);
  out += "</";
  out += name;
  out += ">\n";
}

void write_content(std::string& out, const Layer& layer, const Feature& f, const std::vector<std::string_view>& names,
                   const std::vector<std::string_view>& kept_out, const std::string& indent) {
  for (std::string_view name : names) {
    if (!name.empty()) {
      if (auto t = field_text(layer, f, name)) element(out, indent, name, *t);
      continue;
    }
    for (int link = 1; link <= 2; ++link) {
      const std::string p = "link" + std::to_string(link) + "_";
      auto href = field_text(layer, f, p + "href");
      if (!href && link == 1) href = field_text(layer, f, "url");
      if (!href) continue;
      out += indent;
      out += "<link href=\"";
      xml::append_escaped(out, *href);
      out += "\">";
      auto text = field_text(layer, f, p + "text");
      if (!text && link == 1) text = field_text(layer, f, "urlname");
      if (text) {
        out += "<text>";
        xml::append_escaped(out, *text);
        out += "</text>";
      }
      if (auto type = field_text(layer, f, p + "type")) {
        out += "<type>";
        xml::append_escaped(out, *type);
        out += "</type>";
      }
      out += "</link>\n";
    }
  }
  bool open = false;
  for (size_t i = 0; i < layer.schema.size(); ++i) {
    const std::string& name = layer.schema.field(i).name;
    if (contains(names, name) || contains(kept_out, name) || name == "url" || name == "urlname" ||
        name.starts_with("link1_") || name.starts_with("link2_"))
      continue;
    auto t = text_of(f.get(i));
    if (!t) continue;
    if (!open) {
      out += indent;
      out += "<extensions>\n";
      open = true;
    }
    element(out, indent + "  ", "ogr:" + vector::xml_element_name(name), *t);
  }
  if (open) {
    out += indent;
    out += "</extensions>\n";
  }
}

void write_point(std::string& out, std::string_view tag, const Layer& layer, const Feature& f,
                 const std::vector<std::string_view>& kept_out, const std::string& indent) {
  if (!f.geometry || !f.geometry->is<kxvector::Point>()) return;
  const auto& c = f.geometry->as<kxvector::Point>().coord;
  out += indent;
  out += '<';
  out += tag;
  out += " lat=\"" + num(c.y) + "\" lon=\"" + num(c.x) + "\">\n";
  write_content(out, layer, f, kPointElements, kept_out, indent + "  ");
  out += indent;
  out += "</";
  out += tag;
  out += ">\n";
}

// One vertex on one line: lat, lon and the height when there is one.
void write_vertex(std::string& out, std::string_view indent, std::string_view tag, const kxvector::Coord& c) {
  out += indent;
  out += '<';
  out += tag;
  out += " lat=\"" + num(c.y) + "\" lon=\"" + num(c.x) + "\">";
  if (c.z) out += "<ele>" + num(*c.z) + "</ele>";
  out += "</";
  out += tag;
  out += ">\n";
}

const Layer* first_named(std::span<const Layer> layers, std::string_view name) {
  for (const Layer& l : layers) {
    if (l.name == name) return &l;
  }
  return nullptr;
}

Result<void> write_layer(std::string& out, const Layer& layer, const Layer* points) {
  const bool routes = layer.name == "routes";
  const bool tracks = layer.name == "tracks";
  if (layer.name == "track_points" && points == nullptr && layer.schema.field_index("track_fid")) {
    for (const auto& [track, segments] : group_points(layer, "track_fid", "track_seg_id")) {
      out += "<trk>\n";
      for (const auto& [seg, feats] : segments) {
        out += "  <trkseg>\n";
        for (const Feature* f : feats) write_point(out, "trkpt", layer, *f, kTrackPointIds, "    ");
        out += "  </trkseg>\n";
      }
      out += "</trk>\n";
    }
    return {};
  }
  if (layer.name == "route_points" && points == nullptr && layer.schema.field_index("route_fid")) {
    for (const auto& [route, segments] : group_points(layer, "route_fid", std::nullopt)) {
      out += "<rte>\n";
      for (const auto& [seg, feats] : segments) {
        for (const Feature* f : feats) write_point(out, "rtept", layer, *f, kRoutePointIds, "  ");
      }
      out += "</rte>\n";
    }
    return {};
  }
  PointGrouping groups;
  if (points != nullptr) {
    groups = routes ? group_points(*points, "route_fid", std::nullopt)
                    : group_points(*points, "track_fid", "track_seg_id");
  }
  for (size_t pos = 0; pos < layer.features.size(); ++pos) {
    const Feature& f = layer.features[pos];
    const auto type = f.geometry ? std::optional(f.geometry->type()) : std::nullopt;
    if (type == GeometryType::Polygon || type == GeometryType::MultiPolygon ||
        type == GeometryType::GeometryCollection) {
      return kxbase::Err(Error::unsupported("GPX holds points and lines, not " +
                                            std::string(kxvector::geometry_type_name(*type))));
    }
    if (type == GeometryType::Point) {
      write_point(out, "wpt", layer, f, {}, "");
    } else if (type == GeometryType::MultiPoint) {
      for (const auto& c : f.geometry->as<kxvector::MultiPoint>().points) {
        Feature one;
        one.geometry = Geometry::point(c);
        one.attributes = f.attributes;
        write_point(out, "wpt", layer, one, {}, "");
      }
    } else if (type == GeometryType::LineString || (!type && routes)) {
      out += "<rte>\n";
      write_content(out, layer, f, kLineElements, {}, "  ");
      if (points != nullptr) {
        if (auto g = groups.find(static_cast<int64_t>(pos)); g != groups.end()) {
          for (const auto& [seg, feats] : g->second) {
            for (const Feature* p : feats) write_point(out, "rtept", *points, *p, kRoutePointIds, "  ");
          }
        }
      } else if (type) {
        for (const auto& c : f.geometry->as<kxvector::LineString>().coords) write_vertex(out, "  ", "rtept", c);
      }
      out += "</rte>\n";
    } else if (type == GeometryType::MultiLineString || (!type && tracks)) {
      out += "<trk>\n";
      write_content(out, layer, f, kLineElements, {}, "  ");
      if (points != nullptr) {
        if (auto g = groups.find(static_cast<int64_t>(pos)); g != groups.end()) {
          for (const auto& [seg, feats] : g->second) {
            out += "  <trkseg>\n";
            for (const Feature* p : feats) write_point(out, "trkpt", *points, *p, kTrackPointIds, "    ");
            out += "  </trkseg>\n";
          }
        }
      } else if (type) {
        for (const auto& part : f.geometry->as<kxvector::MultiLineString>().lines) {
          out += "  <trkseg>\n";
          for (const auto& c : part) write_vertex(out, "    ", "trkpt", c);
          out += "  </trkseg>\n";
        }
      }
      out += "</trk>\n";
    }
  }
  return {};
}

int64_t group_number(const Layer& layer, const Feature& f, std::optional<size_t> field) {
  if (!field) return 0;
  const FieldValue& v = f.get(*field);
  if (const int64_t* i = v.if_integer()) return *i;
  if (const double* d = v.if_float()) {
    if (std::isnan(*d)) return 0;
    if (*d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (*d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(*d);
  }
  (void)layer;
  return 0;
}

}  // namespace

std::optional<std::string> text_of(const FieldValue& v) {
  switch (v.kind()) {
    case kxvector::FieldValueKind::Integer: return std::to_string(*v.if_integer());
    case kxvector::FieldValueKind::Float: return num(*v.if_float());
    case kxvector::FieldValueKind::Boolean: return std::string(*v.if_boolean() ? "true" : "false");
    case kxvector::FieldValueKind::Text: return *v.if_text();
    case kxvector::FieldValueKind::Date: return v.if_date()->text;
    case kxvector::FieldValueKind::DateTime: return v.if_date_time()->text;
    default: return std::nullopt;
  }
}

PointGrouping group_points(const Layer& layer, std::string_view number_field,
                           std::optional<std::string_view> segment_field) {
  const auto nf = layer.schema.field_index(number_field);
  std::optional<size_t> sf;
  if (segment_field) sf = layer.schema.field_index(*segment_field);
  PointGrouping g;
  for (const Feature& f : layer.features) {
    if (!f.geometry || !f.geometry->is<kxvector::Point>()) continue;
    g[group_number(layer, f, nf)][group_number(layer, f, sf)].push_back(&f);
  }
  return g;
}

Result<std::optional<Layer>> in_wgs84(const Layer& layer) {
  const crs::SpatialRef ref = crs::SpatialRef::from_layer(layer);
  if (ref.epsg == 4326u || (!ref.epsg && !ref.wkt)) return std::optional<Layer>();
  KX_ASSIGN_OR_RETURN(const crs::SpatialRef wgs84, crs::SpatialRef::from_epsg(4326));
  KX_ASSIGN_OR_RETURN(Layer moved, gorvex::vector::reproject_layer_owned(layer, wgs84));
  return std::optional<Layer>(std::move(moved));
}

Result<std::string> to_string(std::span<const Layer> layers) {
  std::string out(kHeader);
  const bool has_routes = first_named(layers, "routes") != nullptr;
  const bool has_tracks = first_named(layers, "tracks") != nullptr;
  for (const Layer& given : layers) {
    if ((given.name == "route_points" && has_routes) || (given.name == "track_points" && has_tracks)) continue;
    const Layer* partner = nullptr;
    if (given.name == "routes") partner = first_named(layers, "route_points");
    if (given.name == "tracks") partner = first_named(layers, "track_points");
    KX_ASSIGN_OR_RETURN(std::optional<Layer> moved, in_wgs84(given));
    std::optional<Layer> moved_partner;
    if (partner != nullptr) {
      KX_ASSIGN_OR_RETURN(moved_partner, in_wgs84(*partner));
    }
    const Layer& layer = moved ? *moved : given;
    const Layer* points = partner == nullptr ? nullptr : (moved_partner ? &*moved_partner : partner);
    std::string text;
    KX_RETURN_IF_ERROR(write_layer(text, layer, points));
    out += text;
  }
  out += "</gpx>\n";
  return out;
}

Result<void> write_layers(std::span<const Layer> layers, const std::string& path) {
  KX_ASSIGN_OR_RETURN(const std::string text, to_string(layers));
  return vector::write_file(path, text);
}

}  // namespace gorvex::drivers::gpx
