#include "base/bytes.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

// Every length up to a few 16-byte blocks past the shortest point record,
// at odd offsets: exactly the n bytes arrive, nothing around them changes.
TEST(Bytes, CopyShortCopiesExactlyNBytes) {
  std::vector<unsigned char> src(128);
  std::iota(src.begin(), src.end(), 1);
  for (size_t n = 0; n <= 70; ++n) {
    std::vector<unsigned char> dst(128, 0xEE);
    kxbase::copy_short(dst.data() + 3, src.data() + 5, n);
    for (size_t i = 0; i < dst.size(); ++i) {
      const unsigned char want = i >= 3 && i < 3 + n ? src[i - 3 + 5] : 0xEE;
      ASSERT_EQ(dst[i], want) << "n " << n << " byte " << i;
    }
  }
}

}  // namespace
