#include "raster_lib/formats/jpeg2000_core/reader/packet_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mini_stream.h"
#include "raster_lib/formats/jpeg2000_core/reader/geo_jp2.h"

namespace j2k = kxraster::formats::jpeg2000_core;

namespace {

j2k::GeoJp2 open_bytes(const std::vector<uint8_t>& bytes) {
  auto g = mini_stream::open(bytes);
  EXPECT_TRUE(g.ok()) << (g.ok() ? "" : g.error().text());
  return std::move(g).value();
}

std::vector<int32_t> expected_plane(const mini_stream::Spec& s, uint32_t c) {
  std::vector<int32_t> v;
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width; ++x) v.push_back(mini_stream::sample(c, x, y));
  return v;
}

std::vector<int32_t> decode(const j2k::GeoJp2& g, uint64_t c) {
  auto r = j2k::decode_component_proper(g, c, j2k::EnvSnapshot{});
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
  return r.ok() ? *r : std::vector<int32_t>{};
}

}  // namespace

// Packet structure variants that all carry the same samples: layers split
// a code-block's bytes, empty packets, late first inclusion, SOP and EPH
// markers, several tiles.
TEST(Jp2PacketDecoder, PacketVariantsDecodeTheSamples) {
  struct Case { const char* name; mini_stream::Spec spec; };
  std::vector<Case> cases;
  {
    mini_stream::Spec s;
    cases.push_back({"two layers", s});
    s.sop = s.eph = true;
    cases.push_back({"sop and eph", s});
    s.first_layer = {1, 0};  // component 0 first included in layer 1: empty packet in layer 0
    cases.push_back({"late inclusion with markers", s});
    s.sop = s.eph = false;
    cases.push_back({"late inclusion", s});
    s.explicit_precincts = false;
    cases.push_back({"default precincts", s});
  }
  {
    mini_stream::Spec s;
    s.width = 20; s.height = 12; s.tile_w = 8; s.tile_h = 8; s.layers = 3;
    cases.push_back({"tiles and three layers", s});
    s.order = j2k::ProgressionOrder::Rpcl;
    s.layers = 1;
    cases.push_back({"tiles in rpcl", s});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const j2k::GeoJp2 g = open_bytes(mini_stream::build(c.spec));
    for (uint32_t comp = 0; comp < c.spec.components; ++comp) EXPECT_EQ(decode(g, comp), expected_plane(c.spec, comp));
  }
}

// Damaged data never fails: a tile without tile-parts stays 0, a body cut
// short drops what it cannot hold while earlier code-blocks keep their bytes.
TEST(Jp2PacketDecoder, MissingAndShortDataKeepWhatWasRead) {
  mini_stream::Spec s;
  s.width = 16; s.tile_w = 8; s.layers = 1;
  s.tiles_without_data = {1};
  const j2k::GeoJp2 g = open_bytes(mini_stream::build(s));
  const std::vector<int32_t> plane = decode(g, 0), full = expected_plane(s, 0);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 16; ++x) EXPECT_EQ(plane[y * 16 + x], x < 8 ? full[y * 16 + x] : 0) << x << "," << y;

  // Cut tile 0 inside component 1's body: component 0 decodes fully,
  // component 1's code-block has no bytes and reconstructs to mid-grey.
  mini_stream::Spec cut;
  cut.layers = 1;
  const std::vector<uint8_t> whole = mini_stream::build(cut);
  const j2k::GeoJp2 gw = open_bytes(whole);
  cut.cut_tile0_bytes = 0;
  // Find the size of component 0's packet: decode with growing cuts until
  // component 0 is complete, then one byte less than the whole tile.
  std::vector<int32_t> grey(64, 128);
  bool seen_partial = false;
  for (int64_t n = 1; n < 400; ++n) {
    cut.cut_tile0_bytes = n;
    const std::vector<uint8_t> bytes = mini_stream::build(cut);
    auto g2 = mini_stream::open(bytes);
    if (!g2.ok()) continue;
    auto c0 = j2k::decode_component_proper(*g2, 0, j2k::EnvSnapshot{});
    auto c1 = j2k::decode_component_proper(*g2, 1, j2k::EnvSnapshot{});
    ASSERT_TRUE(c0.ok() && c1.ok());
    if (*c0 == expected_plane(cut, 0) && *c1 == grey) seen_partial = true;
    if (*c1 == expected_plane(cut, 1)) break;
  }
  EXPECT_TRUE(seen_partial);
}

