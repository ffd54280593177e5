#include "core/memory.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "raster_lib/raster.h"
#include "support/temp_dir.h"
#include "vector_lib/layer.h"

namespace fs = std::filesystem;

namespace gorvex::memory {
namespace {

using formats::RasterDriver;
using formats::VectorDriver;

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

void write_text(const fs::path& p, std::string_view s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

// Every test runs with TMPDIR pointing at a private folder, so it can check
// that the calls leave no temporary directory behind.
class Memory : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(private_tmp_.ok());
    tmp_ = private_tmp_.path();
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    ::setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
  // Entries left in the private temporary folder.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_)) out.push_back(e.path().filename().string());
    return out;
  }
  gorvex_test::TempDir private_tmp_{"gorvex-memtest"};
  fs::path tmp_;
  std::optional<std::string> old_tmpdir_;
};

struct ZipEntry {
  std::string name;
  std::string data;
  uint16_t method;
  time_t mtime;
};

std::vector<ZipEntry> read_zip(const std::vector<uint8_t>& bytes) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  EXPECT_NE(z, nullptr);
  std::vector<ZipEntry> out;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, i, 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out.push_back({st.name, data, st.comp_method, st.mtime});
  }
  zip_close(z);
  return out;
}

kxraster::Raster grid() {
  auto r = kxraster::Raster::from_data({.cols = 3, .rows = 2, .x_min = 10, .y_min = 20, .cell_size = 2,
                                        .nodata = -1, .data_type = kxraster::DataType::I16},
                                       {1, 2, 3, 4, 5, -1});
  EXPECT_TRUE(r.ok());
  return std::move(r).value();
}

kxvector::Layer points() {
  kxvector::Layer l("roads");
  l.add_field(kxvector::FieldDef("n", kxvector::FieldType::Integer));
  EXPECT_TRUE(l.add_feature(kxvector::Geometry(kxvector::Point{{1.0, 2.0}})).ok());
  EXPECT_TRUE(l.add_feature(kxvector::Geometry(kxvector::Point{{3.0, 4.0}})).ok());
  l.set_crs_epsg(4326);
  return l;
}

TEST(MemoryFileName, KeepsTheLastComponentOrFallsBack) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"dem.tif", "dem.tif"},      {"/some/dir/dem.tif", "dem.tif"}, {"a/b/", "b"},
      {"", "data.dat"},            {".", "data.dat"},                {"..", "data.dat"},
      {"x/..", "data.dat"},        {"/", "data.dat"},                {"bad\xff.tif", "data.dat"},
  };
  for (const Case& c : cases) EXPECT_EQ(native::file_name(c.name, "dat"), c.expected) << c.name;
  EXPECT_EQ(native::file_name("", "tif"), "data.tif");
}

TEST(MemoryTiffSignature, RecognisesBothByteOrdersAndBigTiff) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool tiff;
  };
  const Case cases[] = {
      {{'I', 'I', 42, 0}, true},  {{'I', 'I', 43, 0}, true},  {{'M', 'M', 0, 42}, true},
      {{'M', 'M', 0, 43}, true},  {{'I', 'I', 0, 42}, false}, {{'M', 'M', 42, 0}, false},
      {{'I', 'I', 42}, false},    {{0x89, 'P', 'N', 'G'}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_tiff_signature(c.bytes), c.tiff);
}

TEST_F(Memory, CollectReturnsTheOnlyExpectedFileAsItIs) {
  const fs::path dir = tmp_ / "out";
  fs::create_directory(dir);
  write_text(dir / "a.tif", "payload");
  auto r = native::collect(dir.string(), (dir / "a.tif").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(std::string(r.value().begin(), r.value().end()), "payload");
}

TEST_F(Memory, CollectZipsSeveralFilesSortedWithFixedTimes) {
  const fs::path dir = tmp_ / "out";
  fs::create_directory(dir);
  write_text(dir / "b.shx", "second");
  write_text(dir / "a.dbf", "first");
  write_text(dir / "b.shp", std::string(5000, 'x'));
  auto r = native::collect(dir.string(), (dir / "b.shp").string());
  ASSERT_TRUE(r.ok()) << r.error();
  const std::vector<ZipEntry> entries = read_zip(r.value());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "a.dbf");
  EXPECT_EQ(entries[1].name, "b.shp");
  EXPECT_EQ(entries[2].name, "b.shx");
  EXPECT_EQ(entries[0].data, "first");
  EXPECT_EQ(entries[1].data, std::string(5000, 'x'));
  for (const ZipEntry& e : entries) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE);
    struct tm t{};
    localtime_r(&e.mtime, &t);  // DOS times carry no zone
    EXPECT_EQ(t.tm_year + 1900, 1980);
    EXPECT_EQ(t.tm_mon, 0);
    EXPECT_EQ(t.tm_mday, 1);
    EXPECT_EQ(t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec, 0);
  }
  // The same files give the same bytes.
  auto again = native::collect(dir.string(), (dir / "b.shp").string());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), r.value());
}

TEST_F(Memory, CollectZipsASingleFileOfAnotherName) {
  const fs::path dir = tmp_ / "out";
  fs::create_directory(dir);
  write_text(dir / "other.txt", "x");
  auto r = native::collect(dir.string(), (dir / "a.tif").string());
  ASSERT_TRUE(r.ok()) << r.error();
  const auto entries = read_zip(r.value());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "other.txt");
}

