// Words and numbers of free attribute text (GeoTransform attributes, grid
// mapping references): text split at Unicode white space, and the words of
// a list that read as decimal numbers.
#pragma once

#include <string_view>
#include <vector>

namespace gorvex::drivers::common {

// The words of a text, separated by runs of Unicode white space (space, tab
// to carriage return, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000). Bytes that are not valid UTF-8 count as word characters.
std::vector<std::string_view> split_words(std::string_view text);

// The words of the text that read as numbers (parse_token_f64), in order;
// the other words are skipped.
std::vector<double> parse_numbers(std::string_view text);

}  // namespace gorvex::drivers::common
