#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// The same bytes read in each order, at an odd (unaligned) address, for every
// width and for signed and floating-point types.
TEST(ByteOrder, ReadsEachWidthInEitherOrder) {
  const unsigned char bytes[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  const unsigned char* p = bytes + 1;
  EXPECT_EQ(kxbase::load_le<uint8_t>(p), 0x01u);
  EXPECT_EQ(kxbase::load_le<uint16_t>(p), 0x0201u);
  EXPECT_EQ(kxbase::load_be<uint16_t>(p), 0x0102u);
  EXPECT_EQ(kxbase::load_le<uint32_t>(p), 0x04030201u);
  EXPECT_EQ(kxbase::load_be<uint32_t>(p), 0x01020304u);
  EXPECT_EQ(kxbase::load_le<uint64_t>(p), 0x0807060504030201u);
  EXPECT_EQ(kxbase::load_be<uint64_t>(p), 0x0102030405060708u);
  const unsigned char minus_two[] = {0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(kxbase::load_le<int32_t>(minus_two), -2);
  EXPECT_EQ(kxbase::load_be<int16_t>(minus_two + 2), -1);
  EXPECT_EQ(kxbase::load_be<int32_t>(minus_two), -16777217);
  const unsigned char one_and_a_half_le[] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
  const unsigned char one_and_a_half_be[] = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(kxbase::load_le<double>(one_and_a_half_le), 1.5);
  EXPECT_EQ(kxbase::load_be<double>(one_and_a_half_be), 1.5);
  const unsigned char quarter_be[] = {0x3E, 0x80, 0, 0};
  EXPECT_EQ(kxbase::load_be<float>(quarter_be), 0.25f);
}

}  // namespace
