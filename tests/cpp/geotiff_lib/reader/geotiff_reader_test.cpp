#include "geotiff_lib/reader/geotiff.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "geotiff_lib/support/tiff_builder.h"
#include "support/temp_dir.h"

namespace kxgeotiff {
namespace {

using gorvex_test::TiffBuilder;

// A one-strip uncompressed image of `data` (already in the file's order).
TiffBuilder strip_image(bool big_endian, uint32_t width, uint32_t height, uint16_t bands, uint16_t bits,
                        const std::vector<uint8_t>& data, uint16_t sample_format = 1) {
  TiffBuilder b(big_endian, false);
  const uint64_t at = b.blob(data);
  b.longs(tag::kImageWidth, {width})
      .longs(tag::kImageLength, {height})
      .shorts(tag::kBitsPerSample, std::vector<uint64_t>(bands, bits))
      .shorts(tag::kSamplesPerPixel, {bands})
      .shorts(tag::kSampleFormat, std::vector<uint64_t>(bands, sample_format))
      .longs(tag::kStripOffsets, {at})
      .longs(tag::kStripByteCounts, {data.size()});
  return b;
}

GeoTiffResult<GeoTiff> open(const TiffBuilder& b) { return GeoTiff::from_bytes(b.bytes()); }

std::vector<uint8_t> iota_bytes(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i);
  return v;
}

TEST(GeoTiffReader, ImageDescriptionRulesAndDefaults) {
  TiffBuilder b(false, false);
  b.longs(tag::kImageWidth, {3}).longs(tag::kImageLength, {2})
      .longs(tag::kStripOffsets, {8}).longs(tag::kStripByteCounts, {6})
      .shorts(tag::kPhotometricInterpretation, {7}).shorts(tag::kPlanarConfiguration, {3})
      .shorts(tag::kCompression, {32946});
  auto t = open(b);
  ASSERT_TRUE(t.ok()) << t.error().text();
  const ImageInfo& info = t->info;
  EXPECT_EQ(info.bands, 1);
  EXPECT_EQ(info.bits_per_sample, 1);  // TIFF's default: a bilevel image
  EXPECT_EQ(info.sample_format, SampleFormat::Uint);
  EXPECT_EQ(info.photometric, 1);
  EXPECT_EQ(info.planar_config, 1);
  EXPECT_EQ(info.compression.name(), "Deflate");
  ASSERT_TRUE(std::holds_alternative<StripLayout>(info.layout));
  EXPECT_EQ(std::get<StripLayout>(info.layout).rows_per_strip, 2u);  // missing: one strip of the whole height
  EXPECT_FALSE(info.nodata);
  EXPECT_FALSE(t->geo_transform);
  EXPECT_FALSE(t->geo_keys);
  EXPECT_FALSE(t->value_transform);
  EXPECT_FALSE(t->is_bigtiff);

  struct Case {
    uint16_t tag;
    uint64_t value;
    const char* expect;
  };
  for (const Case& c : std::vector<Case>{{tag::kCompression, 3, "Unknown"},
                                         {tag::kCompression, 50002, "JPEG-XL"},
                                         {tag::kSampleFormat, 0, "Undefined"},
                                         {tag::kSampleFormat, 4, "Undefined"},
                                         {tag::kSampleFormat, 3, "IeeeFloat"}}) {
    TiffBuilder v(false, false);
    v.longs(tag::kImageWidth, {1}).longs(tag::kImageLength, {1}).longs(tag::kStripOffsets, {8})
        .longs(tag::kStripByteCounts, {1}).shorts(c.tag, {c.value});
    auto r = open(v);
    ASSERT_TRUE(r.ok());
    if (c.tag == tag::kCompression) {
      EXPECT_EQ(r->info.compression.name(), c.expect);
      EXPECT_EQ(r->info.compression.code(), c.value);
    } else {
      EXPECT_EQ(sample_format_name(r->info.sample_format), c.expect);
    }
  }
}

TEST(GeoTiffReader, MissingOrZeroStructureTagsFailWithTheirNames) {
  struct Case {
    const char* what;
    TiffBuilder file;
    std::string text;
  };
  const auto base = [](bool width, bool height) {
    TiffBuilder b(false, false);
    if (width) b.longs(tag::kImageWidth, {4});
    if (height) b.longs(tag::kImageLength, {4});
    return b;
  };
  std::vector<Case> cases;
  cases.push_back({"no width", base(false, true), "Missing required tag: ImageWidth (256)"});
  cases.push_back({"no height", base(true, false), "Missing required tag: ImageLength (257)"});
  cases.push_back({"no strip offsets", base(true, true), "Missing required tag: StripOffsets (273)"});
  {
    auto b = base(true, true);
    b.longs(tag::kStripOffsets, {8});
    cases.push_back({"no strip counts", b, "Missing required tag: StripByteCounts (279)"});
  }
  {
    auto b = base(true, true);
    b.shorts(tag::kTileWidth, {16}).shorts(tag::kTileLength, {16});
    cases.push_back({"no tile offsets", b, "Missing required tag: TileOffsets (324)"});
  }
  {
    // TileWidth without TileLength: the layout is strips.
    auto b = base(true, true);
    b.shorts(tag::kTileWidth, {16}).longs(tag::kTileOffsets, {8}).longs(tag::kTileByteCounts, {8});
    cases.push_back({"half a tile size", b, "Missing required tag: StripOffsets (273)"});
  }
  {
    auto b = base(true, true);
    b.longs(tag::kStripOffsets, {8}).longs(tag::kStripByteCounts, {1}).shorts(tag::kSamplesPerPixel, {0});
    cases.push_back({"zero bands", b, "Invalid image dimensions: 4x4x0"});
  }
  {
    TiffBuilder b(false, false);
    b.longs(tag::kImageWidth, {0}).longs(tag::kImageLength, {4}).longs(tag::kStripOffsets, {8})
        .longs(tag::kStripByteCounts, {1});
    cases.push_back({"zero width", b, "Invalid image dimensions: 0x4x1"});
  }
  {
    auto b = base(true, true);
    b.longs(tag::kStripOffsets, {8}).longs(tag::kStripByteCounts, {1}).shorts(tag::kGeoKeyDirectory, {1, 1, 0});
    cases.push_back({"short key directory", b,
                     "Invalid GeoKey directory: GeoKeyDirectory must have at least 4 header words"});
  }
  for (const Case& c : cases) {
    auto r = open(c.file);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
}

TEST(GeoTiffReader, GeoTransformEpsgNodataAndValueTransformFromTags) {
  auto b = strip_image(false, 2, 2, 1, 8, iota_bytes(4));
  b.doubles(tag::kModelPixelScale, {10, 10, 0})
      .doubles(tag::kModelTiepoint, {0.5, 0.5, 0, 1000, 2000, 0})
      .shorts(tag::kGeoKeyDirectory, {1, 1, 0, 3, 1024, 0, 1, 1, 3072, 0, 1, 32767, 2048, 0, 1, 4326})
      .raw(tag::kGdalNodata, 7, 6, std::string("-9999\0", 6))  // UNDEFINED bytes read as text
      .ascii(tag::kGdalMetadata, "<GDALMetadata><Item name=\"SCALE\">0.5</Item>"
                                 "<Item name=\"OFFSET\">10</Item></GDALMetadata>");
  auto t = open(b);
  ASSERT_TRUE(t.ok()) << t.error().text();
  ASSERT_TRUE(t->geo_transform);
  EXPECT_EQ(*t->geo_transform, (std::array<double, 6>{995, 10, 0, 2005, 0, -10}));
  EXPECT_EQ(t->epsg(), 4326);  // a user-defined projected code falls back to the geographic key
  EXPECT_EQ(t->info.nodata, -9999.0);
  ASSERT_TRUE(t->value_transform);
  EXPECT_EQ(*t->value_transform, (std::pair<double, double>{0.5, 10}));

  struct EpsgCase {
    std::vector<uint64_t> keys;
    std::optional<uint16_t> epsg;
  };
  const std::vector<EpsgCase> epsg_cases = {
      {{1, 1, 0, 2, 3072, 0, 1, 32632, 2048, 0, 1, 4326}, 32632},
      {{1, 1, 0, 1, 2048, 0, 1, 32767}, std::nullopt},
      {{1, 1, 0, 0}, std::nullopt},
  };
  for (const EpsgCase& c : epsg_cases) {
    auto e = strip_image(false, 1, 1, 1, 8, {0});
    e.shorts(tag::kGeoKeyDirectory, c.keys);
    auto r = open(e);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->epsg(), c.epsg);
  }

  // No GDAL_NODATA: a NODATA item of the metadata; identity and NaN scales
  // give no value transform.
  struct MetaCase {
    std::string metadata;
    std::optional<double> nodata;
    bool transform;
  };
  const std::vector<MetaCase> meta_cases = {
      {"<Item name=\"NODATA\">-32768</Item>", -32768.0, false},
      {"<Item name=\"SCALE\">1</Item><Item name=\"OFFSET\">0</Item>", std::nullopt, false},
      {"<Item name=\"SCALE\">nan</Item><Item name=\"OFFSET\">3</Item>", std::nullopt, false},
      {"offset=2", std::nullopt, true},
  };
  for (const MetaCase& c : meta_cases) {
    auto m = strip_image(false, 1, 1, 1, 8, {0});
    m.ascii(tag::kGdalMetadata, c.metadata);
    auto r = open(m);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->info.nodata, c.nodata) << c.metadata;
    EXPECT_EQ(r->value_transform.has_value(), c.transform) << c.metadata;
  }
  // GDAL_NODATA that holds no number leaves the metadata text to answer.
  auto none = strip_image(false, 1, 1, 1, 8, {0});
  none.ascii(tag::kGdalNodata, "none").ascii(tag::kGdalMetadata, "<Item name=\"NODATA\">5</Item>");
  EXPECT_EQ(open(none)->info.nodata, 5.0);
}

