#include "raster_lib/formats/jpeg2000_core/entropy/block_switches.h"

#include <cstdlib>
#include <string_view>

namespace kxraster::formats::jpeg2000_core::entropy {
namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = uint8_t(s[i]);
    const int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + size_t(extra) > s.size() - 1) return false;
    for (int k = 1; k <= extra; ++k)
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    i += size_t(extra) + 1;
  }
  return true;
}

}  // namespace

BlockSwitches BlockSwitches::from_environment() {
  BlockSwitches s;
  // Run mode is on unless the variable holds readable text other than "1"/"true".
  if (const char* v = std::getenv("JPEG2000_STDJK_ENABLE_RUNMODE"); v && valid_utf8(v)) s.run_mode = env_switch_value(v);
  s.sample_list = env_switch("JPEG2000_DEBUG_CL_SIG_STREAM");
  s.sample_max = env_number("JPEG2000_DEBUG_CL_SIG_STREAM_MAX", 48);
  s.ll_cleanup_trace = env_switch("JPEG2000_DEBUG_LL_CLEANUP_TRACE");
  return s;
}

}  // namespace kxraster::formats::jpeg2000_core::entropy
