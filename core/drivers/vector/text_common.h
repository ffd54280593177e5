// Helpers the vector text drivers (CSV, GeoJSON, TopoJSON) share: reading a
// whole file, naming a layer after its file, text decoding, the date
// patterns, blob hex text, writing a file in one go through a temporary
// sibling, and the longitude/latitude guess of a layer's CRS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_number.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "core/error.h"
#include "vector_lib/layer.h"

namespace gorvex::drivers::vector {

// All bytes of a file; Io with the operating system's error.
Result<std::string> read_file(const std::string& path);

// The file stem when it is valid UTF-8, otherwise "layer".
std::string layer_name_from_path(std::string_view path);

// The white-space and number rules of base/, by the names the drivers use.
// Byte length of the Unicode white-space character at the start of the text;
// 0 when it starts with anything else.
inline size_t space_at(std::string_view text) { return kxbase::white_space_at(text, 0); }
// The text without Unicode white space at either end.
inline std::string_view trim_unicode(std::string_view text) { return kxbase::trim_white_space(text); }
using kxbase::parse_float;

// A leading UTF-8 byte-order mark is dropped; valid UTF-8 is kept as it is,
// anything else is read byte by byte as ISO-8859-1.
std::string decode_text(std::string bytes);

// Two upper-case hexadecimal digits per byte.
void append_hex_upper(std::string& out, const std::vector<uint8_t>& bytes);

// Writes the text in one write to a temporary sibling that replaces `path`
// only when it is complete.
Result<void> write_file(const std::string& path, std::string_view text);
// The same for a text held as consecutive pieces.
Result<void> write_pieces(const std::string& path, const std::vector<std::string>& pieces);

// True when at least one feature has a geometry with a box and every such box
// lies within -180..180 x -90..90 (bounds included; a NaN bound fails).
bool within_lonlat(const kxvector::Layer& layer);

}  // namespace gorvex::drivers::vector
