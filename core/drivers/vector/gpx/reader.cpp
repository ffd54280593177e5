#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "core/drivers/vector/csv/csv.h"
#include "core/drivers/vector/gpx/gpx.h"
#include "core/drivers/vector/text_common.h"
#include "core/par.h"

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

std::optional<Coord> coord(std::optional<std::string_view> lon, std::optional<std::string_view> lat) {
  if (!lon || !lat) return std::nullopt;
  const auto x = number(*lon);
  if (!x) return std::nullopt;
  const auto y = number(*lat);
  if (!y) return std::nullopt;
  return Coord::xy(*x, *y);
}

Builder::Builder(std::string name, GeometryType type, const FieldList& fields, size_t ids) : ids_per_record_(ids) {
  layer_ = Layer(std::move(name)).with_epsg(4326);
  layer_.geometry_type = type;
  for (const auto& [n, t] : fields) layer_.add_field(kxvector::FieldDef(std::string(n), t, 0, 0, true));
}

void Builder::add(std::initializer_list<int64_t> ids) {
  coord_texts_.emplace_back();
  first_pair_.push_back(pairs_.size());
  for (size_t i = 0; i < ids_per_record_; ++i) ids_.push_back(i < ids.size() ? ids.begin()[i] : 0);
}

void Builder::add_point(const xml::Element& e, std::initializer_list<int64_t> ids) {
  add(ids);
  const auto lon = e.attribute("lon");
  const auto lat = e.attribute("lat");
  if (lon && lat) coord_texts_.back() = CoordText{copy(*lon), copy(*lat), true};
}

std::string_view Builder::copy(std::string_view text) {
  // Texts of the document itself stay valid until the layer is built.
  if (text.empty()) return {};
  const std::less<const char*> before;
  if (!before(text.data(), source_.data()) && !before(source_.data() + source_.size(), text.data() + text.size())) {
    return text;
  }
  // Others go into large chunks that never move, so views stay valid.
  constexpr size_t kChunk = size_t{1} << 20;
  if (text.size() > chunk_left_) {
    const size_t size = std::max(kChunk, text.size());
    chunks_.push_back(std::make_unique<char[]>(size));
    chunk_at_ = chunks_.back().get();
    chunk_left_ = size;
  }
  char* at = chunk_at_;
  std::copy(text.begin(), text.end(), at);
  chunk_at_ += text.size();
  chunk_left_ -= text.size();
  return {at, text.size()};
}

std::string_view Builder::key(std::string_view text) {
  // Documents use few distinct keys: the first ones are compared directly,
  // the rest (a hostile file may have any number) found by hash.
  const size_t direct = std::min<size_t>(keys_.size(), 16);
  for (size_t i = 0; i < direct; ++i) {
    if (keys_[i] == text) return keys_[i];
  }
  if (auto it = key_index_.find(text); it != key_index_.end()) return *it;
  const std::string_view k = keys_.emplace_back(text);
  key_index_.insert(k);
  return k;
}

void Builder::pair(std::string_view k, std::string_view v) { pairs_.emplace_back(key(k), copy(v)); }

