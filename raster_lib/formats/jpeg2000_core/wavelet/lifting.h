// One-dimensional lifting steps of the 5/3 and 9/7 wavelets.
//
// A line of n coefficients handed to an inverse holds its low-pass half first
// and its high-pass half after it; the forward steps leave the line in natural
// order and the deinterleave produces that split. Missing neighbours mirror:
// x[-1] stands for x[1] and x[n] for x[n-2]. Lines shorter than two samples
// are left alone by every lifting step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kxraster::formats::jpeg2000_core {

// The 9/7 lifting constants.
inline constexpr double kAlpha = -1.586134342059924;
inline constexpr double kBeta = -0.052980118572961;
inline constexpr double kGamma = 0.882911075530934;
inline constexpr double kDelta = 0.443506852043971;
inline constexpr double kK = 1.230174104914001;
inline constexpr double kInvK = 0.8128930661159609;

// 9/7 lifting of the writer's own layout (in natural sample order). With an
// odd n the last sample takes no part in the two even-position steps.
void fwd_lift_97(std::span<double> x);
void inv_lift_97(std::span<double> x);

// 5/3 lifting in natural order, phase 0, 64-bit intermediates.
void fwd_lift_53(std::span<int32_t> x);
void inv_lift_53(std::span<int32_t> x);

// Standard inverse lifting of a line in natural order whose low-pass samples
// sit at the positions of parity `phase` (the parity of the line's first
// coordinate). A single sample at an odd coordinate is a high-pass sample
// carrying twice the value and is halved.
void inv_lift_53_phase(std::span<int32_t> x, bool phase);
void inv_lift_97_phase(std::span<double> x, bool phase);

// Split a natural-order line into low | high (phase 0).
void deinterleave_i(std::span<int32_t> x, std::span<int32_t> scratch);
void deinterleave_f(std::span<double> x, std::span<double> scratch);

// Merge low | high back into natural order (phase 0).
void interleave_f(std::span<double> x);
void interleave_f(std::span<double> x, std::span<double> scratch);
void interleave_i(std::span<int32_t> x, std::span<int32_t> scratch);

// Merge with a phase: with phase 1 the first floor(n/2) entries are the
// low-pass ones and land on the odd positions.
void interleave_with_phase(std::span<int32_t> x, bool phase);
void interleave_with_phase(std::span<int32_t> x, bool phase, std::span<int32_t> scratch);
void interleave_with_phase_f(std::span<double> x, bool phase, std::span<double> scratch);

// Round to the nearest integer (halves away from zero), saturating to 32 bits,
// NaN to 0.
int32_t round_to_i32(double v);

}  // namespace kxraster::formats::jpeg2000_core
