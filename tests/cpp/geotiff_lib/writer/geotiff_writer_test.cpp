#include "geotiff_lib/writer/geotiff_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "geotiff_lib/writer/written_tiff.h"
#include "support/temp_dir.h"

namespace {

using kxgeotiff::GeoTiffWriter;
using kxgeotiff::TiffCompression;
using kxgeotiff::WriterLayout;

std::vector<uint8_t> ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return v;
}

TEST(GeoTiffWriter, WorkedExampleTagOrderAndOutOfLineValues) {
  gorvex_test::TempDir dir;
  const std::string path = dir.file("f32.tif");
  GeoTiffWriter w = GeoTiffWriter::create(600, 300, 1);
  w.layout = WriterLayout::tiles(256, 256);
  w.compression = TiffCompression::Deflate;
  w.geo_transform = std::array<double, 6>{500000, 30, 0, 4100000, 0, -30};
  w.nodata = -9999.0;
  std::vector<float> samples(600 * 300);
  std::iota(samples.begin(), samples.end(), 0.0f);
  ASSERT_TRUE(std::move(w).epsg(32633).write_f32(path, samples).ok());
  const auto f = written_tiff::read(path);
  ASSERT_EQ(f.dirs.size(), 1u);
  const auto& d = f.dirs[0];
  EXPECT_EQ(d.offset, 8u);
  EXPECT_EQ(d.codes(), (std::vector<uint16_t>{256, 257, 258, 259, 262, 277, 282, 283, 284, 305, 322, 323, 324, 325,
                                              339, 33550, 33922, 34735, 42113}));
  // Out of line, in tag order from byte 12 x 19 + 14 = 242, each at an even position.
  uint64_t expect = 242;
  for (const auto& e : d.entries) {
    const bool out = e.code == 282 || e.code == 283 || e.code == 305 || e.code == 324 || e.code == 325 ||
                     e.code == 33550 || e.code == 33922 || e.code == 34735 || e.code == 42113;
    EXPECT_EQ(e.value_offset != 0, out) << e.code;
    if (out) {
      EXPECT_EQ(e.value_offset, expect) << e.code;
      expect += e.value.size() + (e.value.size() & 1);
    }
  }
  EXPECT_EQ(d.find(305)->text(), "tarnwick");
  EXPECT_EQ(d.find(282)->as<uint32_t>(), (std::vector<uint32_t>{72, 1}));
  EXPECT_EQ(d.find(339)->numbers(), (std::vector<uint64_t>{3}));
  EXPECT_EQ(d.find(258)->numbers(), (std::vector<uint64_t>{32}));
  EXPECT_EQ(d.find(42113)->text(), "-9999");
  EXPECT_EQ(d.find(42113)->count, 6u);
  EXPECT_EQ(d.find(34735)->numbers(),
            (std::vector<uint64_t>{1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633}));
  EXPECT_EQ(d.find(33550)->as<double>(), (std::vector<double>{30, 30, 0}));
  EXPECT_EQ(d.find(33922)->as<double>(), (std::vector<double>{0, 0, 0, 500000, 4100000, 0}));
  // The first chunk follows the last value; 3 x 2 tiles decode to the image.
  const auto chunks = written_tiff::chunks(f, d);
  ASSERT_EQ(chunks.size(), 6u);
  EXPECT_EQ(d.find(324)->numbers()[0], expect);
  auto tile = kxgeotiff::deflate::decompress(chunks[5], 0);
  ASSERT_TRUE(tile.ok());
  ASSERT_EQ(tile->size(), 256u * 256 * 4);
  float first;
  std::memcpy(&first, tile->data(), 4);
  EXPECT_EQ(first, samples[256 * 600 + 512]);
}

