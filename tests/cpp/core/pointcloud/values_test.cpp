#include "core/pointcloud/values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "core/pointcloud/point_cloud.h"

namespace gorvex::pointcloud {
namespace {

double pushed(ValueType t, double v) {
  Values c = Values::with_capacity(t, 1);
  c.push_f64(v);
  return c.get_f64(0);
}

TEST(Values, PushF64TruncatesSaturatesAndZeroesNan) {
  struct Case {
    ValueType type;
    double in, out;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {ValueType::U8, 255.9, 255},       {ValueType::U8, 256, 255},
      {ValueType::U8, -0.1, 0},          {ValueType::U8, nan, 0},
      {ValueType::U16, -1e300, 0},       {ValueType::I8, -128.7, -128},
      {ValueType::I8, 127.9, 127},       {ValueType::I16, -3.9, -3},
      {ValueType::U32, 4294967296.0, 4294967295.0},
      {ValueType::I64, 1e19, static_cast<double>(std::numeric_limits<int64_t>::max())},
      {ValueType::I64, -1e19, static_cast<double>(std::numeric_limits<int64_t>::min())},
      {ValueType::U64, 1e20, static_cast<double>(std::numeric_limits<uint64_t>::max())},
      {ValueType::F32, 0.1, static_cast<double>(0.1f)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pushed(c.type, c.in), c.out) << value_type_name(c.type) << " " << c.in;
  }
  EXPECT_TRUE(std::isinf(pushed(ValueType::F32, 1e300)));
}

TEST(Values, CastGoesThroughDoubles) {
  Values u16(std::vector<uint16_t>{1, 65535});
  EXPECT_EQ(u16.cast(ValueType::I8), Values(std::vector<int8_t>{1, 127}));
  Values f64(std::vector<double>{300.7, -3.9});
  EXPECT_EQ(f64.cast(ValueType::F64), f64);
  EXPECT_EQ(f64.cast(ValueType::U8), Values(std::vector<uint8_t>{255, 0}));
  Values big(std::vector<uint64_t>{(uint64_t{1} << 63) + 1});
  EXPECT_EQ(big.cast(ValueType::I64), Values(std::vector<int64_t>{std::numeric_limits<int64_t>::max()}));
}

TEST(Values, MinMaxSkipsNan) {
  const double nan = std::nan("");
  EXPECT_EQ(Values(std::vector<double>{nan, 3, 1}).min_max(), (std::pair<double, double>{1, 3}));
  EXPECT_FALSE(Values(std::vector<double>{nan}).min_max());
  EXPECT_FALSE(Values(std::vector<int32_t>{}).min_max());
  EXPECT_EQ(Values(std::vector<int8_t>{5, -2, 9}).min_max(), (std::pair<double, double>{-2, 9}));
}

TEST(Values, SelectWalksTheShorterOfValuesAndMask) {
  Values v(std::vector<int32_t>{10, 20, 30});
  const bool two[] = {false, true};
  const bool four[] = {true, true, true, true};
  EXPECT_EQ(v.select(two), Values(std::vector<int32_t>{20}));
  EXPECT_EQ(v.select(four), v);
}

TEST(Values, LittleEndianRoundTrip) {
  Values v = Values::with_capacity(ValueType::I32, 1);
  const uint8_t in[4] = {0xFE, 0xFF, 0xFF, 0xFF};
  v.push_le(in);
  EXPECT_EQ(v.get_f64(0), -2);
  uint8_t out[4] = {};
  v.write_le(0, out);
  EXPECT_EQ(0, std::memcmp(in, out, 4));
}

TEST(Dimension, ToF64AppliesScaleThenOffset) {
  Dimension d = Dimension::make("d", Values(std::vector<int32_t>{250}));
  d.scale = 0.01;
  d.offset = 100;
  EXPECT_EQ(d.to_f64(), std::vector<double>{102.5});
  d.scale.reset();
  d.offset = 5;
  d.values = Values(std::vector<int32_t>{1});
  EXPECT_EQ(d.to_f64(), std::vector<double>{6});
  d.offset.reset();
  EXPECT_EQ(d.to_f64(), std::vector<double>{1});
}

TEST(PointCloud, LengthAndExactNameLookup) {
  PointCloud c;
  EXPECT_EQ(c.len(), 0u);
  c.dimensions.push_back(Dimension::make("x", Values(std::vector<double>{1, 2})));
  EXPECT_EQ(c.len(), 2u);
  EXPECT_NE(c.dim("x"), nullptr);
  EXPECT_EQ(c.dim("X"), nullptr);
}

}  // namespace
}  // namespace gorvex::pointcloud
