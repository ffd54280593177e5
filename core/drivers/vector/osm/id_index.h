// Lookup of OSM ids (nodes, ways) to the position where the object arrived.
//
// OSM files are nearly always sorted by id, so the common case keeps the
// arrival-order id array itself as the sorted key list and only adds a small
// bucket table over the id range: a lookup is one bucket read and a search in
// a few neighbouring keys, with no hash table of millions of slots to build.
// Unsorted input is sorted once (by id, then arrival), keeping the last
// arrival of a repeated id, since a later object replaces an earlier one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace gorvex::drivers::osm {

class IdIndex {
 public:
  // `ids` in arrival order; when they are strictly increasing the index keeps
  // a view of them, so they must outlive the index unchanged.
  explicit IdIndex(std::span<const int64_t> ids);

  // The arrival position of the last object with this id; none when unknown.
  std::optional<uint32_t> find(int64_t id) const {
    if (keys_.empty() || id < keys_.front() || id > keys_.back()) return std::nullopt;
    const uint64_t b = (static_cast<uint64_t>(id) - static_cast<uint64_t>(keys_.front())) >> shift_;
    // The bucket's keys are [starts_[b], starts_[b + 1]); ids that cluster
    // put many keys in one bucket, so it is searched, not scanned.
    const auto first = keys_.begin() + starts_[b], last = keys_.begin() + starts_[b + 1];
    const auto it = std::lower_bound(first, last, id);
    if (it == last || *it != id) return std::nullopt;
    const auto at = static_cast<uint32_t>(it - keys_.begin());
    return positions_.empty() ? at : positions_[at];
  }

  bool sorted_input() const { return positions_.empty(); }

 private:
  std::vector<int64_t> own_keys_;
  std::span<const int64_t> keys_;   // sorted, unique
  std::vector<uint32_t> positions_;  // arrival position per key; empty: the key's own index
  std::vector<uint32_t> starts_;     // first key of each bucket, plus the end
  unsigned shift_ = 0;
};

}  // namespace gorvex::drivers::osm
