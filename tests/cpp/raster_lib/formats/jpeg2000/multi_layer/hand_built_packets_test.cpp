// The multi-layer path on a codestream assembled here packet by packet, so
// that every header bit is known: inclusion over layers, zero bit-planes,
// pass counts and lengths, code-block bytes split across layers, empty
// packets, SOP and EPH, and the trace lines that report them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/cod.h"
#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"
#include "raster_lib/formats/jpeg2000_core/codestream/siz.h"
#include "raster_lib/formats/jpeg2000_core/codestream/sot.h"
#include "raster_lib/formats/jpeg2000_core/entropy/standard_block_encoder.h"
#include "raster_lib/formats/jpeg2000_core/reader/multi_layer.h"
#include "raster_lib/formats/jpeg2000_core/wavelet/dwt.h"

namespace j2k = kxraster::formats::jpeg2000_core;
namespace ent = kxraster::formats::jpeg2000_core::entropy;

namespace {

// Packet-header bits, most significant first, with the stuffing rule: the
// byte after 0xFF carries 7 bits, and a header never ends on 0xFF.
class HeaderBits {
 public:
  void bit(int b) {
    cur_ = uint8_t((cur_ << 1) | (b & 1));
    if (++n_ == (after_ff_ ? 7 : 8)) flush_byte();
  }
  void bits(uint32_t v, int count) {
    for (int i = count - 1; i >= 0; --i) bit(int((v >> i) & 1));
  }
  // T.800 Table B.4.
  void passes(uint32_t n) {
    if (n == 1) bits(0, 1);
    else if (n == 2) bits(2, 2);
    else if (n <= 5) bits(0xC | (n - 3), 4);
    else if (n <= 36) { bits(0xF, 4); bits(n - 6, 5); }
    else { bits(0x1FF, 9); bits(n - 37, 7); }
  }
  std::vector<uint8_t> finish() {
    if (n_ > 0) {
      cur_ = uint8_t(cur_ << ((after_ff_ ? 7 : 8) - n_));
      flush_byte();
    }
    if (!out_.empty() && out_.back() == 0xFF) out_.push_back(0);
    return out_;
  }

