#include "core/geotiff/tile_cache.h"

#include <gtest/gtest.h>

#include "core/byte_source.h"
#include "core/cog/cut.h"
#include "core/geotiff/gtiff_write.h"
#include "core/geotiff/windowed_reader.h"

namespace {

using gorvex::geotiff::ChunkVector;
using gorvex::geotiff::DecodedChunk;
using gorvex::geotiff::TileCache;

DecodedChunk chunk_of(size_t n, uint16_t value) {
  DecodedChunk c;
  c.samples = ChunkVector<uint16_t>(n, value);
  c.data_width = static_cast<uint32_t>(n);
  c.data_height = 1;
  return c;
}

uint16_t first_of(const std::shared_ptr<const DecodedChunk>& c) { return std::get<ChunkVector<uint16_t>>(c->samples)[0]; }

TEST(TileCache, DropsTheLeastRecentlyUsedPastItsBytesAndKeepsNothingTooLarge) {
  TileCache cache(600);  // three chunks of 200 bytes
  for (uint16_t k = 1; k <= 3; ++k) cache.put(k, chunk_of(100, k));
  ASSERT_TRUE(cache.find(1));  // 1 is now the most recently used: 2 goes first
  cache.put(4, chunk_of(100, 4));
  EXPECT_FALSE(cache.find(2));
  for (uint16_t k : {1, 3, 4}) {
    ASSERT_TRUE(cache.find(k)) << k;
    EXPECT_EQ(first_of(cache.find(k)), k);
  }
  EXPECT_EQ(cache.bytes(), 600u);
  // A second put of a key keeps the first copy; a chunk above the capacity
  // is not kept and evicts nothing.
  cache.put(4, chunk_of(100, 9));
  EXPECT_EQ(first_of(cache.find(4)), 4);
  cache.put(5, chunk_of(400, 5));
  EXPECT_FALSE(cache.find(5));
  EXPECT_TRUE(cache.find(1) && cache.find(3));

  TileCache off(0);
  off.put(1, chunk_of(1, 1));
  EXPECT_FALSE(off.find(1));
  EXPECT_EQ(off.bytes(), 0u);
}

// put_taking moves the chunk in and hands back a dropped chunk's storage,
// but never the storage of a chunk a reader still holds.
TEST(TileCache, TakesChunksWithoutCopiesAndHandsBackOnlyStorageNobodyHolds) {
  TileCache cache(400);  // two chunks of 200 bytes
  DecodedChunk c = chunk_of(100, 1);
  const uint16_t* storage_of_1 = std::get<ChunkVector<uint16_t>>(c.samples).data();
  cache.put_taking(1, c);
  EXPECT_EQ(std::get<ChunkVector<uint16_t>>(cache.find(1)->samples).data(), storage_of_1);  // moved, not copied
  EXPECT_EQ(gorvex::geotiff::chunk_bytes(c), 0u);  // nothing dropped yet: nothing back
  c = chunk_of(100, 2);
  cache.put_taking(2, c);
  c = chunk_of(100, 3);
  cache.put_taking(3, c);  // drops 1, held by nobody: its storage comes back
  EXPECT_FALSE(cache.find(1));
  EXPECT_EQ(std::get<ChunkVector<uint16_t>>(c.samples).data(), storage_of_1);

  const std::shared_ptr<const DecodedChunk> held = cache.find(2);
  cache.find(3);  // 2 is now the least recently used
  c = chunk_of(100, 4);
  cache.put_taking(4, c);  // drops 2, which a reader still holds
  EXPECT_FALSE(cache.find(2));
  EXPECT_EQ(gorvex::geotiff::chunk_bytes(c), 0u);
  EXPECT_EQ(first_of(held), 2);
  EXPECT_EQ(std::get<ChunkVector<uint16_t>>(held->samples).size(), 100u);

  c = chunk_of(100, 7);
  cache.put_taking(4, c);  // a key already held keeps its chunk; c is untouched
  EXPECT_EQ(first_of(cache.find(4)), 4);
  EXPECT_EQ(std::get<ChunkVector<uint16_t>>(c.samples)[0], 7);
  EXPECT_EQ(cache.bytes(), 400u);
}

TEST(TileCache, UnalignedWindowsReadTheSameWithAndWithoutTheCache) {
  kxraster::RasterConfig c;
  c.cols = 90;
  c.rows = 70;
  c.bands = 2;
  c.data_type = kxraster::DataType::I16;
  std::vector<double> v(c.cols * c.rows * c.bands);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>((i * 37) % 1000) - 500;
  const auto raster =
      kxraster::Raster::from_data_native(c, kxraster::RasterData::from_f64_vec(c.data_type, std::move(v))).value();
  gorvex::gtiff_write::GtiffWriteOptions opt;
  opt.tile_size = 16;
  opt.compression = gorvex::gtiff_write::Compression::Deflate;
  const auto bytes = gorvex::gtiff_write::encode(raster, opt).value();

  auto open = [&](size_t capacity) {
    auto t = gorvex::geotiff::TiffRaster::open(gorvex::memory_source(bytes));
    EXPECT_TRUE(t.ok());
    gorvex::geotiff::TiffRaster r = std::move(t).value();
    r.set_tile_cache(capacity);
    return r;
  };
  // Room for five of the 16 x 16 x 2 x 2-byte tiles: windows wander over
  // more tiles than that, so chunks are kept, found and dropped.
  const size_t capacity = 5 * 16 * 16 * 2 * 2;
  gorvex::geotiff::TiffRaster cached = open(capacity), plain = open(0);
  uint64_t state = 99;
  for (int i = 0; i < 200; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const gorvex::cog::Window w{(state >> 20) % 70, (state >> 40) % 50, 1 + (state >> 8) % 20, 1 + (state >> 30) % 20};
    const std::vector<uint64_t> bands = i % 3 == 0 ? std::vector<uint64_t>{2, 1} : std::vector<uint64_t>{2};
    auto a = cached.read(0, w, bands);
    auto b = plain.read(0, w, bands);
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_TRUE(a.value() == b.value()) << "window " << i;
    ASSERT_TRUE(a.value() == gorvex::cog::cut(raster, w, bands)) << "window " << i;
    ASSERT_LE(cached.tile_cache().bytes(), capacity);
  }
  EXPECT_GT(cached.tile_cache().bytes(), 0u);
  EXPECT_EQ(plain.tile_cache().bytes(), 0u);
}

}  // namespace
