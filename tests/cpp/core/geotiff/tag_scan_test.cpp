#include "core/geotiff/tag_scan.h"

#include <gtest/gtest.h>

#include "core/geotiff/read_geotiff.h"
#include "tests/cpp/core/geotiff/tiff_builder.h"
#include "tests/cpp/core/geotiff/tiff_test_support.h"

namespace {

using gorvex::geotiff::GeoTags;
using gorvex::geotiff::read_geo_tags_from;
using tifftest::TiffBuilder;
using Transform = std::array<double, 6>;

std::optional<GeoTags> scan(const std::vector<uint8_t>& bytes) {
  return read_geo_tags_from(*gorvex::memory_source(bytes));
}

TEST(TagScan, HeadersThatAreNotTiffOrPointOutsideGiveNothing) {
  EXPECT_FALSE(scan({}));
  EXPECT_FALSE(scan({'I', 'I', 42, 0, 8, 0}));
  EXPECT_FALSE(scan({'I', 'I', 44, 0, 8, 0, 0, 0}));
  EXPECT_FALSE(scan({'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0, 0, 0}));  // first directory past the end
  // A big-endian BigTIFF is accepted whatever bytes 4-7 hold.
  TiffBuilder b(false, true);
  b.add_directory({b.short_tag(256, {4})});
  auto bytes = b.build();
  bytes[4] = 0x12, bytes[5] = 0x34, bytes[6] = 0x56, bytes[7] = 0x78;
  auto t = scan(bytes);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->little_endian);
}

TEST(TagScan, GeotransformFromTransformationOrScaleAndTiepoint) {
  struct Case {
    const char* label;
    bool le, big;
    std::vector<TiffBuilder::Entry> (*entries)(const TiffBuilder&);
    std::optional<Transform> want;
  };
  const Case cases[] = {
      {"tiepoint and scale", true, false,
       [](const TiffBuilder& b) {
         return std::vector{b.double_tag(33550, {2, 3, 0}), b.double_tag(33922, {10, 20, 0, 500, 900, 0})};
       },
       Transform{480, 2, 0, 960, 0, -3}},
      {"transformation wins", false, true,
       [](const TiffBuilder& b) {
         return std::vector{b.double_tag(33550, {2, 3, 0}), b.double_tag(33922, {10, 20, 0, 500, 900, 0}),
                            b.double_tag(34264, {5, 0.5, 0, 100, 0.25, -5, 0, 200, 0, 0, 0, 0, 0, 0, 0, 1})};
       },
       Transform{100, 5, 0.5, 200, 0.25, -5}},
      {"short transformation ignored", true, true,
       [](const TiffBuilder& b) {
         return std::vector{b.double_tag(33550, {2, 3, 0}), b.double_tag(33922, {10, 20, 0, 500, 900, 0}),
                            b.double_tag(34264, {5, 0, 0, 100, 0, -5})};
       },
       Transform{480, 2, 0, 960, 0, -3}},
      {"scale stored as FLOAT is ignored", false, false,
       [](const TiffBuilder& b) {
         return std::vector{TiffBuilder::Entry{33550, 11, 3, b.longs({0x40000000, 0x40400000, 0})},
                            b.double_tag(33922, {0, 0, 0, 500, 900, 0})};
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TiffBuilder b(c.le, c.big);
    b.add_directory(c.entries(b));
    auto t = scan(b.build());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->geo_transform, c.want);
    EXPECT_EQ(t->little_endian, c.le);
  }
}

TEST(TagScan, GdalTagsAndGeoKeysOfTheFirstDirectory) {
  TiffBuilder b(true, false);
  b.add_directory({b.ascii_tag(42113, std::string("  -9999 \0", 9)),
                   b.ascii_tag(42112, "<GDALMetadata><Item name=\"K\">v</Item></GDALMetadata>"),
                   b.short_tag(34735, {1, 1, 0, 2, 1025, 0, 1, 2, 3072, 0, 1, 32633})});
  auto t = scan(b.build());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->nodata, -9999);
  EXPECT_EQ(t->metadata, (kxraster::Metadata{{"K", "v"}}));
  EXPECT_EQ(t->epsg, 32633u);
  EXPECT_TRUE(t->pixel_is_point);
  EXPECT_EQ(t->crs_info().epsg, 32633u);
}

TEST(TagScan, OnlyTheFirst4096EntriesAreExamined) {
  for (size_t at : {size_t{100}, size_t{5000}}) {
    TiffBuilder b(true, false);
    std::vector<TiffBuilder::Entry> entries(10000, b.short_tag(65000, {0}));
    entries[at] = b.ascii_tag(42113, "5");
    b.add_directory(entries);
    auto t = scan(b.build());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->nodata.has_value(), at < 4096) << at;
  }
}

TEST(TagScan, PaletteOffsetsFromTheChainArePatchedInFileByteOrder) {
  for (bool le : {true, false}) {
    SCOPED_TRACE(le);
    TiffBuilder b(le, false);
    b.add_directory({b.short_tag(262, {1})});
    b.add_directory({b.short_tag(262, {2})});
    b.add_directory({b.short_tag(256, {7}), b.short_tag(262, {3})});
    std::vector<uint64_t> fields;
    const auto bytes = b.build(nullptr, &fields);
    auto t = scan(bytes);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->palette_offsets, std::vector<uint64_t>{fields[3]});
    gorvex::geotiff::PatchedReader patched(gorvex::memory_source(bytes), *t);
    // A read that ends in the middle of the patch, then one that starts there.
    uint8_t a[1], c[1];
    ASSERT_TRUE(patched.read_exact_at(fields[3], a).ok());
    ASSERT_TRUE(patched.read_exact_at(fields[3] + 1, c).ok());
    EXPECT_EQ(a[0], le ? 1 : 0);
    EXPECT_EQ(c[0], le ? 0 : 1);
  }
}

TEST(TagScan, ChainWalkStopsAtLoopsLimitsAndBadOffsets) {
  // 5000 directories: palettes past the 1024th are not seen.
  {
    TiffBuilder b(true, false);
    for (int i = 0; i < 5000; ++i) b.add_directory({b.short_tag(262, {static_cast<uint16_t>(i == 1000 || i == 1500 ? 3 : 1)})});
    std::vector<uint64_t> fields;
    auto t = scan(b.build(nullptr, &fields));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->palette_offsets, std::vector<uint64_t>{fields[1000]});
  }
  // A chain that loops back ends at the repeated directory.
  {
    TiffBuilder b(true, false);
    b.add_directory({b.double_tag(33550, {1, 1, 0}), b.double_tag(33922, {0, 0, 0, 1, 2, 0})});
    b.add_directory({b.short_tag(262, {3})});
    b.last_next(8);
    std::vector<uint64_t> fields;
    auto t = scan(b.build(nullptr, &fields));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->palette_offsets, std::vector<uint64_t>{fields[2]});
  }
  // A next offset past the end leaves the geo information alone.
  {
    TiffBuilder b(true, false);
    b.add_directory({b.double_tag(33550, {1, 1, 0}), b.double_tag(33922, {0, 0, 0, 1, 2, 0})});
    b.last_next(1u << 30);
    auto t = scan(b.build());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->geo_transform, (Transform{1, 1, 0, 2, 0, -1}));
  }
}

