// What a band carries beside its samples: the scale and offset that turn
// stored values into physical ones (physical = stored x scale + offset), a
// description, and named text items. GeoTIFF keeps them in GDAL_METADATA,
// and marks an alpha band in ExtraSamples.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "raster_lib/raster.h"

namespace gorvex {

struct BandAttributes {
  std::optional<double> scale;
  std::optional<double> offset;
  std::string description;
  kxraster::Metadata metadata;
  // The band is the opacity of the others (a TIFF associated or unassociated
  // alpha sample, a PNG alpha channel): a Byte or UInt16 RGBA or grey-alpha
  // raster takes it as its validity.
  bool alpha = false;
  // The band's own nodata, where the bands of a raster differ in it (a VRT
  // states one per band): `own_nodata` set and `nodata` the value, or none
  // for a band without. Unset: the band has the raster's nodata.
  bool own_nodata = false;
  std::optional<double> nodata;

  bool empty() const {
    return !scale && !offset && description.empty() && metadata.empty() && !alpha && !own_nodata;
  }
  // Whether GDAL_METADATA has anything to say about the band.
  bool has_items() const { return scale || offset || !description.empty() || !metadata.empty(); }
  bool operator==(const BandAttributes&) const = default;
};

// The attributes of the output bands `picked` (from 1) of a source whose
// bands carry `source` (empty: none carry any); empty when none is left.
inline std::vector<BandAttributes> pick_band_attributes(const std::vector<BandAttributes>& source,
                                                        const std::vector<size_t>& picked) {
  std::vector<BandAttributes> out;
  if (source.empty()) return out;
  bool any = false;
  for (size_t b : picked) {
    out.push_back(b >= 1 && b <= source.size() ? source[b - 1] : BandAttributes{});
    any = any || !out.back().empty();
  }
  if (!any) out.clear();
  return out;
}

}  // namespace gorvex
