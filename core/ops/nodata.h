// The nodata choice of warp and mosaic: keep what the sources declare
// (Auto), declare none (None), or given values (one for all bands, or one per
// band).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace gorvex::ops::warp {

struct Nodata {
  enum class Kind : uint8_t { Auto, None, Values };
  Kind kind = Kind::Auto;
  std::vector<double> values;  // Kind::Values only; may be empty

  static Nodata automatic() { return {}; }
  static Nodata none() { return {Kind::None, {}}; }
  static Nodata of(std::vector<double> v) { return {Kind::Values, std::move(v)}; }

  // "none" in any ASCII case (after trimming) gives None; otherwise the text
  // is split at blanks and commas and every piece read as a number.
  // InvalidArgument "invalid nodata value '{}'" naming the first bad piece,
  // "empty nodata value" when there is no piece.
  static Result<Nodata> parse(std::string_view text);

  // Element i of the values, the last one past the end, none for an empty
  // list or another kind.
  std::optional<double> value_at(size_t i) const {
    if (kind != Kind::Values || values.empty()) return std::nullopt;
    return values[std::min(i, values.size() - 1)];
  }

  bool operator==(const Nodata&) const = default;
};

}  // namespace gorvex::ops::warp
