// The single-block codestream of GeoJp2Writer: an ordinary main header with
// the layout mark, then one tile-part whose payload holds one private block
// stream per component (length-prefixed when there are two or more).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"
#include "raster_lib/formats/jpeg2000_core/writer/geo_jp2_writer.h"

namespace kxraster::formats::jpeg2000_core {

Jp2Result<std::vector<uint8_t>> encode_legacy_codestream(const GeoJp2Writer& writer,
                                                         std::span<const int32_t> samples);

}  // namespace kxraster::formats::jpeg2000_core
