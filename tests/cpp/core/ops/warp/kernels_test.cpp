#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "core/ops/warp/context.h"

namespace {

namespace w = gorvex::ops::warp;
using kxraster::DataType;
using gorvex::ops::Resampling;

TEST(Sink, ConvertsAndMovesValuesOffNodata) {
  struct Case {
    DataType type;
    double nodata;
    bool adjust;
    double in, out;
  };
  const float tiny = std::numeric_limits<float>::denorm_min();
  const Case cases[] = {
      {DataType::U8, 0, true, 0, 1},          {DataType::U8, 0, true, 0.4, 1},
      {DataType::U8, 0, true, 255.7, 255},    {DataType::U8, 0, false, 0.4, 0},
      {DataType::U8, 7, true, 7.2, 6},        {DataType::U8, 0, true, -3, 1},
      {DataType::I16, -32768, true, -40000, -32767}, {DataType::I16, 5, true, 5, 4},
      {DataType::F32, 0, true, 0, tiny},      {DataType::F32, 0, true, 1e-50, tiny},
      {DataType::F64, 0, true, 0, 4.9406564584124654e-324}, {DataType::U16, 0, true, NAN, 1},
      {DataType::I32, 0, false, 2.5, 3},      {DataType::I32, 0, false, -2.5, -3},
  };
  for (const Case& c : cases) {
    const w::Sink sink{c.nodata, c.adjust, c.type};
    EXPECT_EQ(sink.value(c.in), c.out) << int(c.type) << " " << c.in;
  }
  const w::Sink none{std::nullopt, true, DataType::U8};
  EXPECT_EQ(none.value(0), 0);
}

// The row kernels read unmasked bands on fast paths (weights shared by the
// bands, no per-tap validity tests) and masked bands through the per-pixel
// samplers. A mask with every pixel valid must change nothing, bit for bit:
// over every kernel, full-scale and downsampling chunks, float and double
// sources (NaN and infinity included), several bands, and sinks with and
// without a nodata to move off.
template <class T>
void check_fast_paths_match(Resampling resampling, double scale_x, double scale_y, const w::Sink& sink) {
  constexpr size_t kSrcW = 41, kSrcH = 33, kBands = 2;
  std::vector<std::vector<T>> data(kBands, std::vector<T>(kSrcW * kSrcH));
  for (size_t b = 0; b < kBands; ++b)
    for (size_t i = 0; i < kSrcW * kSrcH; ++i)
      data[b][i] = static_cast<T>(std::sin(double(i) * 0.37 + double(b)) * 120.0 + 100.0 + double(i % 7) * 0.013);
  data[0][5 * kSrcW + 9] = std::numeric_limits<T>::quiet_NaN();
  data[1][20 * kSrcW + 30] = std::numeric_limits<T>::infinity();
  data[0][12 * kSrcW + 17] = static_cast<T>(-0.0);

  // Source pixels are the CRS coordinates; the output grid is rotated and
  // scaled so that the positions cover every fractional offset.
  auto gen = w::GenImgProj::make({0, 1, 0, 0, 0, 1}, 0, 0, {}, {});
  ASSERT_TRUE(gen.ok());
  gen.value().set_destination({-1.3, 0.83, 0.21, -0.7, 0.17, 0.91});
  const w::Approx approx(gen.value(), 0);
  w::WarpContext ctx;
  ctx.approx = &approx;
  ctx.exact = &gen.value();
  ctx.src_width = kSrcW;
  ctx.src_height = kSrcH;
  ctx.resampling = resampling;
  w::Chunk chunk{.col_off = 0, .row_off = 0, .cols = 44, .rows = 36,
                 .src_col_off = 2, .src_row_off = 1, .src_cols = 37, .src_rows = 30};

  std::vector<std::span<const T>> spans;
  for (const auto& d : data) spans.emplace_back(d);
  const std::vector<uint8_t> all_valid(kSrcW * kSrcH, 1);
  const std::vector<std::span<const uint8_t>> no_masks(kBands), valid_masks(kBands, all_valid);
  auto source = [&](std::span<const std::span<const uint8_t>> masks) {
    w::SourceData src;
    if constexpr (std::is_same_v<T, float>) src.bands_f32 = spans;
    else src.bands = spans;
    src.masks = masks;
    src.scale_x = scale_x;
    src.scale_y = scale_y;
    src.stride = kSrcW;
    return src;
  };
  const w::SourceData fast = source(no_masks), general = source(valid_masks);
  const w::Sinks band_sinks{std::vector<w::Sink>(kBands, sink), sink.data_type};
  size_t written = 0;
  for (uint64_t r = 0; r < chunk.rows; ++r) {
    std::vector<double> a(kBands * chunk.cols, -12345.0), b = a;
    const std::vector<double*> out_a{a.data(), a.data() + chunk.cols}, out_b{b.data(), b.data() + chunk.cols};
    ctx.warp_row(chunk, fast, band_sinks, r, out_a);
    ctx.warp_row(chunk, general, band_sinks, r, out_b);
    ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0)
        << resampling.name() << " scale " << scale_x << "x" << scale_y << " row " << r;
    for (const double v : a) written += v != -12345.0;
  }
  EXPECT_GT(written, chunk.cols * chunk.rows / 2) << resampling.name();
}

TEST(WarpRowKernels, UnmaskedFastPathsMatchMaskedSamplers) {
  const Resampling kernels[] = {Resampling::Nearest, Resampling::Bilinear, Resampling::Cubic,
                                   Resampling::CubicSpline, Resampling::Lanczos};
  const std::array<double, 2> scales[] = {{1, 1}, {1.4, 0.77}, {0.6, 1.2}, {0.45, 0.3}};
  const w::Sink sinks[] = {{std::nullopt, false, DataType::F64}, {std::nullopt, false, DataType::F32},
                           {0.0, true, DataType::U8}, {-32768.0, true, DataType::I16}};
  for (const Resampling k : kernels)
    for (const auto& s : scales)
      for (const w::Sink& sink : sinks) {
        check_fast_paths_match<float>(k, s[0], s[1], sink);
        check_fast_paths_match<double>(k, s[0], s[1], sink);
      }
}

}  // namespace
