#include "base/sqlite/value.h"

#include <cmath>
#include <limits>
#include <string_view>

#include "base/utf8.h"

namespace kxbase::sqlite {

int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

std::optional<int64_t> Value::as_i64() const {
  if (const auto* i = if_integer()) return *i;
  if (const auto* r = if_real()) return saturating_i64(*r);
  return std::nullopt;
}

std::string utf8_text(std::span<const uint8_t> bytes) {
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Plain ASCII, the common case, needs no validation pass.
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii || kxbase::is_valid_utf8(s)) return std::string(s);
  return kxbase::utf8_lossy(s);
}

}  // namespace kxbase::sqlite
