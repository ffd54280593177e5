#include "core/pointcloud/copc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace gorvex::pointcloud {
namespace {

void put_entry(std::vector<uint8_t>& out, VoxelKey k, uint64_t offset, int32_t size, int32_t count) {
  uint8_t e[32];
  std::memcpy(e, &k.level, 4);
  std::memcpy(e + 4, &k.x, 4);
  std::memcpy(e + 8, &k.y, 4);
  std::memcpy(e + 12, &k.z, 4);
  std::memcpy(e + 16, &offset, 8);
  std::memcpy(e + 24, &size, 4);
  std::memcpy(e + 28, &count, 4);
  out.insert(out.end(), e, e + 32);
}

// Memory that counts the reads made of it.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(std::vector<uint8_t> data) : data_(std::move(data)) {}
  uint64_t size() const override { return data_.size(); }
  Result<size_t> read_at(uint64_t offset, std::span<uint8_t> out) const override {
    ++reads;
    if (offset >= data_.size()) return size_t{0};
    const size_t n = std::min<size_t>(out.size(), data_.size() - offset);
    std::memcpy(out.data(), data_.data() + offset, n);
    return n;
  }
  mutable std::atomic<int> reads{0};

 private:
  std::vector<uint8_t> data_;
};

Copc cube_100() {
  Copc c;
  c.center = {50, 50, 50};
  c.halfsize = 50;
  c.spacing = 10;
  return c;
}

TEST(Copc, PagesPointersAndTraversal) {
  // Root page at 0: the root (10 points), an empty node (1,1,0,0) whose child
  // has points, and a pointer for (1,0,0,0) to the child page at 200.
  std::vector<uint8_t> file;
  put_entry(file, {0, 0, 0, 0}, 1000, 50, 10);
  put_entry(file, {1, 1, 0, 0}, 0, 0, 0);
  put_entry(file, {2, 2, 0, 0}, 1100, 40, 4);
  put_entry(file, {1, 0, 0, 0}, 200, 69, -1);
  file.resize(200, 0);
  // Child page: the node itself, its child, then 5 trailing bytes (ignored);
  // and a second pointer for (1,0,0,0) at 300 that must not replace the data.
  put_entry(file, {1, 0, 0, 0}, 1200, 30, 7);
  put_entry(file, {2, 0, 0, 0}, 1300, 20, 3);
  file.insert(file.end(), {1, 2, 3, 4, 5});
  file.resize(300, 0);
  put_entry(file, {1, 0, 0, 0}, 200, 69, -1);
  auto bytes = std::make_shared<CountingSource>(file);
  Source source(Source::Kind::Memory, bytes);
  Copc c = cube_100();
  ASSERT_TRUE(c.load_page(source, 0, 128).ok());
  auto all = c.all_nodes(source);
  ASSERT_TRUE(all.ok()) << all.error().text();
  std::vector<VoxelKey> keys;
  for (const CopcNode& n : all.value()) keys.push_back(n.key);
  EXPECT_EQ(keys, (std::vector<VoxelKey>{{0, 0, 0, 0}, {1, 0, 0, 0}, {2, 0, 0, 0}, {2, 2, 0, 0}}));
  EXPECT_EQ(c.nodes.at({1, 0, 0, 0}).point_count, 7);
  ASSERT_TRUE(c.load_page(source, 300, 32).ok());
  EXPECT_EQ(c.nodes.at({1, 0, 0, 0}).point_count, 7);  // the data entry stays
  // Pages are read once per offset.
  const int reads = bytes->reads;
  ASSERT_TRUE(c.load_page(source, 200, 69).ok());
  ASSERT_TRUE(c.walk(source, std::nullopt, 5).ok());
  EXPECT_EQ(bytes->reads, reads);
  // Depth first, the child (1,1,1) of each node first; max level cuts.
  auto level1 = c.walk(source, std::nullopt, 1);
  ASSERT_TRUE(level1.ok());
  ASSERT_EQ(level1.value().size(), 2u);
  EXPECT_EQ(level1.value()[1].key, (VoxelKey{1, 0, 0, 0}));
  // A box touching the face x = 50 of the cube of (1,0,0,0) keeps it; one
  // just beyond drops it (and its subtree).
  auto touching = c.walk(source, std::array<double, 6>{50, 0, 0, 60, 10, 10}, 5);
  ASSERT_TRUE(touching.ok());
  bool found = false;
  for (const CopcNode& n : touching.value()) found |= n.key == VoxelKey{1, 0, 0, 0};
  EXPECT_TRUE(found);
  auto beyond = c.walk(source, std::array<double, 6>{50.001, 0, 0, 60, 10, 10}, 5);
  ASSERT_TRUE(beyond.ok());
  for (const CopcNode& n : beyond.value()) EXPECT_NE(n.key, (VoxelKey{1, 0, 0, 0}));
}

TEST(Copc, RefusesHugePagesAndReportsUnreadableOnes) {
  Source source = Source::memory(std::vector<uint8_t>(64, 0));
  Copc c = cube_100();
  auto huge = c.load_page(source, 0, (uint64_t{1} << 30) + 1);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().text(), "a COPC hierarchy page of 1073741825 bytes");
  EXPECT_EQ(huge.error().kind(), Error::Kind::InvalidData);
  auto outside = c.load_page(source, 32, uint64_t{1} << 30);  // exactly 2^30 passes the size rule
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().kind(), Error::Kind::Io);
  // No root in the hierarchy: nothing, not an error.
  auto none = c.walk(source, std::nullopt, 10);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());
}

TEST(Copc, NodeJson) {
  CopcNode n{{2, 1, 3, 0}, 1234, 567, 89};
  EXPECT_EQ(copc_node_json(n), "{\"key\":{\"level\":2,\"x\":1,\"y\":3,\"z\":0},\"offset\":1234,\"byte_size\":567,\"point_count\":89}");
}

}  // namespace
}  // namespace gorvex::pointcloud
