// GPX documents to the five layers other readers give them: waypoints,
// routes, tracks, route_points and track_points, each with the fixed fields of
// its element kind (GPX 1.0 and 1.1 differ in a few) followed by the extra
// fields the document holds, typed over all their values once the last
// record is read.
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/white_space.h"
#include "vector_lib/gpx/gpx.h"
#include "vector_lib/xml/xml_numbers.h"
#include "vector_lib/xml/xml_tree.h"

namespace kxvector::gpx {

using xml::XmlNode;

namespace {

using FieldList = std::vector<std::pair<std::string_view, FieldType>>;

std::string_view trimmed(std::string_view t) { return kxbase::trim_white_space(t); }

std::optional<double> number(std::string_view t) { return xml::parse_float(trimmed(t)); }

std::optional<int64_t> integer(std::string_view t) {
  t = trimmed(t);
  // A sign after '+' is no number.
  if (t.starts_with("+-")) return std::nullopt;
  return xml::parse_int(t);
}

FieldList with_ids(std::initializer_list<std::string_view> ids, FieldList rest) {
  FieldList f;
  for (auto id : ids) f.emplace_back(id, FieldType::Integer);
  f.insert(f.end(), rest.begin(), rest.end());
  return f;
}

// One layer's records while the document is walked: ids, key/value texts
// and geometry per record; extra fields are typed when the layer is built.
class Records {
 public:
  Records(std::string name, GeometryType type, const FieldList& fields, size_t ids = 0) : ids_(ids) {
    layer_ = Layer(std::move(name));
    layer_.set_crs_epsg(4326);
    layer_.geometry_type = type;
    for (const auto& [n, t] : fields) layer_.add_field(FieldDef(std::string(n), t, 0, 0, true));
  }

  size_t size() const { return records_.size(); }

  void add(std::vector<int64_t> ids = {}) {
    records_.emplace_back();
    records_.back().ids = std::move(ids);
  }
  // A point record: x = lon, y = lat when both attributes hold numbers,
  // no geometry otherwise.
  void add_point(const XmlNode& e, std::vector<int64_t> ids = {}) {
    add(std::move(ids));
    const std::string* lon = e.attr("lon");
    const std::string* lat = e.attr("lat");
    if (!lon || !lat) return;
    const auto x = number(*lon), y = number(*lat);
    if (x && y) records_.back().geometry = Geometry::point(*x, *y);
  }
  void pair(std::string_view key, std::string_view value) {
    records_.back().pairs.emplace_back(std::string(key), std::string(value));
  }
  void set_geometry(size_t record, Geometry g) { records_[record].geometry = std::move(g); }
  const std::optional<Geometry>& geometry(size_t record) const { return records_[record].geometry; }

  Layer finish() &&;

