#include "base/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <vector>

namespace {

class ThreadPoolSizes : public ::testing::TestWithParam<size_t> {};

TEST_P(ThreadPoolSizes, RunsEveryIndexExactlyOnce) {
  kxbase::ThreadPool pool(GetParam());
  std::vector<std::atomic<int>> hits(10007);
  pool.parallel_for(hits.size(), [&](size_t i) { hits[i]++; });
  for (auto& h : hits) ASSERT_EQ(h.load(), 1);
}

TEST_P(ThreadPoolSizes, NestedLoopsFinish) {
  kxbase::ThreadPool pool(GetParam());
  std::atomic<size_t> total{0};
  pool.parallel_for(64, [&](size_t) {
    pool.parallel_for(64, [&](size_t) { total++; });
  });
  EXPECT_EQ(total.load(), 64u * 64u);
}

TEST_P(ThreadPoolSizes, ConcurrentCallersShareThePool) {
  kxbase::ThreadPool pool(GetParam());
  std::atomic<size_t> total{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&] { pool.parallel_for(1000, [&](size_t) { total++; }); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(total.load(), 4000u);
}

// A throwing body (say, an allocation failure) must neither terminate the
// process from a worker nor leave workers running after the caller unwound.
TEST_P(ThreadPoolSizes, ExceptionReachesTheCallerAfterAllCallsEnd) {
  kxbase::ThreadPool pool(GetParam());
  std::atomic<int> running{0};
  EXPECT_THROW(pool.parallel_for(500,
                                 [&](size_t i) {
                                   running++;
                                   if (i == 5) throw std::runtime_error("boom");
                                   running--;
                                 }),
               std::runtime_error);
  // Only the throwing call is left counted: nothing runs after the throw returned.
  EXPECT_EQ(running.load(), 1);
  std::atomic<size_t> total{0};
  pool.parallel_for(100, [&](size_t) { total++; });
  EXPECT_EQ(total.load(), 100u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ThreadPoolSizes, ::testing::Values(1, 2, 8));

}  // namespace

namespace {

TEST_P(ThreadPoolSizes, SubmittedTasksRunWithoutBlockingTheCaller) {
  kxbase::ThreadPool pool(GetParam());
  std::mutex mu;
  std::condition_variable cv;
  int ran = 0;
  for (int i = 0; i < 5; ++i)
    pool.submit([&] {
      std::lock_guard<std::mutex> lock(mu);
      ++ran;
      cv.notify_all();
    });
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ran == 5; }));
}

TEST(ThreadPool, SubmittedTaskThatThrowsLeavesThePoolUsable) {
  kxbase::ThreadPool pool(4);
  std::atomic<bool> done{false};
  pool.submit([] { throw std::runtime_error("ignored"); });
  pool.submit([&] { done = true; });
  std::atomic<int> total{0};
  pool.parallel_for(100, [&](size_t) { total++; });
  EXPECT_EQ(total.load(), 100);
  for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(done.load());
}

}  // namespace
