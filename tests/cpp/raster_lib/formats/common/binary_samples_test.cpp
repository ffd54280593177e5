#include "raster_lib/formats/common/binary_samples.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace kxraster::formats::binary_samples {
namespace {

// Each type's bytes in both orders: little-endian as the host lays them out,
// big-endian reversed, and reading gives the value back.
TEST(BinarySamples, WritesAndReadsEveryTypeInBothByteOrders) {
  struct Case {
    DataType type;
    double value;
    std::string little;
  };
  const Case cases[] = {
      {DataType::U8, 200, "\xC8"},
      {DataType::I8, -2, "\xFE"},
      {DataType::U16, 0x1234, "\x34\x12"},
      {DataType::I16, -2, "\xFE\xFF"},
      {DataType::U32, 0x01020304, "\x04\x03\x02\x01"},
      {DataType::I32, -2, std::string("\xFE\xFF\xFF\xFF", 4)},
      {DataType::U64, 4294967296.0, std::string("\0\0\0\0\1\0\0\0", 8)},
      {DataType::I64, -2, std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)},
      {DataType::F32, 1.5, std::string("\0\0\xC0\x3F", 4)},
      {DataType::F64, -2.5, std::string("\0\0\0\0\0\0\x04\xC0", 8)},
  };
  for (const Case& c : cases) {
    const std::string big(c.little.rbegin(), c.little.rend());
    std::string out;
    append(out, c.value, c.type, false);
    EXPECT_EQ(out, c.little) << c.type.name();
    out.clear();
    append(out, c.value, c.type, true);
    EXPECT_EQ(out, big) << c.type.name();
    EXPECT_EQ(decode(reinterpret_cast<const unsigned char*>(c.little.data()), c.type, false), c.value) << c.type.name();
    EXPECT_EQ(decode(reinterpret_cast<const unsigned char*>(big.data()), c.type, true), c.value) << c.type.name();
  }
}

// Integers saturate at their range and truncate toward zero, NaN becomes 0,
// 64-bit integers saturate at their exact bounds; floats round.
TEST(BinarySamples, ConvertsLikeTheRasterLibrary) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    DataType type;
    double value, stored;
  };
  const Case cases[] = {
      {DataType::U8, 255.9, 255},   {DataType::U8, 300, 255},     {DataType::U8, -0.5, 0},
      {DataType::U8, -7, 0},        {DataType::U8, nan, 0},       {DataType::I16, -2.9, -2},
      {DataType::I16, 1e9, 32767},  {DataType::I16, -inf, -32768}, {DataType::U32, 4294967295.5, 4294967295.0},
      {DataType::I32, -3e9, -2147483648.0},
      {DataType::I64, 1e19, 9223372036854775807.0},
      {DataType::I64, -1e19, -9223372036854775808.0},
      {DataType::U64, 1e20, 18446744073709551615.0},
      {DataType::U64, -1, 0},
      {DataType::F32, 0.1, static_cast<double>(0.1f)},
      {DataType::F32, 1e40, inf},
  };
  for (const Case& c : cases) {
    std::string out;
    append(out, c.value, c.type, false);
    ASSERT_EQ(out.size(), c.type.size_bytes()) << c.type.name() << " " << c.value;
    EXPECT_EQ(decode(reinterpret_cast<const unsigned char*>(out.data()), c.type, false), c.stored)
        << c.type.name() << " " << c.value;
  }
  std::string out;
  append(out, nan, DataType::F64, true);
  EXPECT_TRUE(std::isnan(decode(reinterpret_cast<const unsigned char*>(out.data()), DataType::F64, true)));
}

}  // namespace
}  // namespace kxraster::formats::binary_samples
