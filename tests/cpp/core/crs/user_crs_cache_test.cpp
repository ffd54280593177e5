#include "core/crs/user_crs_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/crs/def_new.h"
#include "support/temp_dir.h"

namespace gorvex::crs {
namespace {

// Each answer agrees with parse_user and def_of: the reference, whether a
// definition was built, and the error text.
TEST(UserCrsCache, AnswersAsParseUserDoes) {
  const char* texts[] = {
      "EPSG:32632", " EPSG:4326 ", "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", "urn:ogc:def:crs:EPSG::3857",
      "OGC:CRS84", "", "EPSG:999999", "not a crs at all", "+proj=nosuchmethod",
  };
  for (const char* text : texts) {
    for (int round = 0; round < 2; ++round) {  // the second round answers from the cache
      SCOPED_TRACE(std::string(text) + " round " + std::to_string(round));
      auto want = SpatialRef::parse_user(text);
      auto got = user_crs(text);
      ASSERT_EQ(got.ok(), want.ok());
      if (!want.ok()) {
        EXPECT_EQ(got.error().text(), want.error().text());
        continue;
      }
      EXPECT_EQ(got.value()->ref, want.value());
      EXPECT_EQ(got.value()->def.has_value(), def_of(want.value()).ok());
    }
  }
}

TEST(UserCrsCache, KeepsTextsAndSharesTheirDefinitions) {
  auto first = user_crs("EPSG:25832");
  auto second = user_crs("EPSG:25832");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value().get(), second.value().get());
  // A different text is a different entry, even for the same CRS.
  auto other = user_crs("epsg:25832");
  ASSERT_TRUE(other.ok());
  EXPECT_NE(other.value().get(), first.value().get());
  EXPECT_EQ(other.value()->ref, first.value()->ref);
}

// A path is read again on every call: the file may have changed since.
TEST(UserCrsCache, ReadsAFileAgainEachTime) {
  gorvex_test::TempDir dir("crs-cache");
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.write("crs.txt", "EPSG:32631");
  auto before = user_crs(path);
  ASSERT_TRUE(before.ok());
  EXPECT_EQ(before.value()->ref.epsg, 32631u);
  dir.write("crs.txt", "EPSG:32635");
  auto after = user_crs(path);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after.value()->ref.epsg, 32635u);
  dir.write("crs.txt", "garbage");
  EXPECT_FALSE(user_crs(path).ok());
}

TEST(UserCrsCache, StaysWithinItsBoundsAndKeepsTheRecentlyUsed) {
  auto kept = user_crs("EPSG:3035");
  ASSERT_TRUE(kept.ok());
  // Twice as many texts as entries: the UTM zones in two spellings.
  static_assert(2 * 60 > kUserCrsEntries);
  for (uint32_t k = 0; k < 2 * 60; ++k) {
    const std::string text = (k % 2 ? "EPSG:" : "epsg:") + std::to_string(32601 + k / 2);
    ASSERT_TRUE(user_crs(text).ok()) << text;
    if (k % 8 == 0) ASSERT_EQ(user_crs("EPSG:3035").value().get(), kept.value().get());
    EXPECT_LE(user_crs_cached(), kUserCrsEntries);
  }
  EXPECT_EQ(user_crs("EPSG:3035").value().get(), kept.value().get());
  // A text past the length bound is answered but not kept.
  const std::string padded = std::string(kUserCrsMaxTextBytes, ' ') + "EPSG:4326";
  auto a = user_crs(padded), b = user_crs(padded);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a.value().get(), b.value().get());
  EXPECT_EQ(a.value()->ref.epsg, 4326u);
}

TEST(UserCrsCache, ServesManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (size_t t = 0; t < failures.size(); ++t) {
    threads.emplace_back([t, &failures] {
      for (uint32_t i = 0; i < 400; ++i) {
        const uint32_t code = 32601 + (i * 7 + static_cast<uint32_t>(t)) % 60;
        auto r = user_crs("EPSG:" + std::to_string(code));
        if (!r.ok() || r.value()->ref.epsg != code || !r.value()->def) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace gorvex::crs
