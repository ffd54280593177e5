#include <gtest/gtest.h>

#include <string>

#include "codestream_fixtures.h"
#include "raster_lib/formats/jpeg2000_core/codestream/poc.h"
#include "raster_lib/formats/jpeg2000_core/codestream/comment.h"
#include "raster_lib/formats/jpeg2000_core/reader/main_header.h"

using namespace j2k_fixture;

namespace {

j2k::Jp2Result<j2k::GeoJp2> build(const Bytes& cs, std::optional<j2k::ImageHeader> ih = std::nullopt,
                                  std::optional<j2k::ColourSpec> colr = std::nullopt) {
  return j2k::build_from_codestream(cs, ih, colr, std::nullopt);
}

j2k::ImageHeader ihdr(uint32_t w, uint32_t h, uint16_t c, uint8_t bpc = 7) {
  j2k::ImageHeader ih;
  ih.width = w;
  ih.height = h;
  ih.components = c;
  ih.bits_per_component = bpc;
  return ih;
}

}  // namespace

TEST(MainHeader, DefaultsWithoutCodAndQcd) {
  const Bytes cs = cat({soc(), bytes_of(siz(40, 30, 3, 0x0B)), tile_part(0, 0, 1, {0})});
  auto g = build(cs);
  ASSERT_TRUE(g.ok()) << g.error().text();
  EXPECT_EQ(g->width, 40u);
  EXPECT_EQ(g->height, 30u);
  EXPECT_EQ(g->components, 3);
  EXPECT_EQ(g->bit_depth, 12);
  EXPECT_FALSE(g->is_signed);
  EXPECT_EQ(g->color_space, j2k::ColorSpace::MultiBand);
  j2k::Cod expected;
  expected.mct = 1;  // three components
  EXPECT_EQ(g->cod, expected);
  // Five levels whatever the COD says, from the first component's depth.
  EXPECT_EQ(g->qcd, j2k::Qcd::no_quantisation(5, 12));
  EXPECT_EQ(g->codestream, cs);
  EXPECT_FALSE(g->poc);
  // One component: no colour transform, greyscale.
  auto grey = build(cat({soc(), bytes_of(siz(4, 4, 1, 0x87)), tile_part(0, 0, 1, {0})}));
  ASSERT_TRUE(grey.ok());
  EXPECT_EQ(grey->cod.mct, 0);
  EXPECT_EQ(grey->color_space, j2k::ColorSpace::Greyscale);
  EXPECT_TRUE(grey->is_signed);
  EXPECT_EQ(grey->bit_depth, 8);
}

TEST(MainHeader, ImageSizeFromSizWithOffsets) {
  j2k::Siz s = siz(110, 90, 2);
  s.xosiz = 10;
  s.yosiz = 30;
  s.xtosiz = 5;
  s.ytosiz = 20;
  s.xtsiz = 64;
  s.ytsiz = 64;
  auto g = build(cat({soc(), bytes_of(s), tile_part(0, 0, 0, {0})}));
  ASSERT_TRUE(g.ok()) << g.error().text();
  EXPECT_EQ(g->width, 100u);
  EXPECT_EQ(g->height, 60u);
  EXPECT_EQ(g->siz, s);
  EXPECT_EQ(j2k::tiles_across(g->siz), 2u);
  EXPECT_EQ(j2k::tiles_down(g->siz), 2u);
}

TEST(MainHeader, ImageHeaderWinsAndFillsInForSiz) {
  // The image header's size is used even when SIZ disagrees.
  auto g = build(cat({main_header(310, 200, 1), tile_part(0, 0, 1, {0})}), ihdr(300, 200, 1));
  ASSERT_TRUE(g.ok()) << g.error().text();
  EXPECT_EQ(g->width, 300u);
  EXPECT_EQ(g->height, 200u);
  EXPECT_EQ(g->siz.xsiz, 310u);
  // No SIZ: one synthesised from the image header.
  auto synth = build(cat({soc(), tile_part(0, 0, 1, {0})}), ihdr(64, 32, 3, 7));
  ASSERT_TRUE(synth.ok()) << synth.error().text();
  j2k::Siz expected = siz(64, 32, 3, 7);
  EXPECT_EQ(synth->siz, expected);
  EXPECT_EQ(synth->cod.mct, 1);
  EXPECT_EQ(synth->bit_depth, 8);
  EXPECT_FALSE(synth->is_signed);
  // "Depths vary" (255) reads as signed 1-bit.
  auto varies = build(cat({soc(), tile_part(0, 0, 1, {0})}), ihdr(8, 8, 2, 255));
  ASSERT_TRUE(varies.ok()) << varies.error().text();
  EXPECT_EQ(varies->siz.components[1].ssiz, 0x80);
  EXPECT_EQ(varies->bit_depth, 1);
  EXPECT_TRUE(varies->is_signed);
}

