#include "base/zip/extract_limits.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using kxbase::zip::ExtractLimits;

TEST(ExtractLimits, TotalAndRatioPastTheFloor) {
  const ExtractLimits limits{.max_bytes = 1000 << 20, .max_ratio = 100};
  const uint64_t floor = ExtractLimits::kRatioFloor;
  const struct {
    uint64_t inflated, compressed;
    bool refused;
  } cases[] = {
      {floor, 1, false},               // any ratio below the floor
      {floor + 1, 1, true},            // past it, 1:floor is too much
      {200 << 20, 2 << 20, false},     // 100:1 exactly
      {200 << 20, (2 << 20) - 1, true},
      {1000 << 20, 1000 << 20, false},  // the total exactly
      {(1000 << 20) + 1, 1000 << 20, true},
      {UINT64_MAX, 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(limits.exceeded(c.inflated, c.compressed).has_value(), c.refused) << c.inflated << " " << c.compressed;
}

TEST(ExtractLimits, SettingsFromTheEnvironment) {
  const ExtractLimits defaults;
  const struct {
    const char *bytes, *ratio;
    uint64_t want_bytes, want_ratio;
  } cases[] = {
      {" 4096 ", "50", 4096, 50},
      {"4k", "0", defaults.max_bytes, defaults.max_ratio},
      {"", "-3", defaults.max_bytes, defaults.max_ratio},
      {"99999999999999999999999", "7", defaults.max_bytes, 7},
  };
  for (const auto& c : cases) {
    ::setenv("GORVEX_ARCHIVE_MAX_BYTES", c.bytes, 1);
    ::setenv("GORVEX_ARCHIVE_MAX_RATIO", c.ratio, 1);
    const ExtractLimits got = ExtractLimits::from_env();
    EXPECT_EQ(got.max_bytes, c.want_bytes) << c.bytes;
    EXPECT_EQ(got.max_ratio, c.want_ratio) << c.ratio;
  }
  ::unsetenv("GORVEX_ARCHIVE_MAX_BYTES");
  ::unsetenv("GORVEX_ARCHIVE_MAX_RATIO");
}

}  // namespace
