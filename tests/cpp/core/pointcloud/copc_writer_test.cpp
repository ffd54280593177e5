#include "core/pointcloud/copc_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace gorvex::pointcloud {
namespace {

constexpr uint64_t kRecord = 30;  // point format 6

struct Cloud {
  LasHeader header;
  std::vector<uint8_t> records;
};

// n format-6 records: a third spread over a 100 m cube, the rest in a few
// dense clusters (some on one spot, so nodes go down to the deepest level
// and below the codes' resolution); GPS times in acquisition order or not.
Cloud make_cloud(uint64_t n, bool time_ordered) {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int32_t> wide(0, 10000);
  std::normal_distribution<double> near(0, 30);
  Cloud c;
  c.records.assign(n * kRecord, 0);
  std::array<int32_t, 3> lo{INT32_MAX, INT32_MAX, INT32_MAX}, hi{INT32_MIN, INT32_MIN, INT32_MIN};
  for (uint64_t i = 0; i < n; ++i) {
    uint8_t* r = c.records.data() + i * kRecord;
    std::array<int32_t, 3> xyz;
    const uint64_t kind = i % 6;
    for (int a = 0; a < 3; ++a) {
      if (kind < 2) xyz[a] = wide(rng);
      else if (kind == 5) xyz[a] = 7777;
      else xyz[a] = static_cast<int32_t>(1000 * (kind + a) + near(rng));
      lo[a] = std::min(lo[a], xyz[a]);
      hi[a] = std::max(hi[a], xyz[a]);
    }
    std::memcpy(r, xyz.data(), 12);
    const uint16_t intensity = static_cast<uint16_t>(i * 7);
    std::memcpy(r + 12, &intensity, 2);
    r[14] = 0x11;
    r[16] = static_cast<uint8_t>(i % 5);
    const double gps = time_ordered ? 1000.0 + static_cast<double>(i) * 1e-4 : static_cast<double>(rng() % 100000);
    std::memcpy(r + 22, &gps, 8);
  }
  LasHeader& h = c.header;
  h.point_format = 6;
  h.point_record_length = kRecord;
  h.point_count = n;
  h.points_by_return[0] = n;
  for (int a = 0; a < 3; ++a) {
    h.min[a] = lo[a] * h.scale[a];
    h.max[a] = hi[a] * h.scale[a];
  }
  return c;
}

// The octree keeps positions in 32 bits below 2^32 points; 64-bit positions
// must give the very same file, through the pool's partitioned sort (more
// than 2^18 records) and the in-cache one, in time order and not.
TEST(CopcWrite, NarrowAndWidePositionsWriteTheSameFile) {
  for (const bool time_ordered : {true, false}) {
    SCOPED_TRACE(time_ordered ? "time ordered" : "times shuffled");
    const Cloud c = make_cloud(400000, time_ordered);
    copc_write::Limits narrow;
    narrow.capacity = 2000;
    copc_write::Limits wide = narrow;
    wide.wide_positions = true;
    auto a = copc_write::build(c.header, c.records.data(), 400000, narrow, "test");
    auto b = copc_write::build(c.header, c.records.data(), 400000, wide, "test");
    ASSERT_TRUE(a.ok()) << a.error().text();
    ASSERT_TRUE(b.ok()) << b.error().text();
    EXPECT_GT(a.value().size(), 40u);  // many nodes, several levels
    ASSERT_EQ(a.value().size(), b.value().size());
    for (size_t k = 0; k < a.value().size(); ++k) EXPECT_EQ(a.value()[k], b.value()[k]) << "segment " << k;
  }
}

}  // namespace
}  // namespace gorvex::pointcloud
