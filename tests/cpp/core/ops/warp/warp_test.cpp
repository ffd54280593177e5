#include "core/ops/warp/warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/ops/warp/output_grid.h"
#include "core/ops/warp/warp_support.h"

namespace {

namespace w = gorvex::ops::warp;
using gorvex::Error;
using gorvex::RasterDataset;
using gorvex::crs::SpatialRef;
using gorvex::ops::Resampling;
using kxraster::DataType;
using warp_test::ramp;
using warp_test::raster;

SpatialRef epsg(uint32_t code) { return SpatialRef::from_epsg(code).value(); }

std::vector<double> band(const RasterDataset& d, size_t b = 0) { return gorvex::ops::band_f64(d.raster, b); }

TEST(WarpGrid, CasesOfTeTrTsAndTap) {
  const RasterDataset src = raster(1000.5, 1500, 100, 50, 10, ramp(5000));
  struct Case {
    std::optional<std::array<double, 4>> te;
    std::optional<std::array<double, 2>> tr;
    std::optional<std::array<uint64_t, 2>> ts;
    bool tap;
    std::array<double, 6> gt;
    uint64_t width, height;
  };
  const Case cases[] = {
      // No grid options, same CRS: the source grid.
      {{}, {}, {}, false, {1000.5, 10, 0, 1500, 0, -10}, 100, 50},
      {std::array<double, 4>{0, 0, 1000, 500}, std::array<double, 2>{10, 10}, {}, false, {0, 10, 0, 500, 0, -10}, 100, 50},
      {std::array<double, 4>{0, 0, 1000, 500}, std::array<double, 2>{10, 10}, std::array<uint64_t, 2>{100, 50}, false,
       {0, 10, 0, 500, 0, -10}, 100, 50},
      {std::array<double, 4>{0, 0, 1000, 500}, std::array<double, 2>{10, 10}, std::array<uint64_t, 2>{99, 50}, false,
       {0, 10, 0, 500, 0, -10}, 100, 50},
      {std::array<double, 4>{0, 0, 1000, 500}, {}, std::array<uint64_t, 2>{200, 0}, false, {0, 5, 0, 500, 0, -5}, 200, 100},
      {std::array<double, 4>{0, 0, 1000, 500}, {}, std::array<uint64_t, 2>{0, 25}, false, {0, 20, 0, 500, 0, -20}, 50, 25},
      {std::array<double, 4>{0, 0, 1000, 500}, {}, std::array<uint64_t, 2>{40, 20}, false, {0, 25, 0, 500, 0, -25}, 40, 20},
      // te alone: the source resolution refitted to span te.
      {std::array<double, 4>{0, 0, 1005, 500}, {}, {}, false, {0, 1005.0 / 101, 0, 500, 0, -10}, 101, 50},
      // tap with tr 30: the extent 1000.5..2000.5 snaps out to 990..2010.
      {{}, std::array<double, 2>{30, 30}, {}, true, {990, 30, 0, 1500, 0, -30}, 34, 17},
      // A tr coarser than the extent still gives one pixel.
      {{}, std::array<double, 2>{5000, 5000}, {}, false, {1000.5, 5000, 0, 1500, 0, -5000}, 1, 1},
  };
  for (const Case& c : cases) {
    w::WarpOptions o;
    o.te = c.te;
    o.tr = c.tr;
    o.ts = c.ts;
    o.tap = c.tap;
    auto p = w::plan_output({&src}, o);
    ASSERT_TRUE(p.ok()) << p.error().text();
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(p.value().grid.geotransform[i], c.gt[i], 1e-9) << i;
    EXPECT_EQ(p.value().grid.width, c.width);
    EXPECT_EQ(p.value().grid.height, c.height);
  }
}

TEST(WarpGrid, MercatorClampOfGlobalGeographicSources) {
  std::vector<double> v(360 * 180, 1);
  const RasterDataset world = raster(-180, 90, 360, 180, 1, v, 1, DataType::F64, std::nullopt, 4326);
  w::WarpOptions o;
  o.t_srs = epsg(3857);
  auto p = w::plan_output({&world}, o);
  ASSERT_TRUE(p.ok()) << p.error().text();
  const auto& g = p.value().grid;
  const double max_y = 20037508.342789244;  // y of latitude 85.0511287798066
  EXPECT_NEAR(g.geotransform[3], max_y, 1e-3);
  EXPECT_NEAR(g.geotransform[0], -20037508.342789244, 1e-3);
  EXPECT_NEAR(g.geotransform[3] + g.geotransform[5] * double(g.height), -max_y, std::fabs(g.geotransform[5]));

  // Only 0..80 degrees: no clamp, the grid follows the suggestion.
  std::vector<double> part_v(360 * 80, 1);
  const RasterDataset part = raster(-180, 80, 360, 80, 1, part_v, 1, DataType::F64, std::nullopt, 4326);
  auto q = w::plan_output({&part}, o);
  ASSERT_TRUE(q.ok());
  EXPECT_GT(q.value().grid.geotransform[3], 15000000);
  EXPECT_LT(q.value().grid.geotransform[3], max_y - 1e6);
}

TEST(Warp, RefusesBadRequests) {
  const RasterDataset one = raster(0, 100, 10, 10, 10, ramp(100));
  const RasterDataset two = raster(0, 100, 10, 10, 10, ramp(200), 2);
  struct Case {
    std::vector<const RasterDataset*> sources;
    w::WarpOptions o;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({{}, {}, "no source rasters"});
  cases.push_back({{&one, &two}, {}, "all sources must have the same number of bands"});
  {
    w::WarpOptions o;
    o.crop_to_cutline = true;
    cases.push_back({{&one}, o, "cropping to the cutline needs a cutline"});
  }
  {
    w::WarpOptions o;
    o.ts = std::array<uint64_t, 2>{4000000000, 4000000000};
    cases.push_back({{&one}, o, "the output size 4000000000x4000000000 is too large to hold in memory"});
  }
  for (const Case& c : cases) {
    auto r = w::warp(c.sources, c.o);
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST(Warp, IdentityCopiesAndBilinearKeepsCentres) {
  const RasterDataset src = raster(0, 100, 10, 10, 10, ramp(100));
  for (const Resampling r : {Resampling::Nearest, Resampling::Bilinear, Resampling::Cubic, Resampling::Lanczos}) {
    w::WarpOptions o;
    o.resampling = r;
    auto out = w::warp({&src}, o);
    ASSERT_TRUE(out.ok());
    const auto got = band(out.value());
    // Lanczos weights at whole offsets are zero only up to rounding.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], double(i), r == Resampling::Lanczos ? 1e-12 : 0) << int(r);
  }
}

TEST(Warp, LaterSourcesWinWhereTheyHaveData) {
  std::vector<double> a(16, 1), b(16, 2);
  b[5] = 0;  // nodata of b
  const RasterDataset first = raster(0, 40, 4, 4, 10, a, 1, DataType::F64, 0.0);
  const RasterDataset second = raster(20, 40, 4, 4, 10, b, 1, DataType::F64, 0.0);
  auto out = w::warp({&first, &second}, {});
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.value().raster.cols, 6u);
  const std::vector<double> expect = {1, 1, 2, 2, 2, 2,  //
                                      1, 1, 2, 1, 2, 2,  // b's nodata pixel: a's value remains
                                      1, 1, 2, 2, 2, 2,  //
                                      1, 1, 2, 2, 2, 2};
  EXPECT_EQ(band(out.value()), expect);
  EXPECT_TRUE(out.value().nodata_set);
}

TEST(Warp, SharedMaskWithExplicitSourceNodata) {
  // Three bands; pixel 0 is (0, 0, 5), pixel 1 is (0, 0, 0).
  std::vector<double> v = {0, 0, 7, 0, 0, 7, 5, 0, 7};
  const RasterDataset src = raster(0, 10, 3, 1, 10, v, 3);
  w::WarpOptions o;
  o.srcnodata = w::Nodata::of({0});
  o.dstnodata = w::Nodata::of({-1});
  auto out = w::warp({&src}, o);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(band(out.value(), 0), (std::vector<double>{0, -1, 7}));
  EXPECT_EQ(band(out.value(), 2), (std::vector<double>{5, -1, 7}));
  // Declared nodata judges band by band.
  RasterDataset declared = src;
  declared.nodata_set = true;
  declared.raster.nodata = 0;
  w::WarpOptions d;
  d.dstnodata = w::Nodata::of({-1});
  auto per_band = w::warp({&declared}, d);
  EXPECT_EQ(band(per_band.value(), 0), (std::vector<double>{-1, -1, 7}));
  EXPECT_EQ(band(per_band.value(), 2), (std::vector<double>{5, -1, 7}));
}

TEST(Warp, AreaMethodsOverAlignedBlocks) {
  // 4 × 2 source, ×2 downsampling: two blocks {0,1,4,5} and {2,3,6,7}.
  const std::vector<double> v = {0, 1, 2, 2, 4, 5, 9, 2};
  const RasterDataset src = raster(0, 20, 4, 2, 10, v);
  struct Case {
    Resampling r;
    double a, b;
  };
  const Case cases[] = {{Resampling::Average, 2.5, 3.75}, {Resampling::Sum, 10, 15},   {Resampling::Min, 0, 2},
                        {Resampling::Max, 5, 9},          {Resampling::Med, 1, 2},     {Resampling::Q1, 0, 2},
                        {Resampling::Q3, 4, 2},           {Resampling::Mode, 0, 2},
                        {Resampling::Rms, std::sqrt(42 / 4.0), std::sqrt(93 / 4.0)}};
  for (const Case& c : cases) {
    w::WarpOptions o;
    o.tr = std::array<double, 2>{20, 20};
    o.resampling = c.r;
    auto out = w::warp({&src}, o);
    ASSERT_TRUE(out.ok());
    const auto got = band(out.value());
    ASSERT_EQ(got.size(), 2u);
    EXPECT_DOUBLE_EQ(got[0], c.a) << int(c.r);
    EXPECT_DOUBLE_EQ(got[1], c.b) << int(c.r);
  }
}

TEST(Warp, SumSharesEachSourcePixelByTheAreaItsOutputPixelsCover) {
  // 2 x 2 source of 10 m pixels; the outputs cover quarters (5 m), or a
  // source pixel and a half with a quarter of a row (15 m from the corner).
  const RasterDataset src = raster(0, 20, 2, 2, 10, {4, 8, 12, 16});
  struct Case {
    double cell;
    std::vector<double> want;
  };
  const Case cases[] = {
      {5, {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}},
      // (0..15, 0..15): 4 + 8/2 + 12/2 + 16/4; the rest goes to the rims.
      {15, {18, 8, 10, 4}},
  };
  for (const Case& c : cases) {
    w::WarpOptions o;
    o.resampling = Resampling::Sum;
    const double n = c.cell == 5 ? 4 : 2;  // output pixels a side
    o.te = std::array<double, 4>{0, 20 - n * c.cell, n * c.cell, 20};
    o.tr = std::array<double, 2>{c.cell, c.cell};
    o.dstnodata = w::Nodata::of({-1});
    auto out = w::warp({&src}, o);
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_EQ(band(out.value()), c.want) << c.cell;
  }
}

TEST(Warp, InterpolationLeavesAHoleAsFarAsItsEdge) {
  // A nodata column at x 40..50 m; output pixels of 2.5 m whose centres lie
  // in it stay nodata, however close to its valid rim.
  std::vector<double> v(100, 1);
  for (size_t r = 0; r < 10; ++r) v[r * 10 + 4] = -5;
  const RasterDataset src = raster(0, 100, 10, 10, 10, v, 1, DataType::F64, -5.0);
  for (const Resampling m : {Resampling::Bilinear, Resampling::Cubic, Resampling::CubicSpline, Resampling::Lanczos}) {
    w::WarpOptions o;
    o.resampling = m;
    o.tr = std::array<double, 2>{2.5, 2.5};
    o.dstnodata = w::Nodata::of({-5});
    auto out = w::warp({&src}, o);
    ASSERT_TRUE(out.ok()) << out.error().text();
    const auto got = band(out.value());
    ASSERT_EQ(got.size(), 40u * 40u);
    // Away from the top and bottom rows (the frame edge), row 20.
    for (size_t c = 0; c < 40; ++c) EXPECT_EQ(got[20 * 40 + c] == -5, c >= 16 && c < 20) << int(m) << " " << c;
  }
}

TEST(Warp, CutlineMasksSourcePixels) {
  const RasterDataset src = raster(0, 40, 4, 4, 10, std::vector<double>(16, 3));
  w::WarpOptions o;
  w::Cutline c;
  c.polygons = {{{{10, 30}, {30, 30}, {30, 10}, {10, 10}}}};
  o.cutline = c;
  o.dstnodata = w::Nodata::of({0});
  auto out = w::warp({&src}, o);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(band(out.value()), (std::vector<double>{0, 0, 0, 0, 0, 3, 3, 0, 0, 3, 3, 0, 0, 0, 0, 0}));
  o.crop_to_cutline = true;
  auto cropped = w::warp({&src}, o);
  ASSERT_TRUE(cropped.ok());
  EXPECT_EQ(cropped.value().raster.cols, 2u);
  EXPECT_EQ(band(cropped.value()), (std::vector<double>{3, 3, 3, 3}));
  // Off the grid, the crop keeps every pixel whose centre is inside: x 4..36
  // holds the centres 5, 15, 25 and 35; y 14..24 only the centre 15.
  c.polygons = {{{{4, 24}, {36, 24}, {36, 14}, {4, 14}}}};
  o.cutline = c;
  auto off_grid = w::warp({&src}, o);
  ASSERT_TRUE(off_grid.ok()) << off_grid.error().text();
  EXPECT_EQ(off_grid.value().raster.cols, 4u);
  EXPECT_EQ(off_grid.value().raster.rows, 1u);
  EXPECT_EQ(off_grid.value().raster.x_min, 0);
  EXPECT_EQ(off_grid.value().raster.y_min, 10);
  EXPECT_EQ(band(off_grid.value()), (std::vector<double>{3, 3, 3, 3}));
}

TEST(Warp, U8BilinearWithNodataNeverStoresNodataInCoveredPixels) {
  // Float values that round to 0 in U8, with the nodata 0 declared (never
  // present): every computed pixel must move to 1.
  std::vector<double> v(400);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (i % 2) ? 0.2 : 0.45;
  const RasterDataset src = raster(500000, 5000000, 20, 20, 30, v, 1, DataType::F32, 0.0);
  w::WarpOptions o;
  o.t_srs = epsg(4326);
  o.resampling = Resampling::Bilinear;
  o.ot = DataType::U8;
  auto out = w::warp({&src}, o);
  ASSERT_TRUE(out.ok()) << out.error().text();
  const RasterDataset cover = raster(500000, 5000000, 20, 20, 30, std::vector<double>(400, 9), 1, DataType::F32, 0.0);
  auto cov = w::warp({&cover}, o);
  const auto got = band(out.value()), covered = band(cov.value());
  size_t inside = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    if (covered[i] == 0) {
      EXPECT_EQ(got[i], 0) << i;
      continue;
    }
    ++inside;
    EXPECT_EQ(got[i], 1) << i;
  }
  EXPECT_GT(inside, 200u);
}

// Serves windows of an in-memory raster the way a TIFF read in place does,
// counting the pixels asked for.
class CountingReader final : public w::WindowReader {
 public:
  explicit CountingReader(const RasterDataset& d, bool fail = false) : d_(d), fail_(fail) {}
  gorvex::Result<kxraster::RasterData> read(uint64_t col, uint64_t row, uint64_t cols, uint64_t rows) override {
    if (fail_) return kxbase::Err(Error::invalid_data("the window could not be decoded"));
    if (col + cols > d_.raster.cols || row + rows > d_.raster.rows) ADD_FAILURE() << "window beyond the source";
    pixels += cols * rows;
    const kxraster::Raster& r = d_.raster;
    kxraster::RasterData out = kxraster::RasterData::new_filled(r.data_type, r.bands * cols * rows, 0);
    out.visit([&](auto& to) {
      using T = typename std::decay_t<decltype(to)>::value_type;
      const std::vector<T>& from = *r.data.get_if<T>();
      for (size_t b = 0; b < r.bands; ++b)
        for (uint64_t k = 0; k < rows; ++k)
          for (uint64_t i = 0; i < cols; ++i)
            to[(b * rows + k) * cols + i] = from[(b * r.rows + row + k) * r.cols + col + i];
    });
    return out;
  }
  uint64_t pixels = 0;

 private:
  const RasterDataset& d_;
  bool fail_;
};

std::vector<uint8_t> bytes_of(const RasterDataset& d) {
  std::vector<uint8_t> out;
  d.raster.data.visit([&](const auto& v) {
    out.resize(v.size() * sizeof(v[0]));
    std::memcpy(out.data(), v.data(), out.size());
  });
  return out;
}

// The same source read window by window, held in memory as float32/64, or
// held as an integer type (converted window by window) gives the same bytes,
// over every kernel and area method, with nodata, a cutline and several
// chunks (a small memory budget).
TEST(WarpSources, WindowedAndConvertedSourcesEqualInMemoryFloat) {
  std::vector<double> v(2 * 90 * 70);
  for (size_t i = 0; i < v.size(); ++i) v[i] = double((i * 37) % 251);
  for (size_t i = 0; i < v.size(); i += 23) v[i] = 7;  // the nodata
  const Resampling methods[] = {Resampling::Nearest, Resampling::Bilinear, Resampling::Cubic, Resampling::Lanczos,
                                Resampling::Average, Resampling::Mode};
  const DataType types[] = {DataType::F32, DataType::U8, DataType::I16};
  for (const bool cut : {false, true})
    for (const Resampling m : methods) {
      w::WarpOptions o;
      o.t_srs = epsg(4326);
      o.resampling = m;
      o.memory_limit = 20000;
      o.ot = DataType::F32;
      if (cut) {
        w::Cutline c;
        c.polygons = {{{{500300, 4999500}, {502000, 4999000}, {501500, 4998200}, {500100, 4998600}}}};
        o.cutline = c;
      }
      const RasterDataset as_f64 = raster(500000, 5000000, 90, 70, 30, v, 2, DataType::F64, 7.0);
      auto want = w::warp({&as_f64}, o);
      ASSERT_TRUE(want.ok()) << want.error().text();
      for (const DataType t : types) {
        const RasterDataset src = raster(500000, 5000000, 90, 70, 30, v, 2, t, 7.0);
        auto held = w::warp({&src}, o);
        ASSERT_TRUE(held.ok()) << held.error().text();
        EXPECT_EQ(bytes_of(held.value()), bytes_of(want.value())) << m.name() << " held as type " << int(t) << " cut " << cut;
        CountingReader reader(src);
        auto windowed = w::warp_sources({{&src, &reader}}, o);
        ASSERT_TRUE(windowed.ok()) << windowed.error().text();
        EXPECT_EQ(bytes_of(windowed.value()), bytes_of(want.value())) << m.name() << " windowed type " << int(t) << " cut " << cut;
        EXPECT_GT(reader.pixels, 0u);
      }
    }
}

TEST(WarpSources, WindowedSourceReadsOnlyTheWindowsItNeeds) {
  const RasterDataset src = raster(0, 4000, 400, 400, 10, ramp(160000), 1, DataType::F32);
  w::WarpOptions o;
  o.te = std::array<double, 4>{100, 3000, 600, 3500};  // a 50x50 corner of 400x400
  o.resampling = Resampling::Bilinear;
  CountingReader reader(src);
  auto out = w::warp_sources({{&src, &reader}}, o);
  ASSERT_TRUE(out.ok()) << out.error().text();
  EXPECT_LT(reader.pixels, 60u * 60u);
  auto held = w::warp({&src}, o);
  EXPECT_EQ(bytes_of(out.value()), bytes_of(held.value()));

  CountingReader failing(src, true);
  auto failed = w::warp_sources({{&src, &failing}}, o);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "the window could not be decoded");
}

}  // namespace
