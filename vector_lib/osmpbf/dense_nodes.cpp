// DenseNodes: ids, latitudes and longitudes as parallel delta-coded arrays,
// and all nodes' tags in one array of (key, value) string indexes with a 0
// after each node's tags.
#include "vector_lib/osmpbf/decode.h"

namespace kxvector::osmpbf::detail {

void decode_dense(protozero::pbf_reader dense, Context& cx) {
  std::vector<int64_t> ids, lats, lons;
  std::vector<int32_t> keys_vals;
  while (dense.next()) {
    switch (dense.tag()) {
      case 1: append_sint64(dense, ids, "DenseNodes"); break;
      case 8: append_sint64(dense, lats, "DenseNodes"); break;
      case 9: append_sint64(dense, lons, "DenseNodes"); break;
      case 10: append_int32(dense, keys_vals, "DenseNodes"); break;
      default: dense.skip(); break;  // denseinfo: versions and users are not used
    }
  }
  if (ids.size() != lats.size() || ids.size() != lons.size())
    throw BlockFault{"dense node arrays of unequal length (" + std::to_string(ids.size()) + " ids, " +
                     std::to_string(lats.size()) + " latitudes, " + std::to_string(lons.size()) + " longitudes)"};
  Block& b = cx.block;
  const size_t first = b.node_ids.size();
  b.node_ids.reserve(first + ids.size());
  b.node_coords.reserve(first + ids.size());
  b.node_tag_end.reserve(first + ids.size());
  // Deltas add up with wrap-around: hostile values must not overflow signed.
  uint64_t id = 0, lat = 0, lon = 0;
  size_t kv = 0;
  std::vector<TagView> tags;
  for (size_t i = 0; i < ids.size(); ++i) {
    id += static_cast<uint64_t>(ids[i]);
    lat += static_cast<uint64_t>(lats[i]);
    lon += static_cast<uint64_t>(lons[i]);
    const double x = nano_coord(cx.lon_offset, cx.granularity, static_cast<int64_t>(lon));
    const double y = nano_coord(cx.lat_offset, cx.granularity, static_cast<int64_t>(lat));
    b.node_ids.push_back(static_cast<int64_t>(id));
    b.node_coords.push_back({x, y, round7(x), round7(y)});
    // A keys_vals array that ends early leaves the remaining nodes untagged.
    tags.clear();
    while (kv < keys_vals.size() && keys_vals[kv] != 0) {
      if (kv + 1 >= keys_vals.size()) throw BlockFault{"dense node tags end between a key and its value"};
      tags.emplace_back(cx.string(static_cast<uint32_t>(keys_vals[kv])),
                        cx.string(static_cast<uint32_t>(keys_vals[kv + 1])));
      kv += 2;
    }
    if (kv < keys_vals.size()) ++kv;  // the 0 after this node's tags
    normalise_tags(tags);
    b.node_tags.insert(b.node_tags.end(), tags.begin(), tags.end());
    b.node_tag_end.push_back(static_cast<uint32_t>(b.node_tags.size()));
  }
}

}  // namespace kxvector::osmpbf::detail
