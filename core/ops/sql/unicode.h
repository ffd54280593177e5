// UTF-8 decoding and the Unicode character classes the SQL dialect uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gorvex::ops::sql::unicode {

// Code points of a UTF-8 text; an invalid sequence gives U+FFFD per byte.
std::vector<char32_t> decode(std::string_view text);
void append_utf8(std::string& out, char32_t c);

bool is_white_space(char32_t c);  // the White_Space property
bool is_alphabetic(char32_t c);   // the Alphabetic property
bool is_numeric(char32_t c);      // a Numeric_Type other than None

// The full Unicode lower-case mapping of a UTF-8 text (language-neutral).
std::string to_lower(std::string_view text);

}  // namespace gorvex::ops::sql::unicode