// Headers whose sizes the file cannot back are refused before anything of
// that size is allocated.
TEST(GeoTiffRead, SizesFromHeadersAreCheckedAgainstTheFile) {
  struct Case {
    const char* label;
    uint32_t width, height, tile;  // tile 0: one strip
    uint16_t compression;
    uint32_t bytes;
    const char* message;
  };
  const Case cases[] = {
      {"huge image in a tiny file", 100000, 100000, 0, 8, 10, "is too large for a file of"},
      {"huge tile of a few coded bytes", 64, 64, 1u << 16, 8, 10, "cannot unpack to"},
      {"uncompressed strip shorter than its rows", 16, 16, 0, 1, 10, "holds 10 bytes, expected 256"},
      {"strip beyond the end of the file", 16, 16, 0, 1, 1u << 30, "lies beyond the end of the file"},
  };
  const std::string dir = tifftest::temp_dir("tiff-sizes");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TiffBuilder b(true, false);
    std::vector<TiffBuilder::Entry> e{b.long_tag(256, {c.width}), b.long_tag(257, {c.height}),
                                      b.short_tag(258, {8}), b.short_tag(259, {c.compression})};
    if (c.tile) {
      e.push_back(b.long_tag(322, {c.tile}));
      e.push_back(b.long_tag(323, {c.tile}));
      e.push_back(b.long_tag(324, {8}));
      e.push_back(b.long_tag(325, {c.bytes}));
    } else {
      e.push_back(b.long_tag(273, {8}));
      e.push_back(b.long_tag(278, {c.height}));
      e.push_back(b.long_tag(279, {c.bytes}));
    }
    b.add_directory(e);
    auto bytes = b.build();
    bytes.resize(bytes.size() + 64, 0x55);
    const std::string path = dir + "/f.tif";
    tifftest::write_bytes(path, bytes);
    auto r = gorvex::geotiff::read_geotiff(path);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), gorvex::Error::Kind::InvalidData);
    EXPECT_NE(r.error().text().find(c.message), std::string::npos) << r.error().text();
  }
}

TEST(TagScan, OpenDecoderOnAMissingFileIsNotFound) {
  auto d = gorvex::geotiff::open_decoder("/nonexistent/x.tif", GeoTags{});
  ASSERT_FALSE(d.ok());
  EXPECT_TRUE(d.error().is_not_found());
}

}  // namespace
