#include "core/range_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "support/oracle_skip.h"

namespace {

using gorvex::Error;
using gorvex::Extent;
using gorvex::http::HttpOptions;
using gorvex::http::RangeReader;
using gorvex::http::Remote;
using gorvex_test::LoopbackServer;
using gorvex_test::object_byte;
using gorvex_test::ScopedEnv;

class RangeReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.ok()) GORVEX_ORACLE_SKIP() << "python3 could not start the loopback server";
    env.set("GORVEX_HTTP_RETRY_DELAY", "0.01");
    env.set("GORVEX_HTTP_BLOCK_SIZE", "1024");
  }

  RangeReader open(const std::string& path) {
    auto r = RangeReader::open(Remote::http(server.url(path)));
    EXPECT_TRUE(r.ok()) << r.error().text();
    server.reset();  // count the requests after opening
    return std::move(r).value();
  }

  static void expect_object_bytes(const std::vector<uint8_t>& got, uint64_t from) {
    for (size_t i = 0; i < got.size(); ++i)
      if (got[i] != object_byte(from + i)) {
        ADD_FAILURE() << "byte " << from + i << " differs";
        return;
      }
  }

  std::vector<uint8_t> read(RangeReader& r, uint64_t offset, size_t n, size_t expect_n) {
    std::vector<uint8_t> buf(n);
    r.seek(offset);
    auto got = r.read(buf);
    EXPECT_TRUE(got.ok()) << got.error().text();
    if (!got.ok()) return {};
    EXPECT_EQ(*got, expect_n);
    buf.resize(*got);
    expect_object_bytes(buf, offset);
    return buf;
  }

  ScopedEnv env;
  LoopbackServer server;
};

TEST_F(RangeReaderTest, OpensWithOneBlockRequestAndReadsThroughTheCache) {
  auto first = RangeReader::open(Remote::http(server.url("/obj/10000")));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(server.ranges(), std::vector<std::string>{"bytes=0-1023"});
  server.reset();
  RangeReader r = std::move(first).value();
  EXPECT_EQ(r.size(), 10000u);
  EXPECT_EQ(r.block_size(), 1024u);

  read(r, 10, 100, 100);                 // block 0: cached at opening
  EXPECT_EQ(r.position(), 110u);
  read(r, 1019, 10, 10);                 // straddles blocks 0 and 1: one request for block 1
  read(r, 3000, 3000, 3000);             // blocks 2..5: one request for the missing run
  read(r, 1500, 2000, 2000);             // all cached
  read(r, 9990, 100, 10);                // near the end: only what is there
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"bytes=1024-2047", "bytes=2048-6143", "bytes=9216-9999"}));

  std::vector<uint8_t> buf(10);
  r.seek(20000);  // a seek beyond the end reads nothing
  auto n = r.read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  EXPECT_EQ(r.stats().requests, 4u);  // opening included
}

TEST_F(RangeReaderTest, StraddlingReadOfTwoMissingBlocksIsOneRequest) {
  RangeReader r = open("/obj/10000");
  read(r, 2043, 10, 10);
  EXPECT_EQ(server.ranges(), std::vector<std::string>{"bytes=1024-3071"});
}

TEST_F(RangeReaderTest, PrefetchBridgesGapsOfUpToTwoBlocks) {
  struct C {
    std::vector<Extent> extents;
    std::vector<std::string> requests;
  };
  const std::vector<C> cases = {
      // Blocks 3, 5 and 9: 3..5 together, 9 alone.
      {{{3 * 1024 + 5, 10}, {5 * 1024, 1024}, {9 * 1024 + 1000, 1}},
       {"bytes=3072-6143", "bytes=9216-10239"}},
      // Blocks 3 and 6: two blocks between them are fetched along.
      {{{3 * 1024, 1}, {6 * 1024, 1}}, {"bytes=3072-7167"}},
      // Blocks 3 and 7: too far apart.
      {{{3 * 1024, 1}, {7 * 1024, 1}}, {"bytes=3072-4095", "bytes=7168-8191"}},
      // Overlapping and unordered extents, zero lengths and extents past the end.
      {{{5000, 3000}, {4096, 10}, {100, 0}, {50000, 10}}, {"bytes=4096-8191"}},
  };
  for (const auto& c : cases) {
    RangeReader r = open("/obj/20000");
    ASSERT_TRUE(r.prefetch(c.extents).ok());
    EXPECT_EQ(server.ranges(), c.requests);
    server.reset();
    // Everything announced is now served from the cache.
    for (const auto& e : c.extents)
      if (e.length > 0 && e.offset < r.size()) read(r, e.offset, e.length, std::min<uint64_t>(e.length, r.size() - e.offset));
    EXPECT_TRUE(server.ranges().empty());
  }
}

