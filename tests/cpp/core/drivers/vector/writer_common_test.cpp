#include "core/drivers/vector/writer_common.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/crs/spatial_ref.h"
#include "core/crs/wkt1_writer.h"
#include "projection_lib/epsg/ogc_wkt.h"
#include "core/drivers/vector/dispatch.h"
#include "core/drivers/vector/topojson/topojson.h"
#include "support/temp_dir.h"

namespace {

namespace dv = gorvex::drivers::vector;
using gorvex::formats::VectorDriver;
using kxvector::Coord;
using kxvector::Geometry;
using kxvector::GeometryType;
using kxvector::Layer;

Layer with_crs(std::optional<uint32_t> code, std::optional<std::string> wkt) {
  Layer l("l");
  l.set_crs_epsg(code);
  l.set_crs_wkt(std::move(wkt));
  return l;
}

TEST(WriterCommon, TrustedEpsg) {
  EXPECT_EQ(dv::trusted_epsg(Layer("none")), std::nullopt);
  EXPECT_EQ(dv::trusted_epsg(with_crs(32633, std::nullopt)), 32633u);
  // The catalogue's OGC text carries no authority node: the code is the one
  // the text is identified as, whatever code is stored beside it.
  auto registry = kxprojection::epsg::to_ogc_wkt(32633);
  ASSERT_TRUE(registry.ok());
  EXPECT_EQ(dv::trusted_epsg(with_crs(32633, registry.value())), 32633u);
  EXPECT_EQ(dv::trusted_epsg(with_crs(32633, registry.value() + " ")), 32633u);
  EXPECT_EQ(dv::trusted_epsg(with_crs(4326, registry.value())), 32633u);
  EXPECT_EQ(dv::trusted_epsg(with_crs(4326, R"(PROJCS["Pseudo-Mercator",GEOGCS["WGS 84"],AUTHORITY["EPSG","3857"]])")),
            3857u);
  EXPECT_EQ(dv::trusted_epsg(with_crs(4326, R"(LOCAL_CS["nowhere"])")), std::nullopt);
  EXPECT_EQ(dv::trusted_epsg(with_crs(std::nullopt, R"(GEOGCS["x",AUTHORITY["EPSG","999999"]])")), std::nullopt);
}

TEST(WriterCommon, OutputWkt) {
  EXPECT_EQ(dv::output_wkt(Layer("none")), std::nullopt);
  // A trusted code writes the file text of the code (the embedded table's),
  // whatever WKT the layer holds; an untrusted WKT is written as it is.
  const auto utm = gorvex::crs::SpatialRef::from_epsg(32633);
  ASSERT_TRUE(utm.ok());
  const std::optional<std::string> file_text = gorvex::crs::wkt::file_wkt(utm.value());
  ASSERT_TRUE(file_text);
  EXPECT_EQ(dv::output_wkt(with_crs(32633, std::nullopt)), file_text);
  EXPECT_EQ(dv::output_wkt(with_crs(4326, R"(PROJCS["x",AUTHORITY["EPSG","32633"]])")), file_text);
  EXPECT_EQ(dv::output_wkt(with_crs(std::nullopt, R"(LOCAL_CS["mine"])")), R"(LOCAL_CS["mine"])");
  EXPECT_EQ(dv::output_wkt(with_crs(999999, std::nullopt)), std::nullopt);
  // Side-file readers know WKT1 only: a custom CRS held as WKT2 is written as
  // the WKT1 of its definition.
  const char* wkt2 =
      R"(PROJCRS["custom",BASEGEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,)"
      R"(298.257223563]]],CONVERSION["c",METHOD["Transverse Mercator"],PARAMETER["Latitude of natural origin",0],)"
      R"(PARAMETER["Longitude of natural origin",13.5],PARAMETER["Scale factor at natural origin",0.9999],)"
      R"(PARAMETER["False easting",200000],PARAMETER["False northing",0]],CS[Cartesian,2],AXIS["easting",east],)"
      R"(AXIS["northing",north],LENGTHUNIT["metre",1]])";
  const auto written = dv::output_wkt(with_crs(std::nullopt, wkt2));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->rfind("PROJCS[", 0), 0u) << *written;
  EXPECT_NE(written->find(R"(PARAMETER["central_meridian",13.5])"), std::string::npos) << *written;
  EXPECT_NE(written->find(R"(PARAMETER["false_easting",200000])"), std::string::npos) << *written;
}

