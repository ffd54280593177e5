#include <gtest/gtest.h>

#include <cstring>

#include "core/geotiff/gtiff_write.h"
#include "tests/cpp/core/geotiff/tiff_test_support.h"

namespace {

using gorvex::Error;
using gorvex::gtiff_write::GtiffWriteOptions;
using gorvex::gtiff_write::Image;
using gorvex::gtiff_write::Value;
using kxraster::DataType;
using kxraster::Raster;

Raster raster(size_t cols, size_t rows, size_t bands, DataType type, double fill = 1) {
  return Raster::create({.cols = cols, .rows = rows, .bands = bands, .nodata = fill, .data_type = type});
}

const Value* tag(const Image& im, uint16_t num) {
  for (const auto& [n, v] : im.tags)
    if (n == num) return &v;
  return nullptr;
}
template <class K>
auto values(const Image& im, uint16_t num) {
  const Value* v = tag(im, num);
  return v ? std::get<K>(v->data).v : decltype(std::get<K>(v->data).v){};
}

TEST(Prepare, LevelCountsAndChunkGeometry) {
  struct Case {
    const char* label;
    size_t cols, rows, bands;
    DataType type;
    bool cog;
    std::optional<uint32_t> tile;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
    std::vector<size_t> chunks;
    std::optional<uint32_t> rows_per_strip;
  };
  const Case cases[] = {
      {"COG 1000", 1000, 1000, 1, DataType::U8, true, std::nullopt, {{1000, 1000}, {500, 500}}, {4, 1}, std::nullopt},
      {"COG 512", 512, 512, 1, DataType::U8, true, std::nullopt, {{512, 512}}, {1}, std::nullopt},
      {"COG 513 x 10", 513, 10, 1, DataType::U8, true, std::nullopt, {{513, 10}, {256, 5}}, {2, 1}, std::nullopt},
      {"tiled GeoTIFF stays one image", 2000, 40, 1, DataType::U8, false, 16, {{2000, 40}}, {125 * 3}, std::nullopt},
      {"wide float64 strips of one row", 10000, 3, 1, DataType::F64, false, std::nullopt, {{10000, 3}}, {3}, 1},
      {"RGB strips of 218 rows", 100, 1000, 3, DataType::U8, false, std::nullopt, {{100, 1000}}, {5}, 218},
      {"strips hold the whole height when it is smaller", 100, 50, 3, DataType::U8, false, std::nullopt, {{100, 50}}, {1}, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GtiffWriteOptions o;
    o.cog = c.cog;
    o.tile_size = c.tile;
    auto p = gorvex::gtiff_write::prepare(raster(c.cols, c.rows, c.bands, c.type), o);
    ASSERT_TRUE(p.ok()) << p.error().text();
    ASSERT_EQ(p->images.size(), c.sizes.size());
    for (size_t k = 0; k < c.sizes.size(); ++k) {
      const Image& im = p->images[k];
      EXPECT_EQ(values<Value::Long>(im, 256), std::vector<uint32_t>{c.sizes[k].first});
      EXPECT_EQ(values<Value::Long>(im, 257), std::vector<uint32_t>{c.sizes[k].second});
      EXPECT_EQ(im.chunks.size(), c.chunks[k]);
      EXPECT_EQ(tag(im, 254) != nullptr, k > 0);
    }
    if (c.rows_per_strip) EXPECT_EQ(values<Value::Long>(p->images[0], 278), std::vector<uint32_t>{*c.rows_per_strip});
    else EXPECT_EQ(tag(p->images[0], 278), nullptr);
  }
}

TEST(Prepare, TilesArePaddedWithZerosAndTheLastStripIsShort) {
  Raster r = raster(600, 600, 1, DataType::U8, 5);
  GtiffWriteOptions o;
  o.tile_size = 512;
  auto p = gorvex::gtiff_write::prepare(r, o);
  ASSERT_TRUE(p.ok());
  ASSERT_EQ(p->images[0].chunks.size(), 4u);
  const auto& top_right = p->images[0].chunks[1];
  ASSERT_EQ(top_right.size(), 512u * 512u);
  for (size_t row : {size_t{0}, size_t{511}}) {
    EXPECT_EQ(top_right[row * 512 + 87], 5);
    EXPECT_EQ(top_right[row * 512 + 88], 0);
  }
  const auto& bottom_right = p->images[0].chunks[3];
  EXPECT_EQ(bottom_right[87 * 512 + 87], 5);
  EXPECT_EQ(bottom_right[88 * 512 + 87], 0);

  Raster tall = raster(100, 1000, 3, DataType::U8, 1);
  auto s = gorvex::gtiff_write::prepare(tall, GtiffWriteOptions{});
  ASSERT_TRUE(s.ok());
  ASSERT_EQ(s->images[0].chunks.size(), 5u);
  EXPECT_EQ(s->images[0].chunks[0].size(), 218u * 300u);
  EXPECT_EQ(s->images[0].chunks[4].size(), 128u * 300u);
}

TEST(Prepare, PhotometricAndExtraSamples) {
  struct Case {
    DataType type;
    size_t bands;
    uint16_t photometric;
    std::vector<uint16_t> extra;
    bool alpha_last = false;  // the last band is marked alpha
  };
  // An alpha band is an unassociated alpha sample (2); RGB with alpha stays RGB.
  const Case cases[] = {{DataType::U8, 3, 2, {}},         {DataType::U8, 4, 1, {0, 0, 0}},
                        {DataType::U16, 3, 1, {0, 0}},    {DataType::F32, 1, 1, {}},
                        {DataType::U8, 4, 2, {2}, true},  {DataType::U16, 2, 1, {2}, true},
                        {DataType::U16, 4, 1, {0, 0, 2}, true}};
  for (const auto& c : cases) {
    GtiffWriteOptions o;
    if (c.alpha_last) {
      o.bands.resize(c.bands);
      o.bands.back().alpha = true;
    }
    auto p = gorvex::gtiff_write::prepare(raster(4, 4, c.bands, c.type), o);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(values<Value::Short>(p->images[0], 262), std::vector<uint16_t>{c.photometric});
    EXPECT_EQ(values<Value::Short>(p->images[0], 338), c.extra);
    EXPECT_EQ(values<Value::Short>(p->images[0], 258).size(), c.bands);
  }
}

TEST(Prepare, GeoKeysForCodesEngineeringCrsAndNoCrs) {
  Raster r = raster(4, 4, 1, DataType::U8);
  r.crs.epsg = 4326;
  auto geo = gorvex::gtiff_write::prepare(r, GtiffWriteOptions{});
  ASSERT_TRUE(geo.ok());
  EXPECT_EQ(values<Value::Short>(geo->images[0], 34735),
            (std::vector<uint16_t>{1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4326}));
  EXPECT_EQ(tag(geo->images[0], 34736), nullptr);
  EXPECT_EQ(tag(geo->images[0], 34737), nullptr);

  r.crs = {};
  r.crs.epsg = 4258;  // ETRS89, geographic
  auto etrs = gorvex::gtiff_write::prepare(r, GtiffWriteOptions{});
  EXPECT_EQ(values<Value::Short>(etrs->images[0], 34735),
            (std::vector<uint16_t>{1, 1, 0, 3, 1024, 0, 1, 2, 1025, 0, 1, 1, 2048, 0, 1, 4258}));

  r.crs = {};
  r.crs.epsg = 32633;
  auto utm = gorvex::gtiff_write::prepare(r, GtiffWriteOptions{});
  EXPECT_EQ(values<Value::Short>(utm->images[0], 34735),
            (std::vector<uint16_t>{1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1, 32633}));

  r.crs = {};
  r.crs.wkt = "  LOCAL_CS[\"Site grid\",UNIT[\"Metre\",1]]";
  auto local = gorvex::gtiff_write::prepare(r, GtiffWriteOptions{});
  ASSERT_TRUE(local.ok());
  EXPECT_EQ(values<Value::Short>(local->images[0], 34735),
            (std::vector<uint16_t>{1, 1, 0, 3, 1025, 0, 1, 1, 1026, 34737, 10, 0, 3076, 0, 1, 9001}));
  EXPECT_EQ(values<Value::Ascii>(local->images[0], 34737), "Site grid|");

  // Without a CRS: a grid of its own keeps its tags; unit cells with row 0
  // at the top are an image without georeferencing and get none.
  r.crs = {};
  r.x_min = 100;
  auto none = gorvex::gtiff_write::prepare(r, GtiffWriteOptions{});
  EXPECT_EQ(tag(none->images[0], 34735), nullptr);
  EXPECT_NE(tag(none->images[0], 33550), nullptr);
  EXPECT_NE(tag(none->images[0], 33922), nullptr);
  r.x_min = 0;
  auto unplaced = gorvex::gtiff_write::prepare(r, GtiffWriteOptions{});
  EXPECT_EQ(tag(unplaced->images[0], 34735), nullptr);
  EXPECT_EQ(tag(unplaced->images[0], 33550), nullptr);
  EXPECT_EQ(tag(unplaced->images[0], 33922), nullptr);

  // A CRS known only by a PROJ text the engine cannot turn into keys or WKT.
  r.crs.proj4 = "+proj=unknownthing";
  auto bad = gorvex::gtiff_write::prepare(r, GtiffWriteOptions{});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), Error::Kind::Crs);
  EXPECT_EQ(bad.error().text(), "coordinate reference system: the raster's CRS has no WKT definition");
}

