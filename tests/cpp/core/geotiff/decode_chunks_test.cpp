#include "core/geotiff/decode_chunks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <numeric>

#include "base/thread_pool.h"

#include "core/cog/place.h"
#include "core/geotiff/gtiff_write.h"
#include "core/geotiff/read_geotiff.h"
#include "core/geotiff/tag_scan.h"
#include "tests/cpp/core/geotiff/tiff_test_support.h"

namespace {

using gorvex::Error;
using gorvex::cog::BandPair;
using gorvex::cog::ChunkPlacement;
using gorvex::cog::place;
using gorvex::cog::Window;

TEST(Place, ClipsChunksAgainstTheWindow) {
  // A 16 x 16 tile at the origin into a 20 x 20 window at (5, 5).
  std::vector<uint16_t> tile(256);
  std::iota(tile.begin(), tile.end(), 1);
  std::vector<uint16_t> out(400, 0);
  const BandPair one[] = {{0, 0}};
  place<uint16_t>(out, tile, ChunkPlacement{0, 0, 16, 16, 1}, Window{5, 5, 20, 20}, one);
  for (size_t r = 0; r < 20; ++r)
    for (size_t c = 0; c < 20; ++c) {
      const uint16_t want = (r < 11 && c < 11) ? tile[(r + 5) * 16 + c + 5] : 0;
      ASSERT_EQ(out[r * 20 + c], want) << r << "," << c;
    }
}

TEST(Place, EdgeChunksShortBuffersAndBandPairs) {
  const BandPair one[] = {{0, 0}};
  // Right-edge tile of data width 3 in a 16-wide buffer: only 3 columns copied.
  {
    std::vector<uint8_t> tile(16 * 2, 9), out(5 * 2, 0);
    place<uint8_t>(out, tile, ChunkPlacement{2, 0, 3, 2, 1}, Window{0, 0, 5, 2}, one);
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 9, 9, 9, 0, 0, 9, 9, 9}));
  }
  // A buffer shorter than cw x ch: row length from its size, missing samples skipped.
  {
    std::vector<uint8_t> chunk{1, 2, 3, 4, 5}, out(9, 7);
    place<uint8_t>(out, chunk, ChunkPlacement{0, 0, 3, 2, 1}, Window{0, 0, 3, 3}, one);
    // stride = 5 / 2 = 2: row 0 = 1 2 (3rd column from the next row's start), row 1 from 3.
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 3, 4, 5, 7, 7, 7}));
  }
  // Chunky RGB into three bands; a planar chunk into its own band only.
  {
    std::vector<int32_t> rgb{1, 2, 3, 4, 5, 6}, out(6, 0);
    const BandPair pairs[] = {{0, 0}, {1, 1}, {2, 2}};
    place<int32_t>(out, rgb, ChunkPlacement{0, 0, 2, 1, 3}, Window{0, 0, 2, 1}, pairs);
    EXPECT_EQ(out, (std::vector<int32_t>{1, 4, 2, 5, 3, 6}));
    std::vector<int32_t> plane{8, 9};
    const BandPair to_band1[] = {{0, 1}};
    place<int32_t>(out, plane, ChunkPlacement{0, 0, 2, 1, 1}, Window{0, 0, 2, 1}, to_band1);
    EXPECT_EQ(out, (std::vector<int32_t>{1, 4, 8, 9, 3, 6}));
  }
}

// The reference: every sample of every pixel in range, skipped past the end
// of the buffer.
template <class T>
std::vector<T> place_by_definition(std::vector<T> out, const std::vector<T>& chunk, const ChunkPlacement& c,
                                   const Window& w, const std::vector<BandPair>& bands) {
  const uint64_t stride = chunk.size() / (c.ch * c.spp);
  for (uint64_t r = std::max(w.y, c.y0); r < std::min(c.y0 + c.ch, w.y + w.height); ++r)
    for (uint64_t col = std::max(w.x, c.x0); col < std::min(c.x0 + c.cw, w.x + w.width); ++col)
      for (const auto& [s, b] : bands) {
        const uint64_t src = ((r - c.y0) * stride + (col - c.x0)) * c.spp + s;
        if (src < chunk.size()) out[b * w.width * w.height + (r - w.y) * w.width + (col - w.x)] = chunk[src];
      }
  return out;
}

template <class T>
void check_pixel_split(size_t spp) {
  SCOPED_TRACE(testing::Message() << sizeof(T) << "-byte samples, spp " << spp);
  // A 37 x 5 chunk (two 16-pixel blocks and a tail per row) at (3, 2) in a
  // 50 x 6 window at (1, 1); the last row is cut inside a pixel.
  const ChunkPlacement c{3, 2, 37, 5, spp};
  const Window w{1, 1, 50, 6};
  std::vector<BandPair> bands;
  for (size_t j = 0; j < spp; ++j) bands.emplace_back(j, spp - 1 - j);
  std::vector<T> chunk(37 * 5 * spp - spp - 1);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<T>(i * 2654435761u >> 7);
  // The row length comes from the buffer length: give the full rows back.
  chunk.resize(37 * 5 * spp);
  const std::vector<T> fresh(spp * 50 * 6, static_cast<T>(1));
  for (size_t cut : {size_t{0}, spp + 1, 37 * spp + 2}) {
    SCOPED_TRACE(cut);
    std::vector<T> short_chunk(chunk.begin(), chunk.end() - static_cast<ptrdiff_t>(cut));
    ChunkPlacement cc = c;
    std::vector<T> out = fresh;
    place<T>(out, short_chunk, cc, w, bands);
    EXPECT_EQ(out, place_by_definition(fresh, short_chunk, cc, w, bands));
  }
}

