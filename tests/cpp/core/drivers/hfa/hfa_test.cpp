#include "core/drivers/hfa/hfa.h"

#include <cstring>

#include "../grid_test_support.h"
#include "raster_lib/formats/hfa/layer_nodes.h"

namespace gorvex::drivers::hfa {
namespace {

using gorvex_test::failure;
using kxraster::DataType;

// A little-endian file image built by position.
struct Image {
  std::string bytes;
  void at(size_t pos, const void* p, size_t n) {
    if (bytes.size() < pos + n) bytes.resize(pos + n, '\0');
    std::memcpy(bytes.data() + pos, p, n);
  }
  void u16(size_t pos, uint16_t v) { at(pos, &v, 2); }
  void u32(size_t pos, uint32_t v) { at(pos, &v, 4); }
  void f64(size_t pos, double v) { at(pos, &v, 8); }
  // A tree entry at `pos` (120 bytes) with its type text.
  void node(size_t pos, uint32_t next, uint32_t child, uint32_t data, const std::string& type) {
    u32(pos, next);
    u32(pos + 12, child);
    u32(pos + 16, data);
    at(pos + 88, type.data(), type.size());
    if (bytes.size() < pos + 120) bytes.resize(pos + 120, '\0');
  }
};

// The header, a file record at 20 pointing at the root entry at 40.
Image skeleton() {
  Image f;
  f.at(0, "EHFA_HEADER_TAG", 15);
  f.u32(16, 20);
  f.u32(28, 40);
  return f;
}

struct LayerSpec {
  uint32_t width = 4, height = 3, block_w = 4, block_h = 4;
  uint16_t type = 3;
  std::vector<std::tuple<std::string, bool, uint16_t>> blocks;  // data, valid, compression
  std::optional<std::pair<uint16_t, std::string>> nodata;        // type, value bytes
  bool map_info = false;
  bool state = true;
};

// Root (40) -> layers; each layer at a 4 KiB slot with children and blocks.
std::string build(const std::vector<LayerSpec>& layers) {
  Image f = skeleton();
  const size_t first = 4096;
  f.node(40, 0, layers.empty() ? 0 : uint32_t(first), 0, "root");
  for (size_t i = 0; i < layers.size(); ++i) {
    const LayerSpec& l = layers[i];
    const size_t base = first + i * 4096;
    const uint32_t data = uint32_t(base + 200);
    std::vector<std::pair<std::string, uint32_t>> kids;
    if (l.nodata) kids.push_back({"Eimg_NonInitializedValue", uint32_t(base + 1000)});
    if (l.map_info) kids.push_back({"Eprj_MapInfo", uint32_t(base + 1100)});
    if (l.state) kids.push_back({"Edms_State", uint32_t(base + 1300)});
    f.node(base, i + 1 < layers.size() ? uint32_t(base + 4096) : 0, kids.empty() ? 0 : uint32_t(base + 2000), data,
           "Eimg_Layer");
    f.u32(data, l.width);
    f.u32(data + 4, l.height);
    f.u16(data + 10, l.type);
    f.u32(data + 12, l.block_w);
    f.u32(data + 16, l.block_h);
    for (size_t k = 0; k < kids.size(); ++k)
      f.node(base + 2000 + 120 * k, k + 1 < kids.size() ? uint32_t(base + 2000 + 120 * (k + 1)) : 0, 0,
             kids[k].second, kids[k].first);
    if (l.nodata) {
      f.u16(base + 1000 + 16, l.nodata->first);
      f.at(base + 1000 + 20, l.nodata->second.data(), l.nodata->second.size());
    }
    if (l.map_info) {
      f.u32(base + 1100, 8);  // "UTM Zone" characters
      f.f64(base + 1100 + 8 + 16, 100);
      f.f64(base + 1100 + 8 + 24, 200);
      f.f64(base + 1100 + 8 + 64, 10);
      f.f64(base + 1100 + 8 + 72, 5);
    }
    const size_t s = base + 1300;
    f.u32(s, uint32_t(l.blocks.size()));
    f.u32(s + 14, uint32_t(l.blocks.size()));
    size_t pos = base + 2600;
    for (size_t k = 0; k < l.blocks.size(); ++k) {
      const auto& [bytes, valid, compression] = l.blocks[k];
      f.u32(s + 22 + 14 * k + 2, uint32_t(pos));
      f.u32(s + 22 + 14 * k + 6, uint32_t(bytes.size()));
      f.u16(s + 22 + 14 * k + 10, valid ? 1 : 0);
      f.u16(s + 22 + 14 * k + 12, compression);
      f.at(pos, bytes.data(), bytes.size());
      pos += bytes.size();
    }
    if (f.bytes.size() < base + 4096) f.bytes.resize(base + 4096, '\0');
  }
  return f.bytes;
}

std::string u8s(std::initializer_list<int> v) {
  std::string s;
  for (int x : v) s += char(x);
  return s;
}

class Hfa : public gorvex_test::GridDir {};

TEST_F(Hfa, ReadsBlocksClippedAtTheEdgesWithMapInformation) {
  LayerSpec l;
  l.width = 5, l.height = 3, l.block_w = 4, l.block_h = 2;
  std::string b0, b1, b2, b3;
  for (int i = 0; i < 8; ++i) b0 += char(i), b1 += char(10 + i), b2 += char(20 + i), b3 += char(30 + i);
  l.blocks = {{b0, true, 0}, {b1, true, 0}, {b2, true, 0}, {b3, false, 0}};
  l.map_info = true;
  auto r = read(put("a.img", build({l})));
  ASSERT_TRUE(r.ok()) << failure(r);
  // Block 1 reaches past the width (only its column 0 lands); block 3 is
  // not valid and keeps 0; block rows below the height are cut.
  EXPECT_EQ(r->raster.data.to_f64_vec(),
            (std::vector<double>{0, 1, 2, 3, 10, 4, 5, 6, 7, 14, 20, 21, 22, 23, 0}));
  EXPECT_EQ(r->raster.x_min, 95);
  EXPECT_EQ(r->raster.y_max(), 202.5);
  EXPECT_EQ(r->raster.cell_size_x, 10);
  EXPECT_EQ(r->raster.cell_size_y, 5);
  EXPECT_FALSE(r->nodata_set);
  EXPECT_EQ(r->driver, formats::RasterDriver::HFA);
}

// The library's layer rule also selects legacy and reduced-resolution layer
// types and any node named "Layer_..."; this reader makes bands only of
// Eimg_Layer entries, whose records it decodes. Top-level entries of the
// other kinds in front of the one layer leave the raster at one band.
TEST_F(Hfa, OnlyEimgLayerEntriesBecomeBandsWhereTheLibraryRuleSelectsMore) {
  LayerSpec l;
  l.width = 2, l.height = 1, l.block_w = 2, l.block_h = 1;
  l.blocks = {{u8s({7, 9}), true, 0}};
  Image f;
  f.bytes = build({l});
  const std::vector<kxraster::formats::hfa::NodeHdr> extra = {
      {"Layer_2", "Eprj_MapInfo"}, {"Layer_3", "Eimg_Layer_SubSample"}, {"legacy", "Ehfa_Layer"}};
  std::vector<kxraster::formats::hfa::NodeHdr> top;
  const size_t first = 8192;
  for (size_t i = 0; i < extra.size(); ++i) {
    const size_t pos = first + 200 * i;
    // Each chains to the next, the last to the real layer at 4096; the data
    // of each is zeros, which as a layer record would be a 0 x 0 layer.
    f.node(pos, i + 1 < extra.size() ? uint32_t(pos + 200) : 4096, 0, uint32_t(first + 1000), extra[i].type_name);
    f.at(pos + 24, extra[i].name.data(), extra[i].name.size());
    top.push_back(extra[i]);
  }
  f.bytes.resize(first + 1200, '\0');
  f.u32(40 + 12, uint32_t(first));  // root's first child
  top.push_back({"Layer_1", "Eimg_Layer"});

  auto r = read(put("mixed.img", f.bytes));
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(r->raster.bands, 1u);
  EXPECT_EQ(r->raster.data.to_f64_vec(), (std::vector<double>{7, 9}));
  EXPECT_EQ(kxraster::formats::hfa::select_layer_nodes(top), (std::vector<size_t>{0, 1, 2, 3}));
}

TEST_F(Hfa, PackedAndRunLengthBlocksAndNodata) {
  LayerSpec one;  // 1-bit: byte 0x05 gives 1, 0, 1, 0, ...
  one.type = 0, one.width = 8, one.height = 1, one.block_w = 8, one.block_h = 1;
  one.blocks = {{u8s({0x05}), true, 0}};
  LayerSpec rle = one;  // u4 layer: same DataType U8, a different bit width
  rle.type = 2;
  // Minimum 3, one run of 5 copies of packed value 4 (8 bits), then the minimum.
  std::string block(13, '\0');
  const int32_t head[3] = {3, 1, 14};
  std::memcpy(block.data(), head, 12);
  block[12] = 8;
  block += u8s({0x05, 0x04});
  rle.blocks = {{block, true, 1}};
  rle.nodata = {{3, u8s({3})}};
  auto r = read(put("p.img", build({one, rle})));
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(r->raster.data.to_f64_vec(),
            (std::vector<double>{1, 0, 1, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 3, 3, 3}));
  EXPECT_TRUE(r->nodata_set);
  EXPECT_EQ(r->raster.nodata, 3);
}

TEST_F(Hfa, RunLengthSignedSamplesWrapInTheirWidth) {
  LayerSpec l;
  l.type = 6, l.width = 2, l.height = 1, l.block_w = 2, l.block_h = 1;
  std::string block(13, '\0');
  const int32_t head[3] = {0, -1, 13};
  std::memcpy(block.data(), head, 12);
  block[12] = 16;
  block += u8s({0xA2, 0x40, 0x00, 0x07});  // -24000 as its bit pattern, then 7
  l.blocks = {{block, true, 1}};
  auto r = read(put("w.img", build({l})));
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(r->raster.data.to_f64_vec(), (std::vector<double>{-24000, 7}));
}

TEST_F(Hfa, SignedNodataAndInvalidBlocksKeepIt) {
  LayerSpec l;
  l.type = 4, l.width = 2, l.height = 1, l.block_w = 2, l.block_h = 1;
  l.blocks = {{u8s({5, 6}), false, 0}};
  l.nodata = {{4, u8s({0xFF})}};
  auto r = read(put("s.img", build({l})));
  ASSERT_TRUE(r.ok()) << failure(r);
  EXPECT_EQ(r->raster.data_type, DataType::I8);
  EXPECT_EQ(r->raster.nodata, -1);
  EXPECT_EQ(r->raster.data.to_f64_vec(), (std::vector<double>{-1, -1}));
}

TEST_F(Hfa, RefusalsNameTheirReason) {
  LayerSpec base;
  base.blocks = {{std::string(16, '\1'), true, 0}};
  LayerSpec no_state = base;
  no_state.state = false;
  LayerSpec s8 = base;
  s8.type = 4;
  LayerSpec wide = base;
  wide.width = 5;
  LayerSpec complex = base;
  complex.type = 11;
  LayerSpec f64 = base;
  f64.type = 10;
  f64.blocks = {{std::string(20, '\0'), true, 1}};
  LayerSpec shrt = base;
  shrt.type = 5;  // 16 cells of 2 bytes need 32
  LayerSpec tiny_rle = base;
  tiny_rle.blocks = {{std::string(12, '\0'), true, 1}};
  std::string runs(13, '\0');
  const int32_t head[3] = {0, 2, 13};
  std::memcpy(runs.data(), head, 12);
  runs += u8s({0xC0, 0x01});  // a count announcing three more bytes that are not there
  LayerSpec bad_runs = base;
  bad_runs.blocks = {{runs, true, 1}};
  std::string outside = build({base});
  outside.resize(4096 + 2600 + 8);  // the block runs past the end
  const struct {
    std::string bytes;
    std::string want;
  } cases[] = {
      {"EHFA_HEADER_TAG\0\0\0", "InvalidData: Imagine: truncated"},
      {"EHFA_HEADER_TA", "InvalidData: Imagine: not an Imagine file"},
      {"XHFA_HEADER_TAG\0\0\0\0\0\0\0\0", "InvalidData: Imagine: not an Imagine file"},
      {build({}), "InvalidData: Imagine: no raster layer"},
      {build({no_state}), "InvalidData: Imagine: a layer has no block index"},
      {build({base, s8}), "Unsupported: Imagine layers of different types are not supported"},
      {build({base, wide}), "Unsupported: Imagine layers of different sizes are not supported"},
      {build({complex}), "Unsupported: Imagine pixel type 11 (complex) is not supported"},
      {build({f64}), "Unsupported: compressed 64-bit floating-point Imagine blocks are not supported"},
      {build({shrt}), "InvalidData: Imagine: short block"},
      {build({tiny_rle}), "InvalidData: Imagine: truncated block"},
      {build({bad_runs}), "InvalidData: Imagine: truncated runs"},
      {outside, "InvalidData: Imagine: block out of the file"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(read(put("x.img", c.bytes))), c.want) << c.want;
  EXPECT_TRUE(is_hfa(put("short.img", std::string("EHFA_HEADER_TAG\0\0\0", 18))));
  EXPECT_FALSE(is_hfa(put("no.img", "EHFA_HEADER")));
}

TEST_F(Hfa, HostileSizesAndLoopingChainsEndCleanly) {
  LayerSpec huge;
  huge.width = huge.height = 4000000000u;
  EXPECT_EQ(failure(read(put("h.img", build({huge})))), "InvalidData: Imagine: raster too large");
  LayerSpec block;
  block.block_w = block.block_h = 1u << 20;
  EXPECT_EQ(failure(read(put("b.img", build({block})))), "InvalidData: Imagine: block too large");
  // A root whose child chain points back at itself ends after the cap.
  Image f = skeleton();
  f.node(40, 0, 200, 0, "root");
  f.node(200, 200, 0, 0, "Ehfa_Other");
  EXPECT_EQ(failure(read(put("l.img", f.bytes))), "InvalidData: Imagine: no raster layer");
}

TEST(HfaCodec, RunCountsPackedValuesAndMissingSamples) {
  std::string b(13, '\0');
  const int32_t head[3] = {0, 2, 20};
  std::memcpy(b.data(), head, 12);
  b[12] = 8;
  b += u8s({0x41, 0x02, 0x80, 0x01, 0x00, 0, 0});  // 258, then 256
  b += u8s({9, 8});
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  auto out = uncompress(bytes, 600);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(std::count(out->begin(), out->end(), 9.0), 258);
  EXPECT_EQ(std::count(out->begin(), out->end(), 8.0), 256);
  EXPECT_EQ(std::count(out->begin(), out->end(), 0.0), 86);
  const uint8_t a3[] = {0xA3};
  EXPECT_EQ(packed(a3, 0, 4), 3u);
  EXPECT_EQ(packed(a3, 1, 4), 10u);
  EXPECT_EQ(packed(a3, 2, 4), 0u);  // beyond the bytes
  EXPECT_EQ(packed(a3, 1, 2), 0u);
  EXPECT_EQ(packed(a3, 3, 2), 2u);
  const uint8_t be16[] = {0x01, 0x02};
  EXPECT_EQ(packed(be16, 0, 16), 0x0102u);
}

}  // namespace
}  // namespace gorvex::drivers::hfa
