// The code-block decoders' switches read the same way whether a decode
// takes them from the environment or from a caller's snapshot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "raster_lib/formats/jpeg2000_core/entropy/block_switches.h"
#include "raster_lib/formats/jpeg2000_core/reader/env_snapshot.h"

namespace j2k = kxraster::formats::jpeg2000_core;

TEST(BlockSwitchesEnvironment, OneRuleForEveryText) {
  const struct {
    std::optional<std::string> runmode, max;
    bool run_mode;
    uint64_t sample_max;
  } cases[] = {
      {std::nullopt, std::nullopt, true, 48},
      {"1", "+7", true, 7},
      {"TRUE", "12", true, 12},
      {"0", "", false, 48},
      {"yes", "-3", false, 48},
      {"", "1x", false, 48},
      // Text that is not UTF-8 leaves run mode on: overlong forms, encoded
      // surrogates and stray continuation bytes.
      {"\xC0\xAF", "99999999999999999999", true, 48},
      {"\xED\xA0\x80", std::nullopt, true, 48},
      {"\x80", std::nullopt, true, 48},
      {"\xF4\x90\x80\x80", std::nullopt, true, 48},
      {"caf\xC3\xA9", std::nullopt, false, 48},
  };
  for (const auto& c : cases) {
    if (c.runmode) ::setenv("JPEG2000_STDJK_ENABLE_RUNMODE", c.runmode->c_str(), 1);
    else ::unsetenv("JPEG2000_STDJK_ENABLE_RUNMODE");
    if (c.max) ::setenv("JPEG2000_DEBUG_CL_SIG_STREAM_MAX", c.max->c_str(), 1);
    else ::unsetenv("JPEG2000_DEBUG_CL_SIG_STREAM_MAX");
    const auto direct = j2k::entropy::BlockSwitches::from_environment();
    const auto snapshot = j2k::entropy::BlockSwitches::from(j2k::EnvSnapshot::read());
    const std::string name = c.runmode ? *c.runmode : "unset";
    EXPECT_EQ(direct.run_mode, c.run_mode) << name;
    EXPECT_EQ(snapshot.run_mode, c.run_mode) << name;
    EXPECT_EQ(direct.sample_max, c.sample_max) << name;
    EXPECT_EQ(snapshot.sample_max, c.sample_max) << name;
  }
  ::unsetenv("JPEG2000_STDJK_ENABLE_RUNMODE");
  ::unsetenv("JPEG2000_DEBUG_CL_SIG_STREAM_MAX");
}
