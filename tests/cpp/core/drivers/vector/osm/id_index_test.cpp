#include "core/drivers/vector/osm/id_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using gorvex::drivers::osm::IdIndex;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Every id is found at its last arrival, and ids between and around them are
// not found, whatever the order and spread of the ids.
void expect_finds_exactly(const std::vector<int64_t>& ids) {
  std::map<int64_t, uint32_t> last;
  for (size_t i = 0; i < ids.size(); ++i) last[ids[i]] = static_cast<uint32_t>(i);
  const IdIndex index(ids);
  for (const auto& [id, at] : last) {
    EXPECT_EQ(index.find(id), std::optional<uint32_t>(at)) << id;
    if (id != kMin && !last.count(id - 1)) EXPECT_EQ(index.find(id - 1), std::nullopt) << id - 1;
    if (id != kMax && !last.count(id + 1)) EXPECT_EQ(index.find(id + 1), std::nullopt) << id + 1;
  }
  for (const int64_t far : {kMin, kMax, int64_t{0}})
    if (!last.count(far)) EXPECT_EQ(index.find(far), std::nullopt) << far;
}

TEST(OsmIdIndex, FindsEveryIdOfSortedUnsortedAndClusteredInput) {
  std::mt19937_64 rng(11);
  struct Row {
    std::string name;
    std::vector<int64_t> ids;
  };
  std::vector<Row> rows;
  // The ways of a real extract: a few clusters far apart, unsorted, so that
  // one bucket holds far more keys than a short scan covers.
  rows.push_back({"clustered ways of an extract",
                  {158788812, 53588781, 158788810, 156255508, 54932035, 16946553, 52083876, 55081202, 16946600,
                   16946559, 16945846, 54932037, 16946584, 8361329,   16945926, 52083878, 3084923,  8361331,
                   54932038,  16946620, 157868709, 52083877, 53588764, 49161822, 49161823, 53588782, 54932044,
                   49161817,  53588780, 53588749, 4673618,  53638158, 53588748, 50772651, 158788824, 54932042,
                   53152061,  53638215, 157868710, 54932036, 54932039, 55081204, 55071941, 157868707}});
  std::vector<int64_t> dense_runs;  // sorted runs of consecutive ids, far apart
  for (int64_t base : {int64_t{10}, int64_t{1} << 40, (int64_t{1} << 40) + 5000})
    for (int64_t k = 0; k < 300; ++k) dense_runs.push_back(base + k);
  rows.push_back({"sorted runs far apart", dense_runs});
  std::vector<int64_t> shuffled = dense_runs;
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  rows.push_back({"the same runs shuffled", shuffled});
  std::vector<int64_t> spread;
  for (int k = 0; k < 2000; ++k) spread.push_back(static_cast<int64_t>(rng()));
  rows.push_back({"random ids over the whole range", spread});
  rows.push_back({"repeated ids keep their last arrival", {5, 3, 5, 9, 3, 3, -2, 9}});
  rows.push_back({"the extremes of the range", {kMax, kMin}});
  rows.push_back({"the extremes sorted, with zero", {kMin, 0, kMax}});
  rows.push_back({"one id", {42}});
  rows.push_back({"no ids", {}});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    expect_finds_exactly(r.ids);
  }
}

}  // namespace
