// Grid hierarchies: resolution of a point to the most specific subgrid.
//
// Roots (entries without a parent) that contain the point are searched
// first and the descent follows the children that contain it, each step
// taking the smallest precedence (earlier entry on ties). Registration
// refuses parent cycles, so the descent visits each entry at most once; the
// loop is capped by the entry count all the same.
#include "projection_lib/grid_formats.h"

#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace kxprojection {

namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::vector<Ntv2HierarchyEntry>, std::less<>> map;
};

Registry& ntv2() {
  static Registry r;
  return r;
}

Registry& dynamic() {
  static Registry r;
  return r;
}

bool contains(const Ntv2HierarchyEntry& e, double lon, double lat) {
  return e.lon_min <= lon && lon <= e.lon_max && e.lat_min <= lat && lat <= e.lat_max;
}

// The smallest-precedence entry satisfying `pred`, earlier on ties.
template <class Pred>
const Ntv2HierarchyEntry* best(const std::vector<Ntv2HierarchyEntry>& entries, Pred&& pred) {
  const Ntv2HierarchyEntry* out = nullptr;
  for (const auto& e : entries) {
    if (pred(e) && (out == nullptr || e.precedence < out->precedence)) out = &e;
  }
  return out;
}

std::optional<std::string> resolve(const std::vector<Ntv2HierarchyEntry>& entries, double lon,
                                   double lat) {
  const Ntv2HierarchyEntry* cur =
      best(entries, [&](const auto& e) { return !e.parent && contains(e, lon, lat); });
  if (cur == nullptr) {
    const auto* any = best(entries, [&](const auto& e) { return contains(e, lon, lat); });
    if (any == nullptr) return std::nullopt;
    return any->grid_name;
  }
  for (size_t step = 0; step < entries.size(); ++step) {
    const auto* child = best(entries, [&](const auto& e) {
      return e.parent && *e.parent == cur->subgrid_name && contains(e, lon, lat);
    });
    if (child == nullptr) break;
    cur = child;
  }
  return cur->grid_name;
}

ProjResult<std::optional<std::string>> lookup(Registry& r, std::string_view dataset, double lon,
                                              double lat) {
  std::shared_lock lock(r.mu);
  auto it = r.map.find(dataset);
  if (it == r.map.end()) return std::optional<std::string>();
  return resolve(it->second, lon, lat);
}

ProjResult<void> insert(Registry& r, std::string dataset, std::vector<Ntv2HierarchyEntry> entries) {
  // Refuse parent cycles: following parents from any entry must end at a
  // root within entries.size() steps.
  std::map<std::string_view, const Ntv2HierarchyEntry*> by_name;
  for (const auto& e : entries) by_name.emplace(e.subgrid_name, &e);
  for (const auto& e : entries) {
    const Ntv2HierarchyEntry* cur = &e;
    size_t steps = 0;
    while (cur->parent) {
      auto it = by_name.find(*cur->parent);
      if (it == by_name.end()) break;
      cur = it->second;
      if (++steps > entries.size() || cur == &e) {
        return kxbase::Err(ProjectionError::datum_error("hierarchy dataset '" + dataset +
                                                        "' has a parent cycle at '" +
                                                        e.subgrid_name + "'"));
      }
    }
  }
  std::unique_lock lock(r.mu);
  r.map.insert_or_assign(std::move(dataset), std::move(entries));
  return {};
}

}  // namespace

namespace grid_formats {

ProjResult<std::optional<std::string>> resolve_ntv2_hierarchy_grid(std::string_view dataset,
                                                                   double lon, double lat) {
  return lookup(ntv2(), dataset, lon, lat);
}

ProjResult<std::optional<std::string>> resolve_dynamic_hierarchy_grid_name(
    std::string_view dataset, double lon, double lat) {
  return lookup(dynamic(), dataset, lon, lat);
}

ProjResult<void> register_ntv2_hierarchy(std::string dataset,
                                         std::vector<Ntv2HierarchyEntry> entries) {
  return insert(ntv2(), std::move(dataset), std::move(entries));
}

ProjResult<void> register_dynamic_hierarchy(std::string dataset,
                                            std::vector<DynamicHierarchyEntry> entries) {
  return insert(dynamic(), std::move(dataset), std::move(entries));
}

}  // namespace grid_formats

}  // namespace kxprojection
