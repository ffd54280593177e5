#include "base/cancel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "base/dataset_lock.h"
#include "base/thread_pool.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

class CancelledPool : public ::testing::TestWithParam<size_t> {};

// Cancelled part way, a loop stops handing out indices, the caller gets
// Cancelled once every started call is over, and the pool works on.
TEST_P(CancelledPool, StopsHandingOutIndicesAndThrowsCancelled) {
  kxbase::ThreadPool pool(GetParam());
  kxbase::CancelToken token;
  kxbase::CancelScope scope(&token);
  std::atomic<size_t> ran{0};
  std::atomic<int> running{0};
  EXPECT_THROW(pool.parallel_for(10000,
                                 [&](size_t i) {
                                   running++;
                                   if (++ran == 50) token.cancel();
                                   std::this_thread::sleep_for(std::chrono::microseconds(20));
                                   running--;
                                 }),
               kxbase::Cancelled);
  EXPECT_EQ(running.load(), 0);
  EXPECT_LT(ran.load(), 50u + 2 * GetParam());
  token.reset();
  std::atomic<size_t> total{0};
  pool.parallel_for(100, [&](size_t) { total++; });
  EXPECT_EQ(total.load(), 100u);
}

// Workers run the issuer's loop under its token: a loop nested inside a
// worker's call stops too, and the outer loop reports Cancelled.
TEST_P(CancelledPool, NestedLoopsOnWorkersSeeTheIssuersToken) {
  kxbase::ThreadPool pool(GetParam());
  kxbase::CancelToken token;
  kxbase::CancelScope scope(&token);
  std::atomic<size_t> seen{0};
  EXPECT_THROW(pool.parallel_for(64,
                                 [&](size_t i) {
                                   if (kxbase::current_cancel_token() == &token) seen++;
                                   if (i == 3) token.cancel();
                                   pool.parallel_for(8, [&](size_t) {});
                                 }),
               kxbase::Cancelled);
  EXPECT_GE(seen.load(), 1u);
}

TEST_P(CancelledPool, LoopsOfOtherWorkRunWhole) {
  kxbase::ThreadPool pool(GetParam());
  kxbase::CancelToken token;
  token.cancel();
  {
    kxbase::CancelScope scope(&token);
    size_t calls = 0;
    EXPECT_THROW(pool.parallel_for(10, [&](size_t) { calls++; }), kxbase::Cancelled);  // checked on entry
    EXPECT_EQ(calls, 0u);
  }
  // Another thread's work carries no token; nor does this thread's outside the scope.
  std::atomic<size_t> total{0};
  std::thread other([&] { pool.parallel_for(1000, [&](size_t) { total++; }); });
  other.join();
  pool.parallel_for(1000, [&](size_t) { total++; });
  EXPECT_EQ(total.load(), 2000u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CancelledPool, ::testing::Values(1, 2, 8));

TEST(CancelScope, NestsAndRestores) {
  kxbase::CancelToken a, b;
  EXPECT_EQ(kxbase::current_cancel_token(), nullptr);
  {
    kxbase::CancelScope outer(&a);
    {
      kxbase::CancelScope inner(&b);
      b.cancel();
      EXPECT_TRUE(kxbase::cancel_requested());
    }
    EXPECT_EQ(kxbase::current_cancel_token(), &a);
    EXPECT_FALSE(kxbase::cancel_requested());
  }
  EXPECT_EQ(kxbase::current_cancel_token(), nullptr);
}

// A writer waiting for another's lock stops waiting when its work is
// cancelled, long before the time limit, and says so.
TEST(DatasetLockCancel, WaitEndsWithInterruptedWhenCancelled) {
  gorvex_test::TempDir dir("cancel_lock");
  const std::string path = dir.path() + "/held.bin";
  std::ofstream(path) << "x";
  const int held = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  kxbase::CancelToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    token.cancel();
  });
  const Clock::time_point start = Clock::now();
  kxbase::CancelScope scope(&token);
  auto file = kxbase::DatasetLock::acquire(path);
  auto folder = kxbase::DatasetLock::acquire_folder(path);  // cancelled already: no wait at all
  canceller.join();
  ::close(held);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().kind(), kxbase::IoErrorKind::Interrupted);
  EXPECT_NE(file.error().text().find(path), std::string::npos) << file.error().text();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  // The folder was free: a lock that needs no wait is still taken.
  EXPECT_TRUE(folder.ok());
}

}  // namespace
