// Bands whose nodata differs from the raster's: formats that hold one value
// for all bands (a GeoTIFF's GDAL_NODATA) leave the others to a side file,
// and a VRT states one per band.
#pragma once

#include <cmath>
#include <optional>
#include <vector>

#include "core/band_attributes.h"

namespace gorvex {

// Marks as their own the bands whose nodata differs from the raster's
// (`nodata`): `per_band` holds each band's value, band 1 first, where a side
// file states values band by band beside the format's one value; a band past
// it or without a value there has `rest` (the format's value). `bands` grows
// to `count` when a band is marked.
inline void mark_own_nodata(std::vector<BandAttributes>& bands, size_t count, std::optional<double> nodata,
                            const std::vector<std::optional<double>>& per_band, std::optional<double> rest) {
  if (per_band.empty()) return;
  for (size_t b = 0; b < count; ++b) {
    const std::optional<double> own = b < per_band.size() && per_band[b] ? per_band[b] : rest;
    const bool same = own.has_value() == nodata.has_value() &&
                      (!own || *own == *nodata || (std::isnan(*own) && std::isnan(*nodata)));
    if (same) continue;
    if (bands.size() < count) bands.resize(count);
    bands[b].own_nodata = true;
    bands[b].nodata = own;
  }
}

}  // namespace gorvex
