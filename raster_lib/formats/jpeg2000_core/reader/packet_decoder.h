// The standard packet decoder: decodes one component of a codestream laid
// out as the standard prescribes (any number of tiles, layers and precincts,
// the five progression orders, SOP and EPH markers).
//
// It gathers each tile's packet data from its tile-parts, lays the tile out,
// reads every packet header of every component in progression order (each
// component keeps its own code-block states and tag trees; only the requested
// component's bytes are kept), then reconstructs the tile. Damaged or short
// packet data never fails: a header that runs out of data ends that packet,
// a body running past the tile's data ends the tile, missing tiles stay 0.
//
// Streams whose reconstruction needs features this decoder does not apply
// (progression order changes, per-component or per-tile coding and
// quantisation styles, regions of interest, packed packet headers, code-block
// styles with several codeword segments or other context rules, subsampled
// components, an image or tile grid offset) are refused with an
// InvalidCodestream error naming the feature instead of being decoded into
// wrong samples.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"
#include "raster_lib/formats/jpeg2000_core/reader/env_snapshot.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"

namespace kxraster::formats::jpeg2000_core {

// The component plane: width x height signed samples, row-major, where width
// and height are those of the SIZ image area. Reads the JPEG2000_ variables
// once at entry.
Jp2Result<std::vector<int32_t>> decode_component_proper(const GeoJp2& image, uint64_t component);
Jp2Result<std::vector<int32_t>> decode_component_proper(const GeoJp2& image, uint64_t component,
                                                        const EnvSnapshot& env);
// With the 9/7 wavelet, samples multiplied by 2^fraction_bits and rounded
// once (the caller keeps that many fraction bits through its colour
// transform); the 5/3 wavelet ignores it.
Jp2Result<std::vector<int32_t>> decode_component_proper(const GeoJp2& image, uint64_t component,
                                                        const EnvSnapshot& env, uint8_t fraction_bits);

// The first feature of the codestream that decode_component_proper cannot
// reconstruct faithfully, as the text of its refusal; nothing when there is none.
std::optional<std::string> unsupported_feature(const GeoJp2& image, const std::vector<TilePartInfo>& tile_parts);

}  // namespace kxraster::formats::jpeg2000_core