 private:
  struct Record {
    std::vector<int64_t> ids;
    std::vector<std::pair<std::string, std::string>> pairs;
    std::optional<Geometry> geometry;
  };
  Layer layer_;
  size_t ids_;
  std::vector<Record> records_;
};

// The type of an extra field: Integer when every value is one, Float when
// every value is a number written in digits, Text otherwise.
FieldType extra_type(const std::vector<std::string_view>& values) {
  bool all_integers = true;
  for (std::string_view v : values) {
    const std::string_view t = trimmed(v);
    if (t.empty()) continue;
    if (integer(t)) continue;
    all_integers = false;
    const bool digits = t.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
    if (!digits || !xml::parse_float(t)) return FieldType::Text;
  }
  return all_integers ? FieldType::Integer : FieldType::Float;
}

Layer Records::finish() && {
  std::unordered_map<std::string, size_t> index;
  for (size_t i = 0; i < layer_.schema.size(); ++i) index.emplace(layer_.schema.field(i).name, i);
  // Keys without a fixed field, in order of first appearance.
  std::vector<std::string> extra;
  std::unordered_map<std::string, std::vector<std::string_view>> extra_values;
  for (const Record& r : records_)
    for (const auto& [k, v] : r.pairs) {
      if (index.count(k)) continue;
      auto [it, fresh] = extra_values.try_emplace(k);
      if (fresh) extra.push_back(k);
      it->second.push_back(v);
    }
  for (const std::string& k : extra) {
    index.emplace(k, layer_.schema.size());
    layer_.add_field(FieldDef(k, extra_type(extra_values[k]), 0, 0, true));
  }
  layer_.features.reserve(records_.size());
  for (size_t n = 0; n < records_.size(); ++n) {
    Record& r = records_[n];
    Feature f;
    f.fid = n;
    f.geometry = std::move(r.geometry);
    f.attributes.assign(layer_.schema.size(), FieldValue::null());
    // The ids first: a child element of the same name sets the field again.
    for (size_t i = 0; i < ids_ && i < r.ids.size(); ++i) f.attributes[i] = FieldValue::integer(r.ids[i]);
    for (const auto& [k, v] : r.pairs) {
      const size_t i = index.at(k);
      switch (layer_.schema.field(i).field_type) {
        case FieldType::Integer: {
          const auto x = integer(v);
          f.attributes[i] = x ? FieldValue::integer(*x) : FieldValue::null();
          break;
        }
        case FieldType::Float: {
          const auto x = number(v);
          f.attributes[i] = x ? FieldValue::real(*x) : FieldValue::null();
          break;
        }
        case FieldType::DateTime: f.attributes[i] = FieldValue::date_time(v); break;
        default: f.attributes[i] = FieldValue::text(v); break;
      }
    }
    layer_.push(std::move(f));
  }
  records_.clear();
  return std::move(layer_);
}

// The (key, value) pairs of a point, route or track element's children.
// GPX 1.0 url/urlname of routes and tracks take the 1.1 link fields; the
// first two links fill link1 and link2; extension entries are named by
// their prefix and local name, except the library's own writer's
// kxv:attr entries, which carry their field's name.
void values(std::span<const XmlNode* const> children, bool gpx10, bool line, Records& into) {
  int links = 0;
  for (const XmlNode* child : children) {
    const XmlNode& c = *child;
    const std::string_view n = c.local_name();
    if ((n == "url" || n == "urlname") && (!gpx10 || line)) {
      into.pair(n == "url" ? "link1_href" : "link1_text", trimmed(c.text));
    } else if (n == "link" && links < 2) {
      const bool first = links++ == 0;
      if (const std::string* href = c.attr("href")) into.pair(first ? "link1_href" : "link2_href", *href);
      if (const XmlNode* t = c.child("text"); t && !trimmed(t->text).empty())
        into.pair(first ? "link1_text" : "link2_text", trimmed(t->text));
      if (const XmlNode* t = c.child("type"); t && !trimmed(t->text).empty())
        into.pair(first ? "link1_type" : "link2_type", trimmed(t->text));
    } else if (n == "extensions") {
      for (const XmlNode& x : c.children) {
        if (!x.children.empty() || trimmed(x.text).empty()) continue;
        const std::string* own = x.name == "kxv:attr" ? x.attr("name") : nullptr;
        if (own) {
          if (!own->empty()) into.pair(*own, trimmed(x.text));
          continue;
        }
        const std::string_view local = x.local_name();
        if (local.size() == x.name.size()) {
          into.pair(local, trimmed(x.text));
        } else {
          const std::string_view prefix = std::string_view(x.name).substr(0, x.name.size() - local.size() - 1);
          into.pair(std::string(prefix) + "_" + std::string(local), trimmed(x.text));
        }
      }
    } else if (c.children.empty() && !trimmed(c.text).empty()) {
      into.pair(n, trimmed(c.text));
    }
  }
}

void values_of(const XmlNode& e, bool gpx10, bool line, Records& into) {
  std::vector<const XmlNode*> children;
  children.reserve(e.children.size());
  for (const XmlNode& c : e.children) children.push_back(&c);
  values(children, gpx10, line, into);
}

struct Layers {
  explicit Layers(bool gpx10)
      : waypoints("waypoints", GeometryType::Point, point_fields(gpx10, false)),
        routes("routes", GeometryType::LineString, line_fields()),
        tracks("tracks", GeometryType::MultiLineString, line_fields()),
        route_points("route_points", GeometryType::Point,
                     with_ids({"route_fid", "route_point_id"}, point_fields(gpx10, false)), 2),
        track_points("track_points", GeometryType::Point,
                     with_ids({"track_fid", "track_seg_id", "track_seg_point_id"}, point_fields(gpx10, true)), 3) {}
  Records waypoints, routes, tracks, route_points, track_points;
};

// The coordinates of the point records [first, last) that have a geometry.
std::vector<Coord> coords_of(const Records& points, size_t first, size_t last) {
  std::vector<Coord> out;
  for (size_t i = first; i < last; ++i)
    if (const auto& g = points.geometry(i)) out.push_back(g->as<Point>().coord);
  return out;
}

// A route: a record per rtept and the route's line through those that have
// coordinates; its other children give the route's own values.
void read_route(const XmlNode& e, bool gpx10, Layers& out) {
  const auto number = static_cast<int64_t>(out.routes.size());
  const size_t first = out.route_points.size();
  int64_t k = 0;
  std::vector<const XmlNode*> head;
  for (const XmlNode& c : e.children) {
    if (c.local_name() != "rtept") {
      head.push_back(&c);
      continue;
    }
    out.route_points.add_point(c, {number, k++});
    values_of(c, gpx10, false, out.route_points);
  }
  out.routes.add();
  values(head, gpx10, true, out.routes);
  std::vector<Coord> line = coords_of(out.route_points, first, out.route_points.size());
  if (!line.empty()) out.routes.set_geometry(out.routes.size() - 1, Geometry::line_string(std::move(line)));
}

// A track: a record per trkpt of each trkseg (segments numbered, empty ones
// too) and the track's multi-line through those that have coordinates.
void read_track(const XmlNode& e, bool gpx10, Layers& out) {
  const auto number = static_cast<int64_t>(out.tracks.size());
  int64_t seg = 0;
  std::vector<const XmlNode*> head;
  std::vector<std::vector<Coord>> parts;
  for (const XmlNode& s : e.children) {
    if (s.local_name() != "trkseg") {
      head.push_back(&s);
      continue;
    }
    const size_t first = out.track_points.size();
    int64_t k = 0;
    for (const XmlNode& p : s.children) {
      if (p.local_name() != "trkpt") continue;
      out.track_points.add_point(p, {number, seg, k++});
      values_of(p, gpx10, false, out.track_points);
    }
    ++seg;
    std::vector<Coord> part = coords_of(out.track_points, first, out.track_points.size());
    if (!part.empty()) parts.push_back(std::move(part));
  }
  out.tracks.add();
  values(head, gpx10, true, out.tracks);
  if (!parts.empty()) out.tracks.set_geometry(out.tracks.size() - 1, Geometry(MultiLineString{std::move(parts)}));
}

}  // namespace

std::vector<std::pair<std::string_view, FieldType>> point_fields(bool gpx10, bool track_point) {
  FieldList f = {{"ele", FieldType::Float}, {"time", FieldType::DateTime}};
  if (gpx10 && track_point) f.insert(f.end(), {{"course", FieldType::Float}, {"speed", FieldType::Float}});
  f.insert(f.end(), {{"magvar", FieldType::Float}, {"geoidheight", FieldType::Float}, {"name", FieldType::Text},
                     {"cmt", FieldType::Text}, {"desc", FieldType::Text}, {"src", FieldType::Text}});
  if (gpx10) {
    f.insert(f.end(), {{"url", FieldType::Text}, {"urlname", FieldType::Text}});
  } else {
    for (auto n : {"link1_href", "link1_text", "link1_type", "link2_href", "link2_text", "link2_type"})
      f.emplace_back(n, FieldType::Text);
  }
  f.insert(f.end(), {{"sym", FieldType::Text}, {"type", FieldType::Text}, {"fix", FieldType::Text},
                     {"sat", FieldType::Integer}, {"hdop", FieldType::Float}, {"vdop", FieldType::Float},
                     {"pdop", FieldType::Float}, {"ageofdgpsdata", FieldType::Float},
                     {"dgpsid", FieldType::Integer}});
  return f;
}

std::vector<std::pair<std::string_view, FieldType>> line_fields() {
  FieldList f;
  for (auto n : {"name", "cmt", "desc", "src", "link1_href", "link1_text", "link1_type", "link2_href", "link2_text",
                 "link2_type"})
    f.emplace_back(n, FieldType::Text);
  f.emplace_back("number", FieldType::Integer);
  f.emplace_back("type", FieldType::Text);
  return f;
}

GeoResult<std::vector<Layer>> parse_layers(std::string_view text) {
  KX_ASSIGN_OR_RETURN(XmlNode root, xml::parse_xml(text, xml::kGpxPolicy));
  const std::string* version = root.attr("version");
  const bool gpx10 = version && trimmed(*version) == "1.0";
  Layers out(gpx10);
  // Only the document element's own children are records.
  for (const XmlNode& c : root.children) {
    const std::string_view n = c.local_name();
    if (n == "wpt") {
      out.waypoints.add_point(c);
      values_of(c, gpx10, false, out.waypoints);
    } else if (n == "rte") {
      read_route(c, gpx10, out);
    } else if (n == "trk") {
      read_track(c, gpx10, out);
    }
  }
  std::vector<Layer> layers;
  for (Records* r : {&out.waypoints, &out.routes, &out.tracks, &out.route_points, &out.track_points})
    layers.push_back(std::move(*r).finish());
  return layers;
}

}  // namespace kxvector::gpx
