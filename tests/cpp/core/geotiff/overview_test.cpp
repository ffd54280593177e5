#include "core/geotiff/overview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/geotiff/chunk_encode.h"

namespace {

using gorvex::gtiff_write::downsample;
using kxraster::DataType;
using kxraster::RasterData;

template <class T>
std::vector<T> reduce(std::vector<T> src, size_t w, size_t h, size_t bands, std::optional<double> nodata,
                      bool nearest = false) {
  RasterData in(std::move(src));
  RasterData out = RasterData::new_filled(in.data_type(), gorvex::gtiff_write::next_side(w) *
                                                              gorvex::gtiff_write::next_side(h) * bands, 0);
  downsample(in, w, h, bands, nodata, nearest, out);
  return *out.get_if<T>();
}

TEST(Overview, OddSidesRoundDownAndWeighTheCellsTheirWindowsCover) {
  // 5 x 3, values 10 * row + column: 2 x 1 cells, windows of 2.5 columns
  // and 3 rows. Columns 0, 1, 2 weigh 2, 2, 1 in the first cell and 2, 3, 4
  // weigh 1, 2, 2 in the second: 162 / 15 = 10.8 and 198 / 15 = 13.2.
  std::vector<uint8_t> src;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 5; ++c) src.push_back(static_cast<uint8_t>(10 * r + c));
  EXPECT_EQ(reduce(src, 5, 3, 1, std::nullopt), (std::vector<uint8_t>{11, 13}));
  // Nearest takes the cell at floor(x * n / m + 1/2): columns 0 and 3, row 0.
  EXPECT_EQ(reduce(src, 5, 3, 1, std::nullopt, true), (std::vector<uint8_t>{0, 3}));
  EXPECT_EQ(reduce<uint8_t>({42}, 1, 1, 1, std::nullopt), std::vector<uint8_t>{42});
  // A side of 1 stays 1; 3 becomes 1, a window of all three.
  EXPECT_EQ(reduce<uint8_t>({1, 2, 6}, 1, 3, 1, std::nullopt), std::vector<uint8_t>{3});
  // Means round half away from zero, and nodata cells leave both the sum
  // and the weights.
  EXPECT_EQ(reduce<uint8_t>({7, 7, 9}, 3, 1, 1, std::nullopt), std::vector<uint8_t>{8});   // 23 / 3
  EXPECT_EQ(reduce<uint8_t>({0, 5, 6}, 3, 1, 1, 0.0), std::vector<uint8_t>{6});            // 11 / 2 = 5.5
  EXPECT_EQ(reduce<int16_t>({0, -5, -6}, 3, 1, 1, 0.0), std::vector<int16_t>{-6});         // -5.5
}

TEST(Overview, MeansRoundHalfAwayFromZeroAndSkipInvalidSamples) {
  EXPECT_EQ(reduce<uint8_t>({1, 2, 2, 2}, 2, 2, 1, std::nullopt), std::vector<uint8_t>{2});     // 1.75
  EXPECT_EQ(reduce<uint8_t>({1, 2}, 2, 1, 1, std::nullopt), std::vector<uint8_t>{2});           // 1.5
  EXPECT_EQ(reduce<int16_t>({-1, -2, -2, -2}, 2, 2, 1, std::nullopt), std::vector<int16_t>{-2});  // -1.75
  EXPECT_EQ(reduce<int16_t>({-1, -2}, 2, 1, 1, std::nullopt), std::vector<int16_t>{-2});          // -1.5
  EXPECT_EQ(reduce<uint16_t>({0, 0, 0, 7}, 2, 2, 1, 0.0), std::vector<uint16_t>{7});
  // All nodata: the nodata value, saturated into the type.
  EXPECT_EQ(reduce<uint8_t>({5, 5, 5, 5}, 2, 2, 1, 5.0), std::vector<uint8_t>{5});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(reduce<float>({nan, 1, 2, nan}, 2, 2, 1, std::nullopt), std::vector<float>{1.5f});
  EXPECT_EQ(reduce<float>({nan, nan, nan, nan}, 2, 2, 1, -9999.0), std::vector<float>{-9999.0f});
  // A block of NaNs without a nodata value stays NaN (never a valid 0), in
  // whole blocks and in the edge column of an odd width.
  for (const auto& out : {reduce<float>({nan, nan, nan, nan}, 2, 2, 1, std::nullopt),
                          reduce<float>({nan, nan, nan, nan, nan, nan}, 3, 2, 1, std::nullopt)})
    for (float v : out) EXPECT_TRUE(std::isnan(v));
  // A NaN nodata excludes nothing but NaN samples.
  EXPECT_EQ(reduce<double>({1, 3, nan, nan}, 2, 2, 1, std::numeric_limits<double>::quiet_NaN()),
            std::vector<double>{2});
}

