#include "core/ops/source_read.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/ops/resample_kernels.h"

namespace {

namespace vrt = gorvex::ops::vrt;
using gorvex::ops::Resampling;
using kxraster::DataType;

std::vector<double> ramp(size_t n) {
  std::vector<double> v(n);
  std::iota(v.begin(), v.end(), 0.0);
  return v;
}

vrt::SourceRead source(const std::vector<double>& values, size_t w, size_t h, std::array<double, 4> src,
                       std::array<double, 4> dst, Resampling r = Resampling::Nearest) {
  vrt::SourceRead s;
  s.values = values;
  s.width = w;
  s.height = h;
  s.src_rect = src;
  s.dst_rect = dst;
  s.data_type = DataType::F64;
  s.resampling = r;
  return s;
}

TEST(SourceWindow, MissesAndEmptyWindowsYieldNothing) {
  const std::vector<double> v = ramp(100);
  const std::array<double, 4> dsts[] = {{-20, 0, 20, 20}, {0, -20, 20, 20}, {100, 0, 20, 20},
                                        {0, 50, 20, 20},  {0, 0, 0, 20},    {0, 0, 20, 0}};
  for (const auto& d : dsts) EXPECT_FALSE(source(v, 10, 10, {0, 0, 10, 10}, d).window(100, 50, 100, 50)) << d[0];
  EXPECT_FALSE(source(v, 10, 10, {0, 0, 0, 10}, {0, 0, 10, 10}).window(100, 50, 100, 50));
  std::vector<double> buf(100 * 50, -1);
  source(v, 10, 10, {0, 0, 10, 10}, {-10, 0, 10, 10}).read(100, 50, buf);
  EXPECT_EQ(buf, std::vector<double>(100 * 50, -1));
}

TEST(SourceWindow, OffsetsSizesAndDestinationOfTypicalPlacements) {
  struct Case {
    std::array<double, 4> src, dst;
    Resampling r;
    vrt::SourceWindow want;
  };
  const Case cases[] = {
      {{0, 0, 100, 100}, {0, 0, 100, 100}, Resampling::Nearest, {0, 0, 100, 100, 0, 0, 100, 100, 0, 0, 100, 100}},
      {{0, 0, 20, 20}, {10, 5, 20, 20}, Resampling::Nearest, {0, 0, 20, 20, 0, 0, 20, 20, 10, 5, 20, 20}},
      {{0, 0, 20, 20}, {-5, 0, 20, 20}, Resampling::Nearest, {5, 0, 15, 20, 5, 0, 15, 20, 0, 0, 15, 20}},
      // A fractional offset rounds under Nearest and truncates otherwise.
      {{0.6, 0, 20, 20}, {0, 0, 20, 20}, Resampling::Nearest, {1, 0, 20, 20, 0.6, 0, 20, 20, 0, 0, 100, 100}},
      {{0.6, 0, 20, 20}, {0, 0, 20, 20}, Resampling::Bilinear, {0, 0, 20, 20, 0.6, 0, 20, 20, 0, 0, 100, 100}},
      {{4.9995, 0, 10, 20}, {0, 0, 10, 20}, Resampling::Bilinear, {5, 0, 10, 20, 4.9995, 0, 10, 20, 0, 0, 100, 100}},
  };
  const std::vector<double> v = ramp(100 * 100);
  for (const Case& c : cases) {
    auto w = source(v, 100, 100, c.src, c.dst, c.r).window(100, 100, 100, 100);
    ASSERT_TRUE(w) << c.src[0] << " " << c.dst[0];
    EXPECT_EQ(w->x_off, c.want.x_off);
    EXPECT_EQ(w->y_off, c.want.y_off);
    EXPECT_EQ(w->x_size, c.want.x_size);
    EXPECT_EQ(w->y_size, c.want.y_size);
    EXPECT_NEAR(w->fx_off, c.want.fx_off, 1e-12);
    EXPECT_NEAR(w->fx_size, c.want.fx_size, 1e-12);
    if (c.dst[0] != 0 || c.dst[1] != 0 || c.dst[2] == 100) {
      EXPECT_EQ(w->out_x_off, c.want.out_x_off);
      EXPECT_EQ(w->out_y_off, c.want.out_y_off);
      EXPECT_EQ(w->out_x_size, c.want.out_x_size);
      EXPECT_EQ(w->out_y_size, c.want.out_y_size);
    }
  }
}

TEST(SourceRead, CopyPassPlacesAndMasksPixels) {
  const std::vector<double> v = ramp(20 * 20);
  std::vector<uint8_t> mask(v.size(), 1);
  mask[0] = 0;
  auto s = source(v, 20, 20, {0, 0, 20, 20}, {10, 5, 20, 20});
  s.mask = mask;
  std::vector<double> buf(40 * 30, -1);
  s.read(40, 30, buf, [](double x) { return x * 2; });
  for (size_t r = 0; r < 30; ++r)
    for (size_t c = 0; c < 40; ++c) {
      const bool inside = r >= 5 && r < 25 && c >= 10 && c < 30;
      const double want = !inside || (r == 5 && c == 10) ? -1 : 2 * double((r - 5) * 20 + (c - 10));
      ASSERT_EQ(buf[r * 40 + c], want) << r << "," << c;
    }
}

TEST(SourceRead, NearestUpsamplingFillsBlocksAndBilinearInterpolates) {
  const std::vector<double> v = ramp(10 * 10);
  std::vector<double> buf(20 * 20, -1);
  source(v, 10, 10, {0, 0, 10, 10}, {0, 0, 20, 20}).read(20, 20, buf);
  for (size_t r = 0; r < 20; ++r)
    for (size_t c = 0; c < 20; ++c) ASSERT_EQ(buf[r * 20 + c], v[(r / 2) * 10 + c / 2]) << r << "," << c;

  std::vector<double> lin(20 * 20, -1);
  source(v, 10, 10, {0, 0, 10, 10}, {0, 0, 20, 20}, Resampling::Bilinear).read(20, 20, lin);
  // Interior pixels of a linear ramp interpolate exactly; the edges clamp.
  EXPECT_DOUBLE_EQ(lin[5 * 20 + 5], (5.5 / 2 - 0.5) * 10 + (5.5 / 2 - 0.5));
  for (double x : lin) ASSERT_NE(x, -1);
}

TEST(SourceRead, FractionalWindowsOfTheDestinationSizeInterpolateAtTheShiftedCentres) {
  // Destination pixel (r, c) of an interpolating read centres on source
  // position (2.5 + c + 0.5, 1.25 + r + 0.5): on a linear ramp that is the
  // ramp's value half a pixel and a quarter pixel off the integer window
  // for the kernels that reproduce linear functions (Lanczos does not).
  const size_t w = 20, h = 20;
  const std::vector<double> v = ramp(w * h);
  for (const Resampling r : {Resampling::Bilinear, Resampling::Cubic, Resampling::Lanczos}) {
    auto s = source(v, w, h, {2.5, 1.25, 10, 10}, {0, 0, 10, 10}, r);
    std::vector<double> buf(10 * 10, -1);
    s.read(10, 10, buf);
    const double tolerance = r == Resampling::Lanczos ? 0.5 : 1e-9;
    for (size_t y = 2; y < 8; ++y)
      for (size_t x = 2; x < 8; ++x)
        ASSERT_NEAR(buf[y * 10 + x], (y + 1.25) * w + (x + 2.5), tolerance) << y << "," << x;
    auto made = kxraster::Raster::from_data({.cols = w, .rows = h, .bands = 1, .data_type = DataType::F64}, v);
    ASSERT_TRUE(made.ok());
    std::vector<double> untouched(10 * 10, -1);
    EXPECT_FALSE(s.copy_typed(made.value(), 0, 10, 10, untouched));
    EXPECT_TRUE(s.uses_typed_samples(10, 10));
  }
  // Nearest takes the pixel under each shifted centre: a copy from column 3
  // and row 1.
  auto s = source(v, w, h, {2.5, 1.25, 10, 10}, {0, 0, 10, 10});
  std::vector<double> buf(10 * 10, -1);
  s.read(10, 10, buf);
  for (size_t y = 0; y < 10; ++y)
    for (size_t x = 0; x < 10; ++x) ASSERT_EQ(buf[y * 10 + x], (y + 1) * w + (x + 3)) << y << "," << x;
}

// A simple source's average along one axis (one source row of squares, so
// that every weight shows): the window averaged onto its whole-pixel size
// first, then each cell the plain mean of those pixels between bounds
// rounded from the window's offset inside its first pixel. Weights as a
// VRT reader gives them for the same rectangles.
TEST(SourceRead, SimpleAverageResamplesTwiceAsVrtReadersDo) {
  std::vector<double> v(40);
  for (size_t i = 0; i < v.size(); ++i) v[i] = double(i * i);
  auto at = [&](double p) { return v[static_cast<size_t>(p)]; };
  struct Case {
    std::array<double, 4> src;
    size_t cells;
    std::function<double(size_t)> want;  // NaN: the cell is not drawn
  };
  const Case cases[] = {
      // Halving from half a pixel in: (1, 2, 1) / 4 from the pixel after the
      // offset's; the last cell is cut at the twentieth resampled pixel.
      {{0.5, 0, 20, 1}, 10,
       [&](size_t i) {
         const double p = 2.0 * i + 1;
         return i == 9 ? (at(19) + at(20)) / 2 : (at(p) + 2 * at(p + 1) + at(p + 2)) / 4;
       }},
      // A quarter pixel in: (3, 4, 1) / 8 from the offset's pixel.
      {{0.25, 0, 20, 1}, 10, [&](size_t i) { return (3 * at(2.0 * i) + 4 * at(2.0 * i + 1) + at(2.0 * i + 2)) / 8; }},
      // Whole pixels, 20 onto 17: rounded bounds, each pixel weighing one.
      {{0, 0, 20, 1}, 17,
       [&](size_t i) {
         const size_t a = static_cast<size_t>(std::floor(i * 20.0 / 17 + 0.5));
         const size_t b = static_cast<size_t>(std::floor((i + 1) * 20.0 / 17 + 0.5));
         double sum = 0;
         for (size_t p = a; p < b; ++p) sum += v[p];
         return sum / double(b - a);
       }},
      // A whole offset and a fractional size: 19.47 pixels resampled onto 19
      // first; the first cell is that pass's first pixel.
      {{5, 0, 19.47, 1}, 13,
       [&](size_t i) {
         const double r = 19.47 / 19;
         return i == 0 ? (at(5) * 1 + at(6) * (r - 1)) / r : std::nan("");
       }},
      // A cell starting past the resampled pixels is not drawn.
      {{8.65, 0, 22.02, 1}, 20, [&](size_t i) { return i == 19 ? -1.0 : std::nan(""); }},
      // Growing: each cell the resampled pixel its start falls in.
      {{12.25, 0, 13.53, 1}, 14,
       [&](size_t i) {
         const size_t q = i <= 7 ? i : i - 1;  // cells 7 and 8 share the eighth
         const double r = 13.53 / 14, a0 = 12.25 + q * r, a1 = a0 + r;
         const double p = std::floor(a0);
         return a1 <= p + 1 ? at(p) : (at(p) * (p + 1 - a0) + at(p + 1) * (a1 - p - 1)) / r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "src " << c.src[0] << " + " << c.src[2] << " onto " << c.cells);
    auto s = source(v, 40, 1, c.src, {0, 0, double(c.cells), 1}, Resampling::Average);
    s.simple_average = true;
    std::vector<double> buf(c.cells, -1);
    s.read(c.cells, 1, buf);
    for (size_t i = 0; i < c.cells; ++i) {
      const double want = c.want(i);
      if (!std::isnan(want)) EXPECT_NEAR(buf[i], want, 1e-9 * std::max(1.0, want)) << i;
    }
  }
  // The first pass is stored in the source's type, the cell's mean is not:
  // 8-bit samples 0, 2, 0 over two cells from a quarter pixel in give 0.5
  // and 1.5, stored as 1 and 2, so the cell is 1.5 where one pass gives 1.
  const std::vector<double> steps = {0, 2, 0, 0};
  auto s = source(steps, 4, 1, {0.25, 0, 2, 1}, {0, 0, 1, 1}, Resampling::Average);
  s.simple_average = true;
  s.data_type = DataType::U8;
  std::vector<double> one(1, -1);
  s.read(1, 1, one);
  EXPECT_EQ(one[0], 1.5);
  // The file's nodata (5) is left out of the first pass; a first-pass pixel
  // of nothing else is 5, averaged on as a number: (5 + 10) / 2.
  const std::vector<double> holes = {5, 5, 10, 10};
  auto h = source(holes, 4, 1, {0.25, 0, 2, 1}, {0, 0, 1, 1}, Resampling::Average);
  h.simple_average = true;
  h.data_type = DataType::U8;
  h.first_pass_nodata = 5;
  h.read(1, 1, one);
  EXPECT_EQ(one[0], 7.5);
}

TEST(SourceRead, ResampledValuesTakeTheSourceTypeUnlessComplex) {
  const std::vector<double> v = {300.4, NAN, 300.4, NAN};
  auto s = source(v, 2, 2, {0, 0, 2, 2}, {0, 0, 4, 4}, Resampling::Average);
  s.data_type = DataType::U8;
  std::vector<double> buf(16, -1);
  s.read(4, 4, buf);
  EXPECT_EQ(buf[0], 255);
  EXPECT_EQ(buf[1 * 4 + 3], 0);  // NaN -> 0 for an integer source
  s.complex = true;
  s.read(4, 4, buf);
  EXPECT_EQ(buf[0], 300.4);
  EXPECT_TRUE(std::isnan(buf[1 * 4 + 3]));
}

TEST(SourceRead, MaskedResamplingWritesNodataWhereNothingContributes) {
  const std::vector<double> v = {1, 2, 3, 4};
  const std::vector<uint8_t> mask = {0, 0, 0, 0};
  auto s = source(v, 2, 2, {0, 0, 2, 2}, {0, 0, 1, 1}, Resampling::Bilinear);
  s.mask = mask;
  s.nodata = -5;
  std::vector<double> buf(1, 7);
  s.read(1, 1, buf);
  EXPECT_EQ(buf[0], -5);
  s.nodata.reset();
  buf[0] = 7;
  s.read(1, 1, buf);
  EXPECT_EQ(buf[0], 7);
}

TEST(ResampleWindow, AverageAndSumWeightPartialPixelsAndStatisticsCountEach) {
  // One row of three pixels into two cells of 1.5 source pixels each.
  const std::vector<double> v = {1, 2, 3, 4};
  auto s = source(v, 4, 1, {0, 0, 4, 1}, {0, 0, 2, 1}, Resampling::Average);
  auto avg = vrt::resample_window(s, {0, 0, 3, 1}, 2, 1);
  ASSERT_TRUE(avg[0] && avg[1]);
  EXPECT_DOUBLE_EQ(*avg[0], (1 + 2 * 0.5) / 1.5);
  EXPECT_DOUBLE_EQ(*avg[1], (2 * 0.5 + 3) / 1.5);
  s.resampling = Resampling::Sum;
  // The shared middle pixel is split between the cells: the total stays 6.
  auto sum = vrt::resample_window(s, {0, 0, 3, 1}, 2, 1);
  EXPECT_EQ(*sum[0], 1 + 2 * 0.5);
  EXPECT_EQ(*sum[1], 2 * 0.5 + 3);
  s.resampling = Resampling::Max;
  EXPECT_EQ(*vrt::resample_window(s, {0, 0, 3, 1}, 2, 1)[0], 2);
}

TEST(AreaValue, MethodsOverSampleLists) {
  using S = gorvex::ops::Sample;
  auto run = [](Resampling m, std::vector<S> s, bool small = true) { return gorvex::ops::area_value(m, s, small); };
  EXPECT_EQ(run(Resampling::Med, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}), 2);
  EXPECT_EQ(run(Resampling::Q1, {{4, 1}, {3, 1}, {2, 1}, {1, 1}}), 1);
  EXPECT_EQ(run(Resampling::Q3, {{1, 1}, {2, 1}, {3, 1}, {4, 1}}), 3);
  EXPECT_EQ(run(Resampling::Med, {{5, 1}, {1, 1}, {4, 1}, {2, 1}, {3, 1}}), 3);
  // Small integers count their stored (rounded) values: 3, 3, 2.
  EXPECT_EQ(run(Resampling::Mode, {{2.6, 1}, {3.2, 1}, {2.4, 1}}), 3);
  EXPECT_EQ(run(Resampling::Mode, {{1.0, 0.2}, {2.0, 0.9}}, false), 1.0);
  EXPECT_EQ(run(Resampling::Mode, {{1.0, 0.2}, {2.0, 0.2}, {2.0, 0.2}}, false), 2.0);
  EXPECT_EQ(run(Resampling::Min, {{NAN, 1}, {2, 1}, {1, 1}}), 1);
  EXPECT_TRUE(std::isnan(*run(Resampling::Max, {{NAN, 1}, {NAN, 1}})));
  EXPECT_EQ(run(Resampling::Average, {{1, 0}, {2, -1}}), std::nullopt);
  EXPECT_DOUBLE_EQ(*run(Resampling::Rms, {{3, 1}, {4, 1}}), std::sqrt(12.5));
  EXPECT_EQ(run(Resampling::Average, {}), std::nullopt);
}

TEST(Kernels, WeightsAtKnownPoints) {
  EXPECT_EQ(gorvex::ops::kernel_weight(Resampling::Cubic, 0), 1);
  EXPECT_EQ(gorvex::ops::kernel_weight(Resampling::Cubic, 1), 0);
  EXPECT_DOUBLE_EQ(gorvex::ops::kernel_weight(Resampling::Cubic, 1.5), -0.0625);
  EXPECT_EQ(gorvex::ops::kernel_weight(Resampling::Bilinear, 0.25), 0.75);
  EXPECT_DOUBLE_EQ(gorvex::ops::kernel_weight(Resampling::CubicSpline, 0), 4);
  EXPECT_NEAR(gorvex::ops::kernel_weight(Resampling::Lanczos, 0.5),
              3 * std::sin(M_PI * 0.5) * std::sin(M_PI * 0.5 / 3) / (M_PI * 0.5 * M_PI * 0.5), 1e-15);
  EXPECT_EQ(gorvex::ops::kernel_weight(Resampling::Lanczos, 3.5), 0);
}

}  // namespace

