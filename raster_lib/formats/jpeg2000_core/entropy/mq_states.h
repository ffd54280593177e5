// Probability states and coding contexts of the MQ arithmetic coder
// (ITU-T T.800 Annex C, Table C.2).
#pragma once

#include <array>
#include <cstdint>

namespace kxraster::formats::jpeg2000_core::entropy {

struct MqState {
  uint16_t qe;      // probability estimate of the less probable symbol
  uint8_t nmps;     // next state after a more probable symbol
  uint8_t nlps;     // next state after a less probable symbol
  uint8_t switch_;  // 1: exchange the MPS sense after a less probable symbol
  uint8_t reserved;
};

inline constexpr int kMqStateCount = 47;
extern const std::array<MqState, kMqStateCount> kMqStates;

struct MqContext {
  uint8_t state = 0;  // 0..46
  uint8_t mps = 0;    // 0 or 1
};

inline constexpr int kMqContextCount = 19;
using MqContexts = std::array<MqContext, kMqContextCount>;

// Fixed context numbers shared by the block coders.
inline constexpr int kCtxRunLength = 17;  // standard coder: run-length decision
inline constexpr int kCtxUniform = 18;    // standard coder: run position; own coder: cleanup significance

// The standard code-block coder's start: every context in state 0, MPS 0,
// except the all-zero neighbourhood (state 4), run-length (3) and uniform (46).
MqContexts standard_initial_contexts();
// The codec's own block stream starts every context in state 0, MPS 0.
MqContexts own_initial_contexts();

}  // namespace kxraster::formats::jpeg2000_core::entropy
