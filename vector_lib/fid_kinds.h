// Feature ids that a source stored, told from ids a reader counted.
//
// Readers of formats without ids number their features 0, 1, 2, ... in file
// order; ids that are anything else came from the data itself (a GeoPackage's
// row ids, GeoJSON ids, a data frame's fid index, a filtered read's row
// positions) and are what writers of formats that store ids keep. Ids that
// repeat cannot be kept by any of them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vector_lib/feature.h"

namespace kxvector {

inline bool fids_are_stored(std::span<const uint64_t> fids) {
  bool counted = true;
  for (size_t i = 0; i < fids.size() && counted; ++i) counted = fids[i] == i;
  if (counted) return false;
  std::vector<uint64_t> sorted(fids.begin(), fids.end());
  std::sort(sorted.begin(), sorted.end());
  return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

inline bool fids_are_stored(std::span<const Feature> features) {
  std::vector<uint64_t> fids(features.size());
  for (size_t i = 0; i < fids.size(); ++i) fids[i] = features[i].fid;
  return fids_are_stored(std::span<const uint64_t>(fids));
}

}  // namespace kxvector