namespace {

TEST(SourceRead, TypedCopyMatchesTheCopyPass) {
  const size_t w = 13, h = 7;
  std::vector<double> values(w * h);
  for (size_t i = 0; i < values.size(); ++i) values[i] = double(i % 250) + 0.5;
  auto made = kxraster::Raster::from_data({.cols = w, .rows = h, .bands = 2, .data_type = DataType::F32},
                                          [&] {
                                            std::vector<double> two(values);
                                            for (double v : values) two.push_back(v + 1000);
                                            return two;
                                          }());
  ASSERT_TRUE(made.ok());
  const kxraster::Raster& r = made.value();
  const std::vector<double> band2 = gorvex::ops::band_f64(r, 1);
  const std::array<double, 4> dsts[] = {{0, 0, 13, 7}, {5, 3, 13, 7}, {-4, -2, 13, 7}, {20, 0, 13, 7}};
  for (const auto& d : dsts) {
    auto s = source(band2, w, h, {0, 0, 13, 7}, d);
    std::vector<double> a(20 * 9, -1), b(20 * 9, -1);
    s.read(20, 9, a);
    ASSERT_TRUE(s.copy_typed(r, 1, 20, 9, b));
    EXPECT_EQ(a, b) << d[0];
  }
  auto scaled = source(band2, w, h, {0, 0, 13, 7}, {0, 0, 26, 14});
  std::vector<double> c(30 * 20, -1);
  EXPECT_FALSE(scaled.copy_typed(r, 1, 30, 20, c));
  EXPECT_EQ(c, std::vector<double>(30 * 20, -1));
}

}  // namespace

