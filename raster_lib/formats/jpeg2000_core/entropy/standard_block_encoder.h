// Standard JPEG 2000 code-block encoder (T.800 Annex D), the mirror of
// decode_block_standard_j2k_with_probe: stripes of four rows, significance
// propagation, refinement and cleanup passes with run-length coding, all
// passes in one MQ codeword terminated once at the end (no code-block style
// options).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/error.h"

namespace kxraster::formats::jpeg2000_core::entropy {

struct StandardBlockCode {
  std::vector<uint8_t> data;  // the codeword
  uint32_t num_planes = 0;    // bit-planes coded (the magnitude's bit length; 0 for an all-zero block)
  uint32_t num_passes = 0;    // coding passes: 3 * num_planes - 2, or 0
};

// Codes the block with as many planes as its largest magnitude needs; a
// packet header signals the missing top planes. orientation: 0 LL, 1 HL,
// 2 LH, 3 HH. A coefficient count other than width x height is refused.
Jp2Result<StandardBlockCode> encode_block_standard(std::span<const int32_t> coefficients, uint32_t width,
                                                  uint32_t height, uint8_t orientation);

}  // namespace kxraster::formats::jpeg2000_core::entropy
