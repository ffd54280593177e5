#include "raster_lib/registry/raster_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace kxraster {
namespace {

namespace fs = std::filesystem;
using raster_format::detect;

// A fresh directory per test, removed afterwards.
class RasterDetect : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path();
  }

  std::string file(const std::string& name, const std::string& content) { return tmp_.write(name, content); }
  std::string subdir(const std::string& name, std::initializer_list<const char*> members) {
    const std::string p = dir_ + "/" + name;
    fs::create_directories(p);
    for (const char* m : members) std::ofstream(p + "/" + m) << "x";
    return p;
  }
  gorvex_test::TempDir tmp_{"kxraster-detect"};
  std::string dir_;
};

const std::string kCsf = std::string("RUU CROSS SYSTEM MAP FORMAT") + std::string(40, '\0');
const std::string kGrassHeader = "north: 10\nsouth: 0\neast: 10\nwest: 0\nrows: 2\ncols: 2\n1 2\n3 4\n";

TEST_F(RasterDetect, ByContentAndExtension) {
  struct Row {
    std::string name;
    std::string content;
    RasterFormat expected;
  };
  const Row rows[] = {
      {"a.tif", kCsf, RasterFormat::PcRaster},  // the signature wins over the extension
      {"noext", kCsf, RasterFormat::PcRaster},
      {"a.map", kCsf, RasterFormat::PcRaster},
      {"s.grd", "DSAA\n2 2\n", RasterFormat::Surfer},
      {"s6.grd", "DSRB....", RasterFormat::Surfer},
      {"s7.grd", "DSBB....", RasterFormat::EsriAscii},
      {"short.grd", "DS", RasterFormat::EsriAscii},
      {"esri.asc", "ncols 2\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n3 4\n", RasterFormat::EsriAscii},
      {"grass.asc", kGrassHeader, RasterFormat::GrassAscii},
      {"grass.TXT", "\n\n" + kGrassHeader, RasterFormat::GrassAscii},
      {"mixed.asc", kGrassHeader + "NCOLS 2\n", RasterFormat::EsriAscii},
      {"late.asc", std::string(32, '\n') + kGrassHeader, RasterFormat::EsriAscii},  // line 33 is not seen
      {"empty.asc", "", RasterFormat::EsriAscii},
      {"envi.hdr", "\n  envi\ndescription = {x}\n", RasterFormat::Envi},
      {"esri.hdr", "BYTEORDER I\nNROWS 2\n", RasterFormat::EsriFloat},
      {"blank.hdr", "\n \n", RasterFormat::Envi},
      {"hfa.img", "EHFA_HEADER_TAG\0more", RasterFormat::Hfa},
      {"x.adf", "", RasterFormat::EsriBinary},
      {"x.rdc", "", RasterFormat::Idrisi},
      {"x.rst", "", RasterFormat::Idrisi},
      {"x.ers", "", RasterFormat::ErMapper},
      {"x.flt", "", RasterFormat::EsriFloat},
      {"X.TIF", "", RasterFormat::GeoTiff},
      {"x.tiff", "", RasterFormat::GeoTiff},
      {"x.jp2", "", RasterFormat::Jpeg2000},
      {"x.JPEG", "", RasterFormat::Jpeg},
      {"x.jpg", "", RasterFormat::Jpeg},
      {"x.png", "", RasterFormat::Png},
      {"x.xyz", "", RasterFormat::Xyz},
      {"x.dt0", "", RasterFormat::Dted},
      {"x.dt2", "", RasterFormat::Dted},
      {"x.sgrd", "", RasterFormat::Saga},
      {"x.sdat", "", RasterFormat::Saga},
      {"x.gpkg", "", RasterFormat::GeoPackage},
      {"x.zarr", "", RasterFormat::Zarr},
  };
  for (const Row& r : rows) {
    const std::string content = r.name == "hfa.img" ? std::string("EHFA_HEADER_TAG\0more", 20) : r.content;
    auto got = detect(file(r.name, content));
    ASSERT_TRUE(got.ok()) << r.name << ": " << got.error().text();
    EXPECT_EQ(got.value(), r.expected) << r.name;
  }
}

TEST_F(RasterDetect, SidecarsDecideAmbiguousExtensions) {
  file("dem.hdr", "ENVI\n");
  file("img_env.hdr", "ENVI\n");
  for (const char* ext : {"bil", "bsq", "bip", "dat", "bin", "raw"}) {
    auto with = detect(file(std::string("dem.") + ext, "data"));
    ASSERT_TRUE(with.ok()) << ext;
    EXPECT_EQ(with.value(), RasterFormat::Envi) << ext;
    auto without = detect(file(std::string("lonely.") + ext, "data"));
    ASSERT_FALSE(without.ok()) << ext;
    EXPECT_EQ(without.error().text(),
              std::string("unknown raster format: .") + ext + " \xE2\x80\x94 no matching .hdr sidecar found");
  }
  auto img = detect(file("img_env.img", "not hfa at all"));
  ASSERT_TRUE(img.ok());
  EXPECT_EQ(img.value(), RasterFormat::Envi);
  auto bare_img = detect(file("plain.img", "short"));
  ASSERT_FALSE(bare_img.ok());
  EXPECT_EQ(bare_img.error().text(),
            "unknown raster format: .img \xE2\x80\x94 not recognized as HFA (missing EHFA_HEADER_TAG) or ENVI "
            "(no .hdr sidecar)");
}

