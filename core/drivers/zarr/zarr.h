// The Zarr driver: v2 and v3 stores read as rasters (eagerly, or lazily by
// windows with their overview levels) and written with overview levels.
//
// Files by concept: array.h (metadata of both versions, metadata_v2.cpp,
// metadata_v3.cpp), codecs.h and blosc.h (chunk codecs), chunks.h (chunk
// grid, sharding, sample placement), store.h (store discovery, reader.cpp),
// georef.h (georeferencing on read), raster_view.h (an array as a raster,
// windows of it), pyramid.h (lazy reading of a store and its levels),
// writer.h (stores, levels and arrays written).
#pragma once

#include "core/drivers/zarr/pyramid.h"
#include "core/drivers/zarr/store.h"
#include "core/drivers/zarr/writer.h"
