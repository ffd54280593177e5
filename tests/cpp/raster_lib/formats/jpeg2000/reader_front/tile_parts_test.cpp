#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "codestream_fixtures.h"
#include "raster_lib/formats/jpeg2000_core/codestream/poc.h"
#include "raster_lib/formats/jpeg2000_core/reader/tile_parts.h"

using namespace j2k_fixture;

namespace {

j2k::GeoJp2 image(const Bytes& codestream, uint16_t components = 1) {
  j2k::GeoJp2 g;
  g.codestream = codestream;
  g.components = components;
  return g;
}

std::string error_of(const Bytes& cs) {
  auto r = image(cs).parse_tile_parts();
  return r.ok() ? "ok" : r.error().text();
}

}  // namespace

TEST(TileParts, ListsPartsWithTheirDataAndHeaderFlags) {
  j2k::Cod cod;
  cod.levels = 1;
  j2k::Poc poc;
  poc.changes = {{0, 0, 1, 2, 1, j2k::ProgressionOrder::Cprl}};
  Bytes poc_bytes;
  poc.write(poc_bytes, 1);
  const Bytes head = main_header(64, 64, 1);
  const Bytes t0a = tile_part(0, 0, 2, {1, 2, 3}, bytes_of(cod));
  const Bytes t1a = tile_part(1, 0, 0, {4}, segment(j2k::marker::kPpt, {0, 9}));
  const Bytes t0b = tile_part(0, 1, 2, {5, 6}, cat({poc_bytes, segment(0xFF58, {7, 7})}));  // PLT has no effect
  const Bytes t1b = tile_part(1, 1, 0, {}, segment(j2k::marker::kPoc, Bytes(3, 0)));         // broken POC
  const Bytes cs = cat({head, t0a, t1a, t0b, t1b, eoc()});
  auto parts = image(cs).parse_tile_parts();
  ASSERT_TRUE(parts.ok()) << parts.error().text();
  ASSERT_EQ(parts->size(), 4u);
  const auto& p = *parts;
  uint64_t at = head.size();
  const Bytes* raw[] = {&t0a, &t1a, &t0b, &t1b};
  const size_t data_len[] = {3, 1, 2, 0};
  for (size_t i = 0; i < 4; ++i) {
    at += raw[i]->size();
    EXPECT_EQ(p[i].data_end, at) << i;
    EXPECT_EQ(p[i].data_start, at - data_len[i]) << i;
  }
  EXPECT_EQ(p[0].tile_index, 0);
  EXPECT_EQ(p[0].tile_part_count, 2);
  EXPECT_EQ(p[0].cod_override, cod);
  EXPECT_FALSE(p[0].has_poc);
  EXPECT_EQ(p[1].tile_index, 1);
  EXPECT_TRUE(p[1].has_packed_packet_headers);
  EXPECT_FALSE(p[1].cod_override);
  EXPECT_EQ(p[2].tile_part_index, 1);
  EXPECT_TRUE(p[2].has_poc);
  EXPECT_EQ(p[2].poc_override, poc);
  EXPECT_FALSE(p[2].has_packed_packet_headers);
  EXPECT_TRUE(p[3].has_poc);  // set even though the POC did not parse
  EXPECT_FALSE(p[3].poc_override);
}

TEST(TileParts, OpenEndedTilePartEndsAtTheNextSot) {
  const Bytes head = main_header(64, 64, 1);
  const Bytes first = tile_part(0, 0, 0, {1, 2, 3, 4}, {}, 0u);
  const Bytes second = tile_part(1, 0, 0, {5, 6}, {}, 0u);
  auto parts = image(cat({head, first, second, eoc()})).parse_tile_parts();
  ASSERT_TRUE(parts.ok()) << parts.error().text();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].data_end, head.size() + first.size());
  EXPECT_EQ((*parts)[1].data_end, head.size() + first.size() + second.size());  // stops at EOC
  // Without EOC the last one runs to the end of the codestream.
  auto open_end = image(cat({head, second})).parse_tile_parts();
  ASSERT_TRUE(open_end.ok());
  EXPECT_EQ(open_end->front().data_end, head.size() + second.size());
}

