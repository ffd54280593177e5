#include "projection_lib/operations.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace kxprojection::operations {

namespace {

struct Registry {
  std::shared_mutex mu;
  std::map<uint32_t, CoordinateOperationDef> map;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

ProjResult<std::optional<CoordinateOperationDef>> get_coordinate_operation(uint32_t code) {
  Registry& r = registry();
  std::shared_lock lock(r.mu);
  auto it = r.map.find(code);
  if (it == r.map.end()) return std::optional<CoordinateOperationDef>();
  return std::optional<CoordinateOperationDef>(it->second);
}

ProjResult<void> register_coordinate_operation(const CoordinateOperationDef& def) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  r.map.insert_or_assign(def.code, def);
  return {};
}

}  // namespace kxprojection::operations
