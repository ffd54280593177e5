#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dataset.h"
#include "core/drivers/dispatch.h"
#include "core/vfs.h"
#include "support/file_io.h"
#include "raster_lib/raster.h"
#include "vector_lib/layer.h"

namespace fs = std::filesystem;

namespace gorvex {
namespace {

using formats::RasterDriver;
using formats::VectorDriver;

kxraster::Raster small_raster() {
  return kxraster::Raster::create({.cols = 4, .rows = 3, .cell_size = 1, .data_type = kxraster::DataType::U8});
}

kxvector::Layer point_layer(std::string name) {
  kxvector::Layer l(std::move(name));
  EXPECT_TRUE(l.add_feature(kxvector::Geometry(kxvector::Point{{1.0, 2.0}})).ok());
  return l;
}

std::string slurp(const std::string& path) { return gorvex_test::read_file(path); }

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = vfs::TempDir::make("gorvex-test-");
    ASSERT_TRUE(d.ok());
    dir_.emplace(std::move(d).value());
  }
  std::string path(const std::string& name) const { return (fs::path(dir_->path()) / name).string(); }
  std::optional<vfs::TempDir> dir_;
};

struct WriteCase {
  std::string path;
  std::optional<RasterDriver> driver;
  std::optional<std::string> compress;
  Error::Kind kind;
  std::string message;
};

// The checks run in a fixed order: local output, driver, read-only drivers,
// then compression; the first failure is reported.
TEST_F(Dispatch, RasterWriteRefusals) {
  const std::string tif = path("a.tif");
  const std::vector<WriteCase> cases = {
      {"s3://b/k.tif", std::nullopt, std::nullopt, Error::Kind::Unsupported,
       "cannot write to 's3://b/k.tif': only local outputs are supported"},
      {"https://h/a.tif", std::nullopt, std::nullopt, Error::Kind::Unsupported,
       "cannot write to 'https://h/a.tif': only local outputs are supported"},
      {"/vsis3/b/k.img", RasterDriver::HFA, std::nullopt, Error::Kind::Unsupported,
       "cannot write to '/vsis3/b/k.img': only local outputs are supported"},
      {"out.zip", std::nullopt, std::nullopt, Error::Kind::Unsupported,
       "cannot write to 'out.zip': only local outputs are supported"},
      {"a.zip!b.tif", std::nullopt, std::nullopt, Error::Kind::Unsupported,
       "cannot write to 'a.zip!b.tif': only local outputs are supported"},
      {"noext", std::nullopt, std::nullopt, Error::Kind::InvalidArgument,
       "cannot tell the output format of 'noext': give it explicitly"},
      {"a.img", std::nullopt, std::nullopt, Error::Kind::Unsupported, "the HFA driver cannot write"},
      {"a.tif", RasterDriver::STACIT, std::nullopt, Error::Kind::Unsupported, "the STACIT driver cannot write"},
      {"a.tif", RasterDriver::GDAL, std::nullopt, Error::Kind::Unsupported, "the GDAL driver cannot write"},
      {"a.vrt", std::nullopt, std::nullopt, Error::Kind::Unsupported,
       "a VRT references other files: build one with mosaic(paths, \"out.vrt\")"},
      {"a.tif", std::nullopt, "lzma", Error::Kind::InvalidArgument,
       "unknown compression 'LZMA' (NONE, LZW, DEFLATE, ZSTD, PACKBITS, JPEG, WEBP)"},
      // JPEG and WebP tiles go to the GeoTIFF library's writers, which
      // answer for themselves: WebP codes 3 or 4 bands.
      {"a.tif", std::nullopt, "webp", Error::Kind::Raster,
       "GeoTIFF write error: Unsupported tag value for SamplesPerPixel: 1"},
      {"a.tif", RasterDriver::COG, "WebP", Error::Kind::Raster,
       "COG write error: Unsupported tag value for SamplesPerPixel: 1"},
      {"a.dt0", std::nullopt, "bogus", Error::Kind::InvalidArgument,
       "unknown compression 'BOGUS' (NONE, LZW, DEFLATE, ZSTD, PACKBITS, JPEG, WEBP)"},
  };
  for (const auto& c : cases) {
    RasterWriteOptions o;
    o.driver = c.driver;
    o.compress = c.compress;
    const std::string p = c.path.find('/') == std::string::npos && c.path.find('!') == std::string::npos &&
                                  c.path != "out.zip" && c.path != "noext"
                              ? path(c.path)
                              : c.path;
    auto r = dataset::write_raster_with_nodata(small_raster(), false, p, o, 0);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_EQ(r.error().kind(), c.kind) << p;
    // Messages naming the path name it as given.
    std::string want = c.message;
    if (p != c.path) {
      const size_t at = want.find(c.path);
      if (at != std::string::npos) want.replace(at, c.path.size(), p);
    }
    EXPECT_EQ(r.error().text(), want) << p;
    EXPECT_FALSE(fs::exists(p)) << p;
  }
}

