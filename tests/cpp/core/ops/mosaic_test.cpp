#include "core/ops/mosaic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace {

namespace mo = gorvex::ops::mosaic;
using gorvex::Error;
using gorvex::RasterDataset;
using gorvex::ops::warp::Nodata;
using kxraster::DataType;

// A raster whose north-west corner is (x, y), filled with `fill`.
RasterDataset tile(double x, double y, size_t cols, size_t rows, double cell, double fill = 1, size_t bands = 1,
                   DataType type = DataType::F64, std::optional<double> nodata = std::nullopt,
                   std::optional<uint32_t> epsg = 32632) {
  std::vector<double> v(cols * rows * bands, fill);
  auto r = kxraster::Raster::from_data({.cols = cols, .rows = rows, .bands = bands, .x_min = x,
                                        .y_min = y - cell * double(rows), .cell_size = cell,
                                        .nodata = nodata.value_or(0), .data_type = type},
                                       v);
  r.value().crs.epsg = epsg;
  return RasterDataset{std::move(r).value(), nodata.has_value(), gorvex::formats::RasterDriver::GTiff};
}

std::vector<mo::MosaicSource> named(const std::vector<const RasterDataset*>& ds) {
  std::vector<mo::MosaicSource> out;
  for (size_t i = 0; i < ds.size(); ++i) out.push_back({"/data/src" + std::to_string(i) + ".tif", ds[i]});
  return out;
}