TEST(GeoTiffWriter, StripsAndTilesAreCutAsTheLayoutSays) {
  gorvex_test::TempDir dir;
  struct Case {
    const char* label;
    uint32_t width, height;
    WriterLayout layout;
    bool bigtiff;
    std::vector<uint64_t> chunk_bytes;
    uint64_t rows_per_strip;  // 0 for tiles
  };
  const Case cases[] = {
      {"height below 256: one strip", 10, 100, WriterLayout{}, false, {1000}, 100},
      {"four strips, the last short", 3, 1000, WriterLayout{}, false, {768, 768, 768, 696}, 256},
      {"edge tiles padded to full size", 300, 200, WriterLayout::tiles(256, 256), false, {65536, 65536}, 0},
      {"bigtiff strips", 3, 1000, WriterLayout::strips(300), true, {900, 900, 900, 300}, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<uint8_t> px = ramp(size_t{c.width} * c.height);
    GeoTiffWriter w = GeoTiffWriter::create(c.width, c.height, 1);
    w.layout = c.layout;
    w.bigtiff = c.bigtiff;
    const std::string path = dir.file("cut.tif");
    ASSERT_TRUE(std::move(w).write_u8(path, px).ok());
    const auto f = written_tiff::read(path);
    EXPECT_EQ(f.bigtiff, c.bigtiff);
    const auto& d = f.dirs.at(0);
    const auto chunks = written_tiff::chunks(f, d);
    std::vector<uint64_t> sizes;
    for (const auto& ch : chunks) sizes.push_back(ch.size());
    EXPECT_EQ(sizes, c.chunk_bytes);
    const auto* offsets = d.find(c.rows_per_strip ? 273 : 324);
    EXPECT_EQ(offsets->type, c.bigtiff ? 16 : 4);
    EXPECT_EQ(offsets->value_offset == 0, chunks.size() == 1) << "one chunk's offset stands in the entry";
    if (c.rows_per_strip) {
      EXPECT_EQ(d.find(278)->numbers(), (std::vector<uint64_t>{c.rows_per_strip}));
      std::vector<uint8_t> joined;
      for (const auto& ch : chunks) joined.insert(joined.end(), ch.begin(), ch.end());
      EXPECT_EQ(joined, px);
    } else {
      // The right tile holds 44 valid columns; the padding repeats the last
      // column and then the last row, so lossy codecs see no false edge.
      const auto& right = chunks[1];
      EXPECT_EQ(right[0], px[256]);
      EXPECT_EQ(right[43], px[299]);
      EXPECT_EQ(right[44], px[299]);
      EXPECT_EQ(right[255], px[299]);
      EXPECT_EQ(right[199 * 256 + 255], px[199 * 300 + 299]);
      EXPECT_EQ(right[200 * 256 + 10], px[199 * 300 + 266]) << "rows below the image repeat its last row";
      EXPECT_EQ(right[255 * 256 + 100], px[199 * 300 + 299]);
    }
  }
}

TEST(GeoTiffWriter, RefusalsComeBeforeTheOutputExists) {
  gorvex_test::TempDir dir;
  const std::string kept = dir.write("kept.tif", "old");
  struct Case {
    const char* label;
    TiffCompression compression;
    uint16_t bands;
    bool u16;
    uint32_t width;
    WriterLayout layout;
    const char* text;
  };
  const Case cases[] = {
      {"2-band JPEG", TiffCompression::Jpeg, 2, false, 8, {}, "Unsupported tag value for SamplesPerPixel: 2"},
      {"5-band JPEG", TiffCompression::Jpeg, 5, false, 8, {}, "Unsupported tag value for SamplesPerPixel: 5"},
      {"16-bit JPEG", TiffCompression::Jpeg, 1, true, 8, {}, "Unsupported sample format: 16 bits, format=1"},
      {"2-band WebP", TiffCompression::WebP, 2, false, 8, {}, "Unsupported tag value for SamplesPerPixel: 2"},
      {"2-band JPEG XL", TiffCompression::JpegXl, 2, false, 8, {}, "Unsupported tag value for SamplesPerPixel: 2"},
      {"70000-wide JPEG strip", TiffCompression::Jpeg, 1, false, 70000, {},
       "Compression error (JPEG): chunk width 70000 exceeds JPEG u16 limit"},
      {"Huffman", TiffCompression::Huffman, 1, false, 8, {}, "Unsupported compression: 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GeoTiffWriter w = GeoTiffWriter::create(c.width, 2, c.bands);
    w.compression = c.compression;
    w.layout = c.layout;
    const size_t n = size_t{c.width} * 2 * c.bands;
    auto r = c.u16 ? std::move(w).write_u16(kept, std::vector<uint16_t>(n)) : std::move(w).write_u8(kept, ramp(n));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.text);
    std::ifstream in(kept);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "old");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
  // The 70000-pixel-wide image in tiles is fine.
  GeoTiffWriter tiled = GeoTiffWriter::create(70000, 2, 1);
  tiled.compression = TiffCompression::Jpeg;
  tiled.layout = WriterLayout::tiles(256, 256);
  EXPECT_TRUE(std::move(tiled).write_u8(dir.file("wide.tif"), ramp(140000)).ok());
  // Too few samples.
  auto r = GeoTiffWriter::create(4, 4, 1).write_u8(dir.file("short.tif"), ramp(15));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Data size mismatch: expected 16 samples, got 15");
  EXPECT_FALSE(std::filesystem::exists(dir.file("short.tif")));
}

TEST(GeoTiffWriter, ImageCodecTagsAndOptionalTags) {
  gorvex_test::TempDir dir;
  struct Case {
    TiffCompression compression;
    uint16_t bands;
    uint8_t photometric_set;
    uint16_t photometric;
    bool extra_samples;
  };
  const Case cases[] = {
      {TiffCompression::WebP, 4, 1, 2, true},   {TiffCompression::WebP, 3, 1, 2, false},
      {TiffCompression::Jpeg, 1, 2, 1, false},  {TiffCompression::Jpeg, 3, 6, 6, false},
      {TiffCompression::Jpeg, 3, 1, 2, false},  {TiffCompression::JpegXl, 1, 2, 1, false},
      {TiffCompression::JpegXl, 4, 1, 2, true}, {TiffCompression::Lzw, 3, 5, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.compression.name()) + " " + std::to_string(c.bands));
    GeoTiffWriter w = GeoTiffWriter::create(40, 30, c.bands);
    w.compression = c.compression;
    w.photometric = c.photometric_set;
    w.software.reset();
    w.bigtiff = true;
    w.nodata = -9999.0;
    const std::string path = dir.file("codec.tif");
    ASSERT_TRUE(std::move(w).write_u8(path, ramp(40 * 30 * c.bands)).ok());
    const auto f = written_tiff::read(path);
    const auto& d = f.dirs.at(0);
    EXPECT_EQ(d.find(262)->numbers(), (std::vector<uint64_t>{c.photometric}));
    EXPECT_EQ(d.find(338) != nullptr, c.extra_samples);
    if (c.extra_samples) EXPECT_EQ(d.find(338)->numbers(), (std::vector<uint64_t>{2}));
    EXPECT_EQ(d.find(305), nullptr);
    EXPECT_EQ(d.find(33550), nullptr);
    EXPECT_EQ(d.find(33922), nullptr);
    EXPECT_EQ(d.find(34735), nullptr);
    EXPECT_EQ(d.find(42113)->value_offset, 0u) << "six bytes stand in a BigTIFF entry";
    EXPECT_EQ(d.find(42113)->text(), "-9999");
  }
}