 private:
  void flush_byte() {
    out_.push_back(cur_);
    after_ff_ = cur_ == 0xFF;
    cur_ = 0;
    n_ = 0;
  }
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  int n_ = 0;
  bool after_ff_ = false;
};

uint32_t floor_log2(uint32_t v) { return 31 - uint32_t(__builtin_clz(v)); }

// Writes the length of a segment of `passes` passes, raising Lblock as needed.
void segment_length(HeaderBits& h, uint32_t& lblock, uint32_t passes, uint32_t length) {
  uint32_t need = 1;
  while ((uint64_t(1) << need) <= length) ++need;
  while (lblock + floor_log2(passes) < need) {
    h.bit(1);
    ++lblock;
  }
  h.bit(0);
  h.bits(length, int(lblock + floor_log2(passes)));
}

// An 8 x 8, one-level, 8-bit lossless image in three layers (LRCP):
//   LL first included in layer 0 with all its passes;
//   HL first included in layer 2 (inclusion bits 0, 0, 1);
//   LH split: one pass and some bytes in layer 0, the rest in layer 1;
//   HH all zero, never included.
struct Built {
  std::vector<uint8_t> codestream;
  std::vector<int32_t> grid;  // the coefficients in the 8 x 8 Mallat layout
  uint32_t ll_zero_planes = 0, ll_planes = 0, ll_bytes = 0, hl_zero_planes = 0, lh_zero_planes = 0;
  uint32_t lh_first_bytes = 0, lh_bytes = 0;
};

Built build(bool sop, bool eph, unsigned seed) {
  std::mt19937 rng(seed);
  Built b;
  b.grid.assign(64, 0);
  auto fill = [&](uint32_t y0, uint32_t x0, int range) {
    std::vector<int32_t> v(16);
    for (auto& x : v) x = int32_t(rng() % (2 * range + 1)) - range;
    for (int i = 0; i < 16; ++i) b.grid[(y0 + i / 4) * 8 + x0 + i % 4] = v[i];
    return v;
  };
  const auto ll = fill(0, 0, 100), hl = fill(0, 4, 20), lh = fill(4, 0, 30);
  auto cll = ent::encode_block_standard(ll, 4, 4, 0);
  auto chl = ent::encode_block_standard(hl, 4, 4, 1);
  auto clh = ent::encode_block_standard(lh, 4, 4, 2);
  // Guard bits 2, exponents B + gain: Mb = 9 (LL), 10 (HL, LH), 11 (HH).
  b.ll_planes = cll->num_planes;
  b.ll_zero_planes = 9 - cll->num_planes;
  b.hl_zero_planes = 10 - chl->num_planes;
  b.lh_zero_planes = 10 - clh->num_planes;
  b.ll_bytes = uint32_t(cll->data.size());
  b.lh_bytes = uint32_t(clh->data.size());
  b.lh_first_bytes = b.lh_bytes / 2;

  uint32_t lb_ll = 3, lb_hl = 3, lb_lh = 3;
  std::vector<uint8_t> packets;
  uint16_t packet_no = 0;
  auto emit = [&](std::vector<uint8_t> header, const std::vector<std::vector<uint8_t>>& bodies) {
    if (sop) {
      const uint8_t s[6] = {0xFF, 0x91, 0x00, 0x04, uint8_t(packet_no >> 8), uint8_t(packet_no)};
      packets.insert(packets.end(), s, s + 6);
    }
    ++packet_no;
    packets.insert(packets.end(), header.begin(), header.end());
    if (eph) packets.insert(packets.end(), {0xFF, 0x92});
    for (const auto& body : bodies) packets.insert(packets.end(), body.begin(), body.end());
  };
  auto zero_planes = [](HeaderBits& h, uint32_t z) {
    for (uint32_t i = 0; i < z; ++i) h.bit(0);
    h.bit(1);
  };
  const std::vector<uint8_t> lh_a(clh->data.begin(), clh->data.begin() + b.lh_first_bytes);
  const std::vector<uint8_t> lh_b(clh->data.begin() + b.lh_first_bytes, clh->data.end());
  {  // layer 0, resolution 0: LL with everything
    HeaderBits h;
    h.bit(1);
    h.bit(1);  // inclusion: layer 0
    zero_planes(h, b.ll_zero_planes);
    h.passes(cll->num_passes);
    segment_length(h, lb_ll, cll->num_passes, b.ll_bytes);
    emit(h.finish(), {cll->data});
  }
  {  // layer 0, resolution 1: HL not yet, LH one pass, HH not yet
    HeaderBits h;
    h.bit(1);
    h.bit(0);  // HL: bound 0 -> 1
    h.bit(1);  // LH: included now
    zero_planes(h, b.lh_zero_planes);
    h.passes(1);
    segment_length(h, lb_lh, 1, b.lh_first_bytes);
    h.bit(0);  // HH
    emit(h.finish(), {lh_a});
  }
  emit({0x00}, {});  // layer 1, resolution 0: empty
  {  // layer 1, resolution 1: HL not yet, LH the rest, HH not yet
    HeaderBits h;
    h.bit(1);
    h.bit(0);  // HL: bound 1 -> 2
    h.bit(1);  // LH: data in this layer
    h.passes(clh->num_passes - 1);
    segment_length(h, lb_lh, clh->num_passes - 1, uint32_t(lh_b.size()));
    h.bit(0);  // HH
    emit(h.finish(), {lh_b});
  }
  emit({0x00}, {});  // layer 2, resolution 0: empty
  {  // layer 2, resolution 1: HL included now (third bit 1), LH nothing, HH nothing
    HeaderBits h;
    h.bit(1);
    h.bit(1);
    zero_planes(h, b.hl_zero_planes);
    h.passes(chl->num_passes);
    segment_length(h, lb_hl, chl->num_passes, uint32_t(chl->data.size()));
    h.bit(0);  // LH
    h.bit(0);  // HH
    emit(h.finish(), {chl->data});
  }

  auto& cs = b.codestream;
  j2k::write_soc(cs);
  j2k::Siz siz;
  siz.xsiz = siz.ysiz = siz.xtsiz = siz.ytsiz = 8;
  siz.components = {j2k::SizComponent{}};
  siz.write(cs);
  j2k::Cod cod;
  cod.scod = uint8_t((sop ? 2 : 0) | (eph ? 4 : 0));
  cod.layers = 3;
  cod.levels = 1;
  cod.transform = 1;
  cod.write(cs);
  j2k::Qcd qcd;
  qcd.sqcd = 0x40;  // no quantisation, two guard bits
  qcd.values = {uint16_t(8 << 11), uint16_t(9 << 11), uint16_t(9 << 11), uint16_t(10 << 11)};
  qcd.write(cs);
  j2k::Sot sot;
  sot.psot = uint32_t(j2k::kSotSegmentLength + 2 + packets.size());
  sot.tnsot = 1;
  sot.write(cs);
  j2k::write_sod(cs);
  cs.insert(cs.end(), packets.begin(), packets.end());
  j2k::write_eoc(cs);
  return b;
}

std::vector<int32_t> expected_samples(const Built& b) {
  std::vector<int32_t> s = b.grid;
  j2k::inv_dwt_53_multilevel_proper(s, 8, 8, 1);
  for (auto& v : s) v += 128;
  return s;
}

}  // namespace

