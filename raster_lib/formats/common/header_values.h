// Header values and .prj side files of the grid formats: one routine per
// concern, with the few points where the formats disagree passed in as
// parameters (whether a value is trimmed, the text of a float error, which
// WKT keywords are recognised). The count and float token grammar is also
// the core's: its grid drivers parse header values and data tokens with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "raster_lib/raster.h"
#include "raster_lib/raster_error.h"

namespace kxraster::formats::header {

struct NumberRules {
  // Surfer tokens arrive already split at white space and are taken as passed.
  bool trim = true;
  // What a float error says was expected (SAGA says "float").
  std::string_view float_expected = "floating-point number";
};

// Exact powers of ten up to 1e22, the largest a double holds exactly.
inline constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Clinger's fast path for the common token: a plain decimal (sign, digits,
// fraction, exponent) of at most 15 digits whose power of ten is exact is one
// correctly rounded multiplication or division. False when the text needs
// the general algorithm or is no plain decimal.
inline bool fast_decimal(const char* p, const char* end, double& out) {
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  uint64_t m = 0;
  int digits = 0, frac = 0;
  for (; p < end && static_cast<unsigned>(*p - '0') < 10; ++p, ++digits) m = m * 10 + static_cast<unsigned>(*p - '0');
  if (p < end && *p == '.') {
    for (++p; p < end && static_cast<unsigned>(*p - '0') < 10; ++p, ++frac) m = m * 10 + static_cast<unsigned>(*p - '0');
  }
  if (digits + frac == 0 || digits + frac > 15) return false;
  int exp = 0;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool eneg = false;
    if (p < end && (*p == '+' || *p == '-')) eneg = *p++ == '-';
    if (p == end) return false;
    for (; p < end && static_cast<unsigned>(*p - '0') < 10; ++p) {
      exp = exp * 10 + (*p - '0');
      if (exp > 1000) return false;
    }
    if (eneg) exp = -exp;
  }
  if (p != end) return false;
  const int e10 = exp - frac;
  if (e10 < -22 || e10 > 22) return false;
  const double v = e10 < 0 ? static_cast<double>(m) / kExactPow10[-e10] : static_cast<double>(m) * kExactPow10[e10];
  out = negative ? -v : v;
  return true;
}

// The count grammar without the error: an optional '+' and ASCII digits
// fitting in 64 bits, nothing around them (the caller trims).
std::optional<uint64_t> to_usize(std::string_view token);

// An unsigned count: an optional '+' and ASCII digits fitting in 64 bits.
// Anything else is ParseError(field, value, "positive integer").
RasterResult<uint64_t> parse_usize(std::string_view field, std::string_view value, NumberRules rules = {});
// A decimal float, or inf / infinity / nan in any case, with an optional sign.
// Out-of-range magnitudes become infinity or zero.
RasterResult<double> parse_f64(std::string_view field, std::string_view value, NumberRules rules = {});
// parse_f64 without the error or the trimming: for data tokens on the hot
// path. Independent of the process locale.
std::optional<double> to_f64(std::string_view token);

// The short list (Esri float grids) lacks GEODCRS[.
enum class WktKeywords { Long, Short };
// Whether the text, trimmed and upper-cased, starts with a WKT keyword of the list.
bool wkt_like(std::string_view text, WktKeywords list = WktKeywords::Long);

// The trimmed text of the .prj beside `path` (its extension replaced by prj);
// none when absent, unreadable, not UTF-8 or blank.
std::optional<std::string> read_prj_sidecar(const std::string& path);

// The .prj text of a CRS as every side-file writer makes it: one function,
// kept with the CRS identification and installed from there (idempotent,
// any thread). Until one is installed the CRS's own WKT is written.
using PrjWriter = std::optional<std::string> (*)(const CrsInfo& crs);
void install_prj_writer(PrjWriter writer);

// The CRS text a writer stores: the first metadata value whose key matches
// one of `keys` (ASCII case ignored, keys tried in order), else the installed
// .prj text of the CRS (its WKT without one); trimmed; none when empty.
std::optional<std::string> prj_text_for_write(const Raster& raster, std::initializer_list<std::string_view> keys);

// Writes the text (exact bytes, no line ending) to the .prj beside `path`.
// Without a text an existing .prj is removed, so a replaced dataset does not
// keep the CRS of its predecessor.
RasterResult<void> write_prj_sidecar(const std::string& path, const std::optional<std::string>& text);

}  // namespace kxraster::formats::header
