#include <gtest/gtest.h>

#include <vector>

#include "raster_lib/formats/jpeg2000_core/codestream/qcd.h"

namespace j2k = kxraster::formats::jpeg2000_core;

TEST(QcdTables, ScalarExpoundedAt35Decibels) {
  const j2k::Qcd q = j2k::Qcd::scalar_expounded(5, 8, 35.0f);
  EXPECT_EQ(q.sqcd, 0x02);
  const std::vector<uint16_t> expected = {13505, 15553, 15553, 15553, 17601, 17601, 17601, 19649, 19649,
                                          19649, 21697, 21697, 21697, 23745, 23745, 23745};
  EXPECT_EQ(q.values, expected);
  for (uint16_t v : q.values) EXPECT_EQ(j2k::Qcd::mantissa(v), 1217);
}

TEST(QcdTables, ScalarExpoundedStepStaysInItsFields) {
  // Extreme qualities push the exponent to its limits; entries stay within
  // their 5- and 11-bit fields and the list keeps 3L + 1 entries.
  const struct { float q; uint8_t levels, bits; } cases[] = {
      {0.0f, 3, 8}, {-5.0f, 1, 8}, {1000.0f, 5, 16}, {1.0f, 0, 31}, {2.0f, 10, 1},
  };
  for (const auto& c : cases) {
    const j2k::Qcd q = j2k::Qcd::scalar_expounded(c.levels, c.bits, c.q);
    ASSERT_EQ(q.values.size(), 3u * c.levels + 1) << c.q;
    for (uint16_t v : q.values) EXPECT_LE(j2k::Qcd::exponent(v), 31);
  }
  // Quality below 2 dB is held at the 0.1 floor: 2^-0.1, exponent B - 1.
  EXPECT_EQ(j2k::Qcd::exponent(j2k::Qcd::scalar_expounded(0, 8, 0.0f).values[0]), 7);
}

TEST(QcdTables, NoQuantisationExponents) {
  EXPECT_EQ(j2k::Qcd::no_quantisation(0, 8).values, std::vector<uint16_t>{16384});
  const j2k::Qcd q = j2k::Qcd::no_quantisation(5, 8);
  EXPECT_EQ(q.sqcd, 0);
  const std::vector<uint8_t> exps = {13, 11, 11, 11, 10, 10, 10, 9, 9, 9, 8, 8, 8, 7, 7, 7};
  ASSERT_EQ(q.values.size(), exps.size());
  for (size_t i = 0; i < exps.size(); ++i) {
    EXPECT_EQ(j2k::Qcd::exponent(q.values[i]), exps[i]) << i;
    EXPECT_EQ(j2k::Qcd::mantissa(q.values[i]), 0) << i;
  }
  // Deep decompositions of shallow data stop at exponent 0.
  const j2k::Qcd deep = j2k::Qcd::no_quantisation(6, 1);
  EXPECT_EQ(j2k::Qcd::exponent(deep.values[0]), 7);
  EXPECT_EQ(j2k::Qcd::exponent(deep.values.back()), 0);
}

TEST(QcdSegment, WriteThenParseBothStyles) {
  for (const j2k::Qcd& q : {j2k::Qcd::no_quantisation(5, 8), j2k::Qcd::scalar_expounded(4, 12, 40.0f)}) {
    std::vector<uint8_t> out;
    q.write(out);
    const size_t per = q.style() == 0 ? 1 : 2;
    ASSERT_EQ(out.size(), 5 + per * q.values.size());
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x5C);
    EXPECT_EQ((out[2] << 8) | out[3], 3 + per * q.values.size());
    auto back = j2k::Qcd::parse(std::span<const uint8_t>(out).subspan(4));
    ASSERT_TRUE(back.ok()) << back.error().text();
    EXPECT_EQ(*back, q);
  }
}

TEST(QcdSegment, BodyRules) {
  const struct { std::vector<uint8_t> body; std::vector<uint16_t> values; } cases[] = {
      {{0x00, 0x68}, {0x6800}},                   // style 0: the byte is the high byte
      {{0x40, 0x68, 0x50}, {0x6800, 0x5000}},     // guard bits do not change the style
      {{0x02, 0x34, 0xC1, 0x3C}, {0x34C1}},        // odd trailing byte dropped
      {{0x22}, {}},                                // Sqcd alone
      {{0x01, 0x12, 0x34}, {0x1234}},              // scalar derived keeps its pair
  };
  for (const auto& c : cases) {
    auto q = j2k::Qcd::parse(c.body);
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(q->sqcd, c.body[0]);
    EXPECT_EQ(q->values, c.values);
  }
  auto empty = j2k::Qcd::parse({});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "Invalid codestream at offset 0: QCD empty");
}
