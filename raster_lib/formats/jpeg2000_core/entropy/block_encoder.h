// Encoder of the codec's own block stream: one MQ codeword carrying every
// bit of every coefficient of a rectangular block, most significant plane
// first, in three row-major passes per plane (significance propagation,
// refinement, cleanup) with contexts chosen by the number of significant
// neighbours. The stream records neither its plane count nor its size; the
// decoder must be told both.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"

namespace kxraster::formats::jpeg2000_core::entropy {

// Bit length of the largest magnitude, at least 1 (an all-zero block is one
// plane of zeros).
uint32_t block_bit_planes(std::span<const int32_t> coefficients);

// Codes exactly num_planes bit-planes (planes num_planes - 1 .. 0, leading
// all-zero planes included), so a decoder told the same count reproduces the
// block. A magnitude of 2^num_planes or more cannot be carried and is refused;
// so is a coefficient count other than width x height or more than 32 planes.
// An empty block is the empty codeword FF 7F.
Jp2Result<std::vector<uint8_t>> encode_block(std::span<const int32_t> coefficients, uint32_t width, uint32_t height,
                                             uint32_t num_planes);

}  // namespace kxraster::formats::jpeg2000_core::entropy