TEST_F(RangeReaderTest, EvictsInFirstFetchOrderBeyondCapacity) {
  env.set("GORVEX_HTTP_CACHE_SIZE", "0");  // capacity: the floor of 16 blocks
  RangeReader r = open("/obj/40000");
  EXPECT_EQ(r.capacity(), 16u);
  // Block 0 (cached at opening) is read after every other block: recent use
  // does not keep it, first insertion decides.
  for (uint64_t b = 1; b <= 15; ++b) {
    read(r, b * 1024, 1, 1);
    read(r, 0, 1, 1);
  }
  EXPECT_EQ(server.log().size(), 15u);
  server.reset();
  read(r, 16 * 1024, 1, 1);  // the 17th block
  read(r, 0, 1, 1);          // block 0 went first: fetched again
  read(r, 15 * 1024, 1, 1);  // still cached
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"bytes=16384-17407", "bytes=0-1023"}));
}

TEST_F(RangeReaderTest, ServerIgnoringRangeIsReadWholeOnce) {
  RangeReader r = open("/norange/5000");
  EXPECT_TRUE(r.holds_whole());
  EXPECT_EQ(r.size(), 5000u);
  read(r, 4000, 2000, 1000);
  ASSERT_TRUE(r.prefetch(std::vector<Extent>{{0, 5000}}).ok());
  EXPECT_TRUE(server.ranges().empty());
}

TEST_F(RangeReaderTest, LargeWholeObjectIsSpooledNotHeldInMemory) {
  // Cap: the larger of the cache budget and 16 blocks, here 16 KiB.
  env.set("GORVEX_HTTP_CACHE_SIZE", "0");
  RangeReader r = open("/norange/300000");
  EXPECT_TRUE(r.holds_whole());
  EXPECT_EQ(r.size(), 300000u);
  read(r, 0, 10, 10);
  read(r, 123456, 70000, 70000);
  read(r, 299990, 100, 10);
  EXPECT_TRUE(server.ranges().empty());
}

TEST_F(RangeReaderTest, OpeningFailures) {
  auto star = RangeReader::open(Remote::http(server.url("/star/5000")));
  ASSERT_FALSE(star.ok());
  EXPECT_EQ(star.error().text(), "HTTP: " + server.url("/star/5000") + ": no Content-Range in a 206 response");

  auto missing = RangeReader::open(Remote::http(server.url("/status/404")));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), Error::Kind::Http);
  EXPECT_EQ(missing.error().message(), server.url("/status/404") + ": status 404");
}

TEST_F(RangeReaderTest, EmptyObjectHasSizeZero) {
  RangeReader r = open("/obj/0");
  EXPECT_EQ(r.size(), 0u);
  std::vector<uint8_t> buf(10);
  auto n = r.read(buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);
  EXPECT_TRUE(server.ranges().empty());
}

TEST_F(RangeReaderTest, ShortAnswerIsAnIoErrorAndLeavesPosition) {
  RangeReader r = open("/short/10000");
  std::vector<uint8_t> buf(100);
  r.seek(5000);
  auto n = r.read(buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().kind(), Error::Kind::Io);
  EXPECT_EQ(n.error().text(), server.url("/short/10000") +
                                  ": bytes 4096-5119: unexpected response (status 206, 512 bytes)");
  EXPECT_EQ(r.position(), 5000u);
  read(r, 0, 100, 100);  // stored blocks still serve
}

TEST_F(RangeReaderTest, LaterRequestFailureIsAnIoErrorCarryingTheHttpText) {
  env.set("GORVEX_HTTP_MAX_RETRY", "0");
  RangeReader r = open("/obj/10000");
  const std::string url = server.url("/obj/10000");
  server.stop();  // every later request fails to connect
  std::vector<uint8_t> buf(10);
  r.seek(5000);
  auto n = r.read(buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().kind(), Error::Kind::Io);
  EXPECT_EQ(n.error().text().rfind("HTTP: " + url + ": ", 0), 0u) << n.error().text();
  EXPECT_EQ(r.position(), 5000u);
}

TEST_F(RangeReaderTest, ClonesShareOneCacheAcrossThreads) {
  RangeReader r = open("/obj/65536");
  std::vector<std::thread> threads;
  std::vector<bool> ok(8, false);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t, clone = r]() mutable {
      bool good = true;
      for (uint64_t i = 0; i < 64; ++i) {
        const uint64_t offset = ((i * 7 + static_cast<uint64_t>(t) * 13) % 64) * 1024 + 100;
        std::vector<uint8_t> buf(50);
        clone.seek(offset);
        auto n = clone.read(buf);
        if (!n.ok() || *n != 50) good = false;
        for (size_t k = 0; good && k < 50; ++k) good = buf[k] == object_byte(offset + k);
      }
      ok[static_cast<size_t>(t)] = good;
    });
  }
  for (auto& th : threads) th.join();
  for (bool b : ok) EXPECT_TRUE(b);
  EXPECT_EQ(server.log().size(), 63u);  // each block fetched once (block 0 came with opening)
  EXPECT_EQ(r.position(), 0u);          // clones move their own positions only
}

TEST_F(RangeReaderTest, ByteSourceViewReadsExactRanges) {
  RangeReader r = open("/obj/3000");
  auto src = r.as_source();
  EXPECT_EQ(src->size(), 3000u);
  auto v = src->read_vec(2990, 10);
  ASSERT_TRUE(v.ok());
  expect_object_bytes(*v, 2990);
  auto past = src->read_vec(2995, 10);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().io()->kind(), kxbase::IoErrorKind::UnexpectedEof);
}

}  // namespace
