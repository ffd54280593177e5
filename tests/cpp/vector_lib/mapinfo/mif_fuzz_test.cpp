// Deterministic mutations of a small MIF/MID corpus through the reader: every
// input ends in a layer or an error, never a crash or a hang, and whatever
// is read either writes back as a pair the reader accepts or is refused by
// the writer with a reason.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/fuzz_mutation.h"
#include "vector_lib/mapinfo/mapinfo.h"

namespace kxvector::mapinfo {
namespace {

const std::vector<std::pair<std::string, std::string>> kSeeds = {
    {"Version 300\nCharset \"Neutral\"\nDelimiter \";\"\nCoordSys Earth Projection 1, 104\nColumns 4\n"
     "  id Integer\n  name Char(20)\n  v Decimal(10,2)\n  ok Logical\nData\n"
     "Point 1 2\nLine 0 0 1 1\nPline 3\n0 0\n1 1\n2 0\nRegion 2\n4\n0 0\n4 0\n4 4\n0 0\n3\n1 1\n2 1\n2 2\nNone\n",
     "1;\"a;b\";1.5;T\n2;\"x \"\"y\"\"\";2;F\n3;;;yes\n4;z;-1e3;0\n5;\"\";nan;\n"},
    {"Columns 2\n a Date\n b DateTime\nData\nPline Multiple 2\n2\n0 0\n1 1\n1\n5 5\nMultipoint 2\n1 2\n3 4\n"
     "Region 3\n4\n0 0\n9 0\n9 9\n0 0\n4\n1 1\n2 1\n2 2\n1 1\n4\n20 20\n21 20\n21 21\n20 20\n",
     "2024-01-02,2024-01-02 03:04:05\n,\n\"q\",\"r\"\n"},
};

constexpr gorvex_test::Mutation kMutation{"\n\r \t\",;.-+0123456789eEaZ()\xC2\xA0\xFF", 3, 4, {1, 1, 1, 1}};

TEST(MifFuzz, MutatedPairsNeverCrashAndReadBackWhatTheyWrite) {
  gorvex_test::Rng rng{0x9E3779B97F4A7C15ull};
  size_t layers = 0;
  for (int round = 0; round < 10000; ++round) {
    const auto& seed = kSeeds[rng.below(kSeeds.size())];
    std::string mif = seed.first, mid = seed.second;
    if (rng.below(3) == 0) mid = gorvex_test::mutate(mid, rng, kMutation);
    else mif = gorvex_test::mutate(mif, rng, kMutation);
    auto layer = parse_pair_str(mif, mid);
    if (!layer.ok()) continue;
    ++layers;
    auto texts = to_pair_string(layer.value());
    if (!texts.ok()) {
      EXPECT_EQ(texts.error().kind(), GeoError::Kind::NotImplemented) << texts.error().text();
      continue;
    }
    auto again = parse_pair_str(texts.value().first, texts.value().second);
    ASSERT_TRUE(again.ok()) << mif << "\n--\n" << mid << "\n->\n" << texts.value().first << "\n-> " << again.error().text();
    ASSERT_EQ(again.value().features.size(), layer.value().features.size());
    ASSERT_EQ(again.value().schema.size(), layer.value().schema.size());
  }
  EXPECT_GT(layers, 2000u);
}

}  // namespace
}  // namespace kxvector::mapinfo
