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
// once the thread's working arrays have grown to the block size). With
// max_passes, decoding stops after that many coding passes as T.800 counts
// them (the top plane's cleanup pass, then three per plane): a code-block
// whose layers were truncated is decoded from the passes it holds instead of
// from the 0xFF bytes implied past its end. Returns the passes decoded.
inline constexpr uint32_t kAllPasses = UINT32_MAX;
uint32_t decode_block_standard_j2k_into(std::span<const uint8_t> data, uint32_t width, uint32_t height,
                                        uint32_t num_bp, uint8_t orientation, uint32_t flags,
                                        const BlockSwitches& switches, std::span<int32_t> out,
                                        uint32_t max_passes = kAllPasses);

}  // namespace kxraster::formats::jpeg2000_core::entropy

namespace kxraster::formats::jpeg2000_core::entropy {

// The lowest bit-plane decoded for a non-zero coefficient of magnitude
// `magnitude` when `passes` coding passes of a num_bp-plane code-block were
// decoded: the plane below it is unknown, and a reconstruction places the
// value in the middle of what is left (T.800 E.1.1.1). 0 when every plane
// was decoded.
inline uint32_t lowest_decoded_plane(uint32_t magnitude, uint32_t num_bp, uint32_t passes) {
  if (num_bp == 0) return 0;
  const uint64_t all = 3ull * num_bp - 2;
  if (passes >= all) return 0;
  if (passes <= 1) return num_bp - 1;
  const uint32_t extra = (passes - 1) / 3, rem = (passes - 1) % 3;
  const uint32_t top_done = num_bp - 1 - extra;  // plane whose cleanup pass completed last
  if (rem == 0) return top_done;
  const uint32_t p = top_done - 1;  // plane in progress
  if (rem == 2) return p;           // significance and refinement passes of p done
  // Only its significance pass: samples that became significant there have p.
  return (uint64_t(magnitude) >> (p + 1)) == 0 ? p : p + 1;
}

}  // namespace kxraster::formats::jpeg2000_core::entropy