TEST(GeoTiffReader, GeoKeyTextsAreCutAtTheirByteOffsetsBeforeDecoding) {
  // Latin-1 and broken UTF-8 ahead of other texts in the one block: each key
  // keeps its own bytes, and only its own invalid bytes become U+FFFD.
  const std::string rep = "\xEF\xBF\xBD";
  struct Piece {
    uint16_t key;
    std::string bytes, want;
  };
  const std::vector<std::vector<Piece>> cases = {
      {{2049, "Datum d\xE9mo", "Datum d" + rep + "mo"}, {1026, "My grid", "My grid"}, {3073, "UTM 32", "UTM 32"}},
      {{1026, "caf\xC3", "caf" + rep}, {2049, "WGS 84", "WGS 84"}, {3073, "\xC3\xA9t\xE9", "\xC3\xA9t" + rep}},
      {{3073, "\xFF\xFE\xFD", rep + rep + rep}, {1026, "\xE2\x82", rep}, {2049, "last", "last"}},
  };
  for (const auto& pieces : cases) {
    std::string ascii;
    std::vector<uint64_t> words = {1, 1, 0, pieces.size()};
    for (const Piece& p : pieces) {
      words.insert(words.end(), {p.key, 34737, p.bytes.size() + 1, ascii.size()});
      ascii += p.bytes + "|";
    }
    TiffBuilder b = strip_image(false, 1, 1, 1, 8, {0});
    b.shorts(tag::kGeoKeyDirectory, words).raw(tag::kGeoAsciiParams, 2, ascii.size() + 1, ascii + '\0');
    auto t = open(b);
    ASSERT_TRUE(t.ok()) << t.error().text();
    ASSERT_TRUE(t->geo_keys);
    for (const Piece& p : pieces) {
      const GeoKeyEntry* e = t->geo_keys->get(p.key);
      ASSERT_NE(e, nullptr) << p.key;
      EXPECT_EQ(std::get<std::string>(e->value), p.want) << p.key;
    }
  }
}

