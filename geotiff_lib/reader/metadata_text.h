// Numbers in the GDAL_NODATA and GDAL_METADATA texts of a GeoTIFF: the
// nodata value, and the value scale and offset named in metadata items or
// key=value tokens. The texts are UTF-8 (invalid bytes already replaced).
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace kxgeotiff::metadata_text {

// An optional sign, digits with optional fraction and exponent, or inf,
// infinity and nan in any letter case; nothing around it.
std::optional<double> parse_number(std::string_view text);

// The nodata value of a GDAL_NODATA text ("-9999\0", " nan "), or the first
// number found in its pieces, or after a "NODATA" mark (a GDAL_METADATA
// text); none when the text holds no number.
std::optional<double> parse_no_data_text(std::string_view text);

// The first number named by one of `names`, in their order: the content of
// an <Item name="..."> element, then a name=value or name:value token.
std::optional<double> parse_named_numeric(std::string_view text, std::initializer_list<std::string_view> names);

// A token's value with NULs, double quotes and apostrophes trimmed from
// both ends, parsed as a number.
std::optional<double> parse_token_value(std::string_view value);

}  // namespace kxgeotiff::metadata_text
