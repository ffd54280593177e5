#include "base/parquet/encodings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace kxbase::parquet {
namespace {

TEST(RleHybrid, RoundTripsRunsAndMixedStretches) {
  std::mt19937 rng(3);
  struct Case {
    int width;
    std::vector<uint32_t> values;
  };
  std::vector<Case> cases;
  cases.push_back({1, std::vector<uint32_t>(1000, 1)});
  cases.push_back({1, {0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}});
  for (int w : {2, 3, 7, 13, 20, 32}) {
    std::vector<uint32_t> v;
    for (int i = 0; i < 777; ++i) {
      const uint64_t max = w == 32 ? 0xFFFFFFFFu : (1u << w) - 1;
      const uint32_t x = static_cast<uint32_t>(rng() % (max + 1));
      const int reps = rng() % 4 == 0 ? 12 : 1;  // long runs among single values
      for (int k = 0; k < reps; ++k) v.push_back(x);
    }
    cases.push_back({w, v});
  }
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    encode_rle(c.values, c.width, bytes);
    std::vector<uint32_t> out(c.values.size());
    RleDecoder dec(bytes, c.width);
    ASSERT_TRUE(dec.get(out).ok()) << c.width;
    EXPECT_EQ(out, c.values) << c.width;
    // Cut short, the same stream must fail rather than read past its end.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
    RleDecoder short_dec(cut, c.width);
    EXPECT_FALSE(short_dec.get(out).ok()) << c.width;
  }
}

// Bit-packed stretches of every width, of lengths that end inside a group
// and at its end, decoded whole and from a call that starts mid-group (the
// group-at-once path and the value-by-value one must agree); and the
// single leading run a page without nulls holds.
TEST(RleHybrid, BitPackedEveryWidthAndLeadingRuns) {
  std::mt19937 rng(11);
  for (int w = 1; w <= 32; ++w) {
    const uint64_t max = w == 32 ? 0xFFFFFFFFu : (1u << w) - 1;
    for (const size_t n : {size_t{1}, size_t{8}, size_t{13}, size_t{64}, size_t{1001}}) {
      std::vector<uint32_t> values(n);
      for (uint32_t& v : values) v = static_cast<uint32_t>(rng() % (max + 1));
      std::vector<uint8_t> bytes;
      encode_rle(values, w, bytes);
      std::vector<uint32_t> out(n);
      ASSERT_TRUE(RleDecoder(bytes, w).get(out).ok()) << w << " " << n;
      ASSERT_EQ(out, values) << w << " " << n;
      // Three values first, then the rest in one call.
      if (n > 3) {
        RleDecoder dec(bytes, w);
        std::vector<uint32_t> head(3), tail(n - 3);
        ASSERT_TRUE(dec.get(head).ok());
        ASSERT_TRUE(dec.get(tail).ok());
        head.insert(head.end(), tail.begin(), tail.end());
        EXPECT_EQ(head, values) << w << " " << n;
      }
    }
  }
  std::vector<uint8_t> run;
  encode_rle(std::vector<uint32_t>(500, 3), 2, run);
  EXPECT_EQ(RleDecoder(run, 2).leading_run(500), 3u);
  EXPECT_EQ(RleDecoder(run, 2).leading_run(501), std::nullopt);  // the run is shorter
  std::vector<uint8_t> mixed;
  encode_rle(std::vector<uint32_t>{1, 0, 1, 1, 0, 1, 0, 0, 1}, 1, mixed);
  EXPECT_EQ(RleDecoder(mixed, 1).leading_run(9), std::nullopt);
  EXPECT_EQ(RleDecoder(std::span<const uint8_t>(), 1).leading_run(1), std::nullopt);
}

TEST(PlainDecoding, ByteArraysAndTruncation) {
  const uint8_t data[] = {2, 0, 0, 0, 'h', 'i', 0, 0, 0, 0, 3, 0, 0, 0, 'a', 'b'};
  ValueBuffer v;
  ASSERT_TRUE(decode_plain(std::span(data, 10), 2, PhysicalType::ByteArray, v).ok());
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v.bytes(0), "hi");
  EXPECT_EQ(v.bytes(1), "");
  ValueBuffer w;
  EXPECT_FALSE(decode_plain(data, 3, PhysicalType::ByteArray, w).ok());  // third value claims 3 bytes, 2 left
  ValueBuffer d;
  d.width = 8;
  EXPECT_FALSE(decode_plain(std::span(data, 15), 2, PhysicalType::Double, d).ok());
  // Many values, some empty and some larger than the copy's blocks,
  // appended after values already held.
  std::mt19937 rng(5);
  std::vector<std::string> texts;
  std::vector<uint8_t> page;
  for (int i = 0; i < 5000; ++i) {
    const size_t len = i % 997 == 0 ? 100000 + rng() % 100 : rng() % 40;
    std::string t(len, '\0');
    for (char& c : t) c = static_cast<char>('a' + rng() % 26);
    const uint32_t l = static_cast<uint32_t>(len);
    page.insert(page.end(), reinterpret_cast<const uint8_t*>(&l), reinterpret_cast<const uint8_t*>(&l) + 4);
    page.insert(page.end(), t.begin(), t.end());
    texts.push_back(std::move(t));
  }
  ValueBuffer many;
  many.append_bytes(reinterpret_cast<const uint8_t*>("held"), 4);
  size_t consumed = 0;
  ASSERT_TRUE(decode_plain(page, texts.size(), PhysicalType::ByteArray, many, &consumed).ok());
  EXPECT_EQ(consumed, page.size());
  ASSERT_EQ(many.size(), texts.size() + 1);
  EXPECT_EQ(many.bytes(0), "held");
  for (size_t i = 0; i < texts.size(); ++i) ASSERT_EQ(many.bytes(i + 1), texts[i]) << i;
}

TEST(DeltaBinaryPacked, DecodesHandBuiltBlock) {
  // Block of 128 values, 4 miniblocks, 5 values: 7, 5, 3, 1, 2 (deltas -2, -2, -2, +1).
  // min delta -2; relative deltas 0, 0, 0, 3 at bit width 2.
  std::vector<uint8_t> d = {0x80, 0x01, 0x04, 0x05, 0x0E,  // block, miniblocks, count, first (zigzag 7 = 14)
                            0x03,                          // min delta zigzag(-2) = 3
                            2, 0, 0, 0,                    // miniblock bit widths
                            0xC0};                         // 0,0,0,3 packed at 2 bits
  d.resize(d.size() + 7, 0);  // rest of the first miniblock (32 values * 2 bits = 8 bytes)
  ValueBuffer out;
  out.width = 4;
  ASSERT_TRUE(decode_delta_binary_packed(d, 5, true, out).ok());
  std::vector<int32_t> got(5);
  std::memcpy(got.data(), out.fixed.data(), 20);
  EXPECT_EQ(got, (std::vector<int32_t>{7, 5, 3, 1, 2}));
  ValueBuffer bad;
  bad.width = 4;
  d[0] = 0x81;  // block size 129: not a multiple of 128
  EXPECT_FALSE(decode_delta_binary_packed(d, 5, true, bad).ok());
}

}  // namespace
}  // namespace kxbase::parquet