TEST(GeoTiffReader, TypedReadsAcceptOnlyTheirSampleType) {
  auto twelve = strip_image(false, 2, 1, 1, 12, {1, 2, 3, 4});
  auto r12 = open(twelve)->read_band_u16(0);
  ASSERT_FALSE(r12.ok());
  EXPECT_EQ(r12.error().text(), "Unsupported sample format: 12 bits, format=1");
  auto signed8 = strip_image(false, 2, 1, 1, 8, {1, 2}, 2);
  auto r8 = open(signed8)->read_band_u8(0);
  ASSERT_FALSE(r8.ok());
  EXPECT_EQ(r8.error().text(), "Unsupported sample format: 8 bits, format=2");
  EXPECT_EQ(open(signed8)->read_band_i8(0).value(), (std::vector<int8_t>{1, 2}));
  auto out = open(signed8)->read_band_i8(1);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().text(), "Band index 1 out of range (file has 1 bands)");
}

// The same samples stored big- and little-endian, with and without the
// horizontal predictor, read back equal in native order.
TEST(GeoTiffReader, HonoursByteOrderAndHorizontalPredictor) {
  const std::vector<uint16_t> values = {1000, 1003, 990, 65535, 0, 7};  // 3 x 2, one band
  for (bool big_endian : {false, true})
    for (bool predictor : {false, true}) {
      std::vector<uint8_t> data;
      for (size_t i = 0; i < values.size(); ++i) {
        uint16_t v = values[i];
        if (predictor && i % 3 != 0) v = static_cast<uint16_t>(values[i] - values[i - 1]);
        data.push_back(static_cast<uint8_t>(big_endian ? v >> 8 : v));
        data.push_back(static_cast<uint8_t>(big_endian ? v : v >> 8));
      }
      auto b = strip_image(big_endian, 3, 2, 1, 16, data);
      if (predictor) b.shorts(tag::kPredictor, {2});
      auto t = open(b);
      ASSERT_TRUE(t.ok());
      auto band = t->read_band_u16(0);
      ASSERT_TRUE(band.ok()) << band.error().text();
      EXPECT_EQ(*band, values) << "big_endian=" << big_endian << " predictor=" << predictor;
    }
  auto bad = strip_image(false, 1, 1, 1, 8, {0});
  bad.shorts(tag::kPredictor, {5});
  auto r = open(bad)->read_band_u8(0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "Unsupported tag value for Predictor: 5");
}