TEST_F(Dispatch, OwnDriverWriteAnswers) {
  const kxraster::Raster r = small_raster();
  // Declined: written by the raster library (GRASS, PCRaster, AIG, the
  // Surfer text and Surfer 7 forms, GeoTIFF options) or refused by the caller.
  for (RasterDriver d : {RasterDriver::GTiff, RasterDriver::COG, RasterDriver::AIG, RasterDriver::GRASSASCIIGrid,
                         RasterDriver::PCRaster, RasterDriver::GSAG, RasterDriver::GS7BG, RasterDriver::HFA, RasterDriver::DTED, RasterDriver::VRT,
                         RasterDriver::STACIT, RasterDriver::GDAL})
    EXPECT_FALSE(drivers::write(r, std::nullopt, path("x"), d, {}).has_value()) << formats::name(d);
  // Drivers without a writer of their own here say so instead of declining.
  auto tiles = drivers::write(r, std::nullopt, path("x.mbtiles"), RasterDriver::MBTiles, {});
  ASSERT_TRUE(tiles.has_value());
  ASSERT_FALSE(tiles->ok());
  EXPECT_EQ(tiles->error().text(), "MBTiles files cannot be written yet");
}

TEST_F(Dispatch, GeoTiffWriteRoundTripsAndCogDefaultsToLzw) {
  auto r = kxraster::Raster::from_data({.cols = 3, .rows = 2, .x_min = 10, .y_min = 20, .cell_size = 2,
                                        .nodata = -1, .data_type = kxraster::DataType::F32},
                                       {1, 2, 3, 4, -1, 6});
  ASSERT_TRUE(r.ok());
  const RasterDataset ds{std::move(r).value(), true, RasterDriver::GTiff};
  ASSERT_TRUE(dataset::write_raster_dataset(ds, path("a.tif"), {}).ok());
  auto back = dataset::open_raster(path("a.tif"));
  ASSERT_TRUE(back.ok()) << back.error().text();
  EXPECT_TRUE(back->nodata_set);
  EXPECT_EQ(back->raster.nodata, -1);
  EXPECT_EQ(back->raster.cols, 3u);
  EXPECT_EQ(back->raster.x_min, 10);
  EXPECT_EQ(back->raster.y_max(), 24);

  RasterWriteOptions cog;
  cog.driver = RasterDriver::COG;
  ASSERT_TRUE(dataset::write_raster_dataset(ds, path("c.tif"), cog).ok());
  // TIFF tag 259 (Compression) = 5 (LZW) as a SHORT in the first IFD.
  const std::string bytes = slurp(path("c.tif"));
  EXPECT_NE(bytes.find(std::string("\x03\x01\x03\x00\x01\x00\x00\x00\x05\x00", 10)), std::string::npos);
}

