#include "base/mapped_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/file_io.h"
#include "support/temp_dir.h"

namespace {

// A mapped file cut short under its reader: the pages past the new end read
// as zeros instead of ending the process, and a watch on that file (only that
// file) reports it.
TEST(MappedFile, TruncationUnderTheReaderIsReportedNotFatal) {
  gorvex_test::TempDir dir("mapped");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("big"), other = dir.file("other");
  gorvex_test::write_file(path, std::string(1 << 20, 'x'));
  gorvex_test::write_file(other, std::string(1 << 16, 'y'));
  const kxbase::MappingWatch watch(path), other_watch(other);
  auto mapped = kxbase::MappedFile::open(path);
  auto untouched = kxbase::MappedFile::open(other);
  ASSERT_TRUE(mapped && untouched);
  const auto bytes = (*mapped)->bytes();
  EXPECT_EQ(bytes[700000], 'x');
  EXPECT_FALSE(watch.faulted());
  ASSERT_EQ(::truncate(path.c_str(), 8192), 0);
  // Several threads meet the fault at once, at different places.
  std::vector<int> seen(4, -1);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seen.size(); ++t)
    threads.emplace_back([&, t] { seen[t] = bytes[100000 + 200000 * t]; });
  for (auto& th : threads) th.join();
  for (int v : seen) EXPECT_EQ(v, 0);
  EXPECT_EQ(bytes[100], 'x');  // before the new end: the file's own bytes
  EXPECT_TRUE(watch.faulted());
  EXPECT_FALSE(other_watch.faulted());
  EXPECT_EQ((*untouched)->bytes()[1000], 'y');
  // A watch made after the fault does not see it.
  EXPECT_FALSE(kxbase::MappingWatch(path).faulted());
}

}  // namespace
