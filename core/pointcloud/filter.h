// Which points a read or a filter keeps: a box, a z range, classes and
// return kinds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace gorvex::pointcloud {

enum class ReturnKind : uint8_t { First, Last, Intermediate, Only };

// "first", "last", "intermediate", "only" or "single", trimmed, ASCII case
// ignored. InvalidArgument "unknown return kind '{}' (first, last,
// intermediate, only)" with the trimmed, lower-cased text.
Result<ReturnKind> parse_return_kind(std::string_view text);

// The kind of return r of n; none for r = 0, n = 0 or r > n.
std::optional<ReturnKind> return_kind(uint8_t r, uint8_t n);

// The fields of a record that filters and statistics need.
struct RecordCore {
  double x = 0, y = 0, z = 0;
  uint8_t return_number = 0;
  uint8_t number_of_returns = 0;
  uint8_t classification = 0;
};

struct PointFilter {
  std::optional<std::array<double, 4>> bounds;  // min x, min y, max x, max y; edges included
  std::optional<std::array<double, 2>> z_range;
  std::vector<uint8_t> classes;
  std::vector<ReturnKind> returns;

  bool has_criterion() const { return bounds || z_range || !classes.empty() || !returns.empty(); }
  bool keeps(const RecordCore& p) const;
};

}  // namespace gorvex::pointcloud
