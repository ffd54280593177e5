#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "mini_stream.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"
#include "raster_lib/formats/jpeg2000_core/reader/packet_decoder.h"

namespace j2k = kxraster::formats::jpeg2000_core;

namespace {

std::string stderr_of(const j2k::GeoJp2& g, uint64_t c, const j2k::EnvSnapshot& env) {
  testing::internal::CaptureStderr();
  auto r = j2k::decode_component_proper(g, c, env);
  const std::string text = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(r.ok());
  return text;
}

}  // namespace

// The diagnostic lines on one two-component, two-layer stream, per switch:
// X1/X2 always (for each component's first packet), the D lines with
// JPEG2000_DEBUG_DEQUANT, line A with the assignment trace (component 0
// only), the probe lines for one chosen packet.
TEST(Jp2PacketTrace, GoldenStandardError) {
  const auto g = mini_stream::open(mini_stream::build(mini_stream::Spec{}));
  ASSERT_TRUE(g.ok());
  const std::string align =
      "[packet_header_align] BEFORE: bit_pos=21 byte_pos=2 bit_offset=5\n"
      "[packet_header_align] AFTER: byte_pos=3 (segs.len=1)\n";
  const std::string align1 =
      "[packet_header_align] BEFORE: bit_pos=285 byte_pos=35 bit_offset=5\n"
      "[packet_header_align] AFTER: byte_pos=36 (segs.len=1)\n";
  struct Case {
    const char* name;
    std::function<void(j2k::EnvSnapshot&)> set;
    uint64_t component;
    std::string text;
  };
  const std::vector<Case> cases = {
      // The header alignment lines come with the dequantisation trace only:
      // a normal decode prints nothing.
      {"no switches", [](j2k::EnvSnapshot&) {}, 0, ""},
      {"no switches, other component", [](j2k::EnvSnapshot&) {}, 1, ""},
      {"dequant", [](j2k::EnvSnapshot& e) { e.debug_dequant = true; }, 1,
       "[decode_component_proper] img=8x8 tiles=1x1 tilesize=8x8 nl=0 layers=2 lossless=true cb=64x64 cblk_style=0x00 progression=Lrcp scod=0x01\n"
       "[decode_component_proper] tile(0,0) w=8 h=8 body.len=134\n"
       "[proper] layer=0 res=0 px=0 py=0: zero_bit=1 byte_pos=0\n"
       "[proper] CB(0,0) incl=true\n"
       "[proper] target_comp=1 packet_comp=0 LL CB(0,0) zbp(missing_bp)=2\n"
       "[proper] target_comp=1 packet_comp=0 LL CB(0,0) passes=9 lblock_inc=0 lblock=3 len_bits=6\n" +
           align +
           "[proper] layer=0 res=0 px=0 py=0: segs=1 byte_pos=3\n"
           "[proper] layer=0 res=0 px=0 py=0: zero_bit=1 byte_pos=33\n"
           "[proper] CB(0,0) incl=true\n"
           "[proper] target_comp=1 packet_comp=1 LL CB(0,0) zbp(missing_bp)=2\n"
           "[proper] target_comp=1 packet_comp=1 LL CB(0,0) passes=9 lblock_inc=0 lblock=3 len_bits=6\n" +
           align1 +
           "[proper] layer=0 res=0 px=0 py=0: segs=1 byte_pos=36\n"
           "[proper]   cb si=0 (0,0) seg=31 bytes\n"
           "[proper] target_comp=1 packet_comp=0 LL CB(0,0) passes=10 lblock_inc=0 lblock=3 len_bits=6\n"
           "[proper] target_comp=1 packet_comp=1 LL CB(0,0) passes=10 lblock_inc=0 lblock=3 len_bits=6\n"
           "[proper]   cb si=0 (0,0) seg=31 bytes\n"
           "[proper] sb[0] cb(0,0) bytes=62 missing_bp=2 raw_bp=10 num_bp=7 actual=8x8\n"
           "[proper] sb[0] cb(0,0) data[0..16]: [23, d3, b4, e2, 7a, 77, f8, 5a, d9, bb, e1, 3d, b2, 4a, a6, 66]\n"
           "[proper] LL cb(0,0) T1 decoded row0[0..8]: [-56, -27, 2, 31, 60, 89, 118, -108]\n"
           "[proper] LOSSLESS PATH: nl=0 w=8 h=8 rw=[8] rh=[8]\n"
           "[proper] LOSSLESS PATH: coeff[0..8] before idwt: [-56, -27, 2, 31, 60, 89, 118, -108]\n"
           "[proper] LOSSLESS PATH: coeff row0[0..8] before idwt: [-56, -27, 2, 31, 60, 89, 118, -108]\n"
           "[proper] LOSSLESS PATH: coeff[0..4] after idwt, before shift: [-56, -27, 2, 31]\n"
           "[proper] LOSSLESS PATH: applying level-shift of 128 (bits=8, signed=false)\n"
           "[proper] LOSSLESS PATH: tile_pixels[0..10] after shift: [72, 101, 130, 159, 188, 217, 246, 20, 85, 115]\n"},
      {"assignment trace", [](j2k::EnvSnapshot& e) { e.packet_assignment_trace = true; }, 0,
       "[native_packet_assign] pkt=1 comp=0 res=0 precinct=0 layer=0 subband=0 cb_global=(0, 0) cb_local=(0, 0) "
       "passes=9 lblock=3 seg_len=30 byte=[3..33)\n"},
      {"assignment trace, layer 1", [](j2k::EnvSnapshot& e) { e.packet_assignment_trace = true; e.packet_assignment_layer_max = 1; }, 0,
       "[native_packet_assign] pkt=1 comp=0 res=0 precinct=0 layer=0 subband=0 cb_global=(0, 0) cb_local=(0, 0) "
           "passes=9 lblock=3 seg_len=30 byte=[3..33)\n"
           "[native_packet_assign] pkt=3 comp=0 res=0 precinct=0 layer=1 subband=0 cb_global=(0, 0) cb_local=(0, 0) "
           "passes=10 lblock=3 seg_len=30 byte=[70..100)\n"},
      {"assignment trace, other component", [](j2k::EnvSnapshot& e) { e.packet_assignment_trace = true; }, 1, ""},
      {"probe", [](j2k::EnvSnapshot& e) {
         e.packet_probe_comp = 1; e.packet_probe_res = 0; e.packet_probe_precinct = 0; e.packet_probe_layer = 1; }, 0,
       "[native_packet_probe] pkt=4 comp=1 res=0 precinct=0 layer=1 subband=0 topology=present cb_range_x=[0..1) cb_range_y=[0..1)\n"
           "[native_packet_probe] pkt=4 comp=1 res=0 precinct=0 layer=1 subband=0 cb_local=(0, 0) incl=true\n"
           "[native_packet_probe] pkt=4 comp=1 res=0 precinct=0 layer=1 subband=0 cb_local=(0, 0) passes=10 lblock=3 seg_len=31\n"},
      {"probe needs all four", [](j2k::EnvSnapshot& e) {
         e.packet_probe_comp = 1; e.packet_probe_res = 0; e.packet_probe_precinct = 0; }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    j2k::EnvSnapshot env;
    c.set(env);
    EXPECT_EQ(stderr_of(*g, c.component, env), c.text);
  }
}

// The code-block summary is read from the environment for every tile.
TEST(Jp2PacketTrace, CodeBlockSummary) {
  mini_stream::Spec s;
  s.first_layer = {0, -1};  // component 1 never included
  const auto g = mini_stream::open(mini_stream::build(s));
  ASSERT_TRUE(g.ok());
  setenv("JPEG2000_DEBUG_CB_SUMMARY", "", 1);
  const std::string c0 = stderr_of(*g, 0, j2k::EnvSnapshot{});
  const std::string c1 = stderr_of(*g, 1, j2k::EnvSnapshot{});
  unsetenv("JPEG2000_DEBUG_CB_SUMMARY");
  EXPECT_NE(c0.find("[cb_summary] component=0 subband=0 non_empty=1 total_bytes=60\n"), std::string::npos) << c0;
  EXPECT_NE(c1.find("[cb_summary] component=1 subband=0 non_empty=0 total_bytes=0\n"), std::string::npos) << c1;
  EXPECT_EQ(stderr_of(*g, 1, j2k::EnvSnapshot{}).find("cb_summary"), std::string::npos);
}

// The decoder-choice switches on a stream with the LL band alone: those that
// reach the LL band change the samples, the others cannot; the comparison
// switches print their lines and leave the samples alone.
TEST(Jp2PacketTrace, DecoderChoiceSwitches) {
  const mini_stream::Spec spec;
  const auto g = mini_stream::open(mini_stream::build(spec));
  ASSERT_TRUE(g.ok());
  std::vector<int32_t> want;
  for (uint32_t y = 0; y < spec.height; ++y)
    for (uint32_t x = 0; x < spec.width; ++x) want.push_back(mini_stream::sample(0, x, y));
  struct Case {
    const char* name;
    std::function<void(j2k::EnvSnapshot&)> set;
    bool same_samples;
    std::string extra_lines;
  };
  const std::vector<Case> cases = {
      {"legacy block decoder", [](auto& e) { e.diff_force_legacy_t1 = true; }, false, ""},
      {"legacy LL decoder", [](auto& e) { e.diff_force_legacy_t1_ll = true; }, false, ""},
      {"no cleanup pass in LL", [](auto& e) { e.diff_ll_disable_cl = true; }, false, ""},
      {"no refinement pass in LL", [](auto& e) { e.diff_ll_disable_mr = true; }, false, ""},
      {"legacy decoder for other bands", [](auto& e) { e.diff_force_legacy_t1_hf = true; }, true, ""},
      {"HL and LH swapped", [](auto& e) { e.swap_hl_lh_kind = true; }, true, ""},
      {"legacy inverse wavelet", [](auto& e) { e.force_legacy_idwt = true; }, true, ""},
      {"entropy comparison", [](auto& e) { e.debug_entropy_ab = true; }, true,
       "[entropy_ab] comp=0 sb=0 cb=(0, 0) num_bp=7 std_nonzero=64 legacy_nonzero=46 std_first_nz=(0, -127) "
       "legacy_first_nz=(0, -54)\n"
       "[entropy_ab] std[0..8]=[-127, -98, -69, -40, -11, 18, 47, 76] legacy[0..8]=[-54, -105, 1, 0, -97, -105, 0, -96]\n"},
      {"LL block comparison", [](auto& e) { e.debug_ll_block_ab = true; }, true,
       "[ll_block_ab] num_bp=7 dims=8x8 nnz std=64 no_sp=64 no_mr=64 no_cl=0 legacy=46\n"
       "[ll_block_ab] first_nz std=(0, -127) no_sp=(0, -86) no_mr=(0, -64) no_cl=none legacy=(0, -54)\n"
       "[ll_block_ab] head std=[-127, -98, -69, -40, -11, 18, 47, 76] no_sp=[-86, -96, -67, -35, 27, -33, 37, 122] "
       "no_mr=[-64, -64, -64, -32, 8, 16, 32, 64] no_cl=[0, 0, 0, 0, 0, 0, 0, 0] legacy=[-54, -105, 1, 0, -97, -105, 0, -96]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    j2k::EnvSnapshot env;
    c.set(env);
    testing::internal::CaptureStderr();
    auto r = j2k::decode_component_proper(*g, 0, env);
    const std::string text = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r == want, c.same_samples);
    EXPECT_EQ(text, c.extra_lines);
  }
}
