#include "core/byte_source.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using gorvex::ByteSource;

std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + 1);
  return v;
}

// The same checks for every kind of local source.
void check_source(const ByteSource& src, const std::vector<uint8_t>& data) {
  ASSERT_EQ(src.size(), data.size());
  std::vector<uint8_t> buf(64);
  auto n = src.read_at(data.size() - 10, buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 10u);  // short only at the end
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 10, data.end() - 10));
  n = src.read_at(data.size() + 5, buf);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 0u);

  auto v = src.read_vec(100, 200);
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(std::equal(v->begin(), v->end(), data.begin() + 100));
  // A length beyond the data is refused before anything is allocated.
  for (uint64_t len : {uint64_t(data.size()), uint64_t(1) << 62, ~uint64_t(0)}) {
    auto bad = src.read_vec(1, len);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().io()->kind(), kxbase::IoErrorKind::UnexpectedEof);
  }
}

TEST(ByteSource, MemoryAndFileSourcesReadTheSameBytes) {
  const auto data = pattern(1000);
  check_source(*gorvex::memory_source(data), data);

  const gorvex_test::TempDir tmp("gorvex-bstest");
  ASSERT_TRUE(tmp.ok());
  const std::string path = tmp.file("f.bin");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), data.size());
  auto file = gorvex::file_source(path);
  ASSERT_TRUE(file.ok());
  check_source(**file, data);
}

TEST(ByteSource, MissingFileIsNotFound) {
  auto r = gorvex::file_source("/nonexistent/gorvex/none.tif");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is_not_found());
  auto dir = gorvex::file_source("/tmp");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().kind(), gorvex::Error::Kind::Io);
}

}  // namespace
