#include <gtest/gtest.h>

#include <vector>

#include "core/ops/warp/context.h"

namespace {

namespace w = gorvex::ops::warp;
using gorvex::crs::SpatialRef;
using gorvex::ops::Resampling;

struct Fixture {
  w::GenImgProj gen;
  w::Approx approx;
  w::WarpContext ctx;
  // A source of size × size pixels without CRS; the output grid is the
  // source grid scaled by `zoom` (output pixel = zoom source pixels) and
  // shifted by `shift` source pixels.
  Fixture(uint64_t size, double zoom, double shift, Resampling r)
      : gen(w::GenImgProj::make({0, 1, 0, 0, 0, 1}, 0, 0, SpatialRef{}, SpatialRef{}).value()), approx(gen, 0) {
    gen.set_destination({shift, zoom, 0, shift, 0, zoom});
    ctx.approx = &approx;
    ctx.exact = &gen;
    ctx.src_width = ctx.src_height = size;
    ctx.resampling = r;
  }
};

TEST(ChunkPlan, SplitsToTheBudgetInPlanningOrder) {
  Fixture f(4096, 1, 0, Resampling::Nearest);
  f.ctx.aligned = true;
  f.ctx.sample_bits = 64;
  std::vector<w::Chunk> chunks;
  f.ctx.collect_chunks(0, 0, 4096, 4096, chunks);
  ASSERT_EQ(chunks.size(), 4u);
  const uint64_t expect[4][2] = {{0, 0}, {0, 2048}, {2048, 0}, {2048, 2048}};  // rows first, then columns
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(chunks[i].col_off, expect[i][1]);
    EXPECT_EQ(chunks[i].row_off, expect[i][0]);
    EXPECT_EQ(chunks[i].cols, 2048u);
    EXPECT_EQ(chunks[i].rows, 2048u);
    EXPECT_EQ(chunks[i].src_cols, 2048u);
    EXPECT_EQ(chunks[i].src_col_off, expect[i][1]);
  }
}

TEST(ChunkPlan, PaddingFollowsKernelAndScale) {
  struct Case {
    Resampling r;
    double zoom;
    bool aligned;
    uint64_t pad;
  };
  const Case cases[] = {{Resampling::Nearest, 1, false, 0},  {Resampling::Bilinear, 1, false, 1},
                        {Resampling::Cubic, 1, false, 2},    {Resampling::CubicSpline, 1, false, 2},
                        {Resampling::Lanczos, 1, false, 3},  {Resampling::Lanczos, 1, true, 0},
                        {Resampling::Cubic, 4, false, 8},    {Resampling::Average, 4, false, 0}};
  for (const Case& c : cases) {
    // Output rectangle 10..20 maps to source 10·zoom+100 .. 20·zoom+100.
    Fixture f(1000, c.zoom, 100, c.r);
    f.ctx.aligned = c.aligned;
    std::vector<w::Chunk> chunks;
    f.ctx.collect_chunks(10, 10, 10, 10, chunks);
    ASSERT_EQ(chunks.size(), 1u);
    const uint64_t lo = uint64_t(100 + 10 * c.zoom), hi = uint64_t(100 + 20 * c.zoom);
    EXPECT_EQ(chunks[0].src_col_off, lo - c.pad) << int(c.r) << " " << c.zoom;
    EXPECT_EQ(chunks[0].src_cols, hi - lo + 2 * c.pad) << int(c.r) << " " << c.zoom;
    EXPECT_DOUBLE_EQ(chunks[0].src_extent_x, hi - lo);
  }
}

TEST(ChunkPlan, OutsideRectanglesGetNoChunkAndWideWindowsTakeTheWholeAxis) {
  Fixture outside(100, 1, 500, Resampling::Nearest);
  std::vector<w::Chunk> none;
  outside.ctx.collect_chunks(0, 0, 50, 50, none);
  EXPECT_TRUE(none.empty());

  Fixture wide(100, 1, 2, Resampling::Bilinear);
  std::vector<w::Chunk> chunks;
  wide.ctx.collect_chunks(0, 0, 95, 20, chunks);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].src_col_off, 0u);
  EXPECT_EQ(chunks[0].src_cols, 100u);
  EXPECT_EQ(chunks[0].src_row_off, 1u);
  EXPECT_EQ(chunks[0].src_rows, 22u);
}

TEST(ChunkScale, RatioToTheWindowSnappedNearIntegers) {
  w::GenImgProj gen = w::GenImgProj::make({0, 1, 0, 0, 0, 1}, 0, 0, SpatialRef{}, SpatialRef{}).value();
  struct Case {
    uint64_t cols, src_cols;
    double extent;
    double scale;
  };
  const Case cases[] = {{6, 7, 5, 1},         {6, 3, 3, 2},           {6, 14, 12.1, 6 / 14.0},
                        {6, 20, 15, 6 / 20.0}, {30, 61, 58, 0.5},      {30, 59, 58, 0.5},
                        {30, 64, 58, 30 / 64.0}};
  for (const Case c : cases) {
    w::Chunk ch;
    ch.cols = ch.rows = c.cols;
    ch.src_cols = ch.src_rows = c.src_cols;
    ch.src_extent_x = ch.src_extent_y = c.extent;
    const auto s = w::chunk_scale(ch, gen);
    EXPECT_DOUBLE_EQ(s[0], c.scale) << c.src_cols;
    EXPECT_DOUBLE_EQ(s[1], c.scale) << c.src_cols;
  }
}

}  // namespace
