// The single-block decoding path: the codec's own legacy layout, where each
// component is one block stream covering the whole plane (see
// codestream/legacy_mark.h for how such files are recognised).
//
// Payload: the packet data of tile 0's tile-parts joined in TPsot order. One
// component: the whole payload is its stream. Several: each stream follows a
// 4-byte big-endian length; payloads whose prefixes do not fit are read as
// streams placed back to back, each ending where the block decoder stopped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"
#include "raster_lib/formats/jpeg2000_core/reader/env_snapshot.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"

namespace kxraster::formats::jpeg2000_core {

// Bit-planes of a legacy block stream: min((B + L) mod 256, 31).
uint32_t legacy_bit_planes(uint32_t bit_depth, uint8_t levels);

// Tile 0's packet data, its tile-parts joined in tile-part index order: a
// view into the codestream when there is one tile-part, else a joined copy.
struct LegacyPayload {
  std::vector<uint8_t> joined;
  std::span<const uint8_t> bytes;
};
Jp2Result<LegacyPayload> legacy_tile_payload(const GeoJp2& image);

// Width x height samples of `component`, level-shifted back for unsigned
// components (signed ones are stored unshifted).
Jp2Result<std::vector<int32_t>> decode_component_single_layer(const GeoJp2& image, uint16_t component,
                                                              const EnvSnapshot& env);

}  // namespace kxraster::formats::jpeg2000_core
