// Multipolygon and boundary relations: closed member ways are rings as they
// stand, open ones are chained end to end into rings, and the rings are nested
// into polygons by containment (the shared loose-ring builder), since roles
// in real data are too often wrong to trust for nesting.
#include <algorithm>
#include <bit>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "core/drivers/vector/osm/resolve.h"
#include "vector_lib/ring_assembly.h"

namespace gorvex::drivers::osm {

using kxvector::Coord;
using kxvector::Feature;
using kxvector::Geometry;

namespace {

// Chaining compares end points by bit pattern: two ways share a node exactly
// when they reference it, and the same node always gives the same bits.
bool same_bits(const Coord& a, const Coord& b) {
  return std::bit_cast<uint64_t>(a.x) == std::bit_cast<uint64_t>(b.x) &&
         std::bit_cast<uint64_t>(a.y) == std::bit_cast<uint64_t>(b.y);
}

}  // namespace

namespace {

// The pending segments by end point, for relations with many member ways:
// the first pending segment touching a point is the smallest position filed
// under it, so the search stays logarithmic instead of a scan of the list.
class EndIndex {
 public:
  using Key = std::pair<uint64_t, uint64_t>;
  static Key key(const Coord& c) { return {std::bit_cast<uint64_t>(c.x), std::bit_cast<uint64_t>(c.y)}; }

  explicit EndIndex(const std::vector<std::vector<Coord>>& segs) {
    for (size_t i = 0; i < segs.size(); ++i) add(segs[i], i);
  }
  void add(const std::vector<Coord>& seg, size_t i) {
    if (seg.empty()) return;
    at_[key(seg.front())].insert(i);
    at_[key(seg.back())].insert(i);
  }
  void remove(const std::vector<Coord>& seg, size_t i) {
    if (seg.empty()) return;
    for (const Key k : {key(seg.front()), key(seg.back())}) {
      auto it = at_.find(k);
      if (it == at_.end()) continue;
      it->second.erase(i);
      if (it->second.empty()) at_.erase(it);
    }
  }
  std::optional<size_t> first(const Coord& c) const {
    auto it = at_.find(key(c));
    if (it == at_.end()) return std::nullopt;
    return *it->second.begin();
  }

 private:
  std::map<Key, std::set<size_t>> at_;
};

}  // namespace

std::vector<std::vector<Coord>> join_segments(std::vector<std::vector<Coord>> pending, size_t index_from) {
  std::vector<std::vector<Coord>> joined;
  std::optional<EndIndex> index;
  if (pending.size() >= index_from) index.emplace(pending);
  // Takes the segment at i out of the list, the last one moving into its place.
  auto take = [&](size_t i) {
    const size_t last = pending.size() - 1;
    if (index) index->remove(pending[i], i);
    std::vector<Coord> seg = std::move(pending[i]);
    if (i != last) {
      if (index) index->remove(pending[last], last);
      pending[i] = std::move(pending[last]);
      if (index) index->add(pending[i], i);
    }
    pending.pop_back();
    return seg;
  };
  auto first_touching = [&](const Coord& end) -> std::optional<size_t> {
    if (index) return index->first(end);
    for (size_t i = 0; i < pending.size(); ++i)
      if (!pending[i].empty() && (same_bits(pending[i].front(), end) || same_bits(pending[i].back(), end))) return i;
    return std::nullopt;
  };
  while (!pending.empty()) {
    std::vector<Coord> chain = take(pending.size() - 1);
    for (;;) {
      if (chain.empty()) break;
      if (chain.size() > 1 && same_bits(chain.front(), chain.back())) {
        joined.push_back(std::move(chain));
        break;
      }
      const Coord end = chain.back();
      const auto i = first_touching(end);
      if (!i) break;  // cannot be closed: dropped
      std::vector<Coord> seg = take(*i);
      if (!same_bits(seg.front(), end)) std::reverse(seg.begin(), seg.end());
      chain.insert(chain.end(), seg.begin() + 1, seg.end());
    }
  }
  return joined;
}

AssembledArea assemble_area(const Relation& r, std::string_view type, bool significant, const Resolver& resolver) {
  AssembledArea out;
  std::vector<std::pair<Resolver::MemberWay, bool>> members;  // way, role is "outer"
  for (const auto& [m, role] : r.members) {
    if (m.kind != MemberKind::Way || role == "subarea") continue;
    auto w = resolver.member_way(m.ref);
    // One missing way would leave a hole or an open ring: no polygon at all.
    if (!w) return out;
    members.emplace_back(std::move(*w), role == "outer");
  }
  const Way* tag_source = nullptr;
  std::vector<std::vector<Coord>> rings, pending;
  for (auto& [w, outer] : members) {
    // An untagged relation takes its tags from its first outer way that is
    // an area itself (the old way of tagging a multipolygon): a plain line
    // among its ways, such as one named part of the ring, speaks for
    // itself only.
    if (outer && tag_source == nullptr && w.way->area) tag_source = w.way;
    std::vector<Coord> c = std::move(w.coords);
    if (c.front().x == c.back().x && c.front().y == c.back().y) {
      if (outer) out.consumed_outer_ways.push_back(w.way->id);
      rings.push_back(std::move(c));
    } else {
      pending.push_back(std::move(c));
    }
  }
  for (auto& ring : join_segments(std::move(pending))) rings.push_back(std::move(ring));
  std::erase_if(rings, [](const std::vector<Coord>& ring) { return ring.size() <= 3; });
  std::optional<Geometry> g = kxvector::polygons_from_rings(std::move(rings));
  if (!g) return out;
  if (g->is<kxvector::Polygon>()) g = Geometry(kxvector::MultiPolygon{{std::move(g->as<kxvector::Polygon>())}});

  const Spec& spec = specs()[kMultiPolygons];
  Feature f;
  if (significant) {
    f.attributes = spec.attributes(r.id, false, std::span<const Tag>(r.tags));
  } else {
    // An untagged relation takes the tags of its first outer area way.
    std::vector<TagView> tags;
    if (tag_source != nullptr)
      for (const auto& [k, v] : tag_source->tags) tags.emplace_back(k, v);
    tags.emplace_back("type", type);
    f.attributes = spec.attributes(r.id, false, std::span<const TagView>(tags));
  }
  f.geometry = std::move(g);
  f.fid = static_cast<uint64_t>(r.id);
  out.feature = std::move(f);
  return out;
}

}  // namespace gorvex::drivers::osm