// A mean of valid 8- or 16-bit unsigned samples equal to the nodata value
// would read as no data: it takes the next value up.
TEST(Overview, UnsignedMeansThatLandOnTheNodataValueMoveOffIt) {
  EXPECT_EQ(reduce<uint8_t>({4, 6, 4, 6}, 2, 2, 1, 5.0), std::vector<uint8_t>{6});
  EXPECT_EQ(reduce<uint8_t>({4, 5}, 2, 1, 1, 5.0), std::vector<uint8_t>{4});   // one valid sample: itself
  EXPECT_EQ(reduce<uint8_t>({5, 5, 5, 5}, 2, 2, 1, 5.0), std::vector<uint8_t>{5});  // no valid sample
  EXPECT_EQ(reduce<uint16_t>({0, 2, 1, 2}, 2, 2, 1, 1.0), std::vector<uint16_t>{2});  // 4/3 rounds onto 1
  EXPECT_EQ(reduce<uint16_t>({0, 2, 0, 2}, 2, 2, 1, std::nullopt), std::vector<uint16_t>{1});  // no nodata
}

// Whole 2 x 2 blocks of integers are averaged in integers: at the limits of
// each type, where a sum in the type itself would overflow, and at halves
// on both sides of zero.
TEST(Overview, IntegerMeansOfWholeBlocksAtTheTypesLimits) {
  using L8 = std::numeric_limits<int8_t>;
  using L32 = std::numeric_limits<int32_t>;
  const uint32_t u32 = std::numeric_limits<uint32_t>::max();
  EXPECT_EQ(reduce<uint8_t>({255, 255, 255, 254}, 2, 2, 1, std::nullopt), std::vector<uint8_t>{255});
  EXPECT_EQ(reduce<uint8_t>({0, 1, 0, 1}, 2, 2, 1, std::nullopt), std::vector<uint8_t>{1});  // 0.5
  EXPECT_EQ(reduce<int8_t>({L8::min(), L8::min(), -127, -127}, 2, 2, 1, std::nullopt), std::vector<int8_t>{L8::min()});
  EXPECT_EQ(reduce<int8_t>({L8::max(), L8::max(), 126, 126}, 2, 2, 1, std::nullopt), std::vector<int8_t>{L8::max()});
  EXPECT_EQ(reduce<int16_t>({-1, -2, -1, -2}, 2, 2, 1, std::nullopt), std::vector<int16_t>{-2});  // -1.5
  EXPECT_EQ(reduce<int16_t>({-1, -1, -1, -2}, 2, 2, 1, std::nullopt), std::vector<int16_t>{-1});  // -1.25
  EXPECT_EQ(reduce<uint32_t>({u32, u32, u32, u32 - 1}, 2, 2, 1, std::nullopt), std::vector<uint32_t>{u32});
  EXPECT_EQ(reduce<int32_t>({L32::min(), L32::min(), L32::min() + 1, L32::min() + 1}, 2, 2, 1, std::nullopt),
            std::vector<int32_t>{L32::min()});
  EXPECT_EQ(reduce<int32_t>({L32::max(), L32::max(), L32::max() - 1, L32::max() - 1}, 2, 2, 1, std::nullopt),
            std::vector<int32_t>{L32::max()});
  EXPECT_EQ(reduce<int32_t>({-3, 4, 5, -7}, 2, 2, 1, std::nullopt), std::vector<int32_t>{0});  // -0.25
}

