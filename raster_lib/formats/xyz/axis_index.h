// Column and row numbering of a grid built from XYZ points: the distinct
// coordinates of each axis, keyed as integers so that coordinates differing
// only in their last binary digits fall on one key, are numbered by rank.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>

namespace kxraster::formats::xyz {

// Distinct coordinates of one axis: key -> coordinate, keys ascending.
using AxisKeys = std::map<int64_t, double>;
using AxisIndex = std::unordered_map<int64_t, size_t>;

// The key of a coordinate: round(v * 1e9); none when v is not finite or the
// product leaves the signed 64-bit range (|v| above about 9.2e9).
std::optional<int64_t> axis_key(double v);

// Ascending keys numbered 0, 1, 2...: the westernmost column is 0.
AxisIndex column_index_map(const AxisKeys& x_keys);

// Descending keys numbered 0, 1, 2...: the northernmost row is 0, as rasters
// store their rows north first.
AxisIndex row_index_map(const AxisKeys& y_keys);

}  // namespace kxraster::formats::xyz
