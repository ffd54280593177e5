// Text pieces shared by the keyword headers of the grid formats (Esri ASCII,
// SAGA, Idrisi, ENVI, EHdr, ER Mapper) and by the text grids' value parsers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gorvex::drivers::common {


// Lines split at line feeds, a carriage return before the line feed dropped.
std::vector<std::string_view> split_lines(std::string_view text);

// Decimal digits with at most one leading '+', fitting 64 bits, after
// trimming; none for anything else (a sign alone, '-', overflow). kxraster's
// header::to_usize after an ASCII trim.
std::optional<uint64_t> parse_count(std::string_view text);

// A number as written into headers: the shortest decimal text that reads back
// as the same double, positional; "nan", "inf", "-inf" for non-finite values.
std::string header_number(double v);

// A name that can only mean a file in the folder of the file naming it: not
// empty, no '/' or '\\', not "." or "..".
bool is_bare_file_name(std::string_view name);

// The standard decimal syntax (sign, digits, optional fraction and exponent)
// or the words nan, inf, infinity with an optional sign in any letter case;
// nothing around it. The rules of parse_f64 without its trimming, for tokens:
// kxraster's header::to_f64, with every NaN positive.
std::optional<double> parse_token_f64(std::string_view token);

// Writes the shortest text that reads back as `v` into `out` (at least 400
// bytes), positional, "nan"/"inf"/"-inf" for non-finite values; returns the
// end. `single` formats the value as a 32-bit float.
char* write_shortest(char* out, double v, bool single);

}  // namespace gorvex::drivers::common
