#include "base/huge_pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxbase {
namespace {

// Only blocks of 2 MiB or more count, from every zone, whatever the spacing.
TEST(HugePages, FreeBlockBytesCountOnlyWholeHugePages) {
  struct Case {
    std::string text;
    uint64_t page;
    uint64_t want;
  };
  const uint64_t mib = uint64_t{1} << 20;
  const std::vector<Case> cases = {
      {"Node 0, zone      DMA      0      0      0      0      0      0      0      0      1      1      3 \n"
       "Node 0, zone    DMA32      5      2      4      3      5      5      4      1      2      1    752 \n"
       "Node 0, zone   Normal  41821  12757   8334   3641   2721   1085    211     66     30     39    501 \n",
       4096, (1 + 1 + 39) * 2 * mib + (3 + 752 + 501) * 4 * mib},
      // 64 KiB pages: 2 MiB is order 5.
      {"Node 0, zone Normal 9 9 9 9 9 2 1\n", 65536, 2 * 2 * mib + 1 * 4 * mib},
      // Nothing of order 9 or more, no trailing newline, a line without zones.
      {"Node 0, zone Normal 100 100 100 100 100 100 100 100 100 0 0", 4096, 0},
      {"garbage\n\n", 4096, 0},
      {"", 4096, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(huge_block_bytes(c.text, c.page), c.want) << c.text;
}

TEST(HugePages, AdvisesOnlyWhatFreeBlocksCover) {
  std::vector<char> buffer(4096);
  EXPECT_FALSE(advise_huge_pages_if_free(buffer.data(), SIZE_MAX));
  EXPECT_TRUE(advise_huge_pages_if_free(buffer.data(), 0));
}

}  // namespace
}  // namespace kxbase