TEST(TileParts, SequenceAndStructureFaults) {
  const Bytes head = main_header(64, 64, 1);
  const uint64_t h = head.size();
  const std::string at_h = "Invalid codestream at offset " + std::to_string(h) + ": ";
  const Bytes one = tile_part(0, 0, 0, {1});  // 15 bytes
  const std::string after_one = "Invalid codestream at offset " + std::to_string(h + one.size()) + ": ";
  Bytes sot_len_9 = tile_part(0, 0, 0, {1});
  sot_len_9[3] = 9;
  Bytes sot_len_big = tile_part(0, 0, 0, {1});
  sot_len_big[3] = 40;
  const struct { const char* name; Bytes cs; std::string text; } cases[] = {
      {"TPsot gap", cat({head, tile_part(0, 0, 0, {1}), tile_part(0, 2, 0, {1})}),
       after_one + "Invalid tile-part sequence for tile 0: expected TPsot=1, got 2"},
      {"first TPsot not 0", cat({head, tile_part(3, 1, 0, {1})}),
       at_h + "Invalid first tile-part index for tile 3: expected TPsot=0, got 1"},
      {"TNsot changes", cat({head, tile_part(0, 0, 3, {1}), tile_part(0, 1, 2, {1})}),
       after_one + "Inconsistent TNsot for tile 0: saw 3 then 2"},
      {"TPsot not below TNsot", cat({head, tile_part(0, 0, 1, {1}), tile_part(0, 1, 1, {1})}),
       after_one + "Invalid tile-part index for tile 0: TPsot=1 must be < TNsot=1"},
      {"parts missing", cat({head, tile_part(0, 0, 2, {1})}),
       "Invalid codestream at offset 0: Incomplete tile-part sequence for tile 0: expected 2 parts, saw 1"},
      {"truncated SOT", cat({head, Bytes{0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 0, 0}}), at_h + "Truncated SOT marker segment"},
      {"Lsot 9", cat({head, sot_len_9}), at_h + "Invalid SOT length: 9"},
      {"SOT past the end", cat({head, sot_len_big}), at_h + "SOT segment extends beyond codestream"},
      {"Psot past the end", cat({head, tile_part(0, 0, 0, {1}, {}, 100u)}), at_h + "SOT Psot extends beyond codestream"},
      {"no SOD", cat({head, Bytes{0xFF, 0x90, 0, 10, 0, 0, 0, 0, 0, 14, 0, 0, 0, 0}}),
       at_h + "Tile-part for tile 0 missing SOD marker"},
      {"SOD at the very end", cat({head, tile_part(0, 0, 0, {}, {}, 13u)}),
       "Invalid codestream at offset " + std::to_string(h + 12) + ": Invalid SOD position in tile-part"},
      {"header marker cut", cat({head, tile_part(0, 0, 0, {}, Bytes{0xFF, 0x52, 0}, 15u)}),
       "Invalid codestream at offset " + std::to_string(h + 12) + ": Truncated tile-part header marker segment"},
      {"header marker length 1", cat({head, tile_part(0, 0, 0, {}, Bytes{0xFF, 0x64, 0, 1})}),
       "Invalid codestream at offset " + std::to_string(h + 12) + ": Invalid tile-part marker segment length: 1"},
      {"header marker past the part", cat({head, tile_part(0, 0, 0, {}, Bytes{0xFF, 0x64, 0, 9, 0, 1})}),
       "Invalid codestream at offset " + std::to_string(h + 12) +
           ": Tile-part header marker segment extends beyond tile-part"},
      {"bad COD in a tile-part", cat({head, tile_part(0, 0, 0, {}, segment(j2k::marker::kCod, Bytes(4, 0)))}),
       "Invalid codestream at offset 0: COD too short"},
      {"stray marker length 1", cat({head, one, Bytes{0xFF, 0x55, 0, 1}}), after_one + "Invalid marker segment length: 1"},
      {"stray marker cut", cat({head, one, Bytes{0xFF, 0x55, 0}}), after_one + "Truncated marker segment header"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.cs), c.text) << c.name;
}

TEST(TileParts, MainHeaderSegmentsAndStrayBytesArePassedOver) {
  // The scan skips main-header segments by length (a SIZ body holding FF 90
  // is not a tile-part), filler bytes, and a last segment jumping past the end.
  j2k::Siz s = siz(0xFF90, 64, 1);
  s.xtsiz = 0xFF90;
  const Bytes cs = cat({soc(), bytes_of(s), Bytes{0x00, 0x11}, tile_part(0, 0, 1, {9}), Bytes{0xFF, 0x64, 0x7F, 0xFF}});
  auto parts = image(cs).parse_tile_parts();
  ASSERT_TRUE(parts.ok()) << parts.error().text();
  ASSERT_EQ(parts->size(), 1u);
  // TPsot 255 is followed by 255 again.
  const Bytes head = main_header(8, 8, 1);
  Bytes chain = head;
  for (int i = 0; i < 257; ++i) {
    const Bytes p = tile_part(0, static_cast<uint8_t>(std::min(i, 255)), 0, {1});
    chain.insert(chain.end(), p.begin(), p.end());
  }
  auto long_chain = image(chain).parse_tile_parts();
  ASSERT_TRUE(long_chain.ok()) << long_chain.error().text();
  EXPECT_EQ(long_chain->size(), 257u);
}
