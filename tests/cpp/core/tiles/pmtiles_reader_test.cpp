#include "core/tiles/pmtiles_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/tiles/pmtiles_writer.h"

namespace gorvex::tiles::pmtiles {
namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

Reader open_bytes(std::vector<uint8_t> file) {
  auto r = Reader::open(Source::memory(std::move(file)));
  EXPECT_TRUE(r.ok()) << r.error();
  return std::move(r).value();
}

// An archive laid out by hand (no compression), for directories the writer
// would never produce.
std::vector<uint8_t> handmade(const std::vector<Entry>& root, const std::vector<std::vector<Entry>>& leaves,
                              const std::string& data, uint64_t addressed) {
  Header h;
  h.internal_compression = kNone;
  h.tile_compression = kNone;
  h.tile_type = kPng;
  h.max_zoom = 5;
  h.addressed_tiles = addressed;
  const std::vector<uint8_t> r = serialize_directory(root);
  std::vector<uint8_t> leaf_bytes;
  for (const auto& l : leaves) {
    const auto b = serialize_directory(l);
    leaf_bytes.insert(leaf_bytes.end(), b.begin(), b.end());
  }
  h.root_offset = kHeaderSize;
  h.root_length = r.size();
  h.metadata_offset = h.root_offset + r.size();
  h.leaf_offset = h.metadata_offset;
  h.leaf_length = leaf_bytes.size();
  h.data_offset = h.leaf_offset + leaf_bytes.size();
  h.data_length = data.size();
  const auto head = serialize_header(h);
  std::vector<uint8_t> out(head.begin(), head.end());
  out.insert(out.end(), r.begin(), r.end());
  out.insert(out.end(), leaf_bytes.begin(), leaf_bytes.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

TEST(PmtilesReader, RejectsBadHeaders) {
  std::vector<uint8_t> v2 = bytes_of("PMTiles");
  v2.push_back(2);
  v2.resize(200, 0);
  std::vector<uint8_t> other(200, 'x');
  const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
      {std::vector<uint8_t>(100, 0), "PMTiles: truncated header"},
      {v2, "PMTiles: version 2 is not supported (only 3)"},
      {other, "PMTiles: not a PMTiles archive"},
  };
  for (const auto& [file, want] : cases) {
    auto r = Reader::open(Source::memory(file));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData);
    EXPECT_EQ(r.error().text(), want);
  }
  // A root directory past the end of the file is a read past the end.
  Header h;
  h.root_offset = 127;
  h.root_length = 1000;
  const auto head = serialize_header(h);
  auto r = Reader::open(Source::memory(std::vector<uint8_t>(head.begin(), head.end())));
  EXPECT_EQ(r.error().text(), "read of 1000 bytes at 127 is past the end of the file");
}

TEST(PmtilesSource, ChecksRangesBeforeReading) {
  const Source s = Source::memory(std::vector<uint8_t>(10, 1));
  EXPECT_EQ(s.read_at(10, 0)->size(), 0u);
  EXPECT_EQ(s.read_at(2, 8)->size(), 8u);
  EXPECT_EQ(s.read_at(6, 8).error().text(), "read of 8 bytes at 6 is past the end of the file");
  EXPECT_EQ(s.read_at(UINT64_MAX, 2).error().text(),
            "read of 2 bytes at 18446744073709551615 is past the end of the file");
  EXPECT_EQ(Source::memory({}).read_at(0, 0)->size(), 0u);
}

TEST(PmtilesWriter, DeduplicatesAndFoldsRuns) {
  const std::vector<uint8_t> a = bytes_of("same"), b = bytes_of("other");
  // (1,0,0) id 1 and (1,0,1) id 2 are one run; (1,1,0) id 4 repeats the content.
  std::vector<OutTile> tiles = {{a, 1, 0, 1}, {a, 0, 1, 1}, {b, 1, 1, 1}, {a, 0, 0, 1}};
  ArchiveInfo info;
  info.min_zoom = info.max_zoom = 1;
  info.tile_type = kPng;
  info.min_lon = 180.00000005;
  info.max_lat = -0.00000009;
  auto file = write_archive(tiles, bytes_of("{\"name\":\"t\"}"), info);
  ASSERT_TRUE(file.ok()) << file.error();
  Reader r = open_bytes(*file);
  const Header& h = r.header();
  EXPECT_EQ(h.addressed_tiles, 4u);
  EXPECT_EQ(h.tile_contents, 2u);
  EXPECT_EQ(h.tile_entries, 3u);  // run {1, 2}, {3}, {4}
  EXPECT_EQ(h.data_length, a.size() + b.size());
  EXPECT_TRUE(h.clustered);
  EXPECT_EQ(h.internal_compression, kGzip);
  EXPECT_EQ(h.min_lon_e7, 1800000000);
  EXPECT_EQ(h.max_lat_e7, 0);
  EXPECT_EQ(r.root()[0], (Entry{1, 0, 4, 2}));
  EXPECT_EQ(r.root()[2].offset, r.root()[0].offset);  // the repeat shares the stored copy
  EXPECT_EQ(r.metadata()["name"], "t");
  const TileKey keys[] = {{1, 0, 0}, {1, 0, 1}, {1, 1, 1}, {1, 1, 0}, {0, 0, 0}, {1, 5, 5}};
  auto got = r.tiles(keys);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ((*got)[0], a);
  EXPECT_EQ((*got)[1], a);
  EXPECT_EQ((*got)[2], b);
  EXPECT_EQ((*got)[3], a);
  EXPECT_FALSE((*got)[4]);
  EXPECT_FALSE((*got)[5]);
  EXPECT_TRUE(r.tiles({})->empty());

  // Input order does not matter.
  std::reverse(tiles.begin(), tiles.end());
  EXPECT_EQ(*write_archive(tiles, bytes_of("{\"name\":\"t\"}"), info), *file);
}

TEST(PmtilesWriter, EmptyArchive) {
  auto file = write_archive({}, bytes_of("{}"), ArchiveInfo{});
  ASSERT_TRUE(file.ok());
  Reader r = open_bytes(*file);
  EXPECT_EQ(r.header().data_length, 0u);
  EXPECT_EQ(r.header().addressed_tiles, 0u);
  EXPECT_EQ(file->size(), kHeaderSize + r.header().root_length + r.header().metadata_length);
  EXPECT_TRUE(r.root().empty());
  EXPECT_TRUE(r.tiles_at_zoom(0)->empty());
}

TEST(PmtilesWriter, SpillsIntoLeavesTheReaderFollows) {
  // Distinct contents of random lengths at random places of zoom 10: no
  // runs and little regularity, so the root would far exceed 16 KiB.
  std::mt19937 rng(7);
  std::set<std::pair<uint32_t, uint32_t>> places;
  while (places.size() < 40000) places.emplace(rng() % 1024, rng() % 1024);
  std::vector<OutTile> tiles;
  for (const auto& [x, y] : places)
    tiles.push_back({bytes_of(std::to_string(x) + "/" + std::to_string(y) + std::string(rng() % 300, 'p')), x, y, 10});
  ArchiveInfo info;
  info.min_zoom = info.max_zoom = 10;
  auto file = write_archive(tiles, bytes_of("{}"), info);
  ASSERT_TRUE(file.ok());
  Reader r = open_bytes(*file);
  ASSERT_GT(r.header().leaf_length, 0u);
  EXPECT_LE(r.header().root_length, 16257u);
  EXPECT_TRUE(std::all_of(r.root().begin(), r.root().end(), [](const Entry& e) { return e.run_length == 0; }));
  for (size_t i = 0; i < tiles.size(); i += 97) {
    auto t = r.tile(10, tiles[i].x, tiles[i].y);
    ASSERT_TRUE(t.ok()) << t.error();
    EXPECT_EQ(*t, tiles[i].data);
  }
  EXPECT_FALSE(*r.tile(9, 0, 1));
  auto listed = r.tiles_at_zoom(10);
  ASSERT_TRUE(listed.ok());
  const std::set<std::pair<uint32_t, uint32_t>> found(listed->begin(), listed->end());
  EXPECT_EQ(found, places);
  EXPECT_EQ(r.tiles_at_zoom(10, 1)->size(), 1u);
}

TEST(PmtilesReader, RunAnswersEveryIdOfIt) {
  const auto file = handmade({{10, 0, 3, 3}}, {}, "abc", 3);
  Reader r = open_bytes(file);
  for (uint64_t id : {10, 11, 12}) {
    const TileKey k = tile_of_id(id);
    EXPECT_EQ(*r.tile(k.z, k.x, k.y), bytes_of("abc")) << id;
  }
  const TileKey k13 = tile_of_id(13);
  EXPECT_FALSE(*r.tile(k13.z, k13.x, k13.y));
  EXPECT_EQ(r.tiles_at_zoom(2)->size(), 3u);
}

TEST(PmtilesReader, BoundsHostileDirectories) {
  // Ids are stored as unsigned deltas, so entries out of order can only be
  // written as a delta that wraps past 2^64, which is refused.
  EXPECT_EQ(Reader::open(Source::memory(handmade({{5, 0, 1, 1}, {2, 1, 1, 1}}, {}, "ab", 2))).error().text(),
            "PMTiles: tile id overflow");

  // One run of 2^32 - 1 tiles in an archive that addresses 4.
  Reader run = open_bytes(handmade({{21, 0, 1, 4294967295u}}, {}, "a", 4));
  auto listed = run.tiles_at_zoom(3);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().kind(), Error::Kind::InvalidData);

