// Forward colour transforms of the writer: the reversible one (RCT, integer,
// lossless files) and the irreversible one (ICT, lossy files), applied to the
// first three components before the wavelet.
//
// RCT: Y = floor((R + 2G + B) / 4), Cb = B - G, Cr = R - G; the reader's
// G = Y - floor((Cb + Cr) / 4), R = Cr + G, B = Cb + G undoes it exactly.
// ICT: the YCbCr matrix (0.299, 0.587, 0.114 / -0.16875, -0.33126, 0.5 /
// 0.5, -0.41869, -0.08131).
//
// The planes should be equally long; only their common length is transformed.
#pragma once

#include <cstdint>
#include <span>

namespace kxraster::formats::jpeg2000_core {

// Forward colour transforms on three equally long planes, in place, after the level shift.
void forward_rct(std::span<int32_t> c0, std::span<int32_t> c1, std::span<int32_t> c2);
void forward_ict(std::span<double> c0, std::span<double> c1, std::span<double> c2);

}  // namespace kxraster::formats::jpeg2000_core
