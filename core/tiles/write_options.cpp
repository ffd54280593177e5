#include "core/tiles/write_options.h"

#include <cmath>
#include <cstdlib>

#include "base/text.h"

namespace gorvex::tiles {
namespace {

// A decimal floating-point number (sign, point, exponent; inf, infinity
// and nan in any case), the whole trimmed text.
std::optional<double> read_number(std::string_view value) {
  const std::string t(kxbase::ascii_trim(value));
  if (t.empty()) return std::nullopt;
  const std::string low = kxbase::ascii_lower(t);
  std::string_view w = low;
  double sign = 1;
  if (!w.empty() && (w.front() == '+' || w.front() == '-')) {
    sign = w.front() == '-' ? -1 : 1;
    w.remove_prefix(1);
  }
  if (w == "inf" || w == "infinity") return sign * INFINITY;
  if (w == "nan") return NAN;
  // strtod alone would also take hexadecimal forms.
  for (char c : w)
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == '+' || c == '-')) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

uint64_t clamp_u64(double v, double lo, double hi) {
  if (v <= lo) return static_cast<uint64_t>(lo);
  if (v >= hi) return static_cast<uint64_t>(hi);
  return static_cast<uint64_t>(std::trunc(v));
}

}  // namespace

Result<bool> TileWriteOptions::set(std::string_view key, std::string_view value) {
  const std::string k = kxbase::ascii_upper(key);
  if (k == "FORMAT" || k == "ZLEVEL" || k == "BOUNDS" || k == "COMPRESS" || k == "BLOCKSIZE" || k == "WRITE_BOUNDS")
    return true;
  if (k == "NAME") return name = std::string(value), true;
  if (k == "DESCRIPTION") return description = std::string(value), true;
  if (k == "RESAMPLING") return resampling = std::string(value), true;
  if (k == "TYPE") return type = std::string(value), true;
  if (k == "TILE_FORMAT") return tile_format = kxbase::ascii_upper(value), true;
  if (k == "ZOOM_LEVEL_STRATEGY") return zoom_level_strategy = kxbase::ascii_upper(value), true;
  if (k == "MINZOOM" || k == "MAXZOOM") {
    std::string_view t = kxbase::ascii_trim(value);
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    unsigned z = 0;
    bool ok = !t.empty();
    for (char c : t) {
      if (c < '0' || c > '9' || z > 30) {
        ok = false;
        break;
      }
      z = z * 10 + unsigned(c - '0');
    }
    if (!ok || z > 30) return kxbase::Err(Error::invalid_argument("invalid zoom level '" + std::string(value) + "'"));
    (k == "MINZOOM" ? minzoom : maxzoom) = static_cast<uint8_t>(z);
    return true;
  }
  const bool number_key = k == "SIMPLIFICATION" || k == "SIMPLIFICATION_MAX_ZOOM" || k == "QUALITY" ||
                          k == "EXTENT" || k == "BUFFER" || k == "MAX_SIZE" || k == "MAX_FEATURES";
  if (!number_key) return false;
  const std::optional<double> v = read_number(value);
  // NaN has no place in 1 ... 100: a quality of nan is refused like any
  // other value that is no quality.
  if (!v || (k == "QUALITY" && std::isnan(*v)))
    return kxbase::Err(Error::invalid_argument("invalid value '" + std::string(value) + "' for " + std::string(key)));
  const double n = *v;
  if (k == "SIMPLIFICATION") simplification = n;
  else if (k == "SIMPLIFICATION_MAX_ZOOM") simplification_max_zoom = n;
  else if (k == "QUALITY") quality = static_cast<uint8_t>(clamp_u64(n, 1, 100));
  else if (k == "EXTENT") extent = std::isnan(n) ? 1 : static_cast<uint32_t>(clamp_u64(n, 1, 4294967295.0));
  else if (k == "BUFFER") buffer = std::isnan(n) ? 0 : static_cast<uint32_t>(clamp_u64(n, 0, 4294967295.0));
  else {
    uint64_t m;
    if (std::isnan(n) || n < 1) m = 1;
    else if (n >= 18446744073709551615.0) m = UINT64_MAX;
    else m = static_cast<uint64_t>(std::trunc(n));
    (k == "MAX_SIZE" ? max_size : max_features) = m;
  }
  return true;
}

}  // namespace gorvex::tiles
