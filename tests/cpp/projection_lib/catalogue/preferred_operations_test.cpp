// Preferred operations: the NAD83(CSRS) realisation rule first, then the US
// and Europe corridor snapshots answered by the caller's policy.
#include "projection_lib/epsg/preferred_operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "projection_lib/crs.h"
#include "projection_lib/epsg/registry.h"

namespace kxprojection::epsg {
namespace {

constexpr uint32_t kUs = 1111, kEurope = 2222;

struct Case {
  uint32_t source, target;
  std::optional<uint32_t> us, europe;  // the policy
  std::optional<uint32_t> expected;
};

TEST(PreferredOperations, RuleThenSnapshotsByPolicy) {
  const std::nullopt_t none = std::nullopt;
  const Case cases[] = {
      // NAD83(CSRS) realisations: same zone, different realisation.
      {22207, 22307, none, none, 10715},
      {22307, 22207, none, none, 10715},
      {22410, 22810, none, none, 10715},
      {22207, 22307, kUs, kEurope, 10715},
      {22210, 22311, none, none, none},   // different zones
      {22210, 22210, none, none, none},   // same realisation
      {22223, 22323, none, none, none},   // 22223 is outside v2
      {22210, 26910, none, none, none},
      // Snapshots answer only through the policy.
      {3582, 6487, none, none, none},
      {3035, 25832, none, none, none},
      {3582, 6487, kUs, none, kUs},
      {6487, 3582, kUs, none, kUs},
      {3600, 6568, kUs, none, kUs},
      {6568, 3600, kUs, none, kUs},
      {3582, 3600, kUs, none, none},
      {3582, 6487, none, kEurope, none},  // only in the US list
      {25832, 3035, none, kEurope, kEurope},
      {3035, 25801, none, kEurope, kEurope},
      {4258, 4258, none, kEurope, kEurope},
      {3034, 3034, none, kEurope, kEurope},
      {4258, 3035, none, kEurope, none},
      {25861, 3035, none, kEurope, none},
      {0, 0, kUs, kEurope, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source << " -> " << c.target);
    const PreferredOperationPolicy policy{c.us, c.europe};
    EXPECT_EQ(preferred_operation_code_for_crs_pair_with_policy(c.source, c.target, policy),
              c.expected);
  }
}

TEST(PreferredOperations, CorridorSnapshots) {
  const auto us = us_phase1_preferred_operation_support_snapshot();
  EXPECT_EQ(us.phase, "phase-1");
  ASSERT_EQ(us.rows.size(), 4u);
  const std::pair<uint32_t, uint32_t> us_pairs[] = {{3582, 6487}, {3600, 6568}, {6487, 3582}, {6568, 3600}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(us.rows[i].source_code, us_pairs[i].first);
    EXPECT_EQ(us.rows[i].target_code, us_pairs[i].second);
    EXPECT_FALSE(us.rows[i].operation);
    EXPECT_FALSE(us.rows[i].excluded);
  }
  const auto eu = europe_phase1_preferred_operation_support_snapshot();
  EXPECT_EQ(eu.phase, "phase-1");
  ASSERT_EQ(eu.rows.size(), 125u);
  for (size_t i = 1; i < eu.rows.size(); ++i) {
    const auto& a = eu.rows[i - 1];
    const auto& b = eu.rows[i];
    EXPECT_TRUE(std::pair(a.source_code, a.target_code) < std::pair(b.source_code, b.target_code));
  }
  EXPECT_EQ(eu.rows.front().source_code, 3034u);
  EXPECT_EQ(eu.rows.front().target_code, 3034u);
  EXPECT_EQ(eu.rows[4].source_code, 3035u);
  EXPECT_EQ(eu.rows[4].target_code, 25801u);
  EXPECT_EQ(eu.rows[64].source_code, 4258u);
  EXPECT_EQ(eu.rows.back().source_code, 25860u);
  EXPECT_EQ(eu.rows.back().target_code, 3035u);
}

// The realisation rule answers one operation code for every pair of
// realisations; transforms of different pairs on different threads must not
// see each other's registration of it. pyproj moves these pairs by a null or
// ballpark step, so the coordinates are those of the plain transform.
TEST(PreferredOperations, TransformsOfOtherPairsOnOtherThreadsDoNotFailEachOther) {
  const std::pair<uint32_t, uint32_t> pairs[] = {{22207, 22307}, {22310, 22210}, {22410, 22810}, {22512, 22612}};
  std::vector<std::pair<Crs, Crs>> crs;
  for (const auto& [a, b] : pairs) crs.emplace_back(Crs::from_epsg(a).value(), Crs::from_epsg(b).value());
  std::atomic<int> failures{0}, moved{0};
  std::vector<std::thread> threads;
  for (const auto& [a, b] : crs) {
    threads.emplace_back([&, &a = a, &b = b] {
      for (int i = 0; i < 3000; ++i) {
        const double x = 480000 + i, y = 5450000 + i;
        auto got = a.transform_to_with_preferred_operation(b, std::nullopt, x, y);
        if (!got.ok()) {
          ++failures;
          continue;
        }
        auto plain = a.transform_to_with_context(b, std::nullopt, x, y);
        if (!plain.ok() || got.value().x != plain.value().x || got.value().y != plain.value().y) ++moved;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(moved.load(), 0);
}

}  // namespace
}  // namespace kxprojection::epsg