TEST(Prepare, RefusesEmptyRastersAndBadTileSizes) {
  struct Case {
    const char* label;
    Raster r;
    std::optional<uint32_t> tile;
    bool cog;
    const char* message;
  };
  const Case cases[] = {
      {"empty", Raster{}, std::nullopt, false, "cannot write an empty raster"},
      {"zero tile", raster(4, 4, 1, DataType::U8), 0, false, "the tile size must be a multiple of 16, not 0"},
      {"520 for a COG", raster(4, 4, 1, DataType::U8), 520, true, "the tile size must be a multiple of 16, not 520"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    GtiffWriteOptions o;
    o.tile_size = c.tile;
    o.cog = c.cog;
    auto p = gorvex::gtiff_write::prepare(c.r, o);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(p.error().text(), c.message);
  }
  GtiffWriteOptions o16;
  o16.tile_size = 16;
  EXPECT_TRUE(gorvex::gtiff_write::prepare(raster(4, 4, 1, DataType::U8), o16).ok());
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}

TEST(Assemble, PlainFileShapeAndValueArea) {
  Raster r = raster(10, 10, 1, DataType::U8, 3);
  r.x_min = 500;  // placed on a grid: the georeferencing tags are written
  auto bytes = gorvex::gtiff_write::encode(r, GtiffWriteOptions{});
  ASSERT_TRUE(bytes.ok());
  const auto& b = *bytes;
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), std::string("II*\0", 4));
  ASSERT_EQ(le32(b, 4), 8u);
  // The one strip directly follows the directory and its values.
  EXPECT_EQ(std::vector<uint8_t>(b.end() - 100, b.end()), std::vector<uint8_t>(100, 3));
  const uint16_t n = le16(b, 8);
  size_t strip_offset = 0, value_end = 8 + 2 + n * 12 + 4;
  for (uint16_t i = 0; i < n; ++i) {
    const size_t e = 10 + i * 12;
    if (le16(b, e) == 273) strip_offset = le32(b, e + 8);
  }
  // The value area holds the two 3-double georeferencing tags (24 + 48 bytes).
  EXPECT_EQ(strip_offset, value_end + 24 + 48);
  EXPECT_EQ(strip_offset, b.size() - 100);
}

