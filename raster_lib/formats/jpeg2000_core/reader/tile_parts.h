// Listing and validating the tile-parts of a codestream
// (GeoJp2::parse_tile_parts, declared with the record in geo_jp2.h).
#pragma once

#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
