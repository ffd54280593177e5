#include "base/no_init_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace {

// append_copy adds exactly the given elements after the ones already held,
// through growth, for bytes and wider values, and leaves the vector alone
// for an empty range.
TEST(NoInitVector, AppendCopyAppendsExactlyTheRange) {
  kxbase::NoInitVector<uint8_t> bytes{1, 2, 3};
  std::vector<uint8_t> src(100000);
  std::iota(src.begin(), src.end(), uint8_t{0});
  kxbase::append_copy(bytes, src.data(), src.size());
  kxbase::append_copy(bytes, src.data(), 0);
  kxbase::append_copy(bytes, src.data() + 7, 5);
  ASSERT_EQ(bytes.size(), 3 + src.size() + 5);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[2], 3);
  EXPECT_TRUE(std::equal(src.begin(), src.end(), bytes.begin() + 3));
  EXPECT_TRUE(std::equal(src.begin() + 7, src.begin() + 12, bytes.end() - 5));

  kxbase::NoInitVector<int64_t> wide{-1};
  const int64_t more[] = {INT64_MIN, 0, INT64_MAX};
  kxbase::append_copy(wide, more, 3);
  EXPECT_EQ(wide, (kxbase::NoInitVector<int64_t>{-1, INT64_MIN, 0, INT64_MAX}));
}

}  // namespace