TEST(MainHeader, ColourSpaceFromTheColourSpecification) {
  const struct { std::optional<uint32_t> enum_cs; uint16_t components; j2k::ColorSpace cs; } cases[] = {
      {16, 3, j2k::ColorSpace::Srgb},      {17, 1, j2k::ColorSpace::Greyscale}, {18, 3, j2k::ColorSpace::YCbCr},
      {12, 4, j2k::ColorSpace::MultiBand}, {std::nullopt, 1, j2k::ColorSpace::Greyscale},
      {std::nullopt, 3, j2k::ColorSpace::MultiBand},
  };
  for (const auto& c : cases) {
    j2k::ColourSpec colr;
    colr.method = c.enum_cs ? 1 : 2;
    colr.enum_cs = c.enum_cs;
    auto g = build(cat({main_header(8, 8, c.components), tile_part(0, 0, 1, {0})}), ihdr(8, 8, c.components), colr);
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->color_space, c.cs) << c.enum_cs.value_or(0);
  }
}

TEST(MainHeader, FirstTilePartHeaderOverridesTheMainHeader) {
  j2k::Cod tile_cod;
  tile_cod.levels = 3;
  tile_cod.transform = 0;
  const j2k::Qcd tile_qcd = j2k::Qcd::scalar_expounded(3, 8, 30.0f);
  const Bytes cs = cat({main_header(16, 16, 1), tile_part(0, 0, 1, {1, 2}, cat({bytes_of(tile_cod), bytes_of(tile_qcd)}))});
  auto g = build(cs);
  ASSERT_TRUE(g.ok()) << g.error().text();
  EXPECT_EQ(g->cod, tile_cod);
  EXPECT_EQ(g->qcd, tile_qcd);
}

TEST(MainHeader, ProgressionChangesAreParsed) {
  j2k::Poc poc;
  poc.changes = {{0, 0, 1, 3, 1, j2k::ProgressionOrder::Rpcl}};
  Bytes poc_bytes;
  poc.write(poc_bytes, 1);
  auto g = build(cat({main_header(16, 16, 1), poc_bytes, tile_part(0, 0, 1, {0})}));
  ASSERT_TRUE(g.ok()) << g.error().text();
  ASSERT_TRUE(g->poc);
  EXPECT_EQ(*g->poc, poc);
  // A broken main-header POC fails the parse.
  auto bad = build(cat({main_header(16, 16, 1), segment(j2k::marker::kPoc, Bytes(8, 0)), tile_part(0, 0, 1, {0})}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(),
            "Invalid codestream at offset 0: POC marker data length 8 is not a multiple of 7 (num_components=1)");
}

TEST(MainHeader, MarkerScan) {
  // Lengths are checked against the bytes present; the offset is the length field's.
  const Bytes head = main_header(16, 16, 1);
  const Bytes bad_length = cat({head, Bytes{0xFF, 0x5C, 0x00, 0x01}, tile_part(0, 0, 1, {0})});
  auto r = build(bad_length);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Invalid codestream at offset " + std::to_string(head.size() + 2) +
                                  ": Marker 0xFF5C has invalid length 1");
  auto past = build(cat({head, Bytes{0xFF, 0x64, 0x00, 0x40, 1, 2}}));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().text(), "Invalid codestream at offset " + std::to_string(head.size() + 2) +
                                     ": Marker 0xFF64 has invalid length 64");
  // A header cut before a length field just ends the scan.
  auto cut = j2k::scan_main_header(cat({head, Bytes{0xFF, 0x52, 0x00}}));
  ASSERT_TRUE(cut.ok());
  EXPECT_EQ(cut->size(), 4u);
  // SOC, SIZ, COD, QCD, COM, SOT, SOD: the scan stops at SOD and keeps bodies.
  Bytes com;
  ASSERT_TRUE(j2k::write_comment(com, text_bytes("hi")).ok());
  auto all = j2k::scan_main_header(cat({head, com, tile_part(0, 0, 1, {0xFF, 0x52, 0, 1})}));
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 7u);
  const uint16_t codes[] = {0xFF4F, 0xFF51, 0xFF52, 0xFF5C, 0xFF64, 0xFF90, 0xFF93};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ((*all)[i].code, codes[i]) << i;
  EXPECT_EQ((*all)[4].offset, head.size());
  EXPECT_EQ((*all)[4].body, (Bytes{0, 1, 'h', 'i'}));
  EXPECT_TRUE((*all)[6].body.empty());
}

