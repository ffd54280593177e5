// How far an archive may inflate when it is unpacked: one rule for every
// place that extracts (zip members to disk, KMZ documents to memory), so a
// small archive cannot fill the disk or the memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kxbase::zip {

struct ExtractLimits {
  // Total bytes the members may inflate to.
  uint64_t max_bytes = uint64_t{16} << 30;
  // Inflated bytes per compressed byte, once the total passes kRatioFloor:
  // real data rarely deflates beyond 100:1; zeros deflate 1000:1.
  uint64_t max_ratio = 200;
  // Below this many inflated bytes any ratio is allowed (small padded files
  // compress very well and cost nothing).
  static constexpr uint64_t kRatioFloor = uint64_t{16} << 20;

  // The defaults, overridden by GORVEX_ARCHIVE_MAX_BYTES and
  // GORVEX_ARCHIVE_MAX_RATIO (decimal numbers, blanks around them allowed;
  // anything else is ignored, as is a ratio of 0). Read afresh on every call.
  static ExtractLimits from_env();

  // Why `inflated` bytes from `compressed` bytes break the limits, or none.
  std::optional<std::string> exceeded(uint64_t inflated, uint64_t compressed) const;
};

}  // namespace kxbase::zip
