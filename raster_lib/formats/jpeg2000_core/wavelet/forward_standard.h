// Forward 2-D wavelets of the standard codestream layout.
//
// Standard in-place layout (level l on the top-left w_l x h_l block, row
// stride = width; LL top-left, HL right, LH below, HH diagonal), origin 0;
// exact inverses of inv_dwt_53_multilevel_proper and
// inv_dwt_97_proper_in_place (columns first, then rows, per level).
//
// With origin 0 every level starts on an even coordinate: a line of n samples
// splits into ceil(n/2) low-pass and floor(n/2) high-pass samples, and a line
// of one sample is left as it is. Missing neighbours mirror about the ends.
// The 9/7 transform scales the low-pass band by 1/K and the high-pass band by
// K, the normalisation the standard's inverse undoes (K on low, 1/K on high):
// quantisation step sizes are then taken relative to the subband's nominal
// range with the usual gains (0 for LL, 1 for HL and LH, 2 for HH).
//
// Buffers must hold width * height entries; a shorter buffer is left
// untouched. Levels beyond the point where the block is 1 x 1 change nothing.
#pragma once

#include <cstdint>
#include <span>

namespace kxraster::formats::jpeg2000_core {

void fwd_dwt_53_multilevel_proper(std::span<int32_t> buf, uint32_t width, uint32_t height, uint8_t levels);
void fwd_dwt_97_multilevel_proper(std::span<double> buf, uint32_t width, uint32_t height, uint8_t levels);

}  // namespace kxraster::formats::jpeg2000_core
