#include "raster_lib/formats/jpeg2000_core/entropy/block_switches.h"

#include <cstdlib>
#include <string_view>

#include "base/text.h"

namespace kxraster::formats::jpeg2000_core::entropy {
namespace {

bool is_on(const char* v) {
  if (!v) return false;
  const std::string_view s(v);
  return s == "1" || kxbase::ascii_iequals(s, "true");
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = uint8_t(s[i]);
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + size_t(extra) > s.size() - 1) return false;
    for (int k = 1; k <= extra; ++k)
      if ((uint8_t(s[i + k]) & 0xC0) != 0x80) return false;
    i += size_t(extra) + 1;
  }
  return true;
}

uint64_t parse_count(const char* v, uint64_t fallback) {
  if (!v) return fallback;
  std::string_view s(v);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return fallback;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fallback;
    const uint64_t d = uint64_t(c - '0');
    if (n > (UINT64_MAX - d) / 10) return fallback;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

BlockSwitches BlockSwitches::from_environment() {
  BlockSwitches s;
  // Run mode is on unless the variable holds readable text other than "1"/"true".
  if (const char* v = std::getenv("JPEG2000_STDJK_ENABLE_RUNMODE"); v && valid_utf8(v)) s.run_mode = is_on(v);
  s.sample_list = is_on(std::getenv("JPEG2000_DEBUG_CL_SIG_STREAM"));
  s.sample_max = parse_count(std::getenv("JPEG2000_DEBUG_CL_SIG_STREAM_MAX"), 48);
  s.ll_cleanup_trace = is_on(std::getenv("JPEG2000_DEBUG_LL_CLEANUP_TRACE"));
  return s;
}

}  // namespace kxraster::formats::jpeg2000_core::entropy
