#include "core/formats.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace gorvex::formats;
using R = RasterDriver;
using V = VectorDriver;

// The listing as users see it, one compact JSON object per row.
const char* const kExpectedRows[] = {
    R"j({"name":"GTiff","long_name":"GeoTIFF","kind":"raster","extensions":["tif","tiff"],"read":true,"write":true})j",
    R"j({"name":"COG","long_name":"Cloud Optimized GeoTIFF","kind":"raster","extensions":["tif","tiff"],"read":true,"write":true})j",
    R"j({"name":"AAIGrid","long_name":"Esri ASCII Grid","kind":"raster","extensions":["asc"],"read":true,"write":true})j",
    R"j({"name":"AIG","long_name":"Esri Binary Grid","kind":"raster","extensions":["adf"],"read":true,"write":true})j",
    R"j({"name":"EHdr","long_name":"Esri .hdr Labelled (BIL, FLT)","kind":"raster","extensions":["bil","flt"],"read":true,"write":true})j",
    R"j({"name":"GRASSASCIIGrid","long_name":"GRASS ASCII Raster","kind":"raster","extensions":[],"read":true,"write":true})j",
    R"j({"name":"GSBG","long_name":"Surfer Grid","kind":"raster","extensions":["grd"],"read":true,"write":true})j",
    R"j({"name":"GSAG","long_name":"Surfer ASCII Grid","kind":"raster","extensions":["grd"],"read":true,"write":true})j",
    R"j({"name":"GS7BG","long_name":"Surfer 7 Binary Grid","kind":"raster","extensions":["grd"],"read":true,"write":true})j",
    R"j({"name":"PCRaster","long_name":"PCRaster","kind":"raster","extensions":["map"],"read":true,"write":true})j",
    R"j({"name":"SAGA","long_name":"SAGA GIS Binary Grid","kind":"raster","extensions":["sdat","sgrd"],"read":true,"write":true})j",
    R"j({"name":"RST","long_name":"Idrisi / TerrSet Raster","kind":"raster","extensions":["rst","rdc"],"read":true,"write":true})j",
    R"j({"name":"ERS","long_name":"ER Mapper","kind":"raster","extensions":["ers"],"read":true,"write":true})j",
    R"j({"name":"ENVI","long_name":"ENVI Labelled Raster","kind":"raster","extensions":["envi","hdr","dat","bsq","bip"],"read":true,"write":true})j",
    R"j({"name":"HFA","long_name":"ERDAS Imagine","kind":"raster","extensions":["img"],"read":true,"write":false})j",
    R"j({"name":"GPKG","long_name":"GeoPackage Tiles","kind":"raster","extensions":["gpkg"],"read":true,"write":true})j",
    R"j({"name":"JP2","long_name":"JPEG 2000","kind":"raster","extensions":["jp2","j2k"],"read":true,"write":true})j",
    R"j({"name":"PNG","long_name":"PNG with World File","kind":"raster","extensions":["png"],"read":true,"write":true})j",
    R"j({"name":"JPEG","long_name":"JPEG with World File","kind":"raster","extensions":["jpg","jpeg"],"read":true,"write":true})j",
    R"j({"name":"XYZ","long_name":"XYZ ASCII Grid","kind":"raster","extensions":["xyz"],"read":true,"write":true})j",
    R"j({"name":"Zarr","long_name":"Zarr v2/v3","kind":"raster","extensions":["zarr"],"read":true,"write":true})j",
    R"j({"name":"DTED","long_name":"DTED Elevation","kind":"raster","extensions":["dt0","dt1","dt2"],"read":true,"write":true})j",
    R"j({"name":"SRTMHGT","long_name":"SRTM HGT File Format","kind":"raster","extensions":["hgt"],"read":true,"write":false})j",
    R"j({"name":"netCDF","long_name":"Network Common Data Format","kind":"raster","extensions":["nc","nc4","cdf"],"read":true,"write":true})j",
    R"j({"name":"VRT","long_name":"Virtual Raster","kind":"raster","extensions":["vrt"],"read":true,"write":true})j",
    R"j({"name":"STACIT","long_name":"Spatio-Temporal Asset Catalog Items","kind":"raster","extensions":[],"read":true,"write":false})j",
    R"j({"name":"MBTiles","long_name":"MBTiles","kind":"raster","extensions":["mbtiles"],"read":true,"write":true})j",
    R"j({"name":"PMTiles","long_name":"ProtoMap Tiles","kind":"raster","extensions":["pmtiles"],"read":true,"write":true})j",
    R"j({"name":"GeoJSON","long_name":"GeoJSON","kind":"vector","extensions":["geojson","json","geojsonl","geojsons"],"read":true,"write":true})j",
    R"j({"name":"TopoJSON","long_name":"TopoJSON","kind":"vector","extensions":["topojson"],"read":true,"write":true})j",
    R"j({"name":"GPKG","long_name":"GeoPackage","kind":"vector","extensions":["gpkg"],"read":true,"write":true})j",
    R"j({"name":"Parquet","long_name":"GeoParquet","kind":"vector","extensions":["parquet","geoparquet"],"read":true,"write":true})j",
    R"j({"name":"FlatGeobuf","long_name":"FlatGeobuf","kind":"vector","extensions":["fgb"],"read":true,"write":true})j",
    R"j({"name":"ESRI Shapefile","long_name":"Esri Shapefile","kind":"vector","extensions":["shp"],"read":true,"write":true})j",
    R"j({"name":"KML","long_name":"Keyhole Markup Language","kind":"vector","extensions":["kml"],"read":true,"write":true})j",
    R"j({"name":"KMZ","long_name":"Zipped KML","kind":"vector","extensions":["kmz"],"read":true,"write":true})j",
    R"j({"name":"GML","long_name":"Geography Markup Language","kind":"vector","extensions":["gml"],"read":true,"write":true})j",
    R"j({"name":"GPX","long_name":"GPS Exchange Format","kind":"vector","extensions":["gpx"],"read":true,"write":true})j",
    R"j({"name":"MapInfo File","long_name":"MapInfo TAB and Interchange Format","kind":"vector","extensions":["mif","tab"],"read":true,"write":true})j",
    R"j({"name":"OSM","long_name":"OpenStreetMap PBF and XML","kind":"vector","extensions":["pbf","osm"],"read":true,"write":false})j",
    R"j({"name":"CSV","long_name":"Comma Separated Value","kind":"vector","extensions":["csv","tsv"],"read":true,"write":true})j",
    R"j({"name":"MBTiles","long_name":"MBTiles","kind":"vector","extensions":["mbtiles"],"read":true,"write":true})j",
    R"j({"name":"PMTiles","long_name":"ProtoMap Tiles","kind":"vector","extensions":["pmtiles"],"read":true,"write":true})j",
    R"j({"name":"MVT","long_name":"Mapbox Vector Tiles","kind":"vector","extensions":["mvt"],"read":true,"write":true})j",
    R"j({"name":"LAS","long_name":"ASPRS LAS 1.0 to 1.4","kind":"pointcloud","extensions":["las"],"read":true,"write":true})j",
    R"j({"name":"LAZ","long_name":"LASzip-compressed LAS","kind":"pointcloud","extensions":["laz"],"read":true,"write":true})j",
    R"j({"name":"COPC","long_name":"Cloud Optimized Point Cloud","kind":"pointcloud","extensions":["copc.laz"],"read":true,"write":true})j",
};

