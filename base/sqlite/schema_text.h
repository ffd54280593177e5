// The one splitter of the SQL texts an SQLite schema stores (CREATE TABLE
// bodies, column lists), shared by both SQLite engines. It knows SQL's
// lexical layers only: quoted text ('...', "...", `...` with the quote
// doubled inside, [...]), parentheses and comments (-- to the end of the
// line, /* ... */), so a comma inside any of them never splits an item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kxbase::sqlite {

// `text` split at the commas outside quotes, parentheses and comments; each
// comment becomes one blank, items are trimmed of ASCII white space and
// empty items are left out.
std::vector<std::string> sql_list_items(std::string_view text);

// The items of the body of a CREATE TABLE text (columns and table
// constraints): the text from the first '(' outside quotes and comments to
// its matching ')' (or the end), split as by sql_list_items. Empty without
// a body.
std::vector<std::string> create_table_items(std::string_view sql);

}  // namespace kxbase::sqlite
