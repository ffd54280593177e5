#include "base/zip/extract_limits.h"

#include <cstdlib>
#include <limits>
#include <string_view>

#include "base/text.h"

namespace kxbase::zip {
namespace {

std::optional<uint64_t> env_number(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  const std::string_view text = kxbase::ascii_trim(v);
  if (text.empty() || text.front() == '+') return std::nullopt;
  return kxbase::parse_unsigned_decimal(text);
}

}  // namespace

ExtractLimits ExtractLimits::from_env() {
  ExtractLimits out;
  if (auto v = env_number("GORVEX_ARCHIVE_MAX_BYTES")) out.max_bytes = *v;
  if (auto v = env_number("GORVEX_ARCHIVE_MAX_RATIO"); v && *v > 0) out.max_ratio = *v;
  return out;
}

std::optional<std::string> ExtractLimits::exceeded(uint64_t inflated, uint64_t compressed) const {
  if (inflated > max_bytes)
    return "it inflates to " + std::to_string(inflated) + " bytes, more than the " + std::to_string(max_bytes) +
           " allowed (GORVEX_ARCHIVE_MAX_BYTES)";
  if (inflated > kRatioFloor && inflated / max_ratio > compressed)
    return "it inflates " + std::to_string(compressed) + " compressed bytes to " + std::to_string(inflated) +
           ", more than " + std::to_string(max_ratio) + " times as many (GORVEX_ARCHIVE_MAX_RATIO)";
  return std::nullopt;
}

}  // namespace kxbase::zip
