#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "core/drivers/vector/csv/csv.h"
#include "core/drivers/vector/gpx/gpx.h"
#include "core/drivers/vector/text_common.h"

namespace gorvex::drivers::gpx {

using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::GeometryType;
using kxvector::Layer;
using FieldList = std::vector<std::pair<std::string_view, FieldType>>;

namespace {

std::optional<double> number(std::string_view t) {
  t = vector::trim_unicode(t);
  // The words (inf, nan) are rare: plain numbers skip their check.
  const size_t lead = !t.empty() && (t[0] == '-' || t[0] == '+') ? 1 : 0;
  const bool plain = t.size() > lead && ((t[lead] >= '0' && t[lead] <= '9') || t[lead] == '.');
  return vector::parse_float(t, !plain);
}

std::optional<int64_t> integer(std::string_view t) {
  t = vector::trim_unicode(t);
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    if (!t.empty() && t.front() == '-') return std::nullopt;
  }
  int64_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string_view trimmed(const xml::Element& e) { return vector::trim_unicode(e.text); }

}  // namespace

FieldList point_fields(bool gpx10, bool track_point) {
  FieldList f = {{"ele", FieldType::Float}, {"time", FieldType::DateTime}};
  if (gpx10 && track_point) {
    f.emplace_back("course", FieldType::Float);
    f.emplace_back("speed", FieldType::Float);
  }
  f.insert(f.end(), {{"magvar", FieldType::Float},
                     {"geoidheight", FieldType::Float},
                     {"name", FieldType::Text},
                     {"cmt", FieldType::Text},
                     {"desc", FieldType::Text},
                     {"src", FieldType::Text}});
  if (gpx10) {
    f.insert(f.end(), {{"url", FieldType::Text}, {"urlname", FieldType::Text}});
  } else {
    for (auto n : {"link1_href", "link1_text", "link1_type", "link2_href", "link2_text", "link2_type"})
      f.emplace_back(n, FieldType::Text);
  }
  f.insert(f.end(), {{"sym", FieldType::Text},
                     {"type", FieldType::Text},
                     {"fix", FieldType::Text},
                     {"sat", FieldType::Integer},
                     {"hdop", FieldType::Float},
                     {"vdop", FieldType::Float},
                     {"pdop", FieldType::Float},
                     {"ageofdgpsdata", FieldType::Float},
                     {"dgpsid", FieldType::Integer}});
  return f;
}

FieldList line_fields() {
  FieldList f;
  for (auto n : {"name", "cmt", "desc", "src", "link1_href", "link1_text", "link1_type", "link2_href", "link2_text",
                 "link2_type"})
    f.emplace_back(n, FieldType::Text);
  f.emplace_back("number", FieldType::Integer);
  f.emplace_back("type", FieldType::Text);
  return f;
}

std::optional<Coord> coord(const xml::Element& e) {
  const std::string* lon = e.attribute("lon");
  if (lon == nullptr) return std::nullopt;
  const auto x = number(*lon);
  if (!x) return std::nullopt;
  const std::string* lat = e.attribute("lat");
  if (lat == nullptr) return std::nullopt;
  const auto y = number(*lat);
  if (!y) return std::nullopt;
  return Coord::xy(*x, *y);
}

Builder::Builder(std::string name, GeometryType type, const FieldList& fields) {
  layer_ = Layer(std::move(name)).with_epsg(4326);
  layer_.geometry_type = type;
  for (const auto& [n, t] : fields) layer_.add_field(kxvector::FieldDef(std::string(n), t, 0, 0, true));
}

Builder::Record& Builder::add(std::optional<Geometry> geometry) {
  records_.push_back(Record{std::move(geometry), {}});
  return records_.back();
}

std::string_view Builder::own(std::string text) { return owned_.emplace_back(std::move(text)); }

Layer Builder::finish() && {
  // Keys without a fixed field, in order of first appearance.
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < layer_.schema.size(); ++i) index.emplace(layer_.schema.field(i).name, i);
  std::vector<std::string_view> extra;
  std::unordered_map<std::string_view, std::vector<std::string_view>> extra_values;
  for (const Record& r : records_) {
    for (const auto& [k, v] : r.pairs) {
      if (index.count(k)) continue;
      auto [it, fresh] = extra_values.try_emplace(k);
      if (fresh) extra.push_back(k);
      it->second.push_back(v);
    }
  }
  for (std::string_view k : extra) {
    FieldType t = csv::infer_type(extra_values[k]);
    if (t != FieldType::Integer && t != FieldType::Float) t = FieldType::Text;
    layer_.add_field(kxvector::FieldDef(std::string(k), t, 0, 0, true));
  }
  // The schema owns the names now; index by its own strings.
  index.clear();
  std::vector<FieldType> types;
  for (size_t i = 0; i < layer_.schema.size(); ++i) {
    index.emplace(layer_.schema.field(i).name, i);
    types.push_back(layer_.schema.field(i).field_type);
  }
  layer_.features.reserve(records_.size());
  std::vector<std::pair<std::string_view, size_t>> memo;
  for (size_t n = 0; n < records_.size(); ++n) {
    Record& r = records_[n];
    kxvector::Feature f;
    f.fid = n;
    f.geometry = std::move(r.geometry);
    // Records mostly repeat the same keys in the same order: remember the
    // field of each pair position and hash only when the key changes.
    // Values past the last one set stay out of the list (they read as Null),
    // which keeps wide, sparse point layers small.
    size_t width = 0;
    for (size_t j = 0; j < r.pairs.size(); ++j) {
      const std::string_view k = r.pairs[j].first;
      if (j >= memo.size()) memo.emplace_back(std::string_view(), 0);
      if (memo[j].first != k) memo[j] = {k, index.at(k)};
      width = std::max(width, memo[j].second + 1);
    }
    f.attributes.resize(width);
    for (size_t j = 0; j < r.pairs.size(); ++j) {
      const std::string_view v = r.pairs[j].second;
      const size_t i = memo[j].second;
      switch (types[i]) {
        case FieldType::Integer:
          if (auto x = integer(v)) f.attributes[i] = FieldValue::integer(*x);
          else f.attributes[i] = FieldValue();
          break;
        case FieldType::Float:
          if (auto x = number(v)) f.attributes[i] = FieldValue::real(*x);
          else f.attributes[i] = FieldValue();
          break;
        case FieldType::DateTime: f.attributes[i] = FieldValue::date_time(std::string(v)); break;
        default: f.attributes[i] = FieldValue::text(std::string(v)); break;
      }
    }
    layer_.push(std::move(f));
  }
  records_.clear();
  return std::move(layer_);
}