TEST_F(Dispatch, VectorWriteRefusals) {
  const std::vector<kxvector::Layer> two = {point_layer("a"), point_layer("b")};
  const std::vector<kxvector::Layer> one = {point_layer("a")};
  struct Case {
    std::string path;
    const std::vector<kxvector::Layer>* layers;
    std::optional<VectorDriver> driver;
    Error::Kind kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"s3://b/x.geojson", &one, std::nullopt, Error::Kind::Unsupported,
       "cannot write to 's3://b/x.geojson': only local outputs are supported"},
      {path("x"), &one, std::nullopt, Error::Kind::InvalidArgument,
       "cannot tell the output format of '" + path("x") + "': give it explicitly"},
      {path("x.osm"), &one, std::nullopt, Error::Kind::Unsupported, "the OSM driver cannot write"},
      {path("x.geojson"), &two, std::nullopt, Error::Kind::InvalidArgument,
       "the GeoJSON format holds one layer: choose a layer, or write a GeoPackage"},
      {path("x.shp"), &two, std::nullopt, Error::Kind::InvalidArgument,
       "the ESRI Shapefile format holds one layer: choose a layer, or write a GeoPackage"},
      {path("x.dat"), &two, VectorDriver::CSV, Error::Kind::InvalidArgument,
       "the CSV format holds one layer: choose a layer, or write a GeoPackage"},
  };
  for (const auto& c : cases) {
    VectorWriteOptions o;
    o.driver = c.driver;
    auto r = dataset::write_vector(*c.layers, c.path, o);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().kind(), c.kind) << c.path;
    EXPECT_EQ(r.error().text(), c.message) << c.path;
  }
  auto none = dataset::write_vector(std::vector<kxvector::Layer>{}, path("e.geojson"), {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "no layers to write");
}

TEST_F(Dispatch, OpenMissingAndUnrecognisedInputs) {
  for (const std::string& p : {path("nope.tif"), path("nope.shp"), path("nope"), path("a.zip") + "!b.tif"}) {
    auto r = dataset::open(p);
    ASSERT_FALSE(r.ok()) << p;
    EXPECT_TRUE(r.error().is_not_found()) << p << ": " << r.error().text();
  }
  auto missing = dataset::open_vector(path("nope.geojson"), {});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "'" + path("nope.geojson") + "' does not exist");

  std::ofstream(path("mystery")) << "plain words, neither raster nor vector";
  auto unknown = dataset::open(path("mystery"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().kind(), Error::Kind::Unsupported);
  EXPECT_EQ(unknown.error().text().rfind("'" + path("mystery") + "': format not recognized (", 0), 0u)
      << unknown.error().text();

  // A file without extension recognised by its content goes to the reader
  // of that format.
  std::ofstream(path("doc")) << R"(<?xml version="1.0"?><kml xmlns="http://www.opengis.net/kml/2.2"></kml>)";
  auto kml = dataset::open(path("doc"));
  ASSERT_TRUE(kml.ok()) << kml.error().text();
  const auto* layers = std::get_if<VectorDataset>(&kml.value());
  ASSERT_NE(layers, nullptr);
  ASSERT_EQ(layers->layers.size(), 1u);
  EXPECT_EQ(layers->layers[0].name, "doc");
}

TEST(AppendFeatures, MapsFieldsByNameOntoTheDestinationSchema) {
  using kxvector::FieldDef;
  using kxvector::FieldType;
  using kxvector::FieldValue;
  kxvector::Layer dest("d");
  dest.add_field(FieldDef("NAME", FieldType::Text));
  dest.add_field(FieldDef("pop", FieldType::Integer));
  for (int64_t i = 0; i < 10; ++i) ASSERT_TRUE(dest.add_feature(std::nullopt, {{"pop", FieldValue(i)}}).ok());
  dest.features[3].fid = 41;  // ids continue after the largest, not the count
  dest.extent = kxvector::BBox{0, 0, 1, 1};
  kxvector::Layer src("s");
  src.add_field(FieldDef("extra", FieldType::Float));
  src.add_field(FieldDef("name", FieldType::Text));
  src.add_field(FieldDef("NAME", FieldType::Integer));  // the exact name wins
  ASSERT_TRUE(src.add_feature(kxvector::Geometry(kxvector::Point{{1.0, 2.0}}),
                              {{"extra", FieldValue(1.5)}, {"name", FieldValue(std::string("a"))},
                               {"NAME", FieldValue(int64_t{7})}})
                  .ok());
  src.features.push_back(kxvector::Feature{});  // no geometry, no values

  const kxvector::Schema schema_before = dest.schema;
  dataset::append_features(dest, src);
  EXPECT_EQ(dest.schema, schema_before);
  ASSERT_EQ(dest.features.size(), 12u);
  const auto& a = dest.features[10];
  EXPECT_EQ(a.fid, 42u);
  ASSERT_EQ(a.attributes.size(), 2u);
  EXPECT_EQ(a.attributes[0], FieldValue(int64_t{7}));  // copied without conversion
  EXPECT_EQ(a.attributes[1], FieldValue());
  EXPECT_TRUE(a.geometry.has_value());
  EXPECT_EQ(dest.features[11].fid, 43u);
  EXPECT_FALSE(dest.features[11].geometry.has_value());
  EXPECT_FALSE(dest.extent.has_value());

  kxvector::Layer empty("e");
  dataset::append_features(empty, src);
  EXPECT_EQ(empty.features.at(0).fid, 0u);
  EXPECT_TRUE(empty.features.at(0).attributes.empty());
}

