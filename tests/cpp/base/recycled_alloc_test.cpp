#include "base/recycled_alloc.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using Vec = std::vector<double, kxbase::RecycledAlloc<double>>;

// A block freed by a thread serves its next allocation of that size, and
// only of that size; blocks freed by another thread, or while the thread's
// cache is gone, are plain memory.
TEST(RecycledAlloc, FreedBlocksServeTheNextAllocationOfTheirSize) {
  const double* first = nullptr;
  {
    Vec a(8192, 1.0);
    first = a.data();
  }
  Vec b(8192);
  EXPECT_EQ(b.data(), first);
  Vec c(8192);  // the only kept block is in use
  EXPECT_NE(c.data(), first);
  Vec d(100);
  EXPECT_NE(d.data(), first);

  Vec moved;
  std::thread([&] {
    Vec on_other(4096, 2.0);
    moved = std::move(on_other);
  }).join();
  EXPECT_EQ(moved.size(), 4096u);
  EXPECT_EQ(moved[4095], 2.0);
  moved = Vec();  // freed here, kept by this thread

  // Blocks above the kept size go back at once; many blocks fit.
  std::vector<Vec> many;
  for (int i = 0; i < 100; ++i) many.emplace_back(1000, double(i));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(many[i][999], double(i));
  many.clear();
  Vec big(kxbase::recycled_detail::BlockCache::kMaxBytes / sizeof(double) + 1, 3.0);
  EXPECT_EQ(big.back(), 3.0);
}

// A vector that outlives the thread's cache frees its block without touching
// the cache: thread-locals are destroyed in the reverse order of their
// construction, and `late` is made before its first allocation makes the cache.
TEST(RecycledAlloc, BlocksFreedAfterTheThreadsCacheAreReleased) {
  std::thread([] {
    thread_local Vec late;
    late.assign(64, 1.0);
    EXPECT_EQ(late[63], 1.0);
  }).join();
}

}  // namespace