void values(const xml::Element& e, bool gpx10, bool line, Builder& into, Builder::Record& record) {
  int links = 0;
  for (const xml::Element& c : e.children) {
    if ((c.name == "url" || c.name == "urlname") && (!gpx10 || line)) {
      record.pairs.emplace_back(c.name == "url" ? "link1_href" : "link1_text", trimmed(c));
    } else if (c.name == "link" && links < 2) {
      const bool first = links++ == 0;
      if (const std::string* href = c.attribute("href")) record.pairs.emplace_back(first ? "link1_href" : "link2_href", *href);
      if (const xml::Element* t = c.child("text"); t && !trimmed(*t).empty())
        record.pairs.emplace_back(first ? "link1_text" : "link2_text", trimmed(*t));
      if (const xml::Element* t = c.child("type"); t && !trimmed(*t).empty())
        record.pairs.emplace_back(first ? "link1_type" : "link2_type", trimmed(*t));
    } else if (c.name == "extensions") {
      for (const xml::Element& x : c.children) {
        if (!x.children.empty() || trimmed(x).empty()) continue;
        std::string_view key = x.name;
        if (!x.prefix.empty()) key = into.own(x.prefix + "_" + x.name);
        record.pairs.emplace_back(key, trimmed(x));
      }
    } else if (c.children.empty() && !trimmed(c).empty()) {
      record.pairs.emplace_back(c.name, trimmed(c));
    }
  }
}

