#include "core/http/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/text.h"
#include "base/utf8.h"
#include "core/version.h"

namespace gorvex::http {

namespace detail {

namespace {

// nullopt: the variable does not count (unset or not UTF-8); "" : set but blank.
std::optional<std::string> read_var(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !kxbase::is_valid_utf8(v)) return std::nullopt;
  return std::string(kxbase::ascii_trim(v));
}

}  // namespace

std::optional<std::string> setting_text(const char* first, const char* fallback) {
  auto v = read_var(first);
  if (!v) v = read_var(fallback);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<Duration> parse_seconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string s(text);
  errno = 0;
  char* end = nullptr;
  double secs = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(secs) || secs < 0) return std::nullopt;
  // strtod also accepts hex floats and "inf"/"nan"; only decimal numbers count.
  for (char c : s)
    if (c == 'x' || c == 'X') return std::nullopt;
  const double ns = secs * 1e9;
  if (ns >= static_cast<double>(std::numeric_limits<Duration::rep>::max())) return std::nullopt;
  return Duration(static_cast<Duration::rep>(std::llround(ns)));
}

std::optional<uint64_t> parse_unsigned(std::string_view text) { return kxbase::parse_unsigned_decimal(text); }

bool parse_on(std::string_view text) {
  const std::string up = kxbase::ascii_upper(text);
  return up == "1" || up == "ON" || up == "YES" || up == "TRUE";
}

}  // namespace detail

HttpOptions HttpOptions::defaults() {
  HttpOptions o;
  o.user_agent = std::string("gorvex/") + kVersion;
  o.timeout = std::nullopt;
  o.connect_timeout = std::chrono::seconds(30);
  o.max_retry = 3;
  o.retry_delay = std::chrono::milliseconds(500);
  o.block_size = 65536;
  o.cache_size = 64ull << 20;
  o.log = false;
  return o;
}

HttpOptions HttpOptions::from_env() {
  using detail::setting_text;
  HttpOptions o = defaults();
  if (auto t = setting_text("GORVEX_HTTP_USERAGENT", "GDAL_HTTP_USERAGENT")) o.user_agent = *t;
  if (auto t = setting_text("GORVEX_HTTP_TIMEOUT", "GDAL_HTTP_TIMEOUT")) {
    auto d = detail::parse_seconds(*t);
    if (d && d->count() > 0) o.timeout = *d;
  }
  if (auto t = setting_text("GORVEX_HTTP_CONNECTTIMEOUT", "GDAL_HTTP_CONNECTTIMEOUT"))
    if (auto d = detail::parse_seconds(*t)) o.connect_timeout = *d;
  if (auto t = setting_text("GORVEX_HTTP_MAX_RETRY", "GDAL_HTTP_MAX_RETRY"))
    if (auto v = detail::parse_unsigned(*t); v && *v <= std::numeric_limits<uint32_t>::max())
      o.max_retry = static_cast<uint32_t>(*v);
  if (auto t = setting_text("GORVEX_HTTP_RETRY_DELAY", "GDAL_HTTP_RETRY_DELAY"))
    if (auto d = detail::parse_seconds(*t)) o.retry_delay = *d;
  if (auto t = setting_text("GORVEX_HTTP_BLOCK_SIZE", "CPL_VSIL_CURL_CHUNK_SIZE"))
    if (auto v = detail::parse_unsigned(*t)) o.block_size = *v;
  if (o.block_size < 1024) o.block_size = 65536;
  if (auto t = setting_text("GORVEX_HTTP_CACHE_SIZE", "CPL_VSIL_CURL_CACHE_SIZE"))
    if (auto v = detail::parse_unsigned(*t)) o.cache_size = *v;
  if (auto t = setting_text("GORVEX_HTTP_LOG", "CPL_CURL_VERBOSE")) o.log = detail::parse_on(*t);
  return o;
}

}  // namespace gorvex::http