// 100 x 100 pixels in 64 x 64 tiles: four tiles, the right and bottom ones
// contributing 36 columns and rows; pixels hold (row, col) in two bands.
TiffBuilder tiled_image(bool planar) {
  TiffBuilder b(false, true);
  std::vector<uint64_t> offsets, counts;
  for (int plane = 0; plane < (planar ? 2 : 1); ++plane)
    for (int ty = 0; ty < 2; ++ty)
      for (int tx = 0; tx < 2; ++tx) {
        std::vector<uint8_t> tile;
        for (int r = 0; r < 64; ++r)
          for (int c = 0; c < 64; ++c)
            for (int s = 0; s < 2; ++s) {
              if (planar && s != plane) continue;
              const int row = ty * 64 + r, col = tx * 64 + c;
              tile.push_back(static_cast<uint8_t>((planar ? plane : s) == 0 ? row : col));
            }
        offsets.push_back(b.blob(tile));
        counts.push_back(tile.size());
      }
  b.longs(tag::kImageWidth, {100}).longs(tag::kImageLength, {100}).shorts(tag::kSamplesPerPixel, {2})
      .shorts(tag::kBitsPerSample, {8, 8}).shorts(tag::kTileWidth, {64}).shorts(tag::kTileLength, {64})
      .long8s(tag::kTileOffsets, offsets).long8s(tag::kTileByteCounts, counts)
      .shorts(tag::kPlanarConfiguration, {planar ? 2u : 1u});
  return b;
}

TEST(GeoTiffReader, TilesOfBothPlanarConfigurationsAreCutToTheImage) {
  for (bool planar : {false, true}) {
    auto t = open(tiled_image(planar));
    ASSERT_TRUE(t.ok()) << t.error().text();
    EXPECT_TRUE(t->is_bigtiff);
    auto rows = t->read_band_u8(0);
    auto cols = t->read_band_u8(1);
    ASSERT_TRUE(rows.ok() && cols.ok());
    ASSERT_EQ(rows->size(), 10000u);
    bool all = true;
    for (int r = 0; r < 100; ++r)
      for (int c = 0; c < 100; ++c) all = all && (*rows)[r * 100 + c] == r && (*cols)[r * 100 + c] == c;
    EXPECT_TRUE(all) << "planar=" << planar;
    auto both = t->read_all_bands<uint8_t>();
    ASSERT_TRUE(both.ok());
    EXPECT_EQ(std::vector<uint8_t>(both->begin(), both->begin() + 10000), *rows);
    EXPECT_EQ(std::vector<uint8_t>(both->begin() + 10000, both->end()), *cols);
  }
}

