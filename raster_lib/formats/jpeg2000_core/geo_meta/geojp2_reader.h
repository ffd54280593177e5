// Reading the GeoJP2 payload (the mini TIFF after the UUID) of either byte
// order.
#pragma once

#include <cstdint>
#include <span>

#include "raster_lib/formats/jpeg2000_core/error.h"
#include "raster_lib/formats/jpeg2000_core/geo_meta/crs_info.h"

namespace kxraster::formats::jpeg2000_core::geo_meta {

// Fails (InvalidGeoJp2) only on a payload shorter than 8 bytes ("payload too
// short"), an unknown byte-order mark ("unknown byte order in mini-TIFF") or
// an IFD offset past the data ("IFD offset out of range"). Entries or tag
// data that run past the payload count as absent, never as errors.
Jp2Result<CrsInfo> parse_geojp2_payload(std::span<const uint8_t> payload);

}  // namespace kxraster::formats::jpeg2000_core::geo_meta