TEST(GeoTiffWriter, JpegChunksAreCodedInThePhotometricTheTagNames) {
  gorvex_test::TempDir dir;
  std::vector<uint8_t> px(64 * 64 * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 3 == 0 ? 200 : i % 3 == 1 ? 30 : 90);
  for (uint8_t photometric : {1, 6}) {
    GeoTiffWriter w = GeoTiffWriter::create(64, 64, 3);
    w.compression = TiffCompression::Jpeg;
    w.photometric = photometric;
    const std::string path = dir.file("ycc.tif");
    ASSERT_TRUE(std::move(w).write_u8(path, px).ok());
    const auto f = written_tiff::read(path);
    const auto& d = f.dirs.at(0);
    const auto chunk = written_tiff::chunks(f, d).at(0);
    // libjpeg delivers RGB either way: it converts what a YCbCr stream holds.
    auto rgb = kxgeotiff::decompress(TiffCompression::Jpeg, chunk, px.size());
    ASSERT_TRUE(rgb.ok());
    EXPECT_NEAR((*rgb)[0], 200, 3);
    EXPECT_NEAR((*rgb)[1], 30, 3);
    EXPECT_NEAR((*rgb)[2], 90, 3);
    EXPECT_EQ(d.find(262)->numbers()[0], photometric == 6 ? 6u : 2u);
    // An RGB-labelled stream carries an Adobe marker saying "no transform";
    // a YCbCr one is JFIF.
    const std::string head(chunk.begin(), chunk.begin() + 40);
    EXPECT_EQ(head.find("JFIF") != std::string::npos, photometric == 6);
  }
}

