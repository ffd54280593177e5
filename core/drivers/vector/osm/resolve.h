// What finish() looks objects up in once the input is exhausted: node
// coordinates and ways by id, and the coordinate list of a way. Read-only,
// so the parallel passes share it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/drivers/vector/osm/builder.h"
#include "core/drivers/vector/osm/id_index.h"
#include "vector_lib/coord.h"
#include "vector_lib/feature.h"

namespace gorvex::drivers::osm {

class Resolver {
 public:
  Resolver(std::span<const int64_t> node_ids, std::span<const std::pair<double, double>> node_xy,
           std::span<const Way> ways);

  std::optional<kxvector::Coord> node(int64_t id) const {
    const auto p = nodes_.find(id);
    if (!p) return std::nullopt;
    return kxvector::Coord::xy(node_xy_[*p].first, node_xy_[*p].second);
  }
  // The last way that arrived with this id; null when unknown.
  const Way* way(int64_t id) const {
    const auto p = ways_index_.find(id);
    return p ? &ways_[*p] : nullptr;
  }
  // The way's coordinates: unknown nodes skipped; an area way leaves out its
  // last reference and repeats its first found coordinate at the end.
  std::vector<kxvector::Coord> coords(const Way& w) const;

  // A way member of a relation with its coordinates. Extracts cut ways short:
  // a way the input lacks, or one left with fewer than two coordinates (no
  // line of its own either), is a missing member and gives none.
  struct MemberWay {
    const Way* way;
    std::vector<kxvector::Coord> coords;
  };
  std::optional<MemberWay> member_way(int64_t id) const;

 private:
  std::span<const std::pair<double, double>> node_xy_;
  IdIndex nodes_;
  std::span<const Way> ways_;
  std::vector<int64_t> way_ids_;
  IdIndex ways_index_;
};

// A ring without its repeated closing point (numeric comparison; a list of
// one coordinate stays as it is).
std::vector<kxvector::Coord> open_ring(std::vector<kxvector::Coord> coords);

// --- multipolygon and boundary relations ---------------------------------------

struct AssembledArea {
  std::optional<kxvector::Feature> feature;  // for the multipolygons layer
  std::vector<int64_t> consumed_outer_ways;  // closed outer ways used as rings
};

// Ring assembly of one relation whose type is multipolygon or boundary; a
// missing member way (see Resolver::member_way) leaves it without a feature.
AssembledArea assemble_area(const Relation& r, std::string_view type, bool significant, const Resolver& resolver);

// Joins open segments into closed rings by shared end points (exact bit
// patterns), the last pending segment first; chains that cannot be closed
// are dropped. From `index_from` pending segments on, end points are looked
// up in an index rather than by a scan (same result, no quadratic cost).
std::vector<std::vector<kxvector::Coord>> join_segments(std::vector<std::vector<kxvector::Coord>> pending,
                                                        size_t index_from = 32);

}  // namespace gorvex::drivers::osm
