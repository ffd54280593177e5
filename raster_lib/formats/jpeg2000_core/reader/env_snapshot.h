// The reader's JPEG2000_ environment switches, read once per call.
//
// Every decoding call takes one EnvSnapshot at its entry and passes it down,
// so one call sees one consistent set of values and nothing is cached between
// calls. Three kinds of variable exist:
//   presence - on when set to any text, even empty;
//   switch   - on for "1" or "true" in any ASCII letter case;
//   number   - unsigned decimal digits with an optional leading "+"; anything
//              else (empty, a lone sign, other characters, overflow) gives the
//              default, or "unset" for the optional kind.
#pragma once

#include <cstdint>
#include <optional>

namespace kxraster::formats::jpeg2000_core {

// The value parsers, on a variable's text (nullptr = not set).
bool env_presence_value(const char* text);
bool env_switch_value(const char* text);
std::optional<uint64_t> env_optional_number_value(const char* text);
uint64_t env_number_value(const char* text, uint64_t fallback);
// The run-mode switch: on when unset and when the text is not valid UTF-8,
// else a switch ("1" or "true" in any case).
bool env_runmode_value(const char* text);

// The same, reading the variable named (for the few read per tile).
bool env_presence(const char* name);
bool env_switch(const char* name);
std::optional<uint64_t> env_optional_number(const char* name);
uint64_t env_number(const char* name, uint64_t fallback);
bool env_runmode(const char* name);

struct EnvSnapshot {
  // Code-block decoders.
  bool stdjk_enable_runmode = true;       // JPEG2000_STDJK_ENABLE_RUNMODE (on unless set to readable text other than 1/true)
  bool debug_cl_sig_stream = false;       // JPEG2000_DEBUG_CL_SIG_STREAM (switch)
  uint64_t debug_cl_sig_stream_max = 48;  // JPEG2000_DEBUG_CL_SIG_STREAM_MAX (number, 48)
  bool debug_ll_cleanup_trace = false;    // JPEG2000_DEBUG_LL_CLEANUP_TRACE (switch)

  // Component decoding paths and the raster adapter.
  bool debug_component_meta = false;    // JPEG2000_DEBUG_COMPONENT_META (presence)
  bool debug_dequant = false;           // JPEG2000_DEBUG_DEQUANT (presence)
  bool debug_native_mct_head = false;   // JPEG2000_DEBUG_NATIVE_MCT_HEAD (switch)
  bool debug_native_head = false;       // JPEG2000_DEBUG_NATIVE_HEAD (presence)

  // Standard packet decoder and tile reconstruction.
  bool debug_entropy_ab = false;        // JPEG2000_DEBUG_ENTROPY_AB (presence)
  bool debug_ll_block_ab = false;       // JPEG2000_DEBUG_LL_BLOCK_AB (presence)
  bool diff_force_legacy_t1 = false;    // JPEG2000_DIFF_FORCE_LEGACY_T1 (switch)
  bool diff_force_legacy_t1_ll = false; // JPEG2000_DIFF_FORCE_LEGACY_T1_LL (switch)
  bool diff_force_legacy_t1_hf = false; // JPEG2000_DIFF_FORCE_LEGACY_T1_HF (switch)
  bool diff_ll_disable_sp = false;      // JPEG2000_DIFF_LL_DISABLE_SP (switch)
  bool diff_ll_disable_mr = false;      // JPEG2000_DIFF_LL_DISABLE_MR (switch)
  bool diff_ll_disable_cl = false;      // JPEG2000_DIFF_LL_DISABLE_CL (switch)
  bool force_legacy_idwt = false;       // JPEG2000_FORCE_LEGACY_IDWT (switch)
  bool swap_hl_lh_kind = false;         // JPEG2000_SWAP_HL_LH_KIND (switch)
  bool packet_assignment_trace = false;         // JPEG2000_DEBUG_PACKET_ASSIGNMENT_TRACE (switch)
  uint64_t packet_assignment_comp = 0;          // JPEG2000_DEBUG_PACKET_ASSIGNMENT_COMP (number, 0)
  uint64_t packet_assignment_res_max = 0;       // JPEG2000_DEBUG_PACKET_ASSIGNMENT_RES_MAX (number, 0)
  uint64_t packet_assignment_layer_max = 0;     // JPEG2000_DEBUG_PACKET_ASSIGNMENT_LAYER_MAX (number, 0)
  uint64_t packet_assignment_precinct_max = 3;  // JPEG2000_DEBUG_PACKET_ASSIGNMENT_PRECINCT_MAX (number, 3)
  std::optional<uint64_t> packet_probe_comp;      // JPEG2000_PACKET_PROBE_COMP (optional number)
  std::optional<uint64_t> packet_probe_res;       // JPEG2000_PACKET_PROBE_RES
  std::optional<uint64_t> packet_probe_precinct;  // JPEG2000_PACKET_PROBE_PRECINCT
  std::optional<uint64_t> packet_probe_layer;     // JPEG2000_PACKET_PROBE_LAYER

  // Precinct order of the layout stage.
  bool force_component_first_precinct_order = false;  // JPEG2000_FORCE_COMPONENT_FIRST_PRECINCT_ORDER (switch)
  bool force_x_major_precinct_order = false;          // JPEG2000_FORCE_X_MAJOR_PRECINCT_ORDER (switch)

  // Reads every variable above from the process environment.
  static EnvSnapshot read();
};

}  // namespace kxraster::formats::jpeg2000_core