Layer Builder::finish() && {
  const size_t records = size();
  first_pair_.push_back(pairs_.size());
  // Keys without a fixed field, in order of first appearance. Records
  // mostly repeat the same keys in the same order: the field of each pair
  // position is remembered and looked up only when the key changes.
  std::unordered_map<std::string_view, size_t> index;
  for (size_t i = 0; i < layer_.schema.size(); ++i) index.emplace(layer_.schema.field(i).name, i);
  constexpr size_t kExtra = static_cast<size_t>(-1);
  std::vector<std::string_view> extra;
  std::unordered_map<std::string_view, std::vector<std::string_view>> extra_values;
  std::vector<std::pair<std::string_view, size_t>> memo;
  for (size_t n = 0; n < records; ++n) {
    for (size_t j = first_pair_[n]; j < first_pair_[n + 1]; ++j) {
      const auto& [k, v] = pairs_[j];
      const size_t slot = j - first_pair_[n];
      if (slot >= memo.size()) memo.emplace_back(std::string_view(), 0);
      if (memo[slot].first.data() != k.data() || memo[slot].first.size() != k.size()) {
        const auto it = index.find(k);
        memo[slot] = {k, it == index.end() ? kExtra : it->second};
      }
      if (memo[slot].second != kExtra) continue;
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
  extra_values.clear();
  // The schema owns the names now; index by its own strings.
  index.clear();
  std::vector<FieldType> types;
  for (size_t i = 0; i < layer_.schema.size(); ++i) {
    index.emplace(layer_.schema.field(i).name, i);
    types.push_back(layer_.schema.field(i).field_type);
  }
  // Records are independent: their features are built in chunks on the pool.
  layer_.features.resize(records);
  constexpr size_t kChunk = 8192;
  par::chunks_mut(std::span(layer_.features), kChunk, [&](size_t c, std::span<kxvector::Feature> chunk) {
    std::vector<std::pair<std::string_view, size_t>> seen;
    for (size_t at = 0; at < chunk.size(); ++at) {
      const size_t n = c * kChunk + at;
      kxvector::Feature& f = chunk[at];
      f.fid = n;
      if (n < geometries_.size()) f.geometry = std::move(geometries_[n]);
      if (const CoordText& t = coord_texts_[n]; t.present) {
        if (const auto c = coord(t.lon, t.lat)) f.geometry = Geometry::point(*c);
      }
      const size_t first = first_pair_[n], last = first_pair_[n + 1];
      // Values past the last one set stay out of the list (they read as
      // Null), which keeps wide, sparse point layers small.
      size_t width = ids_per_record_;
      for (size_t j = first; j < last; ++j) {
        const std::string_view k = pairs_[j].first;
        const size_t slot = j - first;
        if (slot >= seen.size()) seen.emplace_back(std::string_view(), 0);
        if (seen[slot].first.data() != k.data() || seen[slot].first.size() != k.size())
          seen[slot] = {k, index.find(k)->second};
        width = std::max(width, seen[slot].second + 1);
      }
      f.attributes.resize(width);
      // The ids come first; a child element of the same name sets the field again.
      for (size_t i = 0; i < ids_per_record_; ++i) f.attributes[i] = FieldValue::integer(ids_[n * ids_per_record_ + i]);
      for (size_t j = first; j < last; ++j) {
        const std::string_view v = pairs_[j].second;
        const size_t i = seen[j - first].second;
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
    }
  });
  geometries_.clear();
  coord_texts_.clear();
  pairs_.clear();
  ids_.clear();
  chunks_.clear();
  return std::move(layer_);
}

void values(const xml::Element& e, bool gpx10, bool line, Builder& into) {
  int links = 0;
  for (const xml::Element& c : e.children) {
    const std::string_view n = c.name;
    if ((n == "url" || n == "urlname") && (!gpx10 || line)) {
      into.pair(n == "url" ? "link1_href" : "link1_text", trimmed(c));
    } else if (n == "link" && links < 2) {
      const bool first = links++ == 0;
      if (const auto href = c.attribute("href")) into.pair(first ? "link1_href" : "link2_href", *href);
      if (const xml::Element* t = c.child("text"); t && !trimmed(*t).empty())
        into.pair(first ? "link1_text" : "link2_text", trimmed(*t));
      if (const xml::Element* t = c.child("type"); t && !trimmed(*t).empty())
        into.pair(first ? "link1_type" : "link2_type", trimmed(*t));
    } else if (n == "extensions") {
      for (const xml::Element& x : c.children) {
        if (!x.children.empty() || trimmed(x).empty()) continue;
        if (x.prefix.empty()) into.pair(x.name, trimmed(x));
        else into.pair(std::string(x.prefix) + "_" + std::string(x.name), trimmed(x));
      }
    } else if (c.children.empty() && !trimmed(c).empty()) {
      into.pair(n, trimmed(c));
    }
  }
}

namespace {

struct Layers {
  Layers(bool gpx10, std::string_view text)
      : waypoints("waypoints", GeometryType::Point, point_fields(gpx10, false)),
        routes("routes", GeometryType::LineString, line_fields()),
        tracks("tracks", GeometryType::MultiLineString, line_fields()),
        route_points("route_points", GeometryType::Point, with_ids({"route_fid", "route_point_id"}, gpx10, false), 2),
        track_points("track_points", GeometryType::Point,
                     with_ids({"track_fid", "track_seg_id", "track_seg_point_id"}, gpx10, true), 3) {
    for (Builder* b : {&waypoints, &routes, &tracks, &route_points, &track_points}) b->set_source(text);
  }

  static FieldList with_ids(std::initializer_list<std::string_view> ids, bool gpx10, bool track) {
    FieldList f;
    for (auto id : ids) f.emplace_back(id, FieldType::Integer);
    for (auto& p : point_fields(gpx10, track)) f.push_back(p);
    return f;
  }

  Builder waypoints, routes, tracks, route_points, track_points;
  // One point subtree at a time; a line's other children until the line ends.
  xml::SubtreeReader point_reader, head_reader;
  std::vector<xml::Element> head;
  // Lines take their coordinates from their point records once those are
  // built: (line record, ranges of point records, one per segment).
  struct LinePoints {
    size_t line;
    std::vector<std::pair<size_t, size_t>> segments;
  };
  std::vector<LinePoints> route_points_of, track_points_of;
};

// The coordinates of the points records [first, last) that have a geometry.
std::vector<Coord> coords_of(const Layer& points, std::pair<size_t, size_t> range) {
  std::vector<Coord> out;
  for (size_t i = range.first; i < range.second; ++i) {
    const auto& g = points.features[i].geometry;
    if (g) out.push_back(g->as<kxvector::Point>().coord);
  }
  return out;
}

// The routes' lines and the tracks' multi-lines from their built points.
void add_line_geometries(Layers& out, const Layer& route_points, const Layer& track_points) {
  for (const auto& r : out.route_points_of) {
    std::vector<Coord> line = coords_of(route_points, r.segments.front());
    if (!line.empty()) out.routes.set_geometry(r.line, Geometry::line_string(std::move(line)));
  }
  for (const auto& t : out.track_points_of) {
    std::vector<std::vector<Coord>> parts;
    for (const auto& s : t.segments) {
      std::vector<Coord> part = coords_of(track_points, s);
      if (!part.empty()) parts.push_back(std::move(part));
    }
    if (!parts.empty()) out.tracks.set_geometry(t.line, kxvector::MultiLineString{std::move(parts)});
  }
}

Error xml_fault(const xml::Tokenizer& tok) { return Error::invalid_data("XML: " + tok.error()); }

// Pulls events inside the element just opened, calling `child` for each
// child element's start event, until that element's end (or the input's).
template <class F>
Result<void> each_child(xml::Tokenizer& tok, F&& child) {
  xml::Event ev;
  for (;;) {
    if (!tok.next(ev)) return kxbase::Err(xml_fault(tok));
    if (ev.kind == xml::EventKind::EndTag || ev.kind == xml::EventKind::End) return {};
    if (ev.kind == xml::EventKind::StartTag || ev.kind == xml::EventKind::EmptyTag) {
      if (tok.depth() + (ev.kind == xml::EventKind::EmptyTag ? 1 : 0) > xml::kMaxDepth)
        return kxbase::Err(Error::invalid_data("XML: elements nested deeper than " + std::to_string(xml::kMaxDepth)));
      KX_RETURN_IF_ERROR(child(ev));
    }
  }
}

std::string_view local_name(std::string_view q) {
  const size_t colon = q.rfind(':');
  return colon == std::string_view::npos ? q : q.substr(colon + 1);
}

// A route or track: its points are read one at a time; its other children
// are kept in `head` for the line's own values.
Result<void> read_line(xml::Tokenizer& tok, const xml::Event& start, bool gpx10, Layers& out, bool track) {
  out.head.clear();
  out.head_reader.clear();
  Builder& lines = track ? out.tracks : out.routes;
  Builder& points = track ? out.track_points : out.route_points;
  const auto number = static_cast<int64_t>(lines.size());
  Layers::LinePoints plan{lines.size(), {}};
  const size_t first_point = points.size();
  int64_t seg = 0, k = 0;
  auto add_point = [&](const xml::Element& p) {
    if (track) points.add_point(p, {number, seg, k++});
    else points.add_point(p, {number, k++});
    values(p, gpx10, false, points);
  };
  auto keep = [&](const xml::Event& ev) -> Result<void> {
    KX_ASSIGN_OR_RETURN(const xml::Element* e, out.head_reader.read(tok, ev));
    out.head.push_back(*e);
    return {};
  };
  if (start.kind == xml::EventKind::StartTag) {
    KX_RETURN_IF_ERROR(each_child(tok, [&](const xml::Event& ev) -> Result<void> {
      const std::string_view n = local_name(ev.name);
      if (!track && n == "rtept") {
        out.point_reader.clear();
        KX_ASSIGN_OR_RETURN(const xml::Element* p, out.point_reader.read(tok, ev));
        add_point(*p);
        return {};
      }
      if (track && n == "trkseg") {
        const size_t first = points.size();
        k = 0;
        if (ev.kind == xml::EventKind::StartTag) {
          KX_RETURN_IF_ERROR(each_child(tok, [&](const xml::Event& pe) -> Result<void> {
            out.point_reader.clear();
            KX_ASSIGN_OR_RETURN(const xml::Element* p, out.point_reader.read(tok, pe));
            if (p->name == "trkpt") add_point(*p);
            return {};
          }));
        }
        plan.segments.emplace_back(first, points.size());
        ++seg;
        return {};
      }
      return keep(ev);
    }));
  }
  if (!track) plan.segments.emplace_back(first_point, points.size());
  (track ? out.track_points_of : out.route_points_of).push_back(std::move(plan));
  lines.add();
  xml::Element line_element;
  line_element.children = xml::Items<xml::Element>(out.head.data(), out.head.size());
  values(line_element, gpx10, true, lines);
  return {};
}

}  // namespace

Result<std::vector<Layer>> parse(std::string bytes) {
  KX_ASSIGN_OR_RETURN(const std::string text, xml::decode(std::move(bytes)));
  xml::Tokenizer tok(text);
  xml::Event ev;
  // The document element: what comes before it (text, comments) is dropped.
  for (;;) {
    if (!tok.next(ev)) return kxbase::Err(xml_fault(tok));
    if (ev.kind == xml::EventKind::End) return kxbase::Err(Error::invalid_data("XML: no root element"));
    if (ev.kind == xml::EventKind::StartTag || ev.kind == xml::EventKind::EmptyTag) break;
  }
  bool gpx10 = false;
  {
    const xml::Event root_ev = ev;
    std::optional<std::string> version;
    xml::for_each_attribute(root_ev.body, [&](std::string_view q, std::string_view raw) {
      if (local_name(q) != "version" || version) return;
      xml::append_attribute_value(version.emplace(), raw);
    });
    if (version) gpx10 = vector::trim_unicode(*version) == "1.0";
  }
  Layers out(gpx10, text);
  if (ev.kind == xml::EventKind::StartTag) {
    KX_RETURN_IF_ERROR(each_child(tok, [&](const xml::Event& c) -> Result<void> {
      const std::string_view n = local_name(c.name);
      if (n == "rte" || n == "trk") return read_line(tok, c, gpx10, out, n == "trk");
      out.point_reader.clear();
      KX_ASSIGN_OR_RETURN(const xml::Element* e, out.point_reader.read(tok, c));
      if (n == "wpt") {
        out.waypoints.add_point(*e);
        values(*e, gpx10, false, out.waypoints);
      }
      return {};
    }));
  }
  // After the document element only faults matter (elements there are
  // ignored), and the nesting limit still holds.
  for (;;) {
    if (!tok.next(ev)) return kxbase::Err(xml_fault(tok));
    if (ev.kind == xml::EventKind::End) break;
    if (ev.kind == xml::EventKind::StartTag || ev.kind == xml::EventKind::EmptyTag) {
      out.point_reader.clear();
      KX_RETURN_IF_ERROR(out.point_reader.read(tok, ev));
    }
  }
  Layer route_points = std::move(out.route_points).finish();
  Layer track_points = std::move(out.track_points).finish();
  add_line_geometries(out, route_points, track_points);
  std::vector<Layer> layers;
  layers.push_back(std::move(out.waypoints).finish());
  layers.push_back(std::move(out.routes).finish());
  layers.push_back(std::move(out.tracks).finish());
  layers.push_back(std::move(route_points));
  layers.push_back(std::move(track_points));
  return layers;
}

Result<std::vector<Layer>> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(std::string bytes, vector::read_file(path));
  return parse(std::move(bytes));
}

}  // namespace gorvex::drivers::gpx