TEST(Jp2PacketDecoder, RefusesWhatItCannotReconstruct) {
  struct Case { const char* name; mini_stream::Spec spec; const char* text; };
  std::vector<Case> cases;
  auto with = [](auto f) { mini_stream::Spec s; f(s); return s; };
  cases.push_back({"poc", with([](auto& s) { s.extra_main_segments = {{0xFF, 0x5F, 0x00, 0x09, 0, 0, 0, 1, 1, 2, 0}}; }),
                   "Invalid codestream at offset 0: Progression order changes (POC) are not supported by the standard packet decoder"});
  cases.push_back({"coc", with([](auto& s) { s.extra_main_segments = {{0xFF, 0x53, 0x00, 0x09, 1, 0, 0, 4, 4, 0, 1}}; }),
                   "Invalid codestream at offset 0: Per-component coding styles (COC) are not supported by the standard packet decoder"});
  cases.push_back({"qcc", with([](auto& s) { s.extra_main_segments = {{0xFF, 0x5D, 0x00, 0x05, 1, 0x40, 0x40}}; }),
                   "Invalid codestream at offset 0: Per-component quantisation (QCC) is not supported by the standard packet decoder"});
  cases.push_back({"rgn", with([](auto& s) { s.extra_main_segments = {{0xFF, 0x5E, 0x00, 0x05, 0, 0, 3}}; }),
                   "Invalid codestream at offset 0: Regions of interest (RGN) are not supported by the standard packet decoder"});
  cases.push_back({"ppm", with([](auto& s) { s.extra_main_segments = {{0xFF, 0x60, 0x00, 0x03, 0}}; }),
                   "Invalid codestream at offset 0: Packed packet headers (PPM/PPT) are not supported by the standard packet decoder"});
  cases.push_back({"bypass", with([](auto& s) { s.code_block_style = 0x01; }),
                   "Invalid codestream at offset 0: Selective arithmetic coding bypass is not supported by the standard packet decoder"});
  cases.push_back({"termination", with([](auto& s) { s.code_block_style = 0x04; }),
                   "Invalid codestream at offset 0: Termination on each coding pass is not supported by the standard packet decoder"});
  cases.push_back({"subsampled", with([](auto& s) { s.xrsiz1 = 2; }),
                   "Invalid codestream at offset 0: Subsampled components are not supported by the standard packet decoder"});
  cases.push_back({"offset", with([](auto& s) { s.xosiz = 3; s.tile_w = 11; }),
                   "Invalid codestream at offset 0: An image or tile grid offset is not supported by the standard packet decoder"});
  // A COD in tile-part headers: read with the main header for a single
  // tile, but tile-specific when there are several.
  const std::vector<uint8_t> cod_segment = {0xFF, 0x52, 0x00, 0x0D, 0x01, 0x00, 0x00, 0x02, 0x00,
                                            0x00, 0x04, 0x04, 0x00, 0x01, 0x77};
  cases.push_back({"tile cod", with([&](auto& s) { s.width = 16; s.tile_w = 8; s.tile_header_segments = {cod_segment}; }),
                   "Invalid codestream at offset 0: Tile-specific coding or quantisation styles (COD/QCD in a tile-part "
                   "header) are not supported by the standard packet decoder"});
  cases.push_back({"tile coc", with([](auto& s) { s.tile_header_segments = {{0xFF, 0x53, 0x00, 0x09, 1, 0, 0, 4, 4, 0, 1}}; }),
                   "Invalid codestream at offset 0: Per-component coding styles (COC) are not supported by the standard packet decoder"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto g = mini_stream::open(mini_stream::build(c.spec));
    ASSERT_TRUE(g.ok()) << g.error().text();
    auto r = j2k::decode_component_proper(*g, 0, j2k::EnvSnapshot{});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::InvalidCodestream);
    EXPECT_EQ(r.error().text(), c.text);
  }
  // Predictable termination changes nothing for the decoder; nor does the
  // main COD repeated in a single tile's tile-part header.
  mini_stream::Spec pterm;
  pterm.code_block_style = 0x10;
  const j2k::GeoJp2 g = open_bytes(mini_stream::build(pterm));
  EXPECT_EQ(decode(g, 1), expected_plane(pterm, 1));
  mini_stream::Spec single;
  single.tile_header_segments = {cod_segment};
  EXPECT_EQ(decode(open_bytes(mini_stream::build(single)), 0), expected_plane(single, 0));
  // A component index beyond the image.
  auto r = j2k::decode_component_proper(g, 2, j2k::EnvSnapshot{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), j2k::Jp2Error::Kind::ComponentOutOfRange);
}

// Every single-byte corruption and every truncation of a small multi-tile,
// multi-layer stream decodes or fails cleanly.
TEST(Jp2PacketDecoder, CorruptedStreamsNeverCrash) {
  mini_stream::Spec s;
  s.width = 20; s.height = 12; s.layers = 3; s.sop = true; s.eph = true;
  const std::vector<uint8_t> whole = mini_stream::build(s);
  const uint8_t values[] = {0x00, 0xFF, 0x80, 0x7F, 0x91, 0x92};
  size_t decoded = 0;
  auto attempt = [&](const std::vector<uint8_t>& bytes) {
    auto g = mini_stream::open(bytes);
    if (!g.ok()) return;
    for (uint64_t c = 0; c < 2; ++c) {
      auto r = j2k::decode_component_proper(*g, c, j2k::EnvSnapshot{});
      if (r.ok()) {
        EXPECT_EQ(r->size(), uint64_t{g->siz.xsiz - g->siz.xosiz} * (g->siz.ysiz - g->siz.yosiz));
        ++decoded;
      }
    }
  };
  testing::internal::CaptureStderr();
  for (size_t i = 0; i < whole.size(); ++i) {
    for (uint8_t v : values) {
      std::vector<uint8_t> bytes = whole;
      bytes[i] = v;
      attempt(bytes);
    }
    attempt(std::vector<uint8_t>(whole.begin(), whole.begin() + i));
  }
  testing::internal::GetCapturedStderr();
  EXPECT_GT(decoded, whole.size());
}
