// HTTP settings read from the environment each time a remote source is opened.
//
// Every setting has a variable of our own and a fallback variable that other
// geodata tools already honour, so existing set-ups keep working. The first
// variable, when set, decides alone (even when blank); values are trimmed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gorvex::http {

using Duration = std::chrono::nanoseconds;

struct HttpOptions {
  std::string user_agent;
  std::optional<Duration> timeout;  // whole-request limit; none: no limit
  Duration connect_timeout;
  uint32_t max_retry = 3;
  Duration retry_delay;
  uint64_t block_size = 65536;
  uint64_t cache_size = 64ull << 20;
  bool log = false;

  // The defaults: no environment at all.
  static HttpOptions defaults();
  // Reads the variables afresh; never fails (unparsable values give defaults).
  static HttpOptions from_env();
};

namespace detail {
// The setting's text: the first variable's trimmed value when it is set and
// valid UTF-8 (nullopt when that value is blank), else the fallback's the same way.
std::optional<std::string> setting_text(const char* first, const char* fallback);
// Seconds as a duration; nullopt for unparsable, negative, infinite or NaN text
// and for values beyond the duration's range.
std::optional<Duration> parse_seconds(std::string_view text);
// Digits with one optional leading '+'; nullopt on anything else or overflow.
std::optional<uint64_t> parse_unsigned(std::string_view text);
// "1", "ON", "YES", "TRUE" in any ASCII case.
bool parse_on(std::string_view text);
}  // namespace detail

}  // namespace gorvex::http
