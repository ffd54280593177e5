// Opening a JPEG 2000 file: GeoJp2::open, declared with the record in
// geo_jp2.h, and the box walk it uses.
#pragma once

#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