TEST(Place, PixelInterleavedChunksSplitIntoBandsAsByDefinition) {
  for (size_t spp : {2, 3, 4}) {
    check_pixel_split<uint8_t>(spp);
    check_pixel_split<uint16_t>(spp);
    check_pixel_split<double>(spp);
  }
}

class DecodeFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tifftest::temp_dir("tiff-decode"); }
  // A 256 x 256 DEFLATE file of 256 tiles; `bad` tiles replaced by junk.
  std::string make(const std::vector<size_t>& bad) {
    std::vector<double> v(256 * 256);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i % 251);
    auto r = kxraster::Raster::from_data({.cols = 256, .rows = 256, .data_type = kxraster::DataType::U8}, v);
    gorvex::gtiff_write::GtiffWriteOptions o;
    o.tile_size = 16;
    o.compression = gorvex::gtiff_write::Compression::Deflate;
    auto p = gorvex::gtiff_write::prepare(*r, o);
    EXPECT_TRUE(p.ok());
    for (size_t k : bad) p->images[0].chunks[k] = {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3};
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(gorvex::gtiff_write::assemble(*p, [&](const uint8_t* d, size_t n) -> gorvex::Result<void> {
                  bytes.insert(bytes.end(), d, d + n);
                  return {};
                }).ok());
    const std::string path = dir_ + "/t" + std::to_string(bad.size()) + ".tif";
    tifftest::write_bytes(path, bytes);
    return path;
  }
  std::string dir_;
};

TEST_F(DecodeFiles, AFailingChunkInTheMiddleFailsTheReadWithItsError) {
  const std::string path = make({100});
  auto r = gorvex::geotiff::read_geotiff(path);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData);
  EXPECT_NE(r.error().text().find(path + ": chunk 100: "), std::string::npos) << r.error().text();
}

TEST_F(DecodeFiles, SequentialAndThreadedDecodingDeliverEveryChunkOnce) {
  const std::string path = make({});
  gorvex::geotiff::GeoTags tags;
  std::vector<uint32_t> list(256);
  std::iota(list.begin(), list.end(), 0u);
  std::reverse(list.begin(), list.end());
  gorvex::geotiff::ErrorMapper mapper = [](const gorvex::geotiff::DecodeError& e) { return Error::invalid_data(e.message); };
  struct Run {
    const char* label;
    gorvex::geotiff::DecoderFactory factory;
    bool in_order;
  };
  const Run runs[] = {
      {"threads", [&] { return gorvex::geotiff::open_decoder(path, tags); }, false},
      {"no worker can open a decoder",
       [] { return gorvex::Result<gorvex::geotiff::TiffDecoder>(kxbase::Err(Error::invalid_data("no"))); }, true},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.label);
    auto main = gorvex::geotiff::open_decoder(path, tags);
    ASSERT_TRUE(main.ok());
    std::vector<uint32_t> seen;
    std::mutex mu;  // the handler runs on several threads at once
    auto rc = gorvex::geotiff::decode_chunks(
        *main, list, &run.factory, mapper, 0, [&](uint32_t i, gorvex::geotiff::DecodedChunk& c) -> gorvex::Result<void> {
          std::lock_guard<std::mutex> lock(mu);
          EXPECT_EQ(c.data_width, 16u);
          seen.push_back(i);
          return {};
        });
    ASSERT_TRUE(rc.ok()) << rc.error().text();
    if (run.in_order) EXPECT_EQ(seen, list);
    std::sort(seen.begin(), seen.end());
    std::vector<uint32_t> all(256);
    std::iota(all.begin(), all.end(), 0u);
    EXPECT_EQ(seen, all);
  }
  // A handler error stops the call with that error: the threads finish at
  // most the chunk each has in hand.
  auto main = gorvex::geotiff::open_decoder(path, tags);
  gorvex::geotiff::DecoderFactory factory = [&] { return gorvex::geotiff::open_decoder(path, tags); };
  std::atomic<int> calls{0};
  auto rc = gorvex::geotiff::decode_chunks(*main, list, &factory, mapper, 0,
                                           [&](uint32_t, gorvex::geotiff::DecodedChunk&) -> gorvex::Result<void> {
                                             if (++calls == 5) return kxbase::Err(Error::invalid_data("stop here"));
                                             return {};
                                           });
  ASSERT_FALSE(rc.ok());
  EXPECT_EQ(rc.error().text(), "stop here");
  EXPECT_GE(calls.load(), 5);
  EXPECT_LT(calls.load(), 5 + static_cast<int>(kxbase::global_pool().size()));
}

}  // namespace
