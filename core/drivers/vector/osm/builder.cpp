#include "core/drivers/vector/osm/builder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/thread_pool.h"
#include "core/drivers/vector/osm/resolve.h"

namespace gorvex::drivers::osm {

using kxvector::Coord;
using kxvector::Feature;
using kxvector::Geometry;
using kxvector::Layer;

namespace {

constexpr std::string_view kInsignificantNodeKeys[] = {"ele",        "time",        "source",
                                                       "created_by", "attribution", "converted_by"};
// Entries with '=' need that value as well.
constexpr std::string_view kAreaKeys[] = {
    "aeroway", "amenity", "boundary", "building", "craft", "geological", "historic", "landuse", "leisure",
    "military", "natural", "office",  "place",    "shop",     "sport", "tourism",   "highway=platform",
    "public_transport=platform"};
constexpr std::string_view kAreaNoiseKeys[] = {"area", "note", "todo", "fixme", "FIXME", "created_by", "converted_by"};

template <size_t N>
bool in(const std::string_view (&list)[N], std::string_view key) {
  return std::find(std::begin(list), std::end(list), key) != std::end(list);
}

bool is_area_tag(std::string_view key, std::string_view value) {
  for (std::string_view e : kAreaKeys) {
    const size_t eq = e.find('=');
    if (eq == std::string_view::npos ? key == e : key == e.substr(0, eq) && value == e.substr(eq + 1)) return true;
  }
  return false;
}

// Runs f(begin, end, out) over consecutive chunks of [0, n) on the pool and
// returns the per-chunk outputs in chunk order.
template <class Out, class F>
std::vector<Out> map_chunks(size_t n, size_t chunk, F&& f) {
  const size_t count = (n + chunk - 1) / chunk;
  std::vector<Out> outs(count);
  kxbase::global_pool().parallel_for(count, [&](size_t c) { f(c * chunk, std::min(n, (c + 1) * chunk), outs[c]); });
  return outs;
}

Feature feature(Geometry g, std::vector<kxvector::FieldValue> values, int64_t id) {
  Feature f;
  f.geometry = std::move(g);
  f.attributes = std::move(values);
  f.fid = static_cast<uint64_t>(id);
  return f;
}

}  // namespace

bool is_area(std::span<const int64_t> refs, std::span<const Tag> tags) {
  if (refs.size() < 2 || refs.front() != refs.back() || tags.empty()) return false;
  bool area = false;
  for (const auto& [k, v] : tags) {
    if (k == "area") {
      if (v == "no") return false;
      if (v == "yes") return true;
    } else if (is_area_tag(k, v)) {
      area = true;  // a later area=no/yes still decides
    }
  }
  return area;
}

Builder::Builder() {
  layers_.reserve(5);
  for (const Spec& s : specs()) layers_.push_back(s.layer());
}

void Builder::node(int64_t id, Coord point, Coord remembered, std::span<const TagView> tags) {
  const bool significant = std::any_of(tags.begin(), tags.end(), [](const TagView& t) {
    return !in(kInsignificantNodeKeys, t.first);
  });
  if (significant)
    layers_[kPoints].push(feature(Geometry::point(point), specs()[kPoints].attributes(id, false, tags), id));
  node_ids_.push_back(id);
  node_xy_.emplace_back(remembered.x, remembered.y);
}

void Builder::way(int64_t id, std::vector<int64_t> refs, std::span<const TagView> tags) {
  std::vector<Tag> owned;
  owned.reserve(tags.size());
  for (const auto& [k, v] : tags) owned.emplace_back(std::string(k), std::string(v));
  way(id, std::move(refs), std::move(owned));
}

void Builder::way(int64_t id, std::vector<int64_t> refs, std::vector<Tag> tags) {
  Way w;
  w.id = id;
  w.area = is_area(refs, tags);
  w.refs = std::move(refs);
  w.tags = std::move(tags);
  ways_.push_back(std::move(w));
}

std::vector<Layer> Builder::finish() && {
  const Resolver resolver(node_ids_, node_xy_, ways_);
  const auto& spec = specs();

  // Pass 1: ways in arrival order become lines, or area candidates for pass 3.
  struct AreaWay {
    const Way* way;
    std::vector<Coord> coords;
  };
  struct WayChunk {
    std::vector<Feature> lines;
    std::vector<AreaWay> areas;
  };
  auto way_chunks = map_chunks<WayChunk>(ways_.size(), 4096, [&](size_t b, size_t e, WayChunk& out) {
    for (size_t i = b; i < e; ++i) {
      // A repeated id is resolved to its last version each time it is listed.
      const Way* found = resolver.way(ways_[i].id);
      if (found == nullptr || found->refs.size() < 2) continue;
      const Way& w = *found;
      std::vector<Coord> coords = resolver.coords(w);
      if (coords.size() < 2) continue;
      if (w.area) {
        const bool noise_only = std::all_of(w.tags.begin(), w.tags.end(),
                                            [](const Tag& t) { return in(kAreaNoiseKeys, t.first); });
        if (!noise_only) out.areas.push_back({&w, std::move(coords)});
        continue;
      }
      if (w.tags.empty()) continue;
      out.lines.push_back(feature(Geometry::line_string(std::move(coords)),
                                  spec[kLines].attributes(w.id, false, std::span<const Tag>(w.tags)), w.id));
    }
  });
  std::vector<AreaWay> areas;
  for (auto& c : way_chunks) {
    for (auto& f : c.lines) layers_[kLines].push(std::move(f));
    for (auto& a : c.areas) areas.push_back(std::move(a));
  }
  way_chunks.clear();

  // Pass 2: relations.
  struct Made {
    size_t layer = kOtherRelations;
    std::optional<Feature> feature;
    std::vector<int64_t> consumed;
  };
  auto rel_chunks = map_chunks<std::vector<Made>>(relations_.size(), 256, [&](size_t b, size_t e,
                                                                             std::vector<Made>& out) {
    for (size_t i = b; i < e; ++i) {
      const Relation& r = relations_[i];
      std::optional<std::string_view> type;
      bool significant = false;
      for (const auto& [k, v] : r.tags) {
        if (k == "type") {
          if (!type) type = v;
        } else if (k != "created_by") {
          significant = true;
        }
      }
      Made made;
      if (type == "route" || type == "multilinestring") {
        std::vector<std::vector<Coord>> lists;
        for (const auto& [m, role] : r.members) {
          if (role == "subarea" || m.kind != MemberKind::Way) continue;
          if (auto w = resolver.member_way(m.ref)) lists.push_back(std::move(w->coords));
        }
        made.layer = kMultiLineStrings;
        if (!lists.empty())
          made.feature = feature(Geometry(kxvector::MultiLineString{std::move(lists)}),
                                 spec[kMultiLineStrings].attributes(r.id, false, std::span<const Tag>(r.tags)), r.id);
      } else if (type == "multipolygon" || type == "boundary") {
        AssembledArea a = assemble_area(r, *type, significant, resolver);
        made.layer = kMultiPolygons;
        made.feature = std::move(a.feature);
        made.consumed = std::move(a.consumed_outer_ways);
      } else {
        std::vector<Geometry> parts;
        for (const auto& [m, role] : r.members) {
          if (role == "subarea") continue;
          if (m.kind == MemberKind::Node) {
            if (auto c = resolver.node(m.ref)) parts.push_back(Geometry::point(*c));
          } else if (m.kind == MemberKind::Way) {
            auto w = resolver.member_way(m.ref);
            if (!w) continue;
            if (w->way->area) parts.push_back(Geometry::polygon(open_ring(std::move(w->coords))));
            else parts.push_back(Geometry::line_string(std::move(w->coords)));
          }
          // Relation members add no geometry and are not followed, so
          // relations of relations and cycles among them end here.
        }
        if (!parts.empty())
          made.feature = feature(Geometry(kxvector::GeometryCollection{std::move(parts)}),
                                 spec[kOtherRelations].attributes(r.id, false, std::span<const Tag>(r.tags)), r.id);
      }
      out.push_back(std::move(made));
    }
  });
  std::vector<int64_t> consumed;
  for (auto& chunk : rel_chunks) {
    for (Made& m : chunk) {
      if (m.feature) layers_[m.layer].push(std::move(*m.feature));
      consumed.insert(consumed.end(), m.consumed.begin(), m.consumed.end());
    }
  }
  rel_chunks.clear();
  std::sort(consumed.begin(), consumed.end());

  // Pass 3: area ways not used as a closed outer ring of a relation.
  auto area_chunks = map_chunks<std::vector<Feature>>(areas.size(), 4096, [&](size_t b, size_t e,
                                                                             std::vector<Feature>& out) {
    for (size_t i = b; i < e; ++i) {
      const Way& w = *areas[i].way;
      if (std::binary_search(consumed.begin(), consumed.end(), w.id)) continue;
      kxvector::Polygon p{open_ring(std::move(areas[i].coords)), {}};
      out.push_back(feature(Geometry(kxvector::MultiPolygon{{std::move(p)}}),
                            spec[kMultiPolygons].attributes(w.id, true, std::span<const Tag>(w.tags)), w.id));
    }
  });
  for (auto& chunk : area_chunks)
    for (auto& f : chunk) layers_[kMultiPolygons].push(std::move(f));

  return std::move(layers_);
}

// --- Resolver -----------------------------------------------------------------------

namespace {
std::vector<int64_t> ids_of(std::span<const Way> ways) {
  std::vector<int64_t> ids(ways.size());
  for (size_t i = 0; i < ways.size(); ++i) ids[i] = ways[i].id;
  return ids;
}
}  // namespace

Resolver::Resolver(std::span<const int64_t> node_ids, std::span<const std::pair<double, double>> node_xy,
                   std::span<const Way> ways)
    : node_xy_(node_xy), nodes_(node_ids), ways_(ways), way_ids_(ids_of(ways)), ways_index_(way_ids_) {}

std::vector<Coord> Resolver::coords(const Way& w) const {
  std::vector<Coord> out;
  const size_t n = w.area ? w.refs.size() - 1 : w.refs.size();
  out.reserve(n + 1);
  for (size_t i = 0; i < n; ++i)
    if (auto c = node(w.refs[i])) out.push_back(*c);
  if (w.area && !out.empty()) out.push_back(out.front());
  return out;
}

std::optional<Resolver::MemberWay> Resolver::member_way(int64_t id) const {
  const Way* w = way(id);
  if (w == nullptr || w->refs.size() < 2) return std::nullopt;
  std::vector<Coord> c = coords(*w);
  if (c.size() < 2) return std::nullopt;
  return MemberWay{w, std::move(c)};
}

std::vector<Coord> open_ring(std::vector<Coord> coords) {
  if (coords.size() > 1 && coords.back().x == coords.front().x && coords.back().y == coords.front().y)
    coords.pop_back();
  return coords;
}

}  // namespace gorvex::drivers::osm