TEST(WriterCommon, FeaturesType) {
  const Geometry pt = Geometry::point(0, 0);
  const Geometry mpt = kxvector::MultiPoint{{Coord::xy(0, 0)}};
  const Geometry line = Geometry::line_string({Coord::xy(0, 0), Coord::xy(1, 1)});
  const Geometry mline = kxvector::MultiLineString{};
  const Geometry poly = Geometry::polygon({Coord::xy(0, 0), Coord::xy(1, 0), Coord::xy(1, 1)});
  const Geometry mpoly = kxvector::MultiPolygon{};
  const Geometry gc = kxvector::GeometryCollection{};
  struct Row {
    std::vector<std::optional<Geometry>> geoms;
    std::optional<GeometryType> want;
  } rows[] = {
      {{pt, mpt}, GeometryType::MultiPoint},
      {{mpt, std::nullopt, pt}, GeometryType::MultiPoint},
      {{line, mline}, GeometryType::MultiLineString},
      {{mpoly, poly}, GeometryType::MultiPolygon},
      {{pt, pt}, GeometryType::Point},
      {{pt, line}, std::nullopt},
      {{gc}, GeometryType::GeometryCollection},
      {{gc, pt}, std::nullopt},
      {{std::nullopt, std::nullopt}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Row& r : rows) {
    Layer l("t");
    for (const auto& g : r.geoms) {
      kxvector::Feature f;
      f.geometry = g;
      l.push(f);
    }
    EXPECT_EQ(dv::features_type(l), r.want);
  }
}

TEST(VectorDispatch, DriversWithoutOwnCodeAreNotHandled) {
  const std::string missing = "/nonexistent/dir/file.any";
  for (VectorDriver d : {VectorDriver::GPKG, VectorDriver::MBTiles, VectorDriver::PMTiles, VectorDriver::MVT,
                         VectorDriver::GDAL}) {
    EXPECT_FALSE(dv::read(missing, d, {}).has_value());
  }
  const std::string out = gorvex_test::process_temp_dir() + "/not-written.out";
  std::filesystem::remove(out);
  for (VectorDriver d : {VectorDriver::GPKG, VectorDriver::OSM, VectorDriver::MBTiles, VectorDriver::PMTiles,
                         VectorDriver::MVT, VectorDriver::GDAL}) {
    EXPECT_FALSE(dv::write(Layer("x"), out, d, {}).has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(VectorDispatch, ReachesTextDriversAndPassesErrorsThrough) {
  const std::string dir = gorvex_test::process_temp_dir() + "/";
  Layer l("roads");
  kxvector::Feature f;
  f.geometry = Geometry::point(1, 2);
  l.push(f);
  for (auto [driver, name] : std::vector<std::pair<VectorDriver, std::string>>{
           {VectorDriver::GeoJSON, "d.geojson"}, {VectorDriver::TopoJSON, "d.topojson"}, {VectorDriver::CSV, "d.csv"}}) {
    auto w = dv::write(l, dir + name, driver, {});
    ASSERT_TRUE(w.has_value());
    ASSERT_TRUE(w->ok()) << name;
    auto r = dv::read(dir + name, driver, {});
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->ok()) << name;
    ASSERT_EQ(r->value().size(), 1u) << name;
    EXPECT_EQ(*r->value()[0].features[0].geometry, Geometry::point(1, 2)) << name;
  }
  auto bad = dv::read(dir + "missing.csv", VectorDriver::CSV, {});
  ASSERT_TRUE(bad.has_value());
  ASSERT_FALSE(bad->ok());
  EXPECT_EQ(bad->error().kind(), gorvex::Error::Kind::Io);
}

}  // namespace