TEST(MainHeader, BadHeaders) {
  const Bytes zero_siz = bytes_of(siz(8, 8, 0));
  const Bytes siz_body_without_components(zero_siz.begin() + 4, zero_siz.end());
  const struct { const char* name; Bytes cs; std::optional<j2k::ImageHeader> ih; std::string text; } cases[] = {
      {"no SOC", {0xFF, 0x51}, std::nullopt, "Invalid codestream at offset 0: Missing SOC marker"},
      {"one byte", {0xFF}, std::nullopt, "Invalid codestream at offset 0: Missing SOC marker"},
      {"SOC alone", {0xFF, 0x4F}, std::nullopt, "Invalid codestream at offset 0: Missing SIZ marker"},
      {"short SIZ", cat({soc(), segment(j2k::marker::kSiz, Bytes(37, 0))}), std::nullopt,
       "Invalid codestream at offset 0: SIZ too short"},
      {"short COD", cat({main_header(8, 8, 1), segment(j2k::marker::kCod, Bytes(9, 0))}), std::nullopt,
       "Invalid codestream at offset 0: COD too short"},
      {"empty QCD", cat({main_header(8, 8, 1), segment(j2k::marker::kQcd, {})}), std::nullopt,
       "Invalid codestream at offset 0: QCD empty"},
      // A SIZ body of 38 bytes with Csiz 0: long enough, but no component.
      {"no components, no QCD", cat({soc(), segment(j2k::marker::kSiz, cat({siz_body_without_components, Bytes{0, 0}}))}),
       std::nullopt,
       "Invalid codestream at offset 0: No QCD marker and no components to derive a default quantisation from"},
      {"component counts differ", cat({main_header(8, 8, 1), tile_part(0, 0, 1, {0})}), ihdr(8, 8, 3),
       "Invalid JP2 box 'ihdr': image header lists 3 components, the codestream 1"},
  };
  for (const auto& c : cases) {
    auto r = build(c.cs, c.ih);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
}

TEST(MainHeader, SizesAreCheckedBeforeAnyDecoderAllocates) {
  const auto with = [](j2k::Siz s) { return cat({soc(), bytes_of(s), bytes_of(j2k::Qcd::no_quantisation(5, 8)), tile_part(0, 0, 1, {0})}); };
  j2k::Siz zero_tile = siz(64, 64, 1);
  zero_tile.xtsiz = 0;
  j2k::Siz empty_area = siz(64, 64, 1);
  empty_area.xosiz = 64;
  j2k::Siz bad_grid = siz(64, 64, 1);
  bad_grid.xosiz = 10;
  bad_grid.xtosiz = 11;
  j2k::Siz many_tiles = siz(70000, 2, 1);
  many_tiles.xtsiz = 1;
  many_tiles.ytsiz = 1;
  j2k::Siz subsampled_zero = siz(64, 64, 2);
  subsampled_zero.components[1].yrsiz = 0;
  j2k::Siz huge = siz(200000, 200000, 1);
  j2k::Siz dense = siz(40000, 40000, 1);  // 1.6e9 samples from a few dozen bytes
  const struct { const char* name; Bytes cs; std::string text; } cases[] = {
      {"zero tile width", with(zero_tile), "Invalid codestream at offset 0: Tile size 0\u00d764 must not be zero"},
      {"empty image area", with(empty_area),
       "Invalid image dimensions: 0\u00d764\u00d71"},
      {"tile grid past the image offset", with(bad_grid),
       "Invalid codestream at offset 0: Tile grid offset (11, 0) does not cover the image offset (10, 0)"},
      {"too many tiles", with(many_tiles),
       "Invalid codestream at offset 0: Tile grid of 70000\u00d72 tiles exceeds the limit of 65535"},
      {"zero subsampling", with(subsampled_zero),
       "Invalid codestream at offset 0: Component 1 has a zero subsampling factor"},
      {"too many samples", with(huge), "Invalid image dimensions: 200000\u00d7200000\u00d71"},
      {"tiny stream, large image", with(dense),
       "Invalid codestream at offset 0: Image of 1600000000 samples cannot be coded in a codestream of " +
           std::to_string(with(dense).size()) + " bytes"},
  };
  for (const auto& c : cases) {
    auto r = build(c.cs);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
  }
  // An image header with no rows is refused the same way.
  auto r = build(cat({main_header(8, 8, 1), tile_part(0, 0, 1, {0})}), ihdr(8, 0, 1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Invalid image dimensions: 8\u00d70\u00d71");
}
