#include "base/dataset_lock.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.h"

namespace kxbase {
namespace {

using Clock = std::chrono::steady_clock;

// A reader's shared lock on a folder waits for a writer of another process
// between its renames; it never waits for readers, nor for a writer of its
// own process (an append reading what it then writes back, or a write
// reading its sources on the worker pool, would wait for itself until it
// timed out).
TEST(DatasetLock, ReadersWaitForWritersOfTheFolderOnly) {
  gorvex_test::TempDir dir("lock-shared");
  const std::string member = dir.path() + "/set.shp";

  // Another process holds the folder for 300 ms.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = DatasetLock::acquire_folder(member);
    const char c = held.ok() ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  const auto t0 = Clock::now();
  {
    auto reader = DatasetLock::acquire_folder_shared(member);
    ASSERT_TRUE(reader.ok());
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(200));
    // A second reader meanwhile does not wait for the first.
    const auto t1 = Clock::now();
    auto second = DatasetLock::acquire_folder_shared(member);
    ASSERT_TRUE(second.ok());
    EXPECT_LT(Clock::now() - t1, std::chrono::milliseconds(200));
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  // A writer on this thread: its own reads go through at once.
  {
    auto writer = DatasetLock::acquire_folder(member);
    ASSERT_TRUE(writer.ok());
    const auto t2 = Clock::now();
    auto own = DatasetLock::acquire_folder_shared(member);
    ASSERT_TRUE(own.ok());
    EXPECT_LT(Clock::now() - t2, std::chrono::milliseconds(200));

    // Nor on another thread of this process: a write may read its sources
    // on the worker pool while its own thread holds the lock.
    std::thread other([&] {
      const auto t3 = Clock::now();
      auto r = DatasetLock::acquire_folder_shared(member);
      EXPECT_TRUE(r.ok());
      EXPECT_LT(Clock::now() - t3, std::chrono::milliseconds(200));
    });
    other.join();
  }
  // With the writer gone, a new writer and a reader of this thread follow
  // one another again.
  auto again = DatasetLock::acquire_folder(member);
  ASSERT_TRUE(again.ok());
}

}  // namespace
}  // namespace kxbase
