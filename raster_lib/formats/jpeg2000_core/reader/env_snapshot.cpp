#include "raster_lib/formats/jpeg2000_core/reader/env_snapshot.h"

#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "base/utf8.h"

namespace kxraster::formats::jpeg2000_core {

bool env_presence_value(const char* text) { return text != nullptr; }

bool env_switch_value(const char* text) {
  if (text == nullptr) return false;
  std::string_view v(text);
  return v == "1" || kxbase::ascii_iequals(v, "true");
}

std::optional<uint64_t> env_optional_number_value(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view v(text);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(ch - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;  // beyond 64 bits
    n = n * 10 + d;
  }
  return n;
}

uint64_t env_number_value(const char* text, uint64_t fallback) {
  return env_optional_number_value(text).value_or(fallback);
}

bool env_runmode_value(const char* text) {
  if (text == nullptr || !kxbase::is_valid_utf8(text)) return true;
  return env_switch_value(text);
}

bool env_presence(const char* name) { return env_presence_value(std::getenv(name)); }
bool env_switch(const char* name) { return env_switch_value(std::getenv(name)); }
std::optional<uint64_t> env_optional_number(const char* name) {
  return env_optional_number_value(std::getenv(name));
}
uint64_t env_number(const char* name, uint64_t fallback) {
  return env_number_value(std::getenv(name), fallback);
}
bool env_runmode(const char* name) { return env_runmode_value(std::getenv(name)); }

EnvSnapshot EnvSnapshot::read() {
  EnvSnapshot s;
  s.stdjk_enable_runmode = env_runmode("JPEG2000_STDJK_ENABLE_RUNMODE");
  s.debug_cl_sig_stream = env_switch("JPEG2000_DEBUG_CL_SIG_STREAM");
  s.debug_cl_sig_stream_max = env_number("JPEG2000_DEBUG_CL_SIG_STREAM_MAX", 48);
  s.debug_ll_cleanup_trace = env_switch("JPEG2000_DEBUG_LL_CLEANUP_TRACE");

  s.debug_component_meta = env_presence("JPEG2000_DEBUG_COMPONENT_META");
  s.debug_dequant = env_presence("JPEG2000_DEBUG_DEQUANT");
  s.debug_native_mct_head = env_switch("JPEG2000_DEBUG_NATIVE_MCT_HEAD");
  s.debug_native_head = env_presence("JPEG2000_DEBUG_NATIVE_HEAD");

  s.debug_entropy_ab = env_presence("JPEG2000_DEBUG_ENTROPY_AB");
  s.debug_ll_block_ab = env_presence("JPEG2000_DEBUG_LL_BLOCK_AB");
  s.diff_force_legacy_t1 = env_switch("JPEG2000_DIFF_FORCE_LEGACY_T1");
  s.diff_force_legacy_t1_ll = env_switch("JPEG2000_DIFF_FORCE_LEGACY_T1_LL");
  s.diff_force_legacy_t1_hf = env_switch("JPEG2000_DIFF_FORCE_LEGACY_T1_HF");
  s.diff_ll_disable_sp = env_switch("JPEG2000_DIFF_LL_DISABLE_SP");
  s.diff_ll_disable_mr = env_switch("JPEG2000_DIFF_LL_DISABLE_MR");
  s.diff_ll_disable_cl = env_switch("JPEG2000_DIFF_LL_DISABLE_CL");
  s.force_legacy_idwt = env_switch("JPEG2000_FORCE_LEGACY_IDWT");
  s.swap_hl_lh_kind = env_switch("JPEG2000_SWAP_HL_LH_KIND");
  s.packet_assignment_trace = env_switch("JPEG2000_DEBUG_PACKET_ASSIGNMENT_TRACE");
  s.packet_assignment_comp = env_number("JPEG2000_DEBUG_PACKET_ASSIGNMENT_COMP", 0);
  s.packet_assignment_res_max = env_number("JPEG2000_DEBUG_PACKET_ASSIGNMENT_RES_MAX", 0);
  s.packet_assignment_layer_max = env_number("JPEG2000_DEBUG_PACKET_ASSIGNMENT_LAYER_MAX", 0);
  s.packet_assignment_precinct_max = env_number("JPEG2000_DEBUG_PACKET_ASSIGNMENT_PRECINCT_MAX", 3);
  s.packet_probe_comp = env_optional_number("JPEG2000_PACKET_PROBE_COMP");
  s.packet_probe_res = env_optional_number("JPEG2000_PACKET_PROBE_RES");
  s.packet_probe_precinct = env_optional_number("JPEG2000_PACKET_PROBE_PRECINCT");
  s.packet_probe_layer = env_optional_number("JPEG2000_PACKET_PROBE_LAYER");

  s.force_component_first_precinct_order = env_switch("JPEG2000_FORCE_COMPONENT_FIRST_PRECINCT_ORDER");
  s.force_x_major_precinct_order = env_switch("JPEG2000_FORCE_X_MAJOR_PRECINCT_ORDER");
  return s;
}

}  // namespace kxraster::formats::jpeg2000_core
