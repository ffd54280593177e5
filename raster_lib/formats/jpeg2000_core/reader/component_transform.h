// The last steps of read_all_components on pixel-interleaved samples: the
// inverse multiple component transform and the clamp to each component's
// sample range.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"

namespace kxraster::formats::jpeg2000_core {

enum class ColourTransform : uint8_t { None, Reversible, Irreversible };

// The transform a codestream's COD asks to undo. As T.800 has it, MCT 1
// names the reversible transform with the 5/3 wavelet and the irreversible
// one with the 9/7 wavelet (OpenJPEG's lossy files carry 1); any other
// non-zero byte (this codec's writers use 2 for lossy files) names the
// irreversible one. Fewer than three components: none.
ColourTransform colour_transform_of(const GeoJp2& image);

// Undoes the colour transform on components 0..2 of every pixel of
// `interleaved` (`components` samples a pixel, at least 3); the
// irreversible one is rounded half away from zero and saturated to 32 bits.
// offsets[k] is the level shift component k was decoded with: it is taken
// off before the transform and put back after.
// With fraction_bits > 0 (irreversible only) components 0..2 arrive
// multiplied by 2^fraction_bits and leave as whole samples.
void inverse_component_transform(std::span<int32_t> interleaved, uint16_t components, ColourTransform transform,
                                 const std::array<int64_t, 3>& offsets, uint8_t fraction_bits = 0);

struct SampleRange {
  int64_t min = 0, max = 0;
};

// The range a component's samples are clamped to: with D its bit depth (from
// SIZ, else the image's; at most 32), -2^(D-1) .. 2^(D-1)-1 when signed,
// 0 .. 2^D-1 (at most 2^31-1) otherwise.
SampleRange component_sample_range(const GeoJp2& image, uint64_t component);

// Clamps sample p * ranges.size() + k to ranges[k].
void clamp_components(std::span<int32_t> interleaved, std::span<const SampleRange> ranges);

}  // namespace kxraster::formats::jpeg2000_core
