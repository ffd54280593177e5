// The R-tree pre-filter of a box query: the node images of the shadow table
// rtree_<table>_<column>_node walked from the root, each node at most once.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/text.h"
#include "core/drivers/vector/gpkg/reader.h"

namespace gorvex::drivers::gpkg {
namespace {

constexpr size_t kMaxWaiting = 1000000;

uint16_t be16(const sqlite::Bytes& b, size_t at) { return static_cast<uint16_t>((b[at] << 8) | b[at + 1]); }
int64_t be_i64(const sqlite::Bytes& b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | b[at + i];
  return static_cast<int64_t>(v);
}
double be_f32(const sqlite::Bytes& b, size_t at) {
  const uint32_t v = (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

}  // namespace

Result<std::optional<std::vector<int64_t>>> rtree_candidates(const sqlite::Db& db, std::string_view table,
                                                             std::string_view geometry_column,
                                                             const kxvector::BBox& q) {
  using Out = std::optional<std::vector<int64_t>>;
  const std::string rtree = "rtree_" + std::string(table) + "_" + std::string(geometry_column);
  const std::string node_table = rtree + "_node";
  KX_ASSIGN_OR_RETURN(std::vector<sqlite::SchemaEntry> schema, db.schema());
  uint32_t root_page = 0;
  for (const auto& e : schema)
    if (e.type == "table" && e.rootpage != 0 && kxbase::ascii_iequals(e.name, node_table)) {
      root_page = e.rootpage;
      break;
    }
  if (root_page == 0) return Out();

  const auto node = [&](int64_t n) -> Result<std::optional<sqlite::Bytes>> {
    KX_ASSIGN_OR_RETURN(std::optional<sqlite::Bytes> payload, db.lookup(root_page, n));
    if (!payload) return std::optional<sqlite::Bytes>();
    std::vector<sqlite::Value> values = sqlite::Db::record(*payload);
    if (values.size() < 2 || !values[1].if_blob()) return std::optional<sqlite::Bytes>();
    return std::optional<sqlite::Bytes>(std::move(std::get<sqlite::Bytes>(values[1])));
  };
  const auto malformed = [&]() { return bad("R-tree '" + rtree + "' is malformed"); };

  KX_ASSIGN_OR_RETURN(std::optional<sqlite::Bytes> root, node(1));
  if (!root || root->size() < 4) return Out();
  const size_t depth = be16(*root, 0);
  std::vector<int64_t> found;
  // Each node is walked once: a child met a second time (a cycle, or a node
  // listed by two parents) means a damaged tree, whose repeated visits could
  // otherwise grow exponentially with its depth.
  std::unordered_set<int64_t> seen{1};
  std::vector<std::pair<sqlite::Bytes, size_t>> stack;
  stack.emplace_back(std::move(*root), 0);
  while (!stack.empty()) {
    auto [blob, level] = std::move(stack.back());
    stack.pop_back();
    if (blob.size() < 4) continue;
    const size_t n = be16(blob, 2);
    for (size_t k = 0; k < n; ++k) {
      const size_t at = 4 + 24 * k;
      if (at + 24 > blob.size()) break;
      const int64_t id = be_i64(blob, at);
      const double min_x = be_f32(blob, at + 8), max_x = be_f32(blob, at + 12);
      const double min_y = be_f32(blob, at + 16), max_y = be_f32(blob, at + 20);
      if (max_x < q.min_x || max_y < q.min_y || q.max_x < min_x || q.max_y < min_y) continue;
      if (level >= depth) {
        found.push_back(id);
        continue;
      }
      if (!seen.insert(id).second) return kxbase::Err(malformed());
      KX_ASSIGN_OR_RETURN(std::optional<sqlite::Bytes> child, node(id));
      if (child) stack.emplace_back(std::move(*child), level + 1);
    }
    if (stack.size() > kMaxWaiting) return kxbase::Err(malformed());
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return Out(std::move(found));
}

}  // namespace gorvex::drivers::gpkg
