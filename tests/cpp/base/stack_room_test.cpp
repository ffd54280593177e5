#include "base/stack_room.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "support/small_stack.h"

namespace {

// Descends with a 2 KiB frame while 32 KiB of stack are left; returns the
// depth reached.
__attribute__((noinline)) size_t descend(size_t depth) {
  volatile char frame[2048];
  std::memset(const_cast<char*>(frame), static_cast<int>(depth), sizeof frame);
  if (!kxbase::stack_has_room(32 * 1024)) return depth;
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

TEST(StackRoom, DeepWorkRunsOnALargeEnoughStackFromAnyThread) {
  for (size_t bytes : gorvex_test::kSmallStacks) {
    bool roomy = false;
    int value = 0;
    ASSERT_TRUE(gorvex_test::run_with_stack(bytes, [&] {
      value = kxbase::with_stack(size_t{8} << 20, [&] {
        roomy = kxbase::stack_has_room(size_t{7} << 20);
        return 42;
      });
    }));
    EXPECT_TRUE(roomy) << bytes;
    EXPECT_EQ(value, 42);
  }
  // Exceptions reach the caller.
  bool caught = false;
  ASSERT_TRUE(gorvex_test::run_with_stack(256 * 1024, [&] {
    try {
      kxbase::with_stack(size_t{8} << 20, [] { throw std::runtime_error("x"); });
    } catch (const std::runtime_error&) {
      caught = true;
    }
  }));
  EXPECT_TRUE(caught);
}

}  // namespace