TEST(Drivers, JsonListsEveryRowWithFixedKeysInOrder) {
  std::string expected = "[";
  for (const char* row : kExpectedRows) {
    if (expected.size() > 1) expected += ",";
    expected += row;
  }
  expected += "]";
  EXPECT_EQ(std::size(kExpectedRows), 47u);
  EXPECT_EQ(drivers_json(all_drivers()), expected);
}

TEST(Drivers, ListingHasNoGdalRowAndEndsWithCopc) {
  const auto rows = all_drivers();
  ASSERT_EQ(rows.size(), 47u);
  EXPECT_EQ(rows.front().name, "GTiff");
  EXPECT_EQ(rows.back().name, "COPC");
  for (const auto& r : rows) EXPECT_NE(r.name, "GDAL");
  EXPECT_EQ(drivers_json({}), "[]");
}

TEST(Drivers, GdalRowsExistOnlyAsValues) {
  EXPECT_EQ(name(R::GDAL), "GDAL");
  EXPECT_EQ(name(V::GDAL), "GDAL");
  EXPECT_FALSE(can_read(R::GDAL) || can_write(R::GDAL) || can_read(V::GDAL) || can_write(V::GDAL));
  EXPECT_EQ(to_kx(R::GDAL), kxraster::RasterFormat::GeoTiff);
  EXPECT_FALSE(to_kx(V::GDAL).has_value());
}

TEST(Drivers, EveryListedNameFindsItsOwnDriver) {
  for (size_t i = 0; i + 1 < kRasterDriverCount; ++i) {
    const auto d = RasterDriver(i);
    EXPECT_EQ(from_name<RasterDriver>(name(d)), d) << name(d);
  }
  for (size_t i = 0; i + 1 < kVectorDriverCount; ++i) {
    const auto d = VectorDriver(i);
    EXPECT_EQ(from_name<VectorDriver>(name(d)), d) << name(d);
  }
}