TEST(GeoTiffWriter, EpsgKeysAndNodataText) {
  struct Case {
    uint32_t code;
    std::vector<uint16_t> words;
  };
  const Case cases[] = {{4326, {1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326}},
                        {3857, {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 3857}},
                        {5000, {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 5000}},
                        {3999, {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 3999}}};
  for (const auto& c : cases) EXPECT_EQ(kxgeotiff::epsg_geo_keys(c.code).encode()->directory, c.words);
  const std::pair<double, const char*> texts[] = {{-9999.0, "-9999"}, {0.0, "0"},     {-0.0, "-0"},
                                                  {0.5, "0.5"},       {1e20, "100000000000000000000"},
                                                  {NAN, "NaN"},       {INFINITY, "inf"}, {-INFINITY, "-inf"}};
  for (const auto& [v, t] : texts) EXPECT_EQ(kxgeotiff::nodata_text(v), t);
}

TEST(GeoTiffWriter, ParallelChunksComeOutInChunkOrder) {
  gorvex_test::TempDir dir;
  const uint32_t w = 64, h = 4096;
  std::vector<uint16_t> px(size_t{w} * h);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint16_t>(i / w);
  GeoTiffWriter writer = GeoTiffWriter::create(w, h, 1);
  writer.layout = WriterLayout::strips(1);
  writer.compression = TiffCompression::PackBits;
  const std::string path = dir.file("order.tif");
  ASSERT_TRUE(std::move(writer).write_u16(path, px).ok());
  const auto f = written_tiff::read(path);
  const auto chunks = written_tiff::chunks(f, f.dirs.at(0));
  ASSERT_EQ(chunks.size(), h);
  for (uint32_t row = 0; row < h; row += 97) {
    auto strip = kxgeotiff::packbits::decompress(chunks[row], w * 2);
    ASSERT_TRUE(strip.ok());
    uint16_t v;
    std::memcpy(&v, strip->data() + 2 * (w - 1), 2);
    EXPECT_EQ(v, row);
  }
}

}  // namespace

// A mask goes after the image as a second directory: a 1-bit transparency
// mask (NewSubfileType 4) in deflate strips, rows padded to a byte, a set
// bit for data; its directory starts at an even position.
TEST(GeoTiffWriter, MaskImageFollowsTheImage) {
  gorvex_test::TempDir dir;
  for (const uint16_t planes : {uint16_t{1}, uint16_t{3}}) {
    const std::string path = dir.file("masked" + std::to_string(planes) + ".tif");
    const uint32_t W = 11, H = 5;
    GeoTiffWriter w = GeoTiffWriter::create(W, H, 3);
    std::vector<uint8_t> mask(size_t{planes} * W * H, 255);
    for (size_t i = 0; i < mask.size(); i += 3) mask[i] = 0;
    w.mask = mask.data();
    w.mask_planes = planes;
    // 165 bytes of samples, stored as they are: the image ends at an odd byte.
    ASSERT_TRUE(std::move(w).write_u8(path, ramp(size_t{W} * H * 3)).ok());
    const auto f = written_tiff::read(path);
    ASSERT_EQ(f.dirs.size(), 2u);
    const auto& m = f.dirs[1];
    EXPECT_EQ(m.offset % 2, 0u);
    EXPECT_EQ(m.find(254)->numbers(), (std::vector<uint64_t>{4}));
    EXPECT_EQ(m.find(262)->numbers(), (std::vector<uint64_t>{4}));
    EXPECT_EQ(m.find(259)->numbers(), (std::vector<uint64_t>{8}));
    EXPECT_EQ(m.find(258)->numbers(), std::vector<uint64_t>(planes, 1));
    EXPECT_EQ(m.find(284)->numbers(), (std::vector<uint64_t>{planes > 1 ? 2u : 1u}));
    const auto strips = written_tiff::chunks(f, m);
    ASSERT_EQ(strips.size(), planes);
    for (size_t p = 0; p < planes; ++p) {
      auto bits = kxgeotiff::deflate::decompress(strips[p], 0);
      ASSERT_TRUE(bits.ok());
      ASSERT_EQ(bits->size(), size_t{2} * H);
      for (size_t r = 0; r < H; ++r)
        for (size_t c = 0; c < W; ++c) {
          const bool set = ((*bits)[r * 2 + c / 8] >> (7 - c % 8)) & 1;
          EXPECT_EQ(set, mask[p * W * H + r * W + c] != 0) << p << " " << r << " " << c;
        }
    }
  }
}
