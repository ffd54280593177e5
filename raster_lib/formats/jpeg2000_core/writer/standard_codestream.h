// The standard codestream of GeoJp2Writer: SOC, SIZ, COD, QCD, COM, one tile
// in one tile-part whose packets any JPEG 2000 decoder reads, EOC.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"
#include "raster_lib/formats/jpeg2000_core/writer/geo_jp2_writer.h"

namespace kxraster::formats::jpeg2000_core {

// Encodes `samples` (pixel-interleaved 32-bit integers of writer.bit_depth
// and writer.is_signed) with the writer's size, components, levels,
// compression and comment. The writer is taken as validated.
Jp2Result<std::vector<uint8_t>> encode_standard_codestream(const GeoJp2Writer& writer,
                                                           std::span<const int32_t> samples);

// The same with precincts of 2^precinct_exp (7 ... 15) at every resolution,
// written in COD when not the default 2^15.
inline constexpr uint8_t kDefaultPrecinctExp = 15;
Jp2Result<std::vector<uint8_t>> encode_standard_codestream(const GeoJp2Writer& writer,
                                                           std::span<const int32_t> samples, uint8_t precinct_exp);

// Psot for a tile-part of this many bytes (SOT marker to the end of its
// data): the length itself, or 0 ("up to EOC", allowed for the last
// tile-part) when it does not fit 32 bits.
uint32_t tile_part_length_field(uint64_t tile_part_bytes);

}  // namespace kxraster::formats::jpeg2000_core
