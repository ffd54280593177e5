#include "raster_lib/formats/jpeg2000_core/entropy/block_switches.h"

namespace kxraster::formats::jpeg2000_core::entropy {

// The same four readings as EnvSnapshot::read, so that a decode through
// either entry point sees one rule for every text.
BlockSwitches BlockSwitches::from_environment() {
  BlockSwitches s;
  s.run_mode = env_runmode("JPEG2000_STDJK_ENABLE_RUNMODE");
  s.sample_list = env_switch("JPEG2000_DEBUG_CL_SIG_STREAM");
  s.sample_max = env_number("JPEG2000_DEBUG_CL_SIG_STREAM_MAX", 48);
  s.ll_cleanup_trace = env_switch("JPEG2000_DEBUG_LL_CLEANUP_TRACE");
  return s;
}

}  // namespace kxraster::formats::jpeg2000_core::entropy
