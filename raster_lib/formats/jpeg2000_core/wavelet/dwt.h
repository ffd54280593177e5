// Multi-level 2-D wavelet transforms of one component.
//
// Two families:
//  - the writer's own pair (fwd_/inv_dwt_53_multilevel, fwd_/inv_dwt_97_
//    multilevel) on a packed layout: level l works on the first w_l * h_l
//    entries of the buffer read as h_l rows of w_l (row stride w_l), with
//    w_{l+1} = ceil(w_l / 2). Streams written by the writer depend on this
//    layout and on its 9/7 normalisation. The 9/7 pair keeps floating-point
//    values between levels and rounds once at the end, so a forward-inverse
//    round trip gives the samples back (rounding between levels would lose up
//    to a few units on deep decompositions);
//  - the standard inverses, in the usual in-place layout (level l on the
//    top-left w_l x h_l block, row stride = the component width, LL top-left,
//    HL right, LH below, HH diagonal). The with-origin variants take the
//    tile-component's origin on the component grid: level spans map both ends
//    to ceil(end / 2) and each line is merged with the parity of its start.
//    Each level undoes rows first, then columns: the encoder transformed
//    columns first, and the integer 5/3 steps do not commute.
//
// Buffers must hold width * height entries; a shorter buffer is left
// untouched (the inverses returning samples then return an empty list).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kxraster::formats::jpeg2000_core {

void fwd_dwt_53_multilevel(std::span<int32_t> buf, uint32_t width, uint32_t height, uint8_t levels);
std::vector<double> fwd_dwt_97_multilevel(std::span<const int32_t> samples, uint32_t width, uint32_t height,
                                          uint8_t levels);
void inv_dwt_53_multilevel(std::span<int32_t> buf, uint32_t width, uint32_t height, uint8_t levels);
std::vector<int32_t> inv_dwt_97_multilevel(std::span<const double> coeffs, uint32_t width, uint32_t height,
                                           uint8_t levels);

void inv_dwt_53_multilevel_proper(std::span<int32_t> buf, uint32_t stride, uint32_t height, uint8_t levels);
std::vector<int32_t> inv_dwt_97_multilevel_proper(std::span<const double> coeffs, uint32_t stride,
                                                  uint32_t height, uint8_t levels);
void inv_dwt_53_multilevel_proper_with_origin(std::span<int32_t> buf, uint32_t stride, uint32_t height,
                                              uint8_t levels, uint32_t origin_x, uint32_t origin_y);
std::vector<int32_t> inv_dwt_97_multilevel_proper_with_origin(std::span<const double> coeffs, uint32_t stride,
                                                              uint32_t height, uint8_t levels, uint32_t origin_x,
                                                              uint32_t origin_y);

// The 9/7 standard inverse without the final rounding (for callers that keep
// floating-point samples); same layout and origin rules.
void inv_dwt_97_proper_in_place(std::span<double> plane, uint32_t stride, uint32_t height, uint8_t levels,
                                uint32_t origin_x, uint32_t origin_y);

}  // namespace kxraster::formats::jpeg2000_core