struct RasterNameCase {
  const char* name;
  std::optional<RasterDriver> expected;
};

TEST(RasterDriverFromName, AliasesAndShortNamesIgnoringCase) {
  const RasterNameCase cases[] = {
      {"GeoTIFF", R::GTiff},      {"gtiff", R::GTiff},       {"TIF", R::GTiff},         {"Tiff", R::GTiff},
      {"cog", R::COG},            {"gpkg", R::GPKG},         {"GeoPackage", R::GPKG},   {"pmtiles", R::PMTiles},
      {"stacit", R::STACIT},      {"SURFER", R::GSBG},       {"gs7bg", R::GS7BG},       {"GSAG", R::GSAG},
      {"Erdas", R::HFA},          {"imagine", R::HFA},       {"JP2OpenJPEG", R::JP2},   {"jpeg2000", R::JP2},
      {"jpg", R::JPEG},           {"jpeg", R::JPEG},         {"NetCDF4", R::netCDF},    {"nc", R::netCDF},
      {"NETCDF", R::netCDF},      {"grassasciigrid", R::GRASSASCIIGrid},                {"vrt", R::VRT},
      {"GDAL", std::nullopt},     {"gdal", std::nullopt},    {"", std::nullopt},        {"GTiff ", std::nullopt},
      {"png8", std::nullopt},     {"ESRI Shapefile", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(from_name<RasterDriver>(c.name), c.expected) << "'" << c.name << "'";
}

struct VectorNameCase {
  const char* name;
  std::optional<VectorDriver> expected;
};

TEST(VectorDriverFromName, AliasesAndShortNamesIgnoringCase) {
  const VectorNameCase cases[] = {
      {"ESRI_Shapefile", V::EsriShapefile}, {"Esri Shapefile", V::EsriShapefile},
      {"esri shapefile", V::EsriShapefile}, {"SHP", V::EsriShapefile},
      {"shapefile", V::EsriShapefile},      {"json", V::GeoJSON},
      {"geojson", V::GeoJSON},              {"mapinfo file", V::MapInfoFile},
      {"MIF", V::MapInfoFile},              {"MapInfo", V::MapInfoFile},
      {"libkml", V::KML},                   {"kmz", V::KMZ},
      {"csv", V::CSV},                      {"mvt", V::MVT},
      {"FGB", V::FlatGeobuf},               {"geoparquet", V::Parquet},
      {"PARQUET", V::Parquet},              {"geopackage", V::GPKG},
      {"osm", V::OSM},                      {"mbtiles", V::MBTiles},
      {"gdal", std::nullopt},               {"", std::nullopt},
      {"ESRI  Shapefile", std::nullopt},    {"tab", std::nullopt},
      {"GTiff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(from_name<VectorDriver>(c.name), c.expected) << "'" << c.name << "'";
}

struct ExtensionCase {
  const char* path;
  std::optional<std::string> expected;
};

TEST(Extension, LastNamedComponentLowerCased) {
  const ExtensionCase cases[] = {
      {"a/b.TIF", "tif"},
      {"/data/x.tar.GZ", "gz"},
      {"dir/", std::nullopt},
      {"data/store.zarr/", "zarr"},
      {"data/store.ZARR//", "zarr"},
      {"c:\\maps\\grid.ASC\\", "asc"},
      {"dir.d/file", std::nullopt},
      {".bashrc", std::nullopt},
      {"a/.hidden", std::nullopt},
      {"a/.hidden.tif", "tif"},
      {"file.", ""},
      {"noext", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"..", std::nullopt},
      {"a/..", std::nullopt},
      {"f.\xff", std::nullopt},             // not UTF-8
      {"f.\xC3\x84T", "\xC3\x84t"},         // non-ASCII letters keep their case
  };
  for (const auto& c : cases) EXPECT_EQ(extension(c.path), c.expected) << "'" << c.path << "'";
}

TEST(RasterDriverForExtension, FirstMatchingRowSkippingNameOnlyDrivers) {
  const struct {
    const char* path;
    std::optional<RasterDriver> expected;
  } cases[] = {
      {"x.TIF", R::GTiff},       {"x.tiff", R::GTiff},     {"x.hdr", R::ENVI},        {"x.bil", R::EHdr},
      {"x.flt", R::EHdr},        {"x.copc.laz", std::nullopt},                        {"x.mbtiles", R::MBTiles},
      {"x.pmtiles", R::PMTiles}, {"x.nc", R::netCDF},      {"x.gpkg", R::GPKG},       {"x.img", R::HFA},
      {"x.grd", R::GSBG},        {"x.map", R::PCRaster},   {"x.jpeg", R::JPEG},       {"x.dt2", R::DTED},
      {"x.sgrd", R::SAGA},       {"x.rdc", R::RST},        {"x.vrt", R::VRT},         {"x", std::nullopt},
      {"N10W110.HGT", R::SRTMHGT},
      {"x.json", std::nullopt},  {"x.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(for_extension<RasterDriver>(c.path), c.expected) << c.path;
}

TEST(VectorDriverForExtension, OsmPbfSuffixThenFirstMatchingRow) {
  const struct {
    const char* path;
    std::optional<VectorDriver> expected;
  } cases[] = {
      {"planet.OSM.PBF", V::OSM},  {"x.pbf", V::OSM},          {"x.osm", V::OSM},
      {"x.json", V::GeoJSON},      {"x.GeoJSON", V::GeoJSON},  {"x.tab", V::MapInfoFile},
      {"x.mif", V::MapInfoFile},   {"x.shp", V::EsriShapefile}, {"x.tsv", V::CSV},
      {"x.gpkg", V::GPKG},         {"x.mbtiles", V::MBTiles},  {"x.geoparquet", V::Parquet},
      {"x.fgb", V::FlatGeobuf},    {"x.tif", std::nullopt},    {"x", std::nullopt},
      {"dir.shp/", V::EsriShapefile},
  };
  for (const auto& c : cases) EXPECT_EQ(for_extension<VectorDriver>(c.path), c.expected) << c.path;
}

TEST(Drivers, LibraryFormatFallbacks) {
  using RF = kxraster::RasterFormat;
  using VF = kxvector::VectorFormat;
  const std::pair<RasterDriver, RF> raster[] = {
      {R::GTiff, RF::GeoTiff},     {R::COG, RF::GeoTiff},  {R::EHdr, RF::EsriFloat}, {R::netCDF, RF::Zarr},
      {R::VRT, RF::GeoTiff},       {R::STACIT, RF::GeoTiff}, {R::MBTiles, RF::GeoTiff}, {R::HFA, RF::Hfa},
      {R::GRASSASCIIGrid, RF::GrassAscii},
  };
  for (const auto& [d, f] : raster) EXPECT_EQ(to_kx(d), f) << name(d);
  const std::pair<VectorDriver, std::optional<VF>> vector[] = {
      {V::EsriShapefile, VF::Shapefile}, {V::OSM, VF::OsmPbf}, {V::MapInfoFile, VF::MapInfo},
      {V::CSV, std::nullopt},            {V::MBTiles, std::nullopt}, {V::PMTiles, std::nullopt},
      {V::MVT, std::nullopt},
  };
  for (const auto& [d, f] : vector) EXPECT_EQ(to_kx(d), f) << name(d);
}

TEST(Content, SignaturesNameTheirFormatWhateverTheName) {
  using namespace std::string_literals;
  struct Case {
    std::string head;
    std::optional<R> want;
  };
  const std::vector<Case> cases = {
      {"II*\0\x08\0\0\0"s, R::GTiff},
      {"MM\0+\0\x08\0\0"s, R::GTiff},
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, R::PNG},
      {"\xff\xd8\xff\xe0\0\x10JFIF"s, R::JPEG},
      {"\0\0\0\x0cjP  \r\n\x87\n"s, R::JP2},
      {"\xff\x4f\xff\x51\0\x2f"s, R::JP2},
      {"CDF\x02\0\0\0\x01"s, R::netCDF},
      {"DSBB\x05\0"s, R::GSBG},
      {"DSAA\r\n5 4"s, R::GSAG},
      {"DSRB\x04\0\0\0"s, R::GS7BG},
      {"EHFA_HEADER_TAG\0"s, R::HFA},
      {"ncols 6\nnrows 5\n"s, R::AAIGrid},
      {"\r\n  NCOLS\t6\n"s, R::AAIGrid},
      {"xllcorner 0\n"s, R::AAIGrid},
      {"ncolsx 6\n"s, std::nullopt},
      {"north: 10\n"s, std::nullopt},  // GRASS ASCII goes by its own test
      {"PK\x03\x04"s, std::nullopt},
      {"II*"s, std::nullopt},
      {""s, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(raster_driver_of_content(c.head), c.want) << c.head;
  EXPECT_TRUE(content_agrees(R::GTiff, R::COG));
  EXPECT_TRUE(content_agrees(R::GSAG, R::GSBG));
  EXPECT_FALSE(content_agrees(R::AAIGrid, R::GSBG));
  EXPECT_FALSE(content_agrees(R::PNG, R::JPEG));
  EXPECT_FALSE(content_agrees(R::PNG, std::nullopt));
}

}  // namespace