TEST_F(Memory, CollectRefusesDirectoriesAndEmptyOutput) {
  const fs::path dir = tmp_ / "out";
  fs::create_directory(dir);
  auto empty = native::collect(dir.string(), (dir / "a.tif").string());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind(), Error::Kind::InvalidData);
  EXPECT_EQ(empty.error().text(), "the format wrote no file");

  fs::create_directory(dir / "store.zarr");
  write_text(dir / "a.tif", "x");
  auto sub = native::collect(dir.string(), (dir / "a.tif").string());
  ASSERT_FALSE(sub.ok());
  EXPECT_EQ(sub.error().kind(), Error::Kind::Unsupported);
  EXPECT_EQ(sub.error().text(), "the format writes a directory, which cannot be returned as bytes");
}

TEST_F(Memory, RasterRoundTripsThroughGeoTiffBytes) {
  const RasterDataset ds{grid(), true, RasterDriver::GTiff};
  auto bytes = write_raster_bytes(ds, "/any/where/out.tif", RasterWriteOptions{});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  ASSERT_TRUE(has_tiff_signature(bytes.value()));  // the bare file, not a zip
  auto back = open_raster_bytes(bytes.value(), "/some/dir/dem.tif");
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value().driver, RasterDriver::GTiff);
  EXPECT_TRUE(back.value().nodata_set);
  EXPECT_EQ(back.value().raster.nodata, -1);
  EXPECT_EQ(back.value().raster.band_to_vec_f64(0), (std::vector<double>{1, 2, 3, 4, 5, -1}));
  EXPECT_EQ(back.value().raster.x_min, 10);
  EXPECT_EQ(back.value().raster.y_max(), 24);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Memory, RasterDriverComesFromOptionsOrName) {
  const RasterDataset ds{grid(), false, RasterDriver::GTiff};
  RasterWriteOptions gtiff;
  gtiff.driver = RasterDriver::GTiff;
  auto named = write_raster_bytes(ds, "noext", gtiff);
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_TRUE(has_tiff_signature(named.value()));

  auto unknown = write_raster_bytes(ds, "noext", RasterWriteOptions{});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), Error::Kind::InvalidArgument);
  EXPECT_EQ(unknown.error().text(), "cannot tell the output format of 'noext': give it explicitly");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Memory, ShapefileBytesAreAZipOfItsFiles) {
  const kxvector::Layer layer = points();
  auto bytes = write_vector_bytes(std::span<const kxvector::Layer>(&layer, 1), "dir/roads.shp", VectorWriteOptions{});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  const auto entries = read_zip(bytes.value());
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  ASSERT_GE(names.size(), 3u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* want : {"roads.dbf", "roads.shp", "roads.shx"})
    EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;

  // The archive opens again as the same layer.
  auto back = open_bytes(bytes.value(), "roads.zip");
  ASSERT_TRUE(back.ok()) << back.error();
  const auto& vds = std::get<VectorDataset>(back.value());
  ASSERT_EQ(vds.layers.size(), 1u);
  EXPECT_EQ(vds.layers[0].name, "roads");
  EXPECT_EQ(vds.layers[0].features.size(), 2u);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Memory, VectorBytesOpenAsVectorAndAreRefusedAsRaster) {
  const std::vector<uint8_t> text = bytes_of(
      R"({"type":"FeatureCollection","features":[{"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]},"properties":{}}]})");
  auto ds = open_bytes(text, "/x/places.geojson");
  ASSERT_TRUE(ds.ok()) << ds.error();
  const auto& v = std::get<VectorDataset>(ds.value());
  EXPECT_EQ(v.layers.at(0).name, "places");

  auto raster = open_raster_bytes(text, "/x/places.geojson");
  ASSERT_FALSE(raster.ok());
  EXPECT_EQ(raster.error().kind(), Error::Kind::Unsupported);
  EXPECT_EQ(raster.error().text(), "'places.geojson' is a vector dataset, not a raster");
  auto lazy = open_raster_lazy_bytes(std::vector<uint8_t>(text), "places.geojson");
  ASSERT_FALSE(lazy.ok());
  EXPECT_EQ(lazy.error().text(), "'places.geojson' is a vector dataset, not a raster");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Memory, FailedOpenLeavesNoTemporaryDirectory) {
  auto r = open_bytes(bytes_of(std::string("II*\0garbage that is no TIFF", 27)), "/d/broken.tif");
  ASSERT_FALSE(r.ok());
  // The message names the caller's file, not the deleted temporary copy.
  EXPECT_EQ(r.error().text().find(std::string(kTempPrefix)), std::string::npos) << r.error();
  EXPECT_NE(r.error().text().find("broken.tif"), std::string::npos) << r.error();
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(Memory, LazyTiffBytesAreReadInPlaceAndBrokenOnesNamed) {
  const RasterDataset ds{grid(), true, RasterDriver::GTiff};
  auto bytes = write_raster_bytes(ds, "out.tif", RasterWriteOptions{});
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  auto lazy = open_raster_lazy_bytes(bytes.value(), "dem.tif");
  ASSERT_TRUE(lazy.ok()) << lazy.error();
  EXPECT_FALSE(lazy.value().is_in_memory());
  auto whole = lazy.value().read();
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole.value().raster.band_to_vec_f64(0), (std::vector<double>{1, 2, 3, 4, 5, -1}));
  EXPECT_TRUE(leftovers().empty());

  for (const std::string& broken : {std::string("II*\0", 4), std::string("MM\0*\0\0\0\x08garbage", 15)}) {
    auto r = open_raster_lazy_bytes(bytes_of(broken), "/d/broken.tif");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidData);
    EXPECT_EQ(r.error().text(), "'broken.tif' is not a valid TIFF");
  }
}

}  // namespace
}  // namespace gorvex::memory
