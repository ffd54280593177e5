// TileWriteOptions: the one options record of the tile writers, set from
// creation options (upper-case keys) one at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace gorvex::tiles {

struct TileWriteOptions {
  std::optional<std::string> name;
  std::string type = "overlay";
  std::optional<std::string> description;
  std::optional<std::string> tile_format;  // upper-cased
  std::optional<uint8_t> minzoom;
  std::optional<uint8_t> maxzoom;
  std::string zoom_level_strategy = "AUTO";  // upper-cased
  std::optional<std::string> resampling;
  uint8_t quality = 75;
  uint32_t extent = 4096;
  uint32_t buffer = 80;
  uint64_t max_size = 500000;
  uint64_t max_features = 200000;
  double simplification = 0;
  std::optional<double> simplification_max_zoom;

  static TileWriteOptions defaults() { return TileWriteOptions{}; }
  // True when the key is one of the tile writers' keys (the record may have
  // changed), false when it is not one (nothing changed); InvalidArgument for
  // a value it cannot use (nothing changed).
  Result<bool> set(std::string_view key, std::string_view value);

  bool operator==(const TileWriteOptions&) const = default;
};

}  // namespace gorvex::tiles
