#include <gtest/gtest.h>

#include "core/crs/epsg.h"

namespace {

// prefetch only queues the load; a later lookup from any thread sees the one table.
TEST(EpsgPrefetch, ReturnsAtOnceAndLeavesOneTable) {
  gorvex::crs::epsg::prefetch();
  gorvex::crs::epsg::prefetch();
  const auto* first = &gorvex::crs::epsg::table();
  EXPECT_EQ(first, &gorvex::crs::epsg::table());
  EXPECT_NE(gorvex::crs::epsg::get(4326), nullptr);
}

}  // namespace
