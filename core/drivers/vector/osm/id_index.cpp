#include "core/drivers/vector/osm/id_index.h"

#include <algorithm>
#include <numeric>

namespace gorvex::drivers::osm {

IdIndex::IdIndex(std::span<const int64_t> ids) {
  const size_t n = ids.size();
  bool increasing = true;
  for (size_t i = 1; i < n && increasing; ++i) increasing = ids[i - 1] < ids[i];
  if (increasing) {
    keys_ = ids;
  } else {
    std::vector<uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return ids[a] != ids[b] ? ids[a] < ids[b] : a < b;
    });
    own_keys_.reserve(n);
    positions_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      // Of a run of equal ids only the last arrival stays.
      if (i + 1 < n && ids[order[i + 1]] == ids[order[i]]) continue;
      own_keys_.push_back(ids[order[i]]);
      positions_.push_back(order[i]);
    }
    keys_ = own_keys_;
  }
  if (keys_.empty()) return;
  // About two keys per bucket when the ids spread evenly over their range.
  const uint64_t range = static_cast<uint64_t>(keys_.back()) - static_cast<uint64_t>(keys_.front());
  const uint64_t want = std::max<uint64_t>(1, keys_.size() / 2);
  // Ids may span the whole 64-bit range: the shift stops at 63 (a wider one
  // is undefined) and the bucket count is formed only after the shift.
  while (shift_ < 63 && (range >> shift_) >= want) ++shift_;
  const uint64_t buckets = (range >> shift_) + 1;
  starts_.assign(buckets + 1, 0);
  uint64_t b = 0;
  for (size_t i = 0; i < keys_.size(); ++i) {
    const uint64_t kb = (static_cast<uint64_t>(keys_[i]) - static_cast<uint64_t>(keys_.front())) >> shift_;
    while (b <= kb) starts_[b++] = static_cast<uint32_t>(i);
  }
  while (b <= buckets) starts_[b++] = static_cast<uint32_t>(keys_.size());
}

}  // namespace gorvex::drivers::osm
