// Code-block decoders.
//
// decode_block_with_consumed reads the codec's own block stream (see
// block_encoder.h); decode_block_standard_j2k_with_probe reads a standard
// JPEG 2000 code-block codeword (T.800 Annex D: stripes of four rows, three
// passes per plane, run-length coding in the cleanup pass, all passes in one
// MQ codeword). Both decode num_bp whole bit-planes, from num_bp - 1 down to
// 0, and return signed magnitudes without a reconstruction offset. Neither
// fails: past the end of the data the MQ decoder reads 1-bits.
//
// Diagnostic lines go to standard error as the BlockSwitches ask; the
// overloads without switches read them from the environment once per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/entropy/block_switches.h"

namespace kxraster::formats::jpeg2000_core::entropy {

struct OwnBlockDecode {
  std::vector<int32_t> coefficients;  // width x height, row-major
  // Index of the codeword byte the MQ decoder loaded last, capped at the data
  // length: the stream length or one less when the codeword is all of the
  // data; up to two bytes past the codeword when more data follows.
  size_t consumed = 0;
};

OwnBlockDecode decode_block_with_consumed(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                          uint32_t num_bp);
OwnBlockDecode decode_block_with_consumed(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                          uint32_t num_bp, const BlockSwitches& switches);

// Pass-skipping flags of the standard decoder (diagnostic runs only).
inline constexpr uint32_t kSkipSignificancePass = 0x1;
inline constexpr uint32_t kSkipRefinementPass = 0x100;
inline constexpr uint32_t kSkipCleanupPass = 0x10000;

// orientation: 0 LL, 1 HL, 2 LH, 3 HH. num_bp above 32 is taken as 32.
std::vector<int32_t> decode_block_standard_j2k_with_probe(std::span<const uint8_t> data, uint32_t width,
                                                          uint32_t height, uint32_t num_bp, uint8_t orientation,
                                                          uint32_t flags);
std::vector<int32_t> decode_block_standard_j2k_with_probe(std::span<const uint8_t> data, uint32_t width,
                                                          uint32_t height, uint32_t num_bp, uint8_t orientation,
                                                          uint32_t flags, const BlockSwitches& switches);
// The same into a caller's buffer of width x height values (no allocation
// once the thread's working arrays have grown to the block size).
void decode_block_standard_j2k_into(std::span<const uint8_t> data, uint32_t width, uint32_t height, uint32_t num_bp,
                                    uint8_t orientation, uint32_t flags, const BlockSwitches& switches,
                                    std::span<int32_t> out);

}  // namespace kxraster::formats::jpeg2000_core::entropy
