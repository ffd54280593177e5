#include "core/crs/route.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "core/crs/epsg.h"

namespace gorvex::crs {

namespace {

constexpr uint32_t kWgs84Geog = 4326;
constexpr uint32_t kWgs84Datum = 6326;

bool usable_for_graph(const datum::OpRef& op) { return !op->flag_b && !op->flag_c; }

std::vector<route::Leg> legs_of(const std::vector<datum::OpRef>& ops, bool reverse, bool graph_only) {
  std::vector<route::Leg> out;
  out.reserve(ops.size());
  for (const auto& op : ops)
    if (!graph_only || usable_for_graph(op)) out.push_back({op, reverse});
  return out;
}

}  // namespace

namespace epsg {

const Neighbours& neighbours() {
  static const Neighbours graph = [] {
    Neighbours g;
    const Table& t = table();
    auto keys = t.pair_keys();
    std::sort(keys.begin(), keys.end());
    for (const auto& [a, b] : keys) {
      const auto* ops = t.pair(a, b);
      if (!ops) continue;
      auto fwd = legs_of(*ops, false, true);
      if (fwd.empty()) continue;
      auto bwd = legs_of(*ops, true, true);
      g[a].emplace_back(b, std::move(fwd));
      g[b].emplace_back(a, std::move(bwd));
    }
    auto codes = t.entry_codes();
    std::sort(codes.begin(), codes.end());
    for (uint32_t u : codes) {
      if (u == kWgs84Geog) continue;
      const Entry* e = t.entry(u);
      if (!e || e->geog != u || e->datum == kWgs84Datum) continue;
      auto fwd = legs_of(e->ops, false, true);
      if (fwd.empty()) continue;
      auto bwd = legs_of(e->ops, true, true);
      g[u].emplace_back(kWgs84Geog, std::move(fwd));
      g[kWgs84Geog].emplace_back(u, std::move(bwd));
    }
    return g;
  }();
  return graph;
}

}  // namespace epsg

namespace route {

double area_measure(const std::array<double, 4>& area) {
  const auto [w, s, e, n] = area;
  double width = (e < w ? e + 360.0 : e) - w;
  return width * (std::sin(n * kDegToRad) - std::sin(s * kDegToRad));
}

bool displaces(const datum::Op& cand, const datum::Op& choice) {
  if (!(cand.accuracy >= 0.0) || cand.flag_o) return false;
  if (cand.accuracy < choice.accuracy) return true;
  if (cand.accuracy != choice.accuracy) return false;
  if (cand.flag_u != choice.flag_u) return !cand.flag_u;
  return area_measure(cand.area) < area_measure(choice.area);
}

bool inside_degrees(const std::array<double, 4>& area, double lon, double lat) {
  const auto [w, s, e, n] = area;
  double lon_d = lon * kRadToDeg, lat_d = lat * kRadToDeg;
  if (!(s <= lat_d && lat_d <= n)) return false;
  if (w <= e) return w <= lon_d && lon_d <= e;
  return lon_d >= w || lon_d <= e;
}

std::vector<Chain> chains(uint32_t source_geog, uint32_t target_geog) {
  std::vector<Chain> out;
  const auto& g = epsg::neighbours();
  auto ia = g.find(source_geog);
  auto ib = g.find(target_geog);
  if (ia == g.end() || ib == g.end()) return out;
  // First entry of B per intermediate code.
  std::unordered_map<uint32_t, const std::vector<Leg>*> first_b;
  for (const auto& [code, legs] : ib->second) first_b.emplace(code, &legs);
  for (const auto& [inter, legs1] : ia->second) {
    auto it = first_b.find(inter);
    if (it == first_b.end() || legs1.empty() || it->second->empty()) continue;
    for (const Leg& l1 : legs1) {
      for (const Leg& l2 : *it->second) {
        const datum::Op& o1 = *l1.op;
        const datum::Op& o2 = *l2.op;
        Chain c;
        auto& area = c.summary.area;
        if (o1.area[0] > o1.area[2]) {
          area = o2.area;
        } else if (o2.area[0] > o2.area[2]) {
          area = o1.area;
        } else {
          area[0] = std::fmax(o1.area[0], o2.area[0]);
          area[2] = std::fmin(o1.area[2], o2.area[2]);
          if (area[2] < area[0]) continue;
          area[1] = std::fmax(o1.area[1], o2.area[1]);
          area[3] = std::fmin(o1.area[3], o2.area[3]);
          if (area[3] < area[1]) continue;
        }
        c.summary.accuracy = (o1.accuracy >= 0.0 && o2.accuracy >= 0.0) ? o1.accuracy + o2.accuracy : -1.0;
        c.summary.flag_o = o1.flag_o || o2.flag_o;
        c.summary.flag_u = o1.flag_u || o2.flag_u;
        c.summary.flag_b = false;
        c.summary.flag_c = true;
        c.legs = {l1, Leg{l2.op, !l2.reverse}};
        out.push_back(std::move(c));
      }
    }
  }
  auto key = [](const Chain& c) {
    double acc = c.summary.accuracy;
    if (acc >= 0.0 || std::isnan(acc)) return std::pair<double, double>{acc, 0.0};
    return std::pair<double, double>{std::numeric_limits<double>::infinity(), -area_measure(c.summary.area)};
  };
  std::stable_sort(out.begin(), out.end(), [&](const Chain& a, const Chain& b) {
    auto ka = key(a), kb = key(b);
    auto c1 = std::strong_order(ka.first, kb.first);
    if (c1 != 0) return c1 < 0;
    return std::strong_order(ka.second, kb.second) < 0;
  });
  return out;
}

namespace {

bool same_ops(const std::vector<datum::OpRef>& a, const std::vector<datum::OpRef>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(*a[i] == *b[i])) return false;
  return true;
}

// An operation to WGS 84 belongs to one datum, so two definitions whose lists
// share one (the ballpark aside) are on the same datum, though each CRS ranks
// its own list and a row without a WKT1 form names no datum code.
bool share_an_operation(const std::vector<datum::OpRef>& a, const std::vector<datum::OpRef>& b) {
  for (const auto& x : a) {
    if (x->flag_b) continue;
    for (const auto& y : b)
      if (x == y || *x == *y) return true;
  }
  return false;
}

bool inside(const datum::Op& op, const std::vector<Box>& boxes, double x, double y, double lon, double lat) {
  if (boxes.empty()) return inside_degrees(op.area, lon, lat);
  for (const Box& b : boxes)
    if (b[0] <= x && x <= b[2] && b[1] <= y && y <= b[3]) return true;
  return false;
}

std::array<double, 2> run(const datum::Op& op, bool reverse, double lon, double lat) {
  datum::Point p = op.apply({lon, lat, 0.0}, reverse);
  return {p[0], p[1]};
}

bool eligible_for_wgs84(const datum::OpRef& op) { return !op->flag_b && !op->flag_c; }

}  // namespace

Route Route::make(const Def& source, const Def& target) {
  Route r;
  if (source.datum && target.datum) {
    if (*source.datum == *target.datum) return r;
  } else if (same_ops(source.ops, target.ops) || share_an_operation(source.ops, target.ops)) {
    return r;
  }
  if (target.datum == kWgs84Datum) {
    r.kind_ = Kind::Legs;
    r.legs_ = legs_of(source.ops, false, false);
    return r;
  }
  if (source.datum == kWgs84Datum) {
    r.kind_ = Kind::Legs;
    r.legs_ = legs_of(target.ops, true, false);
    return r;
  }
  if (!source.geog || !target.geog) {
    r.kind_ = Kind::ViaWgs84;
    return r;
  }
  const epsg::Table& t = epsg::table();
  if (const auto* ops = t.pair(*source.geog, *target.geog)) {
    r.kind_ = Kind::Legs;
    r.legs_ = legs_of(*ops, false, false);
    return r;
  }
  if (const auto* ops = t.pair(*target.geog, *source.geog)) {
    r.kind_ = Kind::Legs;
    r.legs_ = legs_of(*ops, true, false);
    return r;
  }
  r.kind_ = Kind::Chains;
  r.chains_ = chains(*source.geog, *target.geog);
  return r;
}

const Route::Boxes& Route::boxes(const Def& source, const Def& target) const {
  std::call_once(boxes_->once, [&] {
    auto& first = boxes_->first;
    switch (kind_) {
      case Kind::Identity: break;
      case Kind::Legs:
        for (const Leg& l : legs_) first.push_back(source.areas(*l.op));
        break;
      case Kind::Chains:
        for (const Chain& c : chains_) {
          first.push_back(source.areas(*c.legs[0].op));
          first.push_back(source.areas(*c.legs[1].op));
        }
        break;
      case Kind::ViaWgs84:
        for (const auto& op : source.ops) first.push_back(source.areas(*op));
        for (const auto& op : target.ops) boxes_->second.push_back(source.areas(*op));
        break;
    }
  });
  return *boxes_;
}

std::array<double, 2> Route::apply(const Def& source, const Def& target, double x, double y, double lon,
                                   double lat) const {
  switch (kind_) {
    case Kind::Identity: return {lon, lat};
    case Kind::Legs: {
      if (legs_.empty()) return {lon, lat};
      const auto& b = boxes(source, target).first;
      auto pick = choose(
          legs_.size(), [&](size_t i) { return inside(*legs_[i].op, b[i], x, y, lon, lat); },
          [&](size_t i) -> const datum::Op& { return *legs_[i].op; });
      const Leg& leg = legs_[pick.value_or(0)];
      return run(*leg.op, leg.reverse, lon, lat);
    }
    case Kind::Chains: {
      if (chains_.empty()) return {lon, lat};
      const auto& b = boxes(source, target).first;
      auto pick = choose(
          chains_.size(),
          [&](size_t j) {
            return inside(*chains_[j].legs[0].op, b[2 * j], x, y, lon, lat) &&
                   inside(*chains_[j].legs[1].op, b[2 * j + 1], x, y, lon, lat);
          },
          [&](size_t j) -> const datum::Op& { return chains_[j].summary; });
      // Outside every chain's area the first (most accurate) one still applies.
      const Chain& c = chains_[pick.value_or(0)];
      auto p = run(*c.legs[0].op, c.legs[0].reverse, lon, lat);
      return run(*c.legs[1].op, c.legs[1].reverse, p[0], p[1]);
    }
    case Kind::ViaWgs84: {
      const Boxes& bx = boxes(source, target);
      // Outside every area of use a side takes its first eligible operation,
      // as the Legs case does: a point just over a border keeps its shift.
      auto side = [&](const std::vector<datum::OpRef>& ops,
                      const std::vector<std::vector<Box>>& b) -> std::optional<size_t> {
        auto pick = choose(
            ops.size(), [&](size_t i) { return eligible_for_wgs84(ops[i]) && inside(*ops[i], b[i], x, y, lon, lat); },
            [&](size_t i) -> const datum::Op& { return *ops[i]; });
        if (pick) return pick;
        auto first = std::find_if(ops.begin(), ops.end(), eligible_for_wgs84);
        if (first == ops.end()) return std::nullopt;
        return static_cast<size_t>(first - ops.begin());
      };
      auto s = side(source.ops, bx.first);
      auto t = side(target.ops, bx.second);
      if (!s || !t) return {lon, lat};
      auto p = run(*source.ops[*s], false, lon, lat);
      return run(*target.ops[*t], true, p[0], p[1]);
    }
  }
  return {lon, lat};
}

bool Route::has_path(const Def& source, const Def& target) const {
  switch (kind_) {
    case Kind::Identity: return true;
    case Kind::Legs: return !legs_.empty();
    case Kind::Chains: return !chains_.empty();
    case Kind::ViaWgs84:
      return std::any_of(source.ops.begin(), source.ops.end(), eligible_for_wgs84) &&
             std::any_of(target.ops.begin(), target.ops.end(), eligible_for_wgs84);
  }
  return false;
}

}  // namespace route

}  // namespace gorvex::crs