  // A leaf that points at itself: listing and locating stop at the nesting cap.
  // Its serialised form is 5 bytes: count, id delta, run, length 5, offset 0 + 1.
  const std::vector<uint8_t> self_bytes = serialize_directory({{Entry{0, 0, 5, 0}}});
  ASSERT_EQ(self_bytes.size(), 5u);
  Reader loop = open_bytes(handmade({{0, 0, static_cast<uint32_t>(self_bytes.size()), 0}},
                                    {{Entry{0, 0, static_cast<uint32_t>(self_bytes.size()), 0}}}, "", 1));
  EXPECT_EQ(loop.tiles_at_zoom(0).error().text(), "PMTiles: directories nest too deeply");
  EXPECT_EQ(loop.tile(0, 0, 0).error().text(), "PMTiles: directories nest too deeply");

  // A leaf claiming ids beyond its pointer's range contributes only its own.
  // Root: leaf at id 0 (covers ids 0..4), tile at id 5. The leaf lists 0..9.
  const std::vector<Entry> leaf = {{0, 0, 1, 10}};
  const auto leaf_size = static_cast<uint32_t>(serialize_directory(leaf).size());
  Reader wide = open_bytes(handmade({{0, 0, leaf_size, 0}, {5, 1, 1, 1}}, {leaf}, "ab", 100));
  auto z1 = wide.tiles_at_zoom(1);  // ids 1..4
  ASSERT_TRUE(z1.ok()) << z1.error();
  EXPECT_EQ(z1->size(), 4u);
  auto z2 = wide.tiles_at_zoom(2);  // ids 5..20: only id 5 from the root
  ASSERT_TRUE(z2.ok());
  EXPECT_EQ(z2->size(), 1u);
}

}  // namespace
}  // namespace gorvex::tiles::pmtiles