TEST(Assemble, ValuesInlineUpToTheEntryCapacity) {
  // Encoded lengths: an ASCII text of 5 characters takes 6 bytes.
  struct Case {
    Value v;
    bool big;
    size_t len;
  };
  const Case cases[] = {
      {Value{Value::Ascii{"abcde"}}, false, 6}, {Value{Value::Ascii{"abcde"}}, true, 6},
      {Value{Value::Offsets{{1}}}, false, 4}, {Value{Value::Offsets{{1}}}, true, 8},
      {Value{Value::Short{{1, 2, 3}}}, false, 6},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.to_tag(1, c.big).value.size(), c.len);

  // In a file: a 5-character metadata text goes out of line in classic TIFF
  // with no padding byte, a 6-character one gets one.
  for (auto [text, pad] : {std::pair{"abcde", 0}, std::pair{"abcdef", 1}}) {
    gorvex::gtiff_write::Prepared p;
    Image im;
    im.tags.emplace_back(305, Value{Value::Ascii{text}});
    im.chunks = {{1, 2}};
    p.images.push_back(im);
    std::vector<uint8_t> out;
    ASSERT_TRUE(gorvex::gtiff_write::assemble(p, [&](const uint8_t* d, size_t n) -> gorvex::Result<void> {
                  out.insert(out.end(), d, d + n);
                  return {};
                }).ok());
    // Header 8, count 2, 3 entries, next 4, then the text, padding, the strip.
    const size_t area = 8 + 2 + 3 * 12 + 4;
    // Entries sort as 273, 279, 305: the text's offset, then the strip after it.
    EXPECT_EQ(le32(out, 8 + 2 + 2 * 12 + 8), area);
    EXPECT_EQ(le32(out, 8 + 2 + 8), area + std::strlen(text) + 1 + pad);
    EXPECT_EQ(out.size(), area + std::strlen(text) + 1 + pad + 2);
  }
}

TEST(Write, FailuresLeaveExistingFilesAlone) {
  const std::string dir = tifftest::temp_dir("tiff-atomic");
  const std::string path = dir + "/keep.tif";
  tifftest::write_bytes(path, {1, 2, 3});
  GtiffWriteOptions bad;
  bad.tile_size = 24;
  auto w = gorvex::gtiff_write::write(raster(4, 4, 1, DataType::U8), path, bad);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(tifftest::read_bytes(path), (std::vector<uint8_t>{1, 2, 3}));
  auto missing = gorvex::gtiff_write::write(raster(4, 4, 1, DataType::U8), dir + "/no/such/dir.tif", GtiffWriteOptions{});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), Error::Kind::Io);
  ASSERT_TRUE(gorvex::gtiff_write::write(raster(4, 4, 1, DataType::U8), path, GtiffWriteOptions{}).ok());
  EXPECT_GT(tifftest::read_bytes(path).size(), 16u);
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary left behind
}

}  // namespace