TEST(MultiLayerPackets, HandBuiltLayersDecodeExactly) {
  for (int variant = 0; variant < 4; ++variant) {
    const bool sop = variant & 1, eph = variant & 2;
    SCOPED_TRACE("sop " + std::to_string(sop) + " eph " + std::to_string(eph));
    for (unsigned seed = 1; seed <= 20; ++seed) {
      const Built b = build(sop, eph, seed);
      auto g = j2k::build_from_codestream(b.codestream, std::nullopt, std::nullopt, std::nullopt);
      ASSERT_TRUE(g.ok()) << g.error().text();
      auto out = j2k::decode_component_v2(*g, 0, j2k::EnvSnapshot{});
      ASSERT_TRUE(out.ok()) << out.error().text();
      ASSERT_EQ(*out, expected_samples(b)) << "seed " << seed;
    }
  }
}

TEST(MultiLayerPackets, TruncatedPacketDataKeepsWhatArrived) {
  // Cutting the tile inside the last packet loses only the HL code-block
  // (first included there); the rest decodes as before.
  const Built b = build(false, false, 7);
  auto full = j2k::build_from_codestream(b.codestream, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(full.ok());
  std::vector<uint8_t> cut = b.codestream;
  cut.resize(cut.size() - 2 - 3);  // drop EOC and the last bytes of HL's segment
  // Psot no longer matches: let the tile-part run to the end.
  const uint8_t sot_marker[2] = {0xFF, 0x90};
  const size_t sot = size_t(std::search(cut.begin(), cut.end(), sot_marker, sot_marker + 2) - cut.begin());
  ASSERT_LT(sot + 12, cut.size());
  for (int i = 6; i < 10; ++i) cut[sot + i] = 0;
  auto g = j2k::build_from_codestream(cut, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(g.ok()) << g.error().text();
  auto out = j2k::decode_component_v2(*g, 0, j2k::EnvSnapshot{});
  ASSERT_TRUE(out.ok()) << out.error().text();
  Built no_hl = b;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 4; x < 8; ++x) no_hl.grid[y * 8 + x] = 0;
  EXPECT_EQ(*out, expected_samples(no_hl));
}

TEST(MultiLayerPackets, DequantTraceLines) {
  const Built b = build(true, true, 3);
  auto g = j2k::build_from_codestream(b.codestream, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(g.ok());
  j2k::EnvSnapshot env;
  env.debug_dequant = true;
  testing::internal::CaptureStderr();
  auto out = j2k::decode_component_v2(*g, 0, env);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(out.ok());
  auto n = [](auto v) { return std::to_string(v); };
  const std::string want =
      "[decode_component_v2] w=8 h=8 nl=1 num_layers=3 lossless=true cb=64x64 cblk_style=0x00 progression=Lrcp "
      "scod=0x06 precincts=[]\n"
      "[layer 0] sb[0] first_inclusion: missing_bitplanes=" + n(b.ll_zero_planes) + "\n"
      "[layer 0] sb[0] segment: " + n(b.ll_bytes) + " bytes (idx count 0 \u2192 " + n(b.ll_bytes) + ")\n"
      "[layer 0] sb[2] first_inclusion: missing_bitplanes=" + n(b.lh_zero_planes) + "\n"
      "[layer 2] sb[1] first_inclusion: missing_bitplanes=" + n(b.hl_zero_planes) + "\n"
      "[lossless] guard_bits=2 bits=8 nl=1\n"
      "[lossless] sb[0]: exp=8 raw_bp=9 missing_bp=" + n(b.ll_zero_planes) + " num_bp=" + n(b.ll_planes) + "\n"
      "[lossless] level-shift shift=128 sample[0]=" + n((*out)[0]) + "\n";
  EXPECT_EQ(err, want);
  EXPECT_EQ(*out, expected_samples(b));
}

TEST(MultiLayerPackets, DamagedPacketDataNeverEscapesTheTile) {
  // Flipped, truncated or marker-like bytes in the packet data end headers
  // or parsing early; the decode still returns a full image or a clear error.
  std::mt19937 rng(2027);
  for (int trial = 0; trial < 400; ++trial) {
    Built b = build(trial & 1, trial & 2, unsigned(trial % 17 + 1));
    auto& cs = b.codestream;
    const uint8_t sot_marker[2] = {0xFF, 0x90};
    const size_t data = size_t(std::search(cs.begin(), cs.end(), sot_marker, sot_marker + 2) - cs.begin()) + 14;
    for (int m = 0; m < 1 + trial % 4; ++m) {
      const size_t at = data + rng() % (cs.size() - 2 - data);
      switch (rng() % 3) {
        case 0: cs[at] = uint8_t(rng()); break;
        case 1: cs[at] = 0xFF; break;
        default: cs[at] ^= uint8_t(1u << (rng() % 8)); break;
      }
    }
    auto g = j2k::build_from_codestream(cs, std::nullopt, std::nullopt, std::nullopt);
    if (!g.ok()) continue;
    auto out = j2k::decode_component_v2(*g, 0, j2k::EnvSnapshot{});
    if (out.ok()) {
      EXPECT_EQ(out->size(), 64u);
    }
  }
}

TEST(MultiLayerPackets, CodingParametersOutsideT800AreRefused) {
  const struct {
    size_t offset;  // from the COD marker
    uint8_t value;
    const char* message;
  } cases[] = {
      {10, 9, "Invalid codestream at offset 0: Invalid code-block size exponents xcb=9 ycb=4"},
      {11, 5, "Invalid codestream at offset 0: Invalid code-block size exponents xcb=4 ycb=5"},
      {9, 33, "Invalid codestream at offset 0: Invalid number of decomposition levels: 33"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Built b = build(false, false, 5);
    const uint8_t cod_marker[2] = {0xFF, 0x52};
    const size_t cod =
        size_t(std::search(b.codestream.begin(), b.codestream.end(), cod_marker, cod_marker + 2) - b.codestream.begin());
    b.codestream.at(cod + c.offset) = c.value;
    auto g = j2k::build_from_codestream(b.codestream, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(g.ok()) << g.error().text();
    auto out = j2k::decode_component_v2(*g, 0, j2k::EnvSnapshot{});
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(), c.message);
  }
}
