#include "core/pointcloud/to_layer.h"

#include <gtest/gtest.h>

namespace gorvex::pointcloud {
namespace {

TEST(ToLayer, FloatZGivesTwoDimensionalPointsAndTheFirstXDecides) {
  PointCloud c;
  c.dimensions = {Dimension::make("x", Values(std::vector<double>{1, 2})),
                  Dimension::make("y", Values(std::vector<double>{3, 4})),
                  Dimension::make("z", Values(std::vector<float>{5, 6}))};
  auto layer = to_layer(c, {});
  ASSERT_TRUE(layer.ok());
  ASSERT_EQ(layer->features.size(), 2u);
  const auto& p = std::get<kxvector::Point>(layer->features[1].geometry.value());
  EXPECT_EQ(p.coord, kxvector::Coord::xy(2, 4));
  ASSERT_EQ(layer->schema.fields().size(), 1u);
  EXPECT_EQ(layer->schema.fields()[0].field_type, kxvector::FieldType::Float);
  EXPECT_EQ(layer->features[1].fid, 1u);

  c.dimensions.insert(c.dimensions.begin(), Dimension::make("x", Values(std::vector<float>{1, 2})));
  auto bad = to_layer(c, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "the points have no x");
}

}  // namespace
}  // namespace gorvex::pointcloud
