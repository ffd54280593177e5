// The multi-layer decoding path: standard packets of a codestream with one
// tile in one tile-part, one precinct per resolution and one code-block per
// subband (no precinct sizes in COD, several quality layers). Packet headers
// are parsed here, each code-block's bytes gathered over the layers, and the
// component rebuilt with the standard code-block decoder and the standard
// inverse wavelets.
#pragma once

#include <cstdint>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"
#include "raster_lib/formats/jpeg2000_core/reader/env_snapshot.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"

namespace kxraster::formats::jpeg2000_core {

// Ok when the codestream stays within what this path decodes faithfully;
// otherwise an InvalidCodestream error naming the first limit it passes
// (several tiles or tile-parts, explicit precincts, a subband larger than a
// code-block, code-block style options, POC, COC/QCC, RGN, PPM/PPT,
// subsampled components, an image or tile offset).
Jp2Result<void> check_multi_layer_limits(const GeoJp2& image);

// Width x height samples of `component`, row-major; streams beyond the
// limits above are refused, not misread.
Jp2Result<std::vector<int32_t>> decode_component_v2(const GeoJp2& image, uint16_t component, const EnvSnapshot& env);
Jp2Result<std::vector<int32_t>> decode_component_v2(const GeoJp2& image, uint16_t component);

}  // namespace kxraster::formats::jpeg2000_core
