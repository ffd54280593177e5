// Asset grouping: the usable raster assets of a list of items, sorted into
// groups that share one pixel grid (collection, asset key, CRS text), each
// asset placed on the ground from its projection-extension fields. One
// (collection, asset key, CRS text) triple is one mosaic.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/crs/spatial_ref.h"
#include "core/stac/document.h"
#include "core/stac/items.h"
#include "core/stac/names.h"

namespace gorvex::stac {

struct AssetItem {
  std::string href;      // resolved against the item's base
  std::string base;      // where the item was found (for the reference check)
  std::string datetime;  // the item's non-empty "datetime" property, else its "start_datetime", or ""
  uint64_t width = 1;
  uint64_t height = 1;
  double min_x = 0, min_y = 0, max_x = 0, max_y = 0;
};

struct AssetGroup {
  Json bands;  // of the first asset: "bands" when an array, else "eo:bands"
  std::map<std::string, std::vector<AssetItem>> by_crs;
};

// collection -> asset key -> group; keys in byte order.
using Groups = std::map<std::string, std::map<std::string, AssetGroup>>;

// Only the collection, asset and crs filters are used.
Groups group_assets(const Items& items, const Filters& filters);

// The number of mosaics: CRS texts summed over every group.
size_t mosaic_count(const Groups& groups);

// The CRS of a group's text (a PROJJSON object or anything SpatialRef::parse
// reads, which never opens files); empty when nothing can be read.
crs::SpatialRef crs_of(std::string_view text);

// Letters and digits kept, every other run of characters one '_', a trailing
// '_' dropped: "EPSG:32633" -> "EPSG_32633".
std::string sanitize_crs(std::string_view text);

}  // namespace gorvex::stac
