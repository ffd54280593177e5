// Undoing the TIFF predictors on decoded rows, in place.
//
// Horizontal differencing (predictor 2, TIFF 6.0 section 14) stores each
// sample as the difference to the same sample of the pixel before it; the
// floating-point predictor (predictor 3, Adobe TIFF Technical Note 3) splits
// each row into byte planes, most significant plane first whatever the file's
// byte order, and differences the bytes. Undoing either is a running sum
// along the row, which is where a decode of such a file spends much of its
// time once the codec is fast, so the single-sample cases run several lanes
// of the sum at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kxgeotiff {

// Sums `rows` rows of `row_samples` native samples of `bytes` bytes each
// (1, 2, 4 or 8), rows `row_bytes` apart, with `spp` samples per pixel.
void undo_horizontal(uint8_t* data, size_t rows, size_t row_bytes, size_t row_samples, size_t spp,
                     size_t bytes);

// Sums the bytes of each row with stride `spp` and gathers the byte planes
// into native samples of `bytes` bytes (2, 4 or 8). `scratch` holds at least
// row_bytes bytes.
void undo_floating_point(uint8_t* data, size_t rows, size_t row_bytes, size_t row_samples, size_t spp,
                         size_t bytes, uint8_t* scratch);

}  // namespace kxgeotiff
