#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/ops/warp/context.h"

namespace {

namespace w = gorvex::ops::warp;
using kxraster::DataType;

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
      {DataType::I32, 0, false, 2.5, 3},      {DataType::I32, 0, false, -2.5, -2},
  };
  for (const Case& c : cases) {
    const w::Sink sink{c.nodata, c.adjust, c.type};
    EXPECT_EQ(sink.value(c.in), c.out) << int(c.type) << " " << c.in;
  }
  const w::Sink none{std::nullopt, true, DataType::U8};
  EXPECT_EQ(none.value(0), 0);
}

}  // namespace
