#include "core/tiles/pmtiles_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tiles/compression.h"

namespace gorvex::tiles::pmtiles {
namespace {

TEST(PmtilesTileId, MapsBothWays) {
  struct Case {
    uint8_t z;
    uint32_t x, y;
    uint64_t id;
  };
  const Case cases[] = {{0, 0, 0, 0},  {1, 0, 0, 1},  {1, 0, 1, 2},           {1, 1, 1, 3},
                        {1, 1, 0, 4},  {2, 0, 0, 5},  {3, 7, 0, 84},          {12, 3423, 1763, 19078479},
                        {20, 0, 0, 366503875925ull}};
  for (const auto& c : cases) {
    EXPECT_EQ(tile_id(c.z, c.x, c.y), c.id) << int(c.z) << "/" << c.x << "/" << c.y;
    EXPECT_EQ(tile_of_id(c.id), (TileKey{c.z, c.x, c.y})) << c.id;
  }
  // Every tile of zoom 4 maps back to itself, and ids are dense.
  std::vector<bool> seen(256);
  for (uint32_t x = 0; x < 16; ++x)
    for (uint32_t y = 0; y < 16; ++y) {
      const uint64_t id = *tile_id(4, x, y);
      ASSERT_GE(id, zoom_base(4));
      ASSERT_LT(id, zoom_base(5));
      seen[id - zoom_base(4)] = true;
      EXPECT_EQ(tile_of_id(id), (TileKey{4, x, y}));
    }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256);
  // Outside the grid or beyond zoom 31 there is no id.
  EXPECT_FALSE(tile_id(1, 2, 0));
  EXPECT_FALSE(tile_id(32, 0, 0));
  EXPECT_EQ(tile_of_id(zoom_base(31)), (TileKey{31, 0, 0}));
}

std::string text_of(const Result<std::vector<Entry>>& r) { return r.ok() ? "ok" : r.error().text(); }

TEST(PmtilesDirectory, RejectsMalformedBytes) {
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {{}, "PMTiles: truncated varint"},
      {{0x80}, "PMTiles: truncated varint"},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}, "PMTiles: varint overflows"},
      {{0x05, 1, 1}, "PMTiles: a directory claims 5 entries in 3 bytes"},
      // One entry whose offset is "relative": there is no previous entry.
      {{0x01, 5, 1, 10, 0}, "PMTiles: the first directory entry has a relative offset"},
      // Two deltas whose sum passes 2^64.
      {{0x02, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01, 0x02, 1, 1, 1, 1, 1, 1},
       "PMTiles: tile id overflow"},
      {{0x01, 5, 1}, "PMTiles: truncated varint"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(text_of(parse_directory(bytes)), want);
  // 300 entries claimed in 200 bytes.
  std::vector<uint8_t> claim;
  write_uvarint(claim, 300);
  claim.resize(200, 0);
  EXPECT_EQ(text_of(parse_directory(claim)), "PMTiles: a directory claims 300 entries in 200 bytes");
}

TEST(PmtilesDirectory, SerialisesAndParsesBack) {
  const std::vector<Entry> entries = {
      {0, 0, 10, 1}, {1, 10, 20, 2}, {5, 30, 7, 1},  // contiguous: relative offsets
      {9, 0, 10, 1},                                 // a repeat of the first content
      {4000000000ull, 5000000000ull, 4294967295u, 0},
  };
  const std::vector<uint8_t> bytes = serialize_directory(entries);
  auto back = parse_directory(bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, entries);
  EXPECT_EQ(serialize_directory({}), std::vector<uint8_t>{0});
}

TEST(PmtilesCompression, DecompressesByCode) {
  const std::vector<uint8_t> plain = {'t', 'i', 'l', 'e'};
  auto gz = codec::gzip(plain);
  ASSERT_TRUE(gz.ok());
  // A gzip header without name or time: magic, deflate, no flags, mtime 0.
  EXPECT_EQ(std::vector<uint8_t>(gz->begin(), gz->begin() + 8), (std::vector<uint8_t>{0x1f, 0x8b, 8, 0, 0, 0, 0, 0}));
  std::vector<uint8_t> trailing = *gz;
  trailing.push_back(0x55);  // bytes after the first member are ignored
  EXPECT_EQ(*decompress(trailing, kGzip), plain);
  EXPECT_EQ(*decompress(plain, kNone), plain);
  EXPECT_EQ(*decompress(plain, kUnknownCompression), plain);

  const auto brotli = decompress(plain, kBrotli);
  EXPECT_EQ(brotli.error().kind(), Error::Kind::Unsupported);
  EXPECT_EQ(brotli.error().text(), "PMTiles: brotli compression is not supported");
  EXPECT_EQ(decompress(plain, 5).error().text(), "PMTiles: unknown compression 5");
  const auto bad_gzip = decompress(plain, kGzip);
  EXPECT_EQ(bad_gzip.error().kind(), Error::Kind::InvalidData);
  EXPECT_TRUE(bad_gzip.error().text().starts_with("PMTiles: gzip: ")) << bad_gzip.error();
  EXPECT_TRUE(decompress(std::vector<uint8_t>(gz->begin(), gz->end() - 6), kGzip).error().text().starts_with(
      "PMTiles: gzip: "));
  EXPECT_TRUE(decompress(plain, kZstd).error().text().starts_with("PMTiles: zstd: "));

  const auto four = compress(plain, 4);
  EXPECT_EQ(four.error().kind(), Error::Kind::Unsupported);
  EXPECT_EQ(four.error().text(), "PMTiles: compression 4 cannot be written (none and gzip can)");
}

TEST(PmtilesCompression, CapsExpansion) {
  // 64 MiB of zeros deflate to about 64 KiB: the cap stops the expansion.
  const std::vector<uint8_t> zeros(64u << 20, 0);
  auto gz = codec::gzip(zeros);
  ASSERT_TRUE(gz.ok());
  const auto capped = decompress(*gz, kGzip, 1u << 20);
  ASSERT_FALSE(capped.ok());
  EXPECT_EQ(capped.error().text(), "PMTiles: gzip: output larger than 1048576 bytes");
  // Exactly at the cap is fine.
  auto small = codec::gzip(std::vector<uint8_t>(4096, 7));
  EXPECT_EQ(decompress(*small, kGzip, 4096)->size(), 4096u);
}

}  // namespace
}  // namespace gorvex::tiles::pmtiles
