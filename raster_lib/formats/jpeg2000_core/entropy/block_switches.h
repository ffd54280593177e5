// The environment switches of the code-block decoders, read once into a
// value so that one decode never sees the environment change under it.
#pragma once

#include <cstdint>

#include "raster_lib/formats/jpeg2000_core/reader/env_snapshot.h"

namespace kxraster::formats::jpeg2000_core::entropy {

struct BlockSwitches {
  bool run_mode = true;           // JPEG2000_STDJK_ENABLE_RUNMODE
  bool sample_list = false;       // JPEG2000_DEBUG_CL_SIG_STREAM
  uint64_t sample_max = 48;       // JPEG2000_DEBUG_CL_SIG_STREAM_MAX
  bool ll_cleanup_trace = false;  // JPEG2000_DEBUG_LL_CLEANUP_TRACE

  // The four from a caller's snapshot of the whole reader's switches.
  static BlockSwitches from(const EnvSnapshot& env) {
    return {env.stdjk_enable_runmode, env.debug_cl_sig_stream, env.debug_cl_sig_stream_max,
            env.debug_ll_cleanup_trace};
  }
  // Reads the four variables now.
  static BlockSwitches from_environment();
};

}  // namespace kxraster::formats::jpeg2000_core::entropy