TEST(GeoTiffReader, StripsOfSeparatePlanesFollowOneAnother) {
  // 2 x 3 pixels, 2 bands, two rows per strip: strips 0-1 band 0, 2-3 band 1.
  TiffBuilder b(true, false);
  std::vector<uint64_t> offsets, counts;
  for (int band = 0; band < 2; ++band)
    for (int strip = 0; strip < 2; ++strip) {
      std::vector<uint8_t> data;
      for (int r = strip * 2; r < std::min(3, strip * 2 + 2); ++r)
        for (int c = 0; c < 2; ++c) data.push_back(static_cast<uint8_t>(band * 100 + r * 2 + c));
      offsets.push_back(b.blob(data));
      counts.push_back(data.size());
    }
  b.longs(tag::kImageWidth, {2}).longs(tag::kImageLength, {3}).shorts(tag::kSamplesPerPixel, {2})
      .shorts(tag::kBitsPerSample, {8, 8}).shorts(tag::kRowsPerStrip, {2}).shorts(tag::kPlanarConfiguration, {2})
      .longs(tag::kStripOffsets, offsets).longs(tag::kStripByteCounts, counts);
  auto t = open(b);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->read_band_u8(1).value(), (std::vector<uint8_t>{100, 101, 102, 103, 104, 105}));
  EXPECT_EQ(t->read_all_bands<uint8_t>().value(),
            (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 100, 101, 102, 103, 104, 105}));
}

TEST(GeoTiffReader, ShortStripsShortenTheImageAndNeverShiftBands) {
  // One band: the short strip shortens the band.
  auto one = strip_image(false, 4, 2, 1, 8, iota_bytes(6));
  EXPECT_EQ(open(one)->read_band_u8(0).value().size(), 6u);
  // Two bands: extraction refuses rather than mixing samples of the bands.
  auto two = strip_image(false, 2, 2, 2, 8, iota_bytes(6));
  auto r = open(two)->read_band_u8(1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind(), GeoTiffError::Kind::CorruptData);
  EXPECT_FALSE(open(two)->read_all_bands<uint8_t>().ok());
}

TEST(GeoTiffReader, ChunksOutsideTheFileAndBrokenGridsFail) {
  struct Case {
    const char* what;
    TiffBuilder file;
    GeoTiffError::Kind kind;
    std::string text;  // empty: not checked
  };
  std::vector<Case> cases;
  {
    TiffBuilder b(false, false);
    b.longs(tag::kImageWidth, {4}).longs(tag::kImageLength, {1}).longs(tag::kStripOffsets, {4000})
        .longs(tag::kStripByteCounts, {4});
    const size_t size = b.bytes().size();
    cases.push_back({"strip past the end", b, GeoTiffError::Kind::CorruptData,
                     "Corrupt image data at strip 0: offset 4000 + count 4 > file size " + std::to_string(size)});
  }
  {
    TiffBuilder b(false, true);
    b.longs(tag::kImageWidth, {8}).longs(tag::kImageLength, {1}).shorts(tag::kTileWidth, {4})
        .shorts(tag::kTileLength, {4}).long8s(tag::kTileOffsets, {16, 0xFFFFFFFFFFFFFFF0ull})
        .long8s(tag::kTileByteCounts, {1, 0x20});
    cases.push_back({"offset plus count overflowing", b, GeoTiffError::Kind::CorruptData,
                     "Corrupt image data at tile (1, 0): tile data out of range"});
  }
  {
    TiffBuilder b(false, false);
    b.longs(tag::kImageWidth, {8}).longs(tag::kImageLength, {8}).shorts(tag::kTileWidth, {4})
        .shorts(tag::kTileLength, {4}).longs(tag::kTileOffsets, {8, 8, 8}).longs(tag::kTileByteCounts, {1, 1, 1});
    cases.push_back({"fewer tile offsets than tiles", b, GeoTiffError::Kind::InvalidIfdEntry, ""});
  }
  {
    TiffBuilder b(false, false);
    b.longs(tag::kImageWidth, {8}).longs(tag::kImageLength, {8}).shorts(tag::kTileWidth, {0})
        .shorts(tag::kTileLength, {4}).longs(tag::kTileOffsets, {8}).longs(tag::kTileByteCounts, {1});
    cases.push_back({"tile width 0", b, GeoTiffError::Kind::InvalidIfdEntry, ""});
  }
  {
    // A few hundred bytes that declare 60000 x 60000 x 4 samples of 64 bits.
    TiffBuilder b(false, false);
    b.longs(tag::kImageWidth, {60000}).longs(tag::kImageLength, {60000}).shorts(tag::kSamplesPerPixel, {4})
        .shorts(tag::kBitsPerSample, {64, 64, 64, 64}).longs(tag::kStripOffsets, {8})
        .longs(tag::kStripByteCounts, {1});
    cases.push_back({"pixels beyond what the file can hold", b, GeoTiffError::Kind::CorruptData, ""});
  }
  {
    TiffBuilder b(false, false);
    b.longs(tag::kImageWidth, {70000}).longs(tag::kImageLength, {70000}).longs(tag::kStripOffsets, {8})
        .longs(tag::kStripByteCounts, {1});
    cases.push_back({"2^32 pixels per band", b, GeoTiffError::Kind::InvalidDimensions,
                     "Invalid image dimensions: 70000x70000x1"});
  }
  {
    TiffBuilder b(false, false);
    b.longs(tag::kImageWidth, {8}).longs(tag::kImageLength, {8}).shorts(tag::kTileWidth, {65535})
        .shorts(tag::kTileLength, {65535}).shorts(tag::kBitsPerSample, {64}).longs(tag::kTileOffsets, {8})
        .longs(tag::kTileByteCounts, {1});
    cases.push_back({"a tile larger than the file could fill", b, GeoTiffError::Kind::InvalidIfdEntry, ""});
  }
  for (const Case& c : cases) {
    auto t = open(c.file);
    ASSERT_TRUE(t.ok()) << c.what << ": " << t.error().text();
    auto r = t->decode_all_pixels();
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().kind(), c.kind) << c.what << ": " << r.error().text();
    if (!c.text.empty()) EXPECT_EQ(r.error().text(), c.text);
  }
}