TEST(BuildVrt, AdjacentSourcesShareOneGrid) {
  const RasterDataset a = tile(0, 1000, 100, 100, 10), b = tile(1000, 1000, 100, 100, 10);
  auto r = mo::build_vrt(named({&a, &b}), {}, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& d = r.value();
  EXPECT_EQ(d.raster_x_size, 200u);
  EXPECT_EQ(d.raster_y_size, 100u);
  EXPECT_EQ(d.geotransform, (std::array<double, 6>{0, 10, 0, 1000, 0, -10}));
  ASSERT_EQ(d.bands.size(), 1u);
  ASSERT_EQ(d.bands[0].sources.size(), 2u);
  const auto& s = d.bands[0].sources[1];
  EXPECT_EQ(s.dst_rect, (std::array<double, 4>{100, 0, 100, 100}));
  EXPECT_EQ(s.src_rect, (std::array<double, 4>{0, 0, 100, 100}));
  EXPECT_EQ(s.filename, "/data/src1.tif");
  EXPECT_FALSE(s.relative_to_vrt);
  EXPECT_FALSE(s.complex);
  EXPECT_EQ(d.srs->epsg, std::optional<uint32_t>(32632));
}

TEST(BuildVrt, ResolutionStrategiesAndCrop) {
  const RasterDataset fine = tile(0, 300, 30, 30, 10), coarse = tile(0, 300, 10, 10, 30);
  const std::pair<mo::ResolutionStrategy, double> cases[] = {
      {{mo::ResolutionStrategy::Kind::Average}, 20}, {{mo::ResolutionStrategy::Kind::Highest}, 10},
      {{mo::ResolutionStrategy::Kind::Lowest}, 30}, {mo::ResolutionStrategy::explicit_size(15, 15), 15}};
  for (const auto& [strategy, res] : cases) {
    mo::MosaicOptions o;
    o.resolution = strategy;
    auto r = mo::build_vrt(named({&fine, &coarse}), o, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ((*r.value().geotransform)[1], res);
    EXPECT_EQ((*r.value().geotransform)[5], -res);
  }
  // A cut inside a pixel gives a fractional source offset.
  mo::MosaicOptions o;
  o.te = std::array<double, 4>{125, 0, 300, 300};
  auto r = mo::build_vrt(named({&fine}), o, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().bands[0].sources[0].src_rect[0], 12.5);
  // tap snaps outward first.
  o.tap = true;
  o.te = std::array<double, 4>{125, 5, 295, 300};
  auto t = mo::build_vrt(named({&fine}), o, std::nullopt);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ((*t.value().geotransform)[0], 120);
  EXPECT_EQ(t.value().raster_x_size, 18u);
  // A source touching the extent's west edge is left out.
  const RasterDataset left = tile(-100, 300, 10, 10, 10);
  o.tap = false;
  o.te = std::array<double, 4>{0, 0, 300, 300};
  auto l = mo::build_vrt(named({&left, &fine}), o, std::nullopt);
  ASSERT_TRUE(l.ok());
  ASSERT_EQ(l.value().bands[0].sources.size(), 1u);
  EXPECT_EQ(l.value().bands[0].sources[0].filename, "/data/src1.tif");
}

TEST(BuildVrt, SeparateBandsAndNodataRules) {
  const RasterDataset a = tile(0, 100, 10, 10, 10, 1, 2), b = tile(0, 100, 10, 10, 10, 2, 2),
                      c = tile(0, 100, 10, 10, 10, 3, 2, DataType::F64, -1.0);
  mo::MosaicOptions o;
  o.separate = true;
  o.bands = {1, 2};
  auto r = mo::build_vrt(named({&a, &b, &c}), o, std::nullopt);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r.value().bands.size(), 6u);
  EXPECT_EQ(r.value().bands[1].sources[0].source_band, 2u);
  EXPECT_EQ(r.value().bands[2].sources[0].filename, "/data/src1.tif");
  // Band nodata comes from the first source declaring one; source nodata is per source.
  EXPECT_EQ(r.value().bands[0].nodata, std::optional<double>(-1));
  EXPECT_FALSE(r.value().bands[0].sources[0].complex);
  EXPECT_TRUE(r.value().bands[4].sources[0].complex);

  o.srcnodata = Nodata::of({0});
  o.dstnodata = Nodata::none();
  auto n = mo::build_vrt(named({&a, &b}), o, std::nullopt);
  ASSERT_TRUE(n.ok());
  for (const auto& band : n.value().bands) {
    EXPECT_EQ(band.nodata, std::nullopt);
    EXPECT_TRUE(band.sources[0].complex);
    EXPECT_EQ(band.sources[0].nodata, std::optional<double>(0));
  }
}

TEST(BuildVrt, ErrorsAndTheirMessages) {
  const RasterDataset a = tile(0, 100, 10, 10, 10), two = tile(0, 100, 10, 10, 10, 1, 2),
                      other = tile(0, 100, 10, 10, 10, 1, 1, DataType::F64, std::nullopt, 32633);
  RasterDataset flipped = a;
  flipped.raster.cell_size_y = 0;
  struct Case {
    std::vector<const RasterDataset*> sources;
    mo::MosaicOptions o;
    Error::Kind kind;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({{}, {}, Error::Kind::InvalidArgument, "no source rasters"});
  cases.push_back({{&a, &other}, {}, Error::Kind::InvalidArgument,
                   "'/data/src1.tif' is in another CRS (EPSG:32633, not EPSG:32632): reproject it, or write a "
                   "raster instead of a VRT"});
  cases.push_back({{&flipped}, {}, Error::Kind::Unsupported, "'/data/src0.tif' is not north-up"});
  {
    mo::MosaicOptions o;
    o.te = std::array<double, 4>{0, 0, 1, 100};
    cases.push_back({{&a}, o, Error::Kind::InvalidArgument, "the mosaic would be empty"});
  }
  {
    mo::MosaicOptions o;
    o.bands = {3};
    cases.push_back({{&two}, o, Error::Kind::InvalidArgument, "a source lacks one of the requested bands"});
  }
  {
    mo::MosaicOptions o;
    o.bands = {1, 2};
    o.separate = true;
    cases.push_back({{&a}, o, Error::Kind::InvalidArgument, "'/data/src0.tif' has no band 2"});
  }
  {
    mo::MosaicOptions o;
    o.resolution = mo::ResolutionStrategy::explicit_size(0, 10);
    cases.push_back({{&a}, o, Error::Kind::InvalidArgument, "the mosaic resolution (0, 10) must be positive"});
  }
  for (const Case& c : cases) {
    auto r = mo::build_vrt(named(c.sources), c.o, std::nullopt);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().text(), c.message);
  }
  // A source without CRS next to one with a CRS builds without srs.
  RasterDataset none = a;
  none.raster.crs = {};
  auto mixed = mo::build_vrt(named({&none, &other}), {}, std::nullopt);
  ASSERT_TRUE(mixed.ok());
  EXPECT_FALSE(mixed.value().srs.has_value());
}

TEST(BuildVrt, PathsUnderTheVrtFolderAreRelative) {
  const RasterDataset a = tile(0, 100, 10, 10, 10);
  std::vector<mo::MosaicSource> s = {{"/data/out/tiles/a.tif", &a}, {"/data/other/b.tif", &a}};
  auto r = mo::build_vrt(s, {}, std::string("/data/out"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().bands[0].sources[0].filename, "tiles/a.tif");
  EXPECT_TRUE(r.value().bands[0].sources[0].relative_to_vrt);
  EXPECT_EQ(r.value().bands[0].sources[1].filename, "/data/other/b.tif");
  EXPECT_FALSE(r.value().bands[0].sources[1].relative_to_vrt);
  EXPECT_EQ(mo::absolute("x.tif"), (std::filesystem::current_path() / "x.tif").string());
  EXPECT_EQ(mo::absolute("/a/b"), "/a/b");
}

TEST(Mosaic, LaterSourcesWinExceptWhereTheyHoldNodata) {
  const RasterDataset a = tile(0, 100, 10, 10, 10, 1);
  RasterDataset b = tile(50, 100, 10, 10, 10, 2, 1, DataType::F64, 0.0);
  b.raster.data.set_f64(0, 0);  // the west-most pixel of b's first row is nodata
  auto r = mo::mosaic(named({&a, &b}), {});
  ASSERT_TRUE(r.ok()) << r.error().text();
  const auto& m = r.value().raster;
  ASSERT_EQ(m.cols, 15u);
  EXPECT_EQ(m.data.get_f64(4), 1);
  EXPECT_EQ(m.data.get_f64(5), 1);  // b's nodata shows a
  EXPECT_EQ(m.data.get_f64(6), 2);
  EXPECT_EQ(m.data.get_f64(14), 2);
  EXPECT_EQ(m.data.get_f64(m.cols * 9 + 14), 2);
  EXPECT_TRUE(r.value().nodata_set);  // band nodata from b
  EXPECT_EQ(m.nodata, 0);

  // Without nodata the second source covers the overlap everywhere.
  const RasterDataset c = tile(50, 100, 10, 10, 10, 0);
  auto plain = mo::mosaic(named({&a, &c}), {});
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(plain.value().raster.data.get_f64(5), 0);
  EXPECT_FALSE(plain.value().nodata_set);
}

TEST(Mosaic, SeparateTakesTheFirstBandTypeAndRefusesOtherCrss) {
  const RasterDataset byte = tile(0, 100, 10, 10, 10, 3, 1, DataType::U8);
  const RasterDataset flt = tile(0, 100, 10, 10, 10, 2.6, 1, DataType::F32);
  mo::MosaicOptions o;
  o.separate = true;
  auto r = mo::mosaic(named({&byte, &flt}), o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().raster.data_type, DataType(DataType::U8));
  EXPECT_EQ(r.value().raster.bands, 2u);
  EXPECT_EQ(r.value().raster.data.get_f64(100), 3);  // 2.6 rounded into Byte

  const RasterDataset other = tile(0, 100, 10, 10, 10, 1, 1, DataType::F64, std::nullopt, 32633);
  auto sep = mo::mosaic(named({&byte, &other}), o);
  ASSERT_FALSE(sep.ok());
  EXPECT_EQ(sep.error().text(), "--separate with sources in different CRSs is not supported");
  // Without separate, another output CRS goes through warp.
  mo::MosaicOptions t;
  t.t_srs = gorvex::crs::SpatialRef{.epsg = 4326};
  auto warped = mo::mosaic(named({&byte}), t);
  ASSERT_TRUE(warped.ok()) << warped.error().text();
  EXPECT_EQ(warped.value().raster.crs.epsg, std::optional<uint32_t>(4326));

  mo::MosaicOptions outside;
  outside.separate = true;
  outside.te = std::array<double, 4>{1000, 1000, 2000, 2000};
  auto none = mo::mosaic(named({&byte}), outside);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind(), Error::Kind::InvalidArgument);
}

TEST(Mosaic, OneSourceOverItsOwnExtentIsUnchanged) {
  RasterDataset a = tile(0, 100, 10, 10, 10, 5, 1, DataType::I16, -9999.0);
  a.raster.data.set_f64(3, -9999);
  mo::MosaicOptions o;
  o.te = std::array<double, 4>{0, 0, 100, 100};
  auto r = mo::mosaic(named({&a}), o);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().raster.data, a.raster.data);
  EXPECT_EQ(r.value().raster.x_min, 0);
  EXPECT_TRUE(r.value().nodata_set);
  EXPECT_EQ(r.value().raster.nodata, -9999);
}

}  // namespace
