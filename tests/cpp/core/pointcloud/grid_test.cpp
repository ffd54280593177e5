#include "core/pointcloud/grid.h"

#include <gtest/gtest.h>

#include "base/thread_pool.h"

namespace gorvex::pointcloud {
namespace {

TEST(GridStat, ParsesListsAndNames) {
  using S = GridStat;
  struct Case {
    const char* text;
    std::vector<GridStat> want;
  };
  for (const Case& c : std::vector<Case>{
           {"  ALL ", {S::Min, S::Max, S::Mean, S::Idw, S::Count, S::Stdev}},
           {"min, ,max", {S::Min, S::Max}},
           {"", {}},
           {"Std,stddev , STDEV,count,count", {S::Stdev, S::Stdev, S::Stdev, S::Count, S::Count}},
       }) {
    auto got = grid_stat::parse_list(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(got.value(), c.want) << c.text;
  }
  auto bad = grid_stat::parse_list("min, Foo ");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "unknown statistic 'foo' (min, max, mean, idw, count, stdev)");
  EXPECT_FALSE(grid_stat::parse("all").ok());
}

PointCloud scattered(size_t n) {
  std::vector<double> x(n), y(n), z(n);
  uint64_t s = 88172645463325252ull;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<double>(s >> 11) / 9007199254740992.0;
  };
  for (size_t i = 0; i < n; ++i) {
    x[i] = next() * 40;
    y[i] = next() * 30;
    z[i] = next() * 100;
  }
  PointCloud c;
  c.dimensions = {Dimension::make("x", Values(x)), Dimension::make("y", Values(y)), Dimension::make("z", Values(z))};
  return c;
}

TEST(Grid, BandsMetadataAndSamplesIndependentOfThreads) {
  const PointCloud c = scattered(20000);
  GridOptions o;
  o.resolution = 0.5;
  o.stat = {GridStat::Count, GridStat::Idw, GridStat::Min, GridStat::Count, GridStat::Stdev, GridStat::Mean};
  o.window_size = 2;
  kxbase::ThreadPool one(1), four(4);
  for (bool bin : {false, true}) {
    o.bin_mode = bin;
    auto a = grid::grid(c, o, one);
    auto b = grid::grid(c, o, four);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->raster.bands, 5u);
    EXPECT_EQ(a->raster.cols, 80u);
    EXPECT_EQ(a->raster.rows, 60u);
    EXPECT_EQ(a->raster.metadata, (kxraster::Metadata{{"BANDS", "min,mean,idw,count,stdev"}}));
    EXPECT_TRUE(a->nodata_set);
    // Bit for bit: each band of rows sees its points in point order.
    EXPECT_EQ(a->raster.data, b->raster.data) << bin;
  }
}

TEST(Grid, CoordinateErrors) {
  PointCloud c;
  c.dimensions = {Dimension::make("x", Values(std::vector<float>{1})), Dimension::make("x", Values(std::vector<double>{1})),
                  Dimension::make("y", Values(std::vector<double>{1}))};
  GridOptions o;
  auto r = grid::grid(c, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "the points have no x");
  c.dimensions.erase(c.dimensions.begin());
  r = grid::grid(c, o);
  ASSERT_FALSE(r.ok());
  // No z and no bounds: nothing to take the extent from, whatever is gridded.
  o.dimension = "y";
  r = grid::grid(c, o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text(), "no points to grid");
}

}  // namespace
}  // namespace gorvex::pointcloud