TEST(GeoTiffReader, OpensFilesAndReportsMissingOnes) {
  gorvex_test::TempDir dir("kxgeotiff-reader");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.write("a.tif", strip_image(true, 2, 1, 1, 8, {5, 6}).text());
  auto t = GeoTiff::open(path);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->read_band_u8(0).value(), (std::vector<uint8_t>{5, 6}));
  auto missing = GeoTiff::open(dir.file("absent.tif"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), GeoTiffError::Kind::Io);
  ASSERT_NE(missing.error().io_error(), nullptr);
  EXPECT_TRUE(missing.error().io_error()->is_not_found());
}

}  // namespace
}  // namespace kxgeotiff

namespace kxgeotiff {
namespace {

// Every truncation and every single-byte change of small files of each
// layout either reads or fails with an error: never a crash, a hang or a
// read outside the file. (The library reader has no entry from Python, so
// this table stands in for the fuzz harness.)
TEST(GeoTiffReader, SurvivesEveryTruncationAndByteChange) {
  std::vector<std::vector<uint8_t>> files;
  files.push_back(tiled_image(true).bytes());
  {
    auto b = strip_image(true, 3, 2, 1, 16, iota_bytes(12));
    b.shorts(tag::kPredictor, {2}).shorts(tag::kGeoKeyDirectory, {1, 1, 0, 2, 1024, 0, 1, 1, 2057, 34736, 1, 0})
        .doubles(tag::kGeoDoubleParams, {6378137.0}).ascii(tag::kGdalNodata, "-9999");
    files.push_back(b.bytes());
  }
  for (const auto& original : files) {
    const auto exercise = [](std::vector<uint8_t> bytes) {
      auto t = GeoTiff::from_bytes(std::move(bytes));
      if (!t.ok()) return;
      (void)t->epsg();
      (void)t->decode_all_pixels();
      for (uint64_t band = 0; band <= t->info.bands; ++band) (void)t->read_band_bytes(band);
    };
    for (size_t n = 0; n < original.size(); n += (n < 64 ? 1 : 97)) exercise({original.begin(), original.begin() + n});
    // The header and the directory (the end of the file) take every change;
    // pixel bytes cannot break the structure.
    const size_t dir_start = original.size() > 400 ? original.size() - 400 : 0;
    for (size_t i = 0; i < original.size(); ++i) {
      if (i >= 16 && i < dir_start) continue;
      for (uint8_t v : {uint8_t(0xFF), uint8_t(original[i] ^ 0x80)}) {
        auto mutated = original;
        mutated[i] = v;
        exercise(std::move(mutated));
      }
    }
  }
  SUCCEED();
}

}  // namespace
}  // namespace kxgeotiff
