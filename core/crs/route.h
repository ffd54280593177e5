// Datum routing: how a geographic position moves from the datum of a source
// definition to that of a target definition, choosing per point among EPSG
// datum operations by area of use, accuracy and flags.
//
// A route is built once per transformer (Route::make) and applied per point
// (Route::apply) with the same two definitions. Its per-operation boxes are
// computed on first use behind a once-cell and read without locks afterwards,
// so one route serves any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/crs/datum.h"
#include "core/crs/def.h"

namespace gorvex::crs::route {

struct Leg {
  datum::OpRef op;
  bool reverse = false;  // run from the operation's target datum to its source
};

// Two operations through an intermediate geographic CRS.
struct Chain {
  datum::Op summary;  // no steps: the chain's area, accuracy and flags
  std::array<Leg, 2> legs;
};

// The area measure that breaks accuracy ties: W (sin north - sin south), W
// the width in degrees (across 180 when east < west).
double area_measure(const std::array<double, 4>& area);

// Does a later candidate `cand`, inside its area, displace the current choice?
bool displaces(const datum::Op& cand, const datum::Op& choice);

// The choice rule over candidates in list order: the first one inside, then
// any later one inside that displaces it. `inside(i)` and `summary(i)` describe
// candidate i.
template <class Inside, class Summary>
std::optional<size_t> choose(size_t count, Inside&& inside, Summary&& summary) {
  std::optional<size_t> choice;
  for (size_t i = 0; i < count; ++i) {
    if (!inside(i)) continue;
    if (!choice || displaces(summary(i), summary(*choice))) choice = i;
  }
  return choice;
}

// The degree test of an area at (lon, lat) in radians.
bool inside_degrees(const std::array<double, 4>& area, double lon, double lat);

// Two-operation chains from one geographic CRS to another through a common
// neighbour of the process-wide graph, sorted most accurate first.
std::vector<Chain> chains(uint32_t source_geog, uint32_t target_geog);

class Route {
 public:
  enum class Kind : uint8_t { Identity, Legs, Chains, ViaWgs84 };

  // Never fails.
  static Route make(const Def& source, const Def& target);

  // (lon, lat) radians on the source datum -> on the target datum; (x, y) is the
  // same point in the source CRS's own coordinates. Returns the input when
  // nothing applies.
  std::array<double, 2> apply(const Def& source, const Def& target, double x, double y, double lon,
                              double lat) const;

  Kind kind() const { return kind_; }
  const std::vector<Leg>& legs() const { return legs_; }
  const std::vector<Chain>& chain_list() const { return chains_; }

  // False when the route can never move a position although the datums differ:
  // an empty leg list, no chain, or a WGS 84 hop with no usable operation on a
  // side. Such a route passes positions through unchanged; callers that report
  // on a transformation can say so.
  bool has_path(const Def& source, const Def& target) const;

 private:
  struct Boxes {
    std::once_flag once;
    std::vector<std::vector<Box>> first;   // per leg, per chain leg, or per source operation
    std::vector<std::vector<Box>> second;  // per target operation (ViaWgs84)
  };
  const Boxes& boxes(const Def& source, const Def& target) const;

  Kind kind_ = Kind::Identity;
  std::vector<Leg> legs_;
  std::vector<Chain> chains_;
  std::shared_ptr<Boxes> boxes_ = std::make_shared<Boxes>();
};

}  // namespace gorvex::crs::route

namespace gorvex::crs::epsg {

// The graph of geographic CRSs: for each code, its neighbours with the legs
// that lead there, in build order.
using Neighbours = std::unordered_map<uint32_t, std::vector<std::pair<uint32_t, std::vector<route::Leg>>>>;

// Built once per process from the pair rows and the CRS rows of the table.
const Neighbours& neighbours();

}  // namespace gorvex::crs::epsg