TEST(Overview, NearestTakesUpperLeftSamplesOfEveryBand) {
  // Two bands of 4 x 2.
  const std::vector<uint8_t> src{1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14, 15, 16, 17, 18};
  EXPECT_EQ(reduce(src, 4, 2, 2, 1.0, true), (std::vector<uint8_t>{1, 3, 11, 13}));
  EXPECT_EQ(reduce(src, 4, 2, 2, std::nullopt), (std::vector<uint8_t>{4, 6, 14, 16}));  // 3.5 -> 4
}

TEST(EncodeSample, RoundsAndSaturatesIntoEachType) {
  struct Case {
    DataType type;
    double v;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {DataType::U8, 255.5, {255}}, {DataType::U8, -3.7, {0}}, {DataType::U8, 2.5, {3}},
      {DataType::U8, std::nan(""), {0}}, {DataType::I8, -2.5, {0xFD}},
      {DataType::I16, -40000, {0x00, 0x80}},
      {DataType::U64, 1e20, std::vector<uint8_t>(8, 0xFF)},
      {DataType::I64, 1e19, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {DataType::U32, 65536.4, {0, 0, 1, 0}},
      {DataType::F32, 1.5, {0, 0, 0xC0, 0x3F}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type.name()) + " " + std::to_string(c.v));
    std::vector<uint8_t> out{0xAA};
    gorvex::gtiff_write::encode_sample_le(c.type, out, c.v);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.end()), c.bytes);
  }
}

}  // namespace

namespace {

// Under a mask, a 2 x 2 block is valid when any of its pixels is (nearest:
// its upper-left one), and a block that mixes valid and masked pixels takes
// the mean of the valid samples only.
TEST(Overview, MaskedPixelsStayOutOfTheMeans) {
  // 3 x 2, one band; the masked pixels hold black.
  const std::vector<uint8_t> mask{0, 255, 0, 0, 255, 0};
  const std::vector<uint8_t> src{0, 10, 0, 0, 20, 0};
  // 3 x 2 makes one cell over all six pixels.
  EXPECT_EQ(gorvex::gtiff_write::downsample_mask(mask, 1, 3, 2, false), (std::vector<uint8_t>{255}));
  EXPECT_EQ(gorvex::gtiff_write::downsample_mask(mask, 1, 3, 2, true), (std::vector<uint8_t>{0}));
  RasterData in{std::vector<uint8_t>(src)};
  RasterData out = RasterData::new_filled(DataType::U8, 1, 0);
  downsample(in, 3, 2, 1, std::nullopt, false, out);
  EXPECT_EQ(*out.get_if<uint8_t>(), (std::vector<uint8_t>{5}));  // 30 / 6
  gorvex::gtiff_write::mask_reduction(in, mask, 1, 3, 2, 1, std::nullopt, out);
  EXPECT_EQ(*out.get_if<uint8_t>(), (std::vector<uint8_t>{15}));  // (10 + 20) / 2
  // 4 x 2: blocks, the second all masked and left as it was.
  const std::vector<uint8_t> mask4{0, 255, 0, 0, 0, 255, 0, 0};
  RasterData in4{std::vector<uint8_t>{0, 10, 0, 0, 0, 20, 0, 0}};
  RasterData out4 = RasterData::new_filled(DataType::U8, 2, 0);
  downsample(in4, 4, 2, 1, std::nullopt, false, out4);
  gorvex::gtiff_write::mask_reduction(in4, mask4, 1, 4, 2, 1, std::nullopt, out4);
  EXPECT_EQ(*out4.get_if<uint8_t>(), (std::vector<uint8_t>{15, 0}));
  // One mask per band: each band follows its own plane.
  const std::vector<uint8_t> two{255, 0, 0, 0, 0, 0, 0, 255};
  RasterData in2{std::vector<uint8_t>{4, 8, 12, 16, 4, 8, 12, 16}};
  RasterData out2 = RasterData::new_filled(DataType::U8, 2, 0);
  downsample(in2, 2, 2, 2, std::nullopt, false, out2);
  gorvex::gtiff_write::mask_reduction(in2, two, 2, 2, 2, 2, std::nullopt, out2);
  EXPECT_EQ(*out2.get_if<uint8_t>(), (std::vector<uint8_t>{4, 16}));
}

}  // namespace