Result<std::vector<Layer>> parse(std::string bytes) {
  const std::string text = xml::decode(std::move(bytes));
  KX_ASSIGN_OR_RETURN(const xml::Element root, xml::parse(text));
  bool gpx10 = false;
  if (const std::string* v = root.attribute("version")) gpx10 = vector::trim_unicode(*v) == "1.0";

  std::deque<std::string> numbers;
  Builder waypoints("waypoints", GeometryType::Point, point_fields(gpx10, false));
  Builder routes("routes", GeometryType::LineString, line_fields());
  Builder tracks("tracks", GeometryType::MultiLineString, line_fields());
  FieldList rp = {{"route_fid", FieldType::Integer}, {"route_point_id", FieldType::Integer}};
  for (auto& f : point_fields(gpx10, false)) rp.push_back(f);
  Builder route_points("route_points", GeometryType::Point, rp);
  FieldList tp = {{"track_fid", FieldType::Integer},
                  {"track_seg_id", FieldType::Integer},
                  {"track_seg_point_id", FieldType::Integer}};
  for (auto& f : point_fields(gpx10, true)) tp.push_back(f);
  Builder track_points("track_points", GeometryType::Point, tp);

  auto point = [](const std::optional<Coord>& c) -> std::optional<Geometry> {
    if (!c) return std::nullopt;
    return Geometry::point(*c);
  };
  // Small numbers are shared by many records; keep one text per value.
  auto number_text = [&](size_t n) -> std::string_view {
    while (numbers.size() <= n) numbers.push_back(std::to_string(numbers.size()));
    return numbers[n];
  };

  for (const xml::Element& c : root.children) {
    if (c.name == "wpt") {
      auto& r = waypoints.add(point(coord(c)));
      values(c, gpx10, false, waypoints, r);
    } else if (c.name == "rte") {
      const size_t route = routes.size();
      std::vector<Coord> line;
      size_t k = 0;
      for (const xml::Element& p : c.children) {
        if (p.name != "rtept") continue;
        const auto xy = coord(p);
        if (xy) line.push_back(*xy);
        auto& r = route_points.add(point(xy));
        r.pairs.emplace_back("route_fid", number_text(route));
        r.pairs.emplace_back("route_point_id", number_text(k++));
        values(p, gpx10, false, route_points, r);
      }
      std::optional<Geometry> g;
      if (!line.empty()) g = Geometry::line_string(std::move(line));
      auto& r = routes.add(std::move(g));
      values(c, gpx10, true, routes, r);
    } else if (c.name == "trk") {
      const size_t track = tracks.size();
      std::vector<std::vector<Coord>> parts;
      size_t seg = 0;
      for (const xml::Element& s : c.children) {
        if (s.name != "trkseg") continue;
        std::vector<Coord> part;
        size_t k = 0;
        for (const xml::Element& p : s.children) {
          if (p.name != "trkpt") continue;
          const auto xy = coord(p);
          if (xy) part.push_back(*xy);
          auto& r = track_points.add(point(xy));
          r.pairs.emplace_back("track_fid", number_text(track));
          r.pairs.emplace_back("track_seg_id", number_text(seg));
          r.pairs.emplace_back("track_seg_point_id", number_text(k++));
          values(p, gpx10, false, track_points, r);
        }
        if (!part.empty()) parts.push_back(std::move(part));
        ++seg;
      }
      std::optional<Geometry> g;
      if (!parts.empty()) g = kxvector::MultiLineString{std::move(parts)};
      auto& r = tracks.add(std::move(g));
      values(c, gpx10, true, tracks, r);
    }
  }
  std::vector<Layer> out;
  out.push_back(std::move(waypoints).finish());
  out.push_back(std::move(routes).finish());
  out.push_back(std::move(tracks).finish());
  out.push_back(std::move(route_points).finish());
  out.push_back(std::move(track_points).finish());
  return out;
}

Result<std::vector<Layer>> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::string bytes, vector::read_file(path));
  return parse(std::move(bytes));
}

}  // namespace gorvex::drivers::gpx
