#include "core/pointcloud/filter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/pointcloud/point_cloud.h"

namespace gorvex::pointcloud {
namespace {

TEST(ReturnKind, ParsesTrimmedCaseFolded) {
  EXPECT_EQ(parse_return_kind("  First ").value(), ReturnKind::First);
  EXPECT_EQ(parse_return_kind("LAST").value(), ReturnKind::Last);
  EXPECT_EQ(parse_return_kind("intermediate").value(), ReturnKind::Intermediate);
  EXPECT_EQ(parse_return_kind("single").value(), ReturnKind::Only);
  EXPECT_EQ(parse_return_kind("only").value(), ReturnKind::Only);
  for (auto [text, shown] : {std::pair{"firsts", "firsts"}, std::pair{"FOO ", "foo"}}) {
    auto r = parse_return_kind(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), Error::Kind::InvalidArgument);
    EXPECT_EQ(r.error().text(),
              std::string("unknown return kind '") + shown + "' (first, last, intermediate, only)");
  }
}

TEST(PointFilter, KeepsByEveryCriterion) {
  struct Case {
    PointFilter filter;
    RecordCore point;
    bool kept;
  };
  const double nan = std::nan("");
  const std::array<double, 4> box{0, 0, 10, 10};
  const Case cases[] = {
      {{box, {}, {}, {}}, {10, 0, 0, 1, 1, 0}, true},
      {{box, {}, {}, {}}, {10.000001, 0, 0, 1, 1, 0}, false},
      {{box, {}, {}, {}}, {nan, 5, 0, 1, 1, 0}, false},
      {{{}, std::array<double, 2>{1, 2}, {}, {}}, {0, 0, 2, 1, 1, 0}, true},
      {{{}, std::array<double, 2>{1, 2}, {}, {}}, {0, 0, 2.5, 1, 1, 0}, false},
      {{{}, {}, {2, 6}, {}}, {0, 0, 0, 1, 1, 6}, true},
      {{{}, {}, {2, 6}, {}}, {0, 0, 0, 1, 1, 0}, false},
      {{{}, {}, {}, {ReturnKind::Only}}, {0, 0, 0, 3, 1, 0}, false},  // r > n matches no kind
      {{{}, {}, {}, {ReturnKind::Only}}, {0, 0, 0, 1, 1, 0}, true},
      {{{}, {}, {}, {ReturnKind::First}}, {0, 0, 0, 1, 2, 0}, true},
      {{{}, {}, {}, {ReturnKind::First}}, {0, 0, 0, 1, 1, 0}, false},
      {{{}, {}, {}, {ReturnKind::Last}}, {0, 0, 0, 3, 3, 0}, true},
      {{{}, {}, {}, {ReturnKind::Intermediate}}, {0, 0, 0, 2, 3, 0}, true},
      {{{}, {}, {}, {ReturnKind::First, ReturnKind::Last}}, {0, 0, 0, 0, 2, 0}, false},
      {{{}, {}, {}, {ReturnKind::Only}}, {0, 0, 0, 1, 0, 0}, false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].filter.keeps(cases[i].point), cases[i].kept) << i;
  // Long class lists take another search path.
  PointFilter many{{}, {}, {}, {}};
  for (uint8_t c = 0; c < 40; c += 2) many.classes.push_back(c);
  EXPECT_TRUE(many.keeps({0, 0, 0, 1, 1, 38}));
  EXPECT_FALSE(many.keeps({0, 0, 0, 1, 1, 39}));
}

PointCloud cloud_of(std::vector<double> x, std::vector<uint8_t> cls) {
  PointCloud c;
  c.dimensions.push_back(Dimension::make("x", Values(x)));
  c.dimensions.push_back(Dimension::make("y", Values(std::vector<double>(x.size(), 0))));
  c.dimensions.push_back(Dimension::make("z", Values(std::vector<double>(x.size(), 0))));
  if (!cls.empty()) c.dimensions.push_back(Dimension::make("classification", Values(cls)));
  return c;
}

TEST(PointCloudOps, FilterSelectsAndCopiesWithoutCriterion) {
  PointCloud c = cloud_of({1, 2, 3}, {2, 2, 6});
  c.header.point_count = 99;
  EXPECT_EQ(c.filter(PointFilter{}), c);
  PointCloud only6 = c.filter(PointFilter{{}, {}, {6}, {}});
  EXPECT_EQ(only6.dim("x")->values, Values(std::vector<double>{3}));
  EXPECT_EQ(only6.header.point_count, 99u);  // the header still describes the source
  // Without a classification dimension every point reads as class 0.
  PointCloud bare = cloud_of({1, 2}, {});
  EXPECT_EQ(bare.filter(PointFilter{{}, {}, {2}, {}}).len(), 0u);
  EXPECT_EQ(bare.filter(PointFilter{{}, {}, {0}, {}}).len(), 2u);
}

TEST(PointCloudOps, ClassCountsAndBounds) {
  EXPECT_EQ(cloud_of({1, 2, 3}, {2, 2, 6}).classification_counts(),
            (std::vector<std::pair<uint8_t, uint64_t>>{{2, 2}, {6, 1}}));
  EXPECT_TRUE(cloud_of({1}, {}).classification_counts().empty());
  PointCloud wide = cloud_of({1}, {});
  wide.dimensions.push_back(Dimension::make("classification", Values(std::vector<uint16_t>{3})));
  EXPECT_TRUE(wide.classification_counts().empty());

  PointCloud c = cloud_of({4, -1, 2}, {});
  EXPECT_EQ(c.bounds(), (std::array<double, 6>{-1, 0, 0, 4, 0, 0}));
  c.dim("z")->values = Values(std::vector<double>(3, std::nan("")));
  EXPECT_FALSE(c.bounds());
}

}  // namespace
}  // namespace gorvex::pointcloud