TEST_F(RasterDetect, UnknownFormatPayloads) {
  struct Row {
    std::string path;
    std::string text;
  };
  const Row rows[] = {
      {file("a.map", "not csf"), "unknown raster format: .map \xE2\x80\x94 not recognized as PCRaster CSF map"},
      {file("a.xls", "x"), "unknown raster format: .xls"},
      {file("a.TAB", "x"), "unknown raster format: .tab"},
      {file("noext", "x"), "unknown raster format: ."},
      {subdir("halfgrid", {"hdr.adf"}), "unknown raster format: ."},
      {dir_ + "/missing.map", "unknown raster format: .map \xE2\x80\x94 not recognized as PCRaster CSF map"},
  };
  for (const Row& r : rows) {
    auto got = detect(r.path);
    ASSERT_FALSE(got.ok()) << r.path;
    EXPECT_EQ(got.error().kind(), RasterError::Kind::UnknownFormat);
    EXPECT_EQ(got.error().text(), r.text) << r.path;
  }
}

TEST_F(RasterDetect, DirectoryMarkers) {
  EXPECT_EQ(detect(subdir("grid", {"hdr.adf", "w001001.adf"})).value(), RasterFormat::EsriBinary);
  EXPECT_EQ(detect(subdir("store2", {".zarray"})).value(), RasterFormat::Zarr);
  EXPECT_EQ(detect(subdir("store3", {"zarr.json"})).value(), RasterFormat::Zarr);
  // Both markers: the ArcInfo grid is asked first.
  EXPECT_EQ(detect(subdir("both", {"hdr.adf", "w001001.adf", ".zarray"})).value(), RasterFormat::EsriBinary);
  EXPECT_EQ(detect(subdir("empty.zarr", {})).value(), RasterFormat::Zarr);
}

TEST_F(RasterDetect, IoErrorsOnlyWhereTheContentMustBeRead) {
  for (const char* name : {"gone.grd", "gone.asc", "gone.txt"}) {
    auto got = detect(dir_ + "/" + name);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_EQ(got.error().kind(), RasterError::Kind::Io) << name;
  }
  auto bad_utf8 = detect(file("bad.asc", "ncols 2\n\xff\xfe\n"));
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error().kind(), RasterError::Kind::Io);
  // Absorbed: missing hdr header and missing tif are decided by name alone.
  EXPECT_EQ(detect(dir_ + "/gone.hdr").value(), RasterFormat::Envi);
  EXPECT_EQ(detect(dir_ + "/gone.tif").value(), RasterFormat::GeoTiff);
  // A dangling link does not exist, so no directory or signature probe runs.
  const std::string link = dir_ + "/dangling.tif";
  ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), link.c_str()), 0);
  EXPECT_EQ(detect(link).value(), RasterFormat::GeoTiff);
}

TEST(RasterFormatWrite, HfaIsReadOnlyAndTouchesNoFile) {
  const gorvex_test::TempDir dir("hfa");
  const std::string path = dir.file("never-written.img");
  const Raster r = Raster::create({.cols = 2, .rows = 2});
  for (auto result : {raster_format::write(RasterFormat::Hfa, r, path), write_with_format(r, path, RasterFormat::Hfa)}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), RasterError::Kind::UnsupportedDataType);
    EXPECT_EQ(result.error().message(),
              "ERDAS IMAGINE HFA is read-only in this implementation; use GeoTIFF (.tif) for output");
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(RasterFormatDispatch, FormatsNotInThisBuildNameThemselves) {
  const Raster r = Raster::create({.cols = 1, .rows = 1});
  for (int i = 0; i < kRasterFormatCount; ++i) {
    const auto f = static_cast<RasterFormat>(i);
    auto got = raster_format::read(f, "/nonexistent/file");
    if (!got.ok() && got.error().kind() == RasterError::Kind::NotImplemented)
      EXPECT_NE(got.error().text().find(std::string(raster_format::name(f))), std::string::npos) << i;
  }
  // A stored value outside the enumeration reads as an Esri ASCII grid.
  auto odd = raster_format::read(static_cast<RasterFormat>(200), "/nonexistent/file");
  auto esri = raster_format::read(RasterFormat::EsriAscii, "/nonexistent/file");
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().text(), esri.error().text());
}

TEST(CogWriteOptions, UnsetFieldsBecomeTheirDefaults) {
  const GeoTiffWriteOptions d = cog_geotiff_options({});
  EXPECT_EQ(d.layout, GeoTiffLayout(GeoTiffCogLayout{512}));
  EXPECT_EQ(d.bigtiff, false);
  EXPECT_EQ(d.compression, GeoTiffCompression::Deflate);
  const GeoTiffWriteOptions set = cog_geotiff_options({.tile_size = 256, .bigtiff = true, .compression = GeoTiffCompression::Lzw});
  EXPECT_EQ(set.layout, GeoTiffLayout(GeoTiffCogLayout{256}));
  EXPECT_EQ(set.bigtiff, true);
  EXPECT_EQ(set.compression, GeoTiffCompression::Lzw);
}

}  // namespace
}  // namespace kxraster
