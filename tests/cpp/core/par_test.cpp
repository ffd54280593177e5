#include "core/par.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <thread>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gorvex::Error;
namespace par = gorvex::par;

class ParPools : public ::testing::TestWithParam<size_t> {
 protected:
  kxbase::ThreadPool pool_{GetParam()};
};

TEST_P(ParPools, ChunksCoverTheSliceInOrderWithShortLastChunk) {
  std::vector<int> data(10, 0);
  std::vector<size_t> sizes(4, 0);
  par::chunks_mut(pool_, std::span<int>(data), 3, [&](size_t c, std::span<int> chunk) {
    sizes[c] = chunk.size();
    for (size_t k = 0; k < chunk.size(); ++k) chunk[k] = int(c * 3 + k);
  });
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 3, 1}));
  std::vector<int> expected(10);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(data, expected);

  std::atomic<int> calls{0};
  par::chunks_mut(pool_, std::span<int>(), 4, [&](size_t, std::span<int>) { calls++; });
  EXPECT_EQ(calls.load(), 0);
}

// Chunk 250 fails at once while chunk 3 is still sleeping, so on a multi-thread
// pool the later chunk's failure is recorded first; the lowest chunk must win.
TEST_P(ParPools, LowestFailingChunkIsReported) {
  std::vector<int> data(300 * 4);
  for (int round = 0; round < 3; ++round) {
    auto r = par::try_chunks_mut(pool_, std::span<int>(data), 4, [](size_t c, std::span<int>) -> gorvex::Result<void> {
      if (c == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return kxbase::Err(Error::invalid_data("chunk 3 failed"));
      }
      if (c == 250) return kxbase::Err(Error::invalid_data("chunk 250 failed"));
      return {};
    });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "chunk 3 failed");
  }
  auto ok = par::try_chunks_mut(pool_, std::span<int>(data), 4, [](size_t, std::span<int>) -> gorvex::Result<void> {
    return {};
  });
  EXPECT_TRUE(ok.ok());
}

TEST_P(ParPools, TryMapKeepsIndexOrderOrLowestError) {
  auto squares = par::try_map(pool_, 1000, [](size_t i) -> gorvex::Result<size_t> { return i * i; });
  ASSERT_TRUE(squares.ok());
  ASSERT_EQ(squares->size(), 1000u);
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ((*squares)[i], i * i);

  auto failed = par::try_map(pool_, 1000, [](size_t i) -> gorvex::Result<std::string> {
    if (i == 7 || i == 900) return kxbase::Err(Error::unsupported("item " + std::to_string(i)));
    return std::string("ok");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text(), "item 7");
}

TEST_P(ParPools, ForEachOwnedMovesEachItemIntoItsCall) {
  std::vector<std::unique_ptr<size_t>> items;
  for (size_t i = 0; i < 257; ++i) items.push_back(std::make_unique<size_t>(i * 10));
  std::vector<size_t> seen(items.size(), 0);
  par::for_each_owned(pool_, std::move(items), [&](size_t i, std::unique_ptr<size_t> item) {
    seen[i] = *item + 1;
  });
  for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i * 10 + 1);
}

INSTANTIATE_TEST_SUITE_P(Threads, ParPools, ::testing::Values(1, 8));

class ReadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.ok());
    dir_ = tmp_.path();
  }

  // Bytes that differ per position, so a chunk read at a wrong offset shows.
  std::string write(const std::string& name, size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = 2463534242u;
    for (auto& b : bytes) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      b = uint8_t(x);
    }
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
    contents_[path] = bytes;
    return path;
  }

  gorvex_test::TempDir tmp_{"par"};
  std::string dir_;
  std::map<std::string, std::vector<uint8_t>> contents_;
};

TEST_F(ReadFile, ChunkedAndSequentialReadsGiveTheSameBytes) {
  kxbase::ThreadPool pool(8);
  const struct {
    size_t size;
    bool chunked;
  } cases[] = {
      {(8u << 20) - 1, false},
      {8u << 20, true},
      {(8u << 20) + 12345, true},  // last chunk shorter than 2 MiB
      {0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const std::string path = write("f" + std::to_string(c.size), c.size);
    par::ReadFileTrace trace;
    auto r = par::read_file(pool, path, &trace);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(trace.chunked, c.chunked);
    EXPECT_FALSE(trace.fell_back);
    EXPECT_TRUE(*r == contents_[path]);
  }
}

TEST_F(ReadFile, SingleThreadPoolReadsLargeFilesInOnePiece) {
  kxbase::ThreadPool pool(1);
  const std::string path = write("big", 8u << 20);
  par::ReadFileTrace trace;
  auto r = par::read_file(pool, path, &trace);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(trace.chunked);
  EXPECT_TRUE(*r == contents_[path]);
}

TEST_F(ReadFile, FileGrowingDuringChunkedReadIsReadAgain) {
  kxbase::ThreadPool pool(4);
  const std::string path = write("grows", 8u << 20);
  par::ReadFileTrace trace;
  trace.after_chunks = [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "tail"; };
  auto r = par::read_file(pool, path, &trace);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(trace.chunked);
  EXPECT_TRUE(trace.fell_back);
  auto expected = contents_[path];
  expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
  EXPECT_TRUE(*r == expected);
}

TEST_F(ReadFile, FailuresAreIoErrorsOfTheirKind) {
  auto missing = par::read_file(dir_ + "/missing.tif");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_not_found());
  EXPECT_TRUE(Error(missing.error()).is_not_found());

  auto directory = par::read_file(dir_);
  ASSERT_FALSE(directory.ok());
  EXPECT_FALSE(directory.error().is_not_found());
}

}  // namespace
