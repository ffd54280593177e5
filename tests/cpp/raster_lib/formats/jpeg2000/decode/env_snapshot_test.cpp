#include "raster_lib/formats/jpeg2000_core/reader/env_snapshot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace rd = kxraster::formats::jpeg2000_core;

TEST(Jp2EnvSnapshot, ValueKinds) {
  const struct { const char* text; bool presence, on; std::optional<uint64_t> number; } cases[] = {
      {nullptr, false, false, std::nullopt},
      {"", true, false, std::nullopt},
      {"1", true, true, 1},
      {"true", true, true, std::nullopt},
      {"TRUE", true, true, std::nullopt},
      {"tRuE", true, true, std::nullopt},
      {"0", true, false, 0},
      {"yes", true, false, std::nullopt},
      {" 1", true, false, std::nullopt},
      {"+7", true, false, 7},
      {"+", true, false, std::nullopt},
      {"-", true, false, std::nullopt},
      {"-3", true, false, std::nullopt},
      {"12a", true, false, std::nullopt},
      {"++1", true, false, std::nullopt},
      {"18446744073709551615", true, false, UINT64_MAX},
      {"18446744073709551616", true, false, std::nullopt},  // beyond 64 bits
      {"99999999999999999999999", true, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(unset)");
    EXPECT_EQ(rd::env_presence_value(c.text), c.presence);
    EXPECT_EQ(rd::env_switch_value(c.text), c.on);
    EXPECT_EQ(rd::env_optional_number_value(c.text), c.number);
    EXPECT_EQ(rd::env_number_value(c.text, 48), c.number.value_or(48));
  }
}

// The snapshot is taken afresh on every read: a change between two calls is
// seen by the second, and unset variables give the documented defaults.
TEST(Jp2EnvSnapshot, ReadsTheEnvironmentEachTime) {
  const char* names[] = {"JPEG2000_STDJK_ENABLE_RUNMODE", "JPEG2000_DEBUG_DEQUANT",
                         "JPEG2000_DEBUG_CL_SIG_STREAM_MAX", "JPEG2000_DEBUG_PACKET_ASSIGNMENT_PRECINCT_MAX",
                         "JPEG2000_PACKET_PROBE_LAYER", "JPEG2000_FORCE_X_MAJOR_PRECINCT_ORDER"};
  for (const char* n : names) unsetenv(n);
  rd::EnvSnapshot a = rd::EnvSnapshot::read();
  EXPECT_TRUE(a.stdjk_enable_runmode);
  EXPECT_FALSE(a.debug_dequant);
  EXPECT_EQ(a.debug_cl_sig_stream_max, 48u);
  EXPECT_EQ(a.packet_assignment_precinct_max, 3u);
  EXPECT_FALSE(a.packet_probe_layer.has_value());
  EXPECT_FALSE(a.force_x_major_precinct_order);

  setenv("JPEG2000_STDJK_ENABLE_RUNMODE", "", 1);  // set but not 1/true: off
  setenv("JPEG2000_DEBUG_DEQUANT", "", 1);
  setenv("JPEG2000_DEBUG_CL_SIG_STREAM_MAX", "+0", 1);
  setenv("JPEG2000_DEBUG_PACKET_ASSIGNMENT_PRECINCT_MAX", "x", 1);
  setenv("JPEG2000_PACKET_PROBE_LAYER", "2", 1);
  setenv("JPEG2000_FORCE_X_MAJOR_PRECINCT_ORDER", "True", 1);
  rd::EnvSnapshot b = rd::EnvSnapshot::read();
  EXPECT_FALSE(b.stdjk_enable_runmode);
  EXPECT_TRUE(b.debug_dequant);
  EXPECT_EQ(b.debug_cl_sig_stream_max, 0u);
  EXPECT_EQ(b.packet_assignment_precinct_max, 3u);
  EXPECT_EQ(b.packet_probe_layer, std::optional<uint64_t>(2));
  EXPECT_TRUE(b.force_x_major_precinct_order);

  setenv("JPEG2000_STDJK_ENABLE_RUNMODE", "TRUE", 1);
  EXPECT_TRUE(rd::EnvSnapshot::read().stdjk_enable_runmode);
  setenv("JPEG2000_STDJK_ENABLE_RUNMODE", "\xff", 1);  // not readable text: as if unset
  EXPECT_TRUE(rd::EnvSnapshot::read().stdjk_enable_runmode);
  for (const char* n : names) unsetenv(n);
}
