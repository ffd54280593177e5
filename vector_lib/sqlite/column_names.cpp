// Column names and the rowid alias from a stored CREATE TABLE text. There is
// no SQL parser here: the body is split at the commas that lie outside
// quotes, parentheses and comments (so DECIMAL(10,2), CHECK(a IN (1,2)),
// "Population, 2020" and DEFAULT 'x,y' stay whole), and each piece's first
// token is its name.
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite/schema_text.h"
#include "base/text.h"
#include "vector_lib/sqlite/db.h"

namespace kxvector::sqlite {
namespace {

// The body's items, split at the commas outside quotes, parentheses and comments.
std::vector<std::string> items(std::string_view sql) { return kxbase::sqlite::create_table_items(sql); }

struct Token {
  std::string name;
  bool quoted = false;
  std::string_view rest;
};

// The item's first token: a quoted name ("", [], ``, '' with doubled quotes
// inside) or a bare word up to white space or "(".
Token first_token(std::string_view item) {
  Token t;
  if (item.empty()) return t;
  const char open = item[0];
  const char close = open == '[' ? ']' : open;
  if (open == '"' || open == '`' || open == '[' || open == '\'') {
    t.quoted = true;
    size_t i = 1;
    for (; i < item.size(); ++i) {
      if (item[i] != close) {
        t.name += item[i];
        continue;
      }
      if (close != ']' && i + 1 < item.size() && item[i + 1] == close) {
        t.name += close;
        ++i;
        continue;
      }
      break;
    }
    t.rest = i < item.size() ? item.substr(i + 1) : std::string_view();
    return t;
  }
  size_t i = 0;
  while (i < item.size() && !kxbase::ascii_is_space(item[i]) && item[i] != '(') ++i;
  t.name = std::string(item.substr(0, i));
  t.rest = item.substr(i);
  return t;
}

bool is_table_constraint(const Token& t) {
  if (t.quoted) return false;
  for (std::string_view k : {"constraint", "primary", "unique", "check", "foreign"})
    if (kxbase::ascii_iequals(t.name, k)) return true;
  return false;
}

// Upper-cased with white space runs as one blank.
std::string words(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : kxbase::ascii_trim(s)) {
    if (kxbase::ascii_is_space(c)) {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += kxbase::ascii_upper(c);
  }
  return out;
}

// The declared type: the words after the name up to the first constraint.
std::string declared_type(std::string_view rest) {
  const std::string w = words(rest);
  static constexpr std::string_view kStops[] = {"CONSTRAINT", "PRIMARY", "NOT",        "NULL",      "UNIQUE", "CHECK",
                                                "DEFAULT",    "COLLATE", "REFERENCES", "GENERATED", "AS"};
  std::string out;
  size_t pos = 0;
  while (pos < w.size()) {
    size_t end = w.find(' ', pos);
    if (end == std::string::npos) end = w.size();
    const std::string_view word = std::string_view(w).substr(pos, end - pos);
    std::string_view bare = word.substr(0, word.find('('));
    bool stop = false;
    for (std::string_view k : kStops) stop = stop || bare == k;
    if (stop) break;
    if (!out.empty()) out += ' ';
    out += word;
    pos = end + 1;
  }
  return out;
}

}  // namespace

std::vector<bool> real_affinity_columns(std::string_view sql) {
  std::vector<bool> out;
  for (std::string_view item : items(sql)) {
    item = kxbase::ascii_trim(item);
    if (item.empty()) continue;
    const Token t = first_token(item);
    if (is_table_constraint(t)) continue;
    // SQLite's affinity rules, in their order: INT, then CHAR/CLOB/TEXT, then
    // BLOB or no type, then REAL/FLOA/DOUB.
    const std::string type = declared_type(t.rest);
    const auto has = [&](std::string_view k) { return type.find(k) != std::string::npos; };
    out.push_back(!has("INT") && !has("CHAR") && !has("CLOB") && !has("TEXT") && !has("BLOB") && !type.empty() &&
                  (has("REAL") || has("FLOA") || has("DOUB")));
  }
  return out;
}

std::vector<std::string> extract_column_names(std::string_view sql) {
  std::vector<std::string> out;
  for (std::string_view item : items(sql)) {
    item = kxbase::ascii_trim(item);
    if (item.empty()) continue;
    const Token t = first_token(item);
    if (is_table_constraint(t)) continue;
    out.push_back(t.name);
  }
  return out;
}

std::optional<size_t> rowid_alias_column(std::string_view sql) {
  std::vector<std::string> names;
  std::vector<std::string> types;  // declared type and constraints, upper-cased
  std::optional<std::string> table_key;
  for (std::string_view item : items(sql)) {
    item = kxbase::ascii_trim(item);
    if (item.empty()) continue;
    const Token t = first_token(item);
    if (is_table_constraint(t)) {
      // PRIMARY KEY (one column) as a table constraint.
      const std::string upper = kxbase::ascii_upper(item);
      const size_t at = upper.find("PRIMARY");
      if (at == std::string::npos || words(upper.substr(at)).rfind("PRIMARY KEY", 0) != 0) continue;
      const size_t open = item.find('(', at);
      const size_t close = item.rfind(')');
      if (open == std::string_view::npos || close == std::string_view::npos || close < open) continue;
      const std::vector<std::string> cols = kxbase::sqlite::sql_list_items(item.substr(open + 1, close - open - 1));
      if (cols.size() != 1) continue;
      const Token c = first_token(kxbase::ascii_trim(cols[0]));
      const std::string after = words(c.rest);
      if (after.empty() || after == "ASC") table_key = c.name;
      continue;
    }
    names.push_back(t.name);
    types.push_back(words(t.rest));
  }
  const auto integer_type = [](const std::string& w) { return w == "INTEGER" || w.starts_with("INTEGER "); };
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& w = types[i];
    // "INTEGER PRIMARY KEY DESC" is no alias in SQLite.
    if (integer_type(w) && w.find("PRIMARY KEY") != std::string::npos && w.find("PRIMARY KEY DESC") == std::string::npos)
      return i;
  }
  if (table_key)
    for (size_t i = 0; i < names.size(); ++i)
      if (kxbase::ascii_iequals(names[i], *table_key)) return integer_type(types[i]) ? std::optional(i) : std::nullopt;
  return std::nullopt;
}

}  // namespace kxvector::sqlite
