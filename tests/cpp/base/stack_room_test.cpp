#include "base/stack_room.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/small_stack.h"

namespace {

// Descends with a 2 KiB frame while the stack has room; returns the depth.
__attribute__((noinline)) size_t descend(size_t depth) {
  volatile char frame[2048];
  std::memset(const_cast<char*>(frame), static_cast<int>(depth), sizeof frame);
  if (!kxbase::stack_has_room()) return depth;
  return descend(depth + 1) + (frame[depth % sizeof frame] & 0);
}

TEST(StackRoom, StopsARecursionBeforeTheEndOfASmallThreadStack) {
  for (size_t bytes : gorvex_test::kSmallStacks) {
    size_t reached = 0;
    ASSERT_TRUE(gorvex_test::run_with_stack(bytes, [&] { reached = descend(0); }));
    // Returning at all is the point; the descent also used the stack it had.
    EXPECT_GT(reached, 8u) << bytes;
  }
}

TEST(StackRoom, TheMainThreadHasRoomAndAHugeReserveDoesNot) {
  EXPECT_TRUE(kxbase::stack_has_room());
  EXPECT_FALSE(kxbase::stack_has_room(size_t{1} << 40));
}

}  // namespace
