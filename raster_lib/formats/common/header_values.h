// Header values and .prj side files of the grid formats: one routine per
// concern, with the few points where the formats disagree passed in as
// parameters (whether a value is trimmed, the text of a float error, which
// WKT keywords are recognised).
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

// An unsigned count: an optional '+' and ASCII digits fitting in 64 bits.
// Anything else is ParseError(field, value, "positive integer").
RasterResult<uint64_t> parse_usize(std::string_view field, std::string_view value, NumberRules rules = {});
// A decimal float, or inf / infinity / nan in any case, with an optional sign.
// Out-of-range magnitudes become infinity or zero.
RasterResult<double> parse_f64(std::string_view field, std::string_view value, NumberRules rules = {});
// parse_f64 without the error: for data tokens on the hot path.
std::optional<double> to_f64(std::string_view token);

// The short list (Esri float grids) lacks GEODCRS[.
enum class WktKeywords { Long, Short };
// Whether the text, trimmed and upper-cased, starts with a WKT keyword of the list.
bool wkt_like(std::string_view text, WktKeywords list = WktKeywords::Long);

// The trimmed text of the .prj beside `path` (its extension replaced by prj);
// none when absent, unreadable, not UTF-8 or blank.
std::optional<std::string> read_prj_sidecar(const std::string& path);

// The CRS text a writer stores: the first metadata value whose key matches
// one of `keys` (ASCII case ignored, keys tried in order), else the CRS WKT;
// trimmed; none when empty.
std::optional<std::string> prj_text_for_write(const Raster& raster, std::initializer_list<std::string_view> keys);

// Writes the text (exact bytes, no line ending) to the .prj beside `path`.
// Without a text an existing .prj is removed, so a replaced dataset does not
// keep the CRS of its predecessor.
RasterResult<void> write_prj_sidecar(const std::string& path, const std::optional<std::string>& text);

}  // namespace kxraster::formats::header