TEST(FixLayer, NamesAndImpliedCrs) {
  struct Case {
    std::string name;
    const char* path;
    VectorDriver driver;
    std::string want_name;
    bool want_4326;
  };
  const Case cases[] = {
      // GeoJSON and TopoJSON readers decide their CRS themselves.
      {"layer", "/d/roads.geojson", VectorDriver::GeoJSON, "roads", false},
      {"layer", "/d/roads.topojson", VectorDriver::TopoJSON, "roads", false},
      {"", "/d/roads.shp", VectorDriver::EsriShapefile, "roads", false},
      {"layer", "/d/roads.gpkg", VectorDriver::GPKG, "layer", false},
      {"rivers", "/d/roads.kml", VectorDriver::KML, "rivers", true},
      {"", "/", VectorDriver::GPX, "layer", true},
  };
  for (const auto& c : cases) {
    const kxvector::Layer l = dataset::fix_layer(kxvector::Layer(c.name), c.path, c.driver);
    EXPECT_EQ(l.name, c.want_name) << c.path;
    EXPECT_EQ(l.crs.has_value() && l.crs->epsg == 4326u, c.want_4326) << c.path;
  }
  kxvector::Layer with_wkt("w");
  with_wkt.set_crs_wkt("LOCAL_CS[\"x\"]");
  EXPECT_FALSE(dataset::fix_layer(with_wkt, "a.geojson", VectorDriver::GeoJSON).crs->epsg.has_value());
  // A WKT that names its code gets that code, also over a stale one.
  kxvector::Layer named("n");
  named.set_crs_wkt("PROJCS[\"WGS 84 / UTM zone 33N\",GEOGCS[\"WGS 84\"],AUTHORITY[\"EPSG\",\"32633\"]]");
  named.set_crs_epsg(4326);
  EXPECT_EQ(dataset::fix_layer(named, "a.shp", VectorDriver::EsriShapefile).crs->epsg, 32633u);
}

TEST(TileArchive, DecidedByNameOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"a.pmtiles", true},          {"https://h/a.PMTiles?sig=1", true}, {"x/a.mbtiles#f", true},
      {"a.zip!b.pmtiles", false},   {"/vsizip/a.zip/b.mbtiles", false},  {"a.pmtiles.tif", false},
  };
  for (const auto& [p, want] : cases) EXPECT_EQ(dataset::is_tile_archive(p), want) << p;
}

TEST(GpkgSubdataset, Parse) {
  using S = drivers::GpkgSubdataset;
  const std::pair<const char*, std::optional<S>> cases[] = {
      {"GPKG:a.gpkg:t", S{"a.gpkg", "t"}},
      {"gpkg:a.gpkg:t", S{"a.gpkg", "t"}},
      {"GPKG:C:/d/a.gpkg:tiles", S{"C:/d/a.gpkg", "tiles"}},
      {"Gpkg:a.gpkg:t", std::nullopt},
      {"GPKG:a.gpkg:", std::nullopt},
      {"GPKG:a.gpkg", std::nullopt},
      {"GPKG::t", std::nullopt},
      {"GPKG:", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(drivers::parse_gpkg_subdataset(name), want) << name;
}

}  // namespace
}  // namespace gorvex
