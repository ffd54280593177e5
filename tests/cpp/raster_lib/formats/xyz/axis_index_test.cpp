#include "raster_lib/formats/xyz/axis_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kxraster::formats::xyz {
namespace {

AxisKeys keys(std::initializer_list<int64_t> ks) {
  AxisKeys m;
  for (int64_t k : ks) m.emplace(k, double(k) / 1e9);
  return m;
}

TEST(XyzAxisIndex, ColumnsAscendRowsDescend) {
  const AxisKeys k = keys({7, -5, 0});
  EXPECT_EQ(column_index_map(k), (AxisIndex{{-5, 0}, {0, 1}, {7, 2}}));
  EXPECT_EQ(row_index_map(k), (AxisIndex{{-5, 2}, {0, 1}, {7, 0}}));
  EXPECT_EQ(row_index_map(keys({42})), (AxisIndex{{42, 0}}));
  EXPECT_EQ(column_index_map(keys({42})), (AxisIndex{{42, 0}}));
  EXPECT_TRUE(row_index_map({}).empty());
  // Numbering is by rank: a gap between keys leaves no empty index.
  EXPECT_EQ(column_index_map(keys({0, 1000000000, 3000000000})),
            (AxisIndex{{0, 0}, {1000000000, 1}, {3000000000, 2}}));
}

TEST(XyzAxisIndex, KeysRoundToNanoUnitsAndRefuseWhatDoesNotFit) {
  EXPECT_EQ(axis_key(0.0), 0);
  EXPECT_EQ(axis_key(-5.25), -5250000000);
  EXPECT_EQ(axis_key(1.5e-9), 2);  // rounds half away from zero
  // Texts that parse to neighbouring doubles share a key.
  EXPECT_EQ(axis_key(0.1 + 0.2), axis_key(0.3));
  EXPECT_NE(axis_key(0.3), axis_key(0.300000002));
  EXPECT_EQ(axis_key(9.2e9), int64_t(9200000000000000000));
  EXPECT_EQ(axis_key(9.3e9), std::nullopt);
  EXPECT_EQ(axis_key(-9.3e9), std::nullopt);
  EXPECT_EQ(axis_key(std::nan("")), std::nullopt);
  EXPECT_EQ(axis_key(std::numeric_limits<double>::infinity()), std::nullopt);
}

}  // namespace
}  // namespace kxraster::formats::xyz
