#include "raster_lib/data_type.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "raster_lib/raster_data.h"

namespace {

using kxraster::DataType;
using kxraster::RasterData;

TEST(DataType, ParsesNamesAndAliases) {
  const std::pair<const char*, std::optional<DataType>> cases[] = {
      {"u8", DataType::U8},          {"BYTE", DataType::U8},       {"int8", DataType::I8},
      {"u16", DataType::U16},        {"short", DataType::I16},     {"INTEGER", DataType::I16},
      {"uint32", DataType::U32},     {"long", DataType::I32},      {"i32", DataType::I32},
      {"u64", DataType::U64},        {"longlong", DataType::I64},  {"Float", DataType::F32},
      {"real", DataType::F32},       {" FLOAT64 \t", DataType::F64}, {"double", DataType::F64},
      // Unicode blanks (no-break space, ideographic space) are trimmed too.
      {"\u00a0f32\u3000", DataType::F32},
      {"", std::nullopt},            {"   ", std::nullopt},       {"int 8", std::nullopt},
      {"float16", std::nullopt},     {"uint8x", std::nullopt},
      // Only ASCII letters are lower-cased: a Kelvin sign is not a 'k'.
      {"\u212a", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    const auto got = DataType::from_str(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (want) EXPECT_EQ(got->value(), want->value()) << text;
  }
}

TEST(DataType, NamesAndStoredPositions) {
  const char* names[] = {"uint8", "int8",   "uint16", "int16",   "uint32",
                         "int32", "uint64", "int64",  "float32", "float64"};
  const char* debug[] = {"U8", "I8", "U16", "I16", "U32", "I32", "U64", "I64", "F32", "F64"};
  for (uint8_t i = 0; i < DataType::kCount; ++i) {
    const DataType t = *DataType::from_index(i);
    EXPECT_EQ(std::string(t.name()), names[i]);
    EXPECT_EQ(std::string(t.debug_name()), debug[i]);
    EXPECT_EQ(DataType::from_str(t.name())->value(), t.value());
  }
  EXPECT_FALSE(DataType::from_index(10));
}

// One row per (target type, input): what set_f64 stores, read back.
struct ConversionCase {
  DataType type;
  double in;
  double want;
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(DataType, ConversionFromFloat64Saturates) {
  const ConversionCase cases[] = {
      // Clamp, then truncate toward zero; NaN is 0; infinities are the range ends.
      {DataType::U8, 300.7, 255}, {DataType::U8, 2.9, 2}, {DataType::U8, -0.9, 0},
      {DataType::U8, -5, 0}, {DataType::U8, kNaN, 0}, {DataType::U8, kInf, 255},
      {DataType::U8, -kInf, 0}, {DataType::U8, 255.999, 255},
      {DataType::I8, -128.9, -128}, {DataType::I8, 127.5, 127}, {DataType::I8, -2.9, -2},
      {DataType::I8, kNaN, 0},
      {DataType::U16, -1, 0}, {DataType::U16, 65535.9, 65535}, {DataType::U16, 70000, 65535},
      {DataType::I16, -2.9, -2}, {DataType::I16, -40000, -32768}, {DataType::I16, 32767.99, 32767},
      {DataType::U32, 4294967295.9, 4294967295.0}, {DataType::U32, 5e9, 4294967295.0},
      {DataType::U32, -kInf, 0},
      {DataType::I32, kNaN, 0}, {DataType::I32, -2147483648.7, -2147483648.0},
      {DataType::I32, 3e9, 2147483647.0}, {DataType::I32, -kInf, -2147483648.0},
      // 64-bit: truncate; saturate at 2^64 / 2^63; NaN is 0. Read back as the
      // nearest double, so 2^64 - 1 reads as 2^64.
      {DataType::U64, -3.5, 0}, {DataType::U64, -0.5, 0}, {DataType::U64, kNaN, 0},
      {DataType::U64, 18446744073709549568.0, 18446744073709549568.0},
      {DataType::U64, 18446744073709551616.0, 18446744073709551616.0},
      {DataType::U64, kInf, 18446744073709551616.0}, {DataType::U64, 7.99, 7},
      {DataType::I64, 1e20, 9223372036854775807.0}, {DataType::I64, -1e20, -9223372036854775808.0},
      {DataType::I64, -9223372036854775808.0, -9223372036854775808.0},
      {DataType::I64, kNaN, 0}, {DataType::I64, -7.99, -7},
      // float32: nearest float, overflow to infinity, NaN stays NaN.
      {DataType::F32, 3.4e39, kInf}, {DataType::F32, -3.4e39, -kInf},
      {DataType::F32, 0.1, static_cast<double>(0.1f)},
      {DataType::F32, 3.4028235e38, static_cast<double>(FLT_MAX)},
      {DataType::F32, kNaN, kNaN}, {DataType::F32, 1e-50, 0},
      {DataType::F64, 0.1, 0.1}, {DataType::F64, -kInf, -kInf}, {DataType::F64, kNaN, kNaN},
  };
  for (const auto& c : cases) {
    RasterData d = RasterData::new_filled(c.type, 1, 0);
    d.set_f64(0, c.in);
    const double got = d.get_f64(0);
    const std::string what = std::string(c.type.name()) + " <- " + std::to_string(c.in);
    if (std::isnan(c.want))
      EXPECT_TRUE(std::isnan(got)) << what;
    else
      EXPECT_EQ(got, c.want) << what;
    // The three converting entry points agree.
    const RasterData filled = RasterData::new_filled(c.type, 2, c.in);
    const RasterData from_vec = RasterData::from_f64_vec(c.type, std::vector<double>{c.in});
    EXPECT_EQ(filled.data_type().value(), c.type.value());
    if (!std::isnan(c.want)) {
      EXPECT_EQ(filled.get_f64(1), c.want) << what;
      EXPECT_EQ(from_vec.get_f64(0), c.want) << what;
    }
  }
}

TEST(DataType, Int64ExtremesStoreExactly) {
  RasterData u = RasterData::new_filled(DataType::U64, 1, 1e30);
  EXPECT_EQ((*u.get_if<uint64_t>())[0], std::numeric_limits<uint64_t>::max());
  RasterData i = RasterData::from_f64_vec(DataType::I64, {1e20, -1e20, 2.0e18});
  EXPECT_EQ((*i.get_if<int64_t>())[0], std::numeric_limits<int64_t>::max());
  EXPECT_EQ((*i.get_if<int64_t>())[1], std::numeric_limits<int64_t>::min());
  EXPECT_EQ((*i.get_if<int64_t>())[2], 2000000000000000000LL);
}

}  // namespace
