#include "core/http/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "loopback.h"

namespace {

using gorvex::http::HttpOptions;
using namespace std::chrono_literals;

struct EnvCase {
  const char* label;
  std::vector<std::pair<std::string, std::string>> env;
  std::function<void(const HttpOptions&)> check;
};

class HttpOptionsFromEnv : public ::testing::TestWithParam<EnvCase> {};

TEST_P(HttpOptionsFromEnv, ReadsSetting) {
  gorvex_test::ScopedEnv env;
  for (const auto& [k, v] : GetParam().env) env.set(k, v);
  GetParam().check(HttpOptions::from_env());
}

const std::vector<EnvCase> kCases = {
    {"defaults", {},
     [](const HttpOptions& o) {
       EXPECT_EQ(o.user_agent, "gorvex/0.1.1");
       EXPECT_FALSE(o.timeout.has_value());
       EXPECT_EQ(o.connect_timeout, 30s);
       EXPECT_EQ(o.max_retry, 3u);
       EXPECT_EQ(o.retry_delay, 500ms);
       EXPECT_EQ(o.block_size, 65536u);
       EXPECT_EQ(o.cache_size, 64u << 20);
       EXPECT_FALSE(o.log);
     }},
    // The first variable is set, so the fallback is never read; blank means default.
    {"blank_first_ignores_fallback", {{"GORVEX_HTTP_MAX_RETRY", "   "}, {"GDAL_HTTP_MAX_RETRY", "5"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.max_retry, 3u); }},
    {"fallback_when_first_unset", {{"GDAL_HTTP_MAX_RETRY", " 5 "}},
     [](const HttpOptions& o) { EXPECT_EQ(o.max_retry, 5u); }},
    {"first_wins_over_fallback", {{"GORVEX_HTTP_MAX_RETRY", "+7"}, {"GDAL_HTTP_MAX_RETRY", "5"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.max_retry, 7u); }},
    {"retry_overflow_is_default", {{"GORVEX_HTTP_MAX_RETRY", "4294967296"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.max_retry, 3u); }},
    {"block_below_floor", {{"GORVEX_HTTP_BLOCK_SIZE", "512"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.block_size, 65536u); }},
    {"block_taken", {{"GORVEX_HTTP_BLOCK_SIZE", "4096"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.block_size, 4096u); }},
    {"block_not_a_number", {{"GORVEX_HTTP_BLOCK_SIZE", "4k"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.block_size, 65536u); }},
    {"block_from_fallback", {{"CPL_VSIL_CURL_CHUNK_SIZE", "16384"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.block_size, 16384u); }},
    {"cache_zero_kept", {{"GORVEX_HTTP_CACHE_SIZE", "0"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.cache_size, 0u); }},
    {"cache_from_fallback", {{"CPL_VSIL_CURL_CACHE_SIZE", "1048576"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.cache_size, 1048576u); }},
    {"timeout_zero_no_limit", {{"GORVEX_HTTP_TIMEOUT", "0"}},
     [](const HttpOptions& o) { EXPECT_FALSE(o.timeout.has_value()); }},
    {"timeout_negative_no_limit", {{"GORVEX_HTTP_TIMEOUT", "-3"}},
     [](const HttpOptions& o) { EXPECT_FALSE(o.timeout.has_value()); }},
    {"timeout_fraction", {{"GDAL_HTTP_TIMEOUT", "2.5"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.timeout, std::optional<gorvex::http::Duration>(2500ms)); }},
    {"timeout_nan_no_limit", {{"GORVEX_HTTP_TIMEOUT", "nan"}},
     [](const HttpOptions& o) { EXPECT_FALSE(o.timeout.has_value()); }},
    {"connect_timeout", {{"GORVEX_HTTP_CONNECTTIMEOUT", "1.25"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.connect_timeout, 1250ms); }},
    {"connect_timeout_garbage", {{"GDAL_HTTP_CONNECTTIMEOUT", "soon"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.connect_timeout, 30s); }},
    {"retry_delay_fallback", {{"GDAL_HTTP_RETRY_DELAY", "0.01"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.retry_delay, 10ms); }},
    {"retry_delay_infinite", {{"GORVEX_HTTP_RETRY_DELAY", "inf"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.retry_delay, 500ms); }},
    {"user_agent_trimmed", {{"GDAL_HTTP_USERAGENT", "  probe/2 "}},
     [](const HttpOptions& o) { EXPECT_EQ(o.user_agent, "probe/2"); }},
    {"log_yes_any_case", {{"CPL_CURL_VERBOSE", "yEs"}}, [](const HttpOptions& o) { EXPECT_TRUE(o.log); }},
    {"log_true", {{"GORVEX_HTTP_LOG", "True"}}, [](const HttpOptions& o) { EXPECT_TRUE(o.log); }},
    {"log_two_is_off", {{"CPL_CURL_VERBOSE", "2"}}, [](const HttpOptions& o) { EXPECT_FALSE(o.log); }},
    {"log_blank_first_off", {{"GORVEX_HTTP_LOG", ""}, {"CPL_CURL_VERBOSE", "ON"}},
     [](const HttpOptions& o) { EXPECT_FALSE(o.log); }},
    // A first variable that is not valid UTF-8 counts as unset.
    {"invalid_utf8_first_falls_back", {{"GORVEX_HTTP_MAX_RETRY", "\xff"}, {"GDAL_HTTP_MAX_RETRY", "9"}},
     [](const HttpOptions& o) { EXPECT_EQ(o.max_retry, 9u); }},
};

INSTANTIATE_TEST_SUITE_P(Table, HttpOptionsFromEnv, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Utf8Validation, RejectsMalformedSequences) {
  using kxbase::is_valid_utf8;
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));              // truncated
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

}  // namespace
