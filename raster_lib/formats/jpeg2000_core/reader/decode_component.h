// Choosing how a component is decoded, and the per-component sample format
// the decoding paths and read_all_components share.
#pragma once

#include <cstdint>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"
#include "raster_lib/formats/jpeg2000_core/reader/env_snapshot.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"

namespace kxraster::formats::jpeg2000_core {

enum class DecodePath : uint8_t {
  Standard,     // decode_component_proper: any standard codestream
  SingleBlock,  // the codec's own legacy layout (marked files only)
  MultiLayer,   // decode_component_v2: several layers within its limits
};

// The path GeoJp2::decode_component takes. The single-block path is only
// for files that carry the legacy layout mark: an unmarked single-layer
// stream holds standard packets, which the single-block reader would turn
// into noise.
DecodePath choose_decode_path(const GeoJp2& image);

// Bit depth and signedness of a component: from its SIZ entry, else the
// image's (component 0's) values.
struct ComponentFormat {
  uint32_t bit_depth = 8;
  bool is_signed = false;
};
ComponentFormat component_format(const GeoJp2& image, uint64_t component);

// GeoJp2::decode_component with the caller's snapshot of the switches.
// fraction_bits > 0 asks the standard path for 9/7 samples scaled by
// 2^fraction_bits (see decode_component_proper); the caller only asks when
// choose_decode_path gives Standard.
Jp2Result<std::vector<int32_t>> decode_component_with_env(const GeoJp2& image, uint16_t component,
                                                          const EnvSnapshot& env, uint8_t fraction_bits = 0);

}  // namespace kxraster::formats::jpeg2000_core