namespace {

// The typed passes against the passes over 64-bit values, bit for bit:
// copies, nearest, average (whole-pixel and fractional cells, with and
// without a mask) and the kernels, over windows that cut, shift and scale,
// into 64-bit floats and into the source type; in strips too.
TEST(SourceRead, TypedPassesEqualThePassesOverValues) {
  const size_t w = 37, h = 29;
  std::vector<double> values(w * h);
  for (size_t i = 0; i < values.size(); ++i) values[i] = std::fmod(double(i) * 7.3, 101.0) - 20.25;
  values[40] = std::nan("");
  for (size_t i = 0; i < values.size(); i += 11) values[i] = -5;  // the nodata of the masked reads
  auto made = kxraster::Raster::from_data({.cols = w, .rows = h, .bands = 1, .data_type = DataType::F32}, values);
  ASSERT_TRUE(made.ok());
  const kxraster::Raster& r = made.value();
  const std::vector<double> band = gorvex::ops::band_f64(r, 0);
  struct Case {
    std::array<double, 4> src, dst;
  };
  const Case cases[] = {
      {{0, 0, 37, 29}, {0, 0, 37, 29}},     {{3, 2, 20, 14}, {0, 0, 20, 14}},    {{4, 2, 30, 24}, {0, 0, 15, 12}},
      {{0, 0, 37, 29}, {0, 0, 12, 9}},      {{2.5, 1.25, 20, 20}, {0, 0, 9, 7}}, {{-3, -2, 30, 24}, {1, 2, 15, 12}},
      {{5, 4, 10, 8}, {0, 0, 25, 19}},      {{1, 1, 34, 26}, {2.5, 1.5, 20, 17}},
  };
  const Resampling methods[] = {Resampling::Nearest, Resampling::Average, Resampling::Bilinear, Resampling::Cubic,
                                Resampling::Lanczos};
  for (const Case& c : cases) {
    for (Resampling m : methods) {
     for (bool simple : {false, true}) {
      if (simple && m != Resampling::Average) continue;
      for (bool masked : {false, true}) {
        SCOPED_TRACE(::testing::Message() << m.name() << (simple ? " simple" : "") << " masked " << masked << " src "
                                          << c.src[0] << "," << c.src[1] << " dst " << c.dst[2] << "x" << c.dst[3]);
        auto s = source(band, w, h, c.src, c.dst, m);
        s.simple_average = simple;
        s.data_type = DataType::F32;
        if (masked) s.nodata = 7.0;  // written where no valid pixel contributes
        const gorvex::ops::Mask mask = gorvex::ops::valid_mask(band, -5);
        if (masked) s.mask = mask;
        std::vector<double> want(26 * 20, -1), got(26 * 20, -1);
        s.read(26, 20, want);
        vrt::SourceRead t = s;
        t.values = {};
        t.mask = {};
        t.typed = &r.data;
        t.typed_pitch = w;
        if (masked) t.typed_nodata = -5;
        ASSERT_TRUE(t.read_typed(26, 20, got));
        ASSERT_EQ(std::memcmp(want.data(), got.data(), want.size() * sizeof(double)), 0);
        // Into float32 samples, and in strips of three window rows.
        kxraster::RasterData into = kxraster::RasterData::new_filled(DataType::F32, 26 * 20, -1);
        ASSERT_TRUE(t.read_typed(26, 20, into, 0));
        kxraster::RasterData strips = kxraster::RasterData::new_filled(DataType::F32, 26 * 20, -1);
        const auto win = t.window(26, 20, 26, 20);
        if (win && t.strips_typed()) {
          for (size_t r0 = 0; r0 < static_cast<size_t>(win->out_y_size); r0 += 3) {
            const size_t r1 = std::min<size_t>(r0 + 3, win->out_y_size);
            const size_t lo = t.typed_rows(*win, r0).first, hi = t.typed_rows(*win, r1 - 1).second;
            std::vector<float> rows(r.data.get_if<float>()->begin() + lo * w, r.data.get_if<float>()->begin() + hi * w);
            const kxraster::RasterData part(std::move(rows));
            vrt::SourceRead p = t;
            p.typed = &part;
            ASSERT_TRUE(p.read_typed(26, 20, strips, 0, vrt::RowStrip{r0, r1, lo}));
          }
          EXPECT_EQ(std::memcmp(strips.get_if<float>()->data(), into.get_if<float>()->data(), 26 * 20 * sizeof(float)),
                    0);  // NaN included
        }
        for (size_t i = 0; i < want.size(); ++i) {
          const float f = static_cast<float>(gorvex::ops::convert_value(want[i], DataType::F32));
          const float g = into.get_if<float>()->at(i);
          ASSERT_EQ(std::memcmp(&f, &g, sizeof(float)), 0) << i;
        }
      }
     }
    }
  }
}

}  // namespace
