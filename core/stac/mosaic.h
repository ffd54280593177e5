// The window source behind a STAC mosaic: the assets of one group on one
// north-up grid in one CRS, painted in ascending "datetime" order (newest on
// top, nodata letting older assets show through), each asset read through its
// own lazy raster, opened when a window first touches it.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/lazy/lazy_raster.h"
#include "core/lazy/window_source.h"
#include "core/stac/grouping.h"

namespace gorvex::stac {

struct MosaicEntry {
  AssetItem item;
  std::optional<lazy::LazyRaster> reader;
};

class Mosaic : public lazy::WindowSource {
 public:
  std::optional<double> nodata;
  std::vector<MosaicEntry> items;  // paint order
  std::array<double, 6> geo_transform{};
  kxraster::DataType data_type = kxraster::DataType::U8;

  // No overview levels: every read is at full resolution.
  std::vector<std::pair<uint64_t, uint64_t>> overviews() const override { return {}; }
  Result<kxraster::RasterData> read(size_t level, const cog::Window& window,
                                    std::span<const uint64_t> bands) override;

  // Opens the reader of one entry (kept for later windows).
  Result<lazy::LazyRaster*> reader(MosaicEntry& entry);
};

// Whether every value of `from` is a value of `to`.
bool holds(kxraster::DataType to, kxraster::DataType from);

}  // namespace gorvex::stac
