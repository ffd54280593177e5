// Header-parsing helpers shared by the header-based raster formats and by
// format detection: binary number reads, compact float text, comment
// stripping, key/value splitting and sidecar file names. Their rules decide
// how every header line of those formats is understood, so they are exact to
// the character.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/io_error.h"
#include "base/result.h"

namespace kxraster::io_utils {

template <class T>
using IoResult = kxbase::Result<T, kxbase::IoError>;

// Binary numbers from a buffered file (stdio buffers; a read consumes exactly
// the number's bytes). When fewer bytes remain, the bytes that were there are
// consumed and the result is the UnexpectedEof error "failed to fill whole
// buffer". Floats are taken bit for bit (NaN payloads kept).
IoResult<float> read_f32_be_stream(std::FILE* f);
IoResult<float> read_f32_le_stream(std::FILE* f);
IoResult<double> read_f64_be_stream(std::FILE* f);
IoResult<double> read_f64_le_stream(std::FILE* f);
IoResult<int16_t> read_i16_be_stream(std::FILE* f);
IoResult<int16_t> read_i16_le_stream(std::FILE* f);
IoResult<int32_t> read_i32_le_stream(std::FILE* f);

// A value with a fixed number of decimals, trailing zeros and a trailing point
// removed (kxbase::format_fixed_trimmed): (1.5, 3) -> "1.5", (2.0, 6) -> "2",
// (100.0, 0) -> "100", (-0.0001, 3) -> "-0", (0.125, 2) -> "0.12",
// NaN -> "NaN", ±infinity -> "inf" / "-inf".
std::string format_float(double value, unsigned decimals);

// The line before its comment: trimmed (Unicode whitespace); cut at the first
// "//"; then cut at the first '#' when it starts the text or follows a space
// or tab (a '#' after anything else, and every later '#', stays); trimmed
// again. "ncols 10 # columns" -> "ncols 10", "value#1 # note" -> unchanged,
// "a//b # c" -> "a". The result is a view into the line.
std::string_view strip_comment(std::string_view line);

// Splits a header line after strip_comment: the key ends at the first '=' or
// ASCII whitespace (absent when there is none) and is trimmed and lower-cased
// (ASCII); then the whole run of '=' and ASCII whitespace is skipped and the
// rest, trimmed, is the value as written. "NCOLS   100" -> ("ncols", "100"),
// "x = = 5" -> ("x", "5"), "byte order = 0" -> ("byte", "order = 0"),
// "=5" -> ("", "5"), "ncols" -> absent.
std::optional<std::pair<std::string, std::string>> parse_key_value(std::string_view line);

// The path with the extension of its final component replaced (appended when
// it has none; an empty extension removes it). The extension is the text after
// the component's last '.', a leading '.' not counting. A path without a final
// file-name component ("", "/", ending in "..") is returned unchanged.
// Invalid UTF-8 in the result is replaced by U+FFFD.
// ("/data/dem.bil", "hdr") -> "/data/dem.hdr", ("/data/dem", "hdr") ->
// "/data/dem.hdr", ("/data/archive.tar.gz", "hdr") -> "/data/archive.tar.hdr".
std::string with_extension(std::string_view path, std::string_view extension);

// The extension of the final component (as above), invalid UTF-8 replaced by
// U+FFFD, ASCII letters lower-cased; empty when there is none.
// "/data/DEM.ASC" -> "asc", "/data/.hidden" -> "", "/data/file." -> "".
std::string extension_lower(std::string_view path);

// Unicode whitespace (the White_Space property) trimmed from both ends; text
// that is not valid UTF-8 is trimmed of ASCII whitespace only at those ends.
std::string_view trim(std::string_view text);

// The text with every maximal invalid UTF-8 subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace kxraster::io_utils
