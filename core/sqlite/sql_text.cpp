#include "core/sqlite/sql_text.h"

#include <charconv>

#include "base/sqlite/schema_text.h"
#include "base/text.h"
#include "core/drivers/common/side_files.h"

namespace gorvex::sqlite {
namespace {

// Byte length of the Unicode white space character at s[i] (UTF-8); 0 when
// the character there is not white space.
size_t space_len(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  const unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;
  if (c == 0xe2 && b(1) == 0x80 && (b(2) <= 0x8a && b(2) >= 0x80)) return 3;
  if (c == 0xe2 && b(1) == 0x80 && (b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf)) return 3;
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

// Length of the white space character that ends at s[end - 1]; 0 if none.
size_t space_len_before(std::string_view s, size_t end) {
  for (size_t n = 1; n <= 3 && n <= end; ++n)
    if (space_len(s, end - n) == n) return n;
  return 0;
}

std::string join_blank(const std::vector<std::string_view>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::string_view first_word(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (space_len(s, i)) return s.substr(0, i);
  return s;
}

bool is_constraint_word(std::string_view upper_word) {
  return upper_word == "CHECK" || upper_word == "UNIQUE" || upper_word == "PRIMARY" || upper_word == "FOREIGN" ||
         upper_word == "CONSTRAINT";
}

std::optional<size_t> position_of(const std::vector<ColumnType>& types, std::string_view name) {
  for (size_t i = 0; i < types.size(); ++i)
    if (kxbase::ascii_iequals(types[i].name, name)) return i;
  return std::nullopt;
}

}  // namespace

std::string_view trim_space(std::string_view s) {
  size_t n;
  while (!s.empty() && (n = space_len(s, 0)) > 0) s.remove_prefix(n);
  while (!s.empty() && (n = space_len_before(s, s.size())) > 0) s.remove_suffix(n);
  return s;
}

std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    const size_t n = space_len(s, i);
    if (n) {
      if (i > start) out.push_back(s.substr(start, i - start));
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

std::string keywords(std::string_view text) {
  std::string kept;
  char quote = 0;
  long depth = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'' || c == '`') quote = c;
    else if (c == '(') ++depth;
    else if (c == ')') --depth;
    else if (depth == 0) kept += kxbase::ascii_upper(c);
  }
  return join_blank(split_space(kept));
}

std::pair<std::string, std::string> split_column(std::string_view def) {
  def = trim_space(def);
  if (def.empty()) return {};
  const char q = def[0];
  if (q == '"' || q == '\'' || q == '`') {
    std::string name;
    for (size_t i = 1; i < def.size(); ++i) {
      if (def[i] == q) {
        if (i + 1 < def.size() && def[i + 1] == q) {
          name += q;
          ++i;
          continue;
        }
        return {name, std::string(def.substr(i + 1))};
      }
      name += def[i];
    }
    return {name, ""};
  }
  if (q == '[') {
    const size_t close = def.find(']');
    if (close == std::string_view::npos) return {std::string(def.substr(1)), ""};
    return {std::string(def.substr(1, close - 1)), std::string(def.substr(close + 1))};
  }
  for (size_t i = 0; i < def.size(); ++i)
    if (space_len(def, i)) return {std::string(def.substr(0, i)), std::string(def.substr(i))};
  return {std::string(def), ""};
}

std::vector<std::string> column_defs(std::string_view sql) {
  std::vector<std::string> out;
  for (std::string& item : table_items(sql))
    if (!is_constraint_word(kxbase::ascii_upper(first_word(item)))) out.push_back(std::move(item));
  return out;
}

std::vector<std::string> table_items(std::string_view sql) {
  std::vector<std::string> out;
  for (const std::string& item : kxbase::sqlite::create_table_items(sql)) {
    const std::string_view t = trim_space(item);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

std::vector<ColumnType> column_types(std::string_view sql) {
  static constexpr std::string_view kStop[] = {"NOT",     "NULL",    "CHECK",      "UNIQUE",    "PRIMARY",
                                               "DEFAULT", "COLLATE", "REFERENCES", "CONSTRAINT"};
  std::vector<ColumnType> out;
  for (const std::string& def : column_defs(sql)) {
    auto [name, rest] = split_column(def);
    std::string type;
    long balance = 0;
    for (std::string_view word : split_space(rest)) {
      if (balance == 0) {
        const std::string up = kxbase::ascii_upper(word);
        bool stop = false;
        for (std::string_view s : kStop) stop = stop || up == s;
        if (stop) break;
      }
      if (!type.empty()) type += ' ';
      type += word;
      for (char c : word) balance += (c == '(') - (c == ')');
    }
    out.push_back({std::move(name), std::move(type)});
  }
  return out;
}

std::vector<std::optional<Value>> column_defaults(std::string_view sql) {
  std::vector<std::optional<Value>> out;
  const std::vector<ColumnType> types = column_types(sql);
  const std::vector<std::string> defs = column_defs(sql);
  for (size_t i = 0; i < defs.size(); ++i)
    out.push_back(column_default(split_column(defs[i]).second, i < types.size() ? types[i].type : std::string()));
  return out;
}

std::optional<size_t> integer_primary_key(std::string_view sql, const std::vector<std::string>& names) {
  const std::vector<ColumnType> types = column_types(sql);
  const std::vector<std::string> defs = column_defs(sql);
  for (size_t i = 0; i < types.size() && i < defs.size(); ++i) {
    if (!kxbase::ascii_iequals(types[i].type, "integer")) continue;
    if (contains(keywords(split_column(defs[i]).second), "PRIMARY KEY")) return i;
  }
  // PRIMARY KEY (one column) as a table constraint.
  std::optional<std::string> key;
  for (const std::string& item : table_items(sql)) {
    const std::string k = keywords(item);
    if (!is_constraint_word(std::string_view(k).substr(0, k.find(' '))) || !contains(k, "PRIMARY KEY")) continue;
    const auto entries = column_list(item);
    key = entries && entries->size() == 1 ? std::optional((*entries)[0].name) : std::nullopt;
  }
  if (!key) return std::nullopt;
  for (size_t i = 0; i < names.size(); ++i) {
    if (!kxbase::ascii_iequals(names[i], *key)) continue;
    if (i < types.size() && kxbase::ascii_iequals(types[i].type, "integer")) return i;
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<size_t> rowid_column(std::string_view sql) {
  std::vector<std::string> names;
  for (auto& t : column_types(sql)) names.push_back(std::move(t.name));
  return integer_primary_key(sql, names);
}

std::optional<std::vector<ColumnListEntry>> column_list(std::string_view text) {
  const size_t open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos || close < open) return std::nullopt;
  const std::string_view inner = text.substr(open + 1, close - open - 1);
  std::vector<ColumnListEntry> out;
  for (const std::string& piece : kxbase::sqlite::sql_list_items(inner)) {
    auto [name, rest] = split_column(piece);
    const std::string r = kxbase::ascii_upper(trim_space(rest));
    out.push_back({std::move(name), r.empty() || r == "ASC"});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::vector<size_t>> index_columns(std::string_view index_sql, std::string_view table_sql) {
  if (contains(keywords(index_sql), " WHERE ")) return std::nullopt;
  const auto entries = column_list(index_sql);
  if (!entries) return std::nullopt;
  const std::vector<ColumnType> types = column_types(table_sql);
  std::vector<size_t> out;
  for (const auto& e : *entries) {
    const auto pos = position_of(types, e.name);
    if (!e.plain || !pos) return std::nullopt;
    out.push_back(*pos);
  }
  return out;
}

std::vector<std::vector<size_t>> autoindex_columns(std::string_view sql) {
  const std::vector<ColumnType> types = column_types(sql);
  std::vector<std::vector<size_t>> out;
  const auto add = [&](std::vector<size_t> list) {
    for (const auto& have : out)
      if (have == list) return;
    out.push_back(std::move(list));
  };
  size_t c = 0;
  for (const std::string& item : table_items(sql)) {
    const std::string k = keywords(item);
    const std::string_view w = std::string_view(k).substr(0, k.find(' '));
    if (is_constraint_word(w)) {
      const bool pk = contains(k, "PRIMARY KEY");
      if (!pk && !contains(k, "UNIQUE")) continue;
      const auto entries = column_list(item);
      if (!entries) continue;
      std::vector<size_t> positions;
      for (const auto& e : *entries)
        if (const auto p = position_of(types, e.name)) positions.push_back(*p);
      if (pk && positions.size() == 1 && !entries->empty() && (*entries)[0].plain &&
          kxbase::ascii_iequals(types[positions[0]].type, "integer"))
        continue;
      if (!positions.empty()) add(std::move(positions));
      continue;
    }
    const auto [name, rest] = split_column(item);
    const std::string r = keywords(rest);
    const size_t pk_at = r.find("PRIMARY KEY");
    const size_t uq_at = r.find("UNIQUE");
    const auto primary = [&]() {
      const bool alias = c < types.size() && kxbase::ascii_iequals(types[c].type, "integer") &&
                         !std::string_view(r).substr(pk_at).starts_with("PRIMARY KEY DESC");
      if (!alias) add({c});
    };
    if (pk_at != std::string::npos && (uq_at == std::string::npos || pk_at < uq_at)) {
      primary();
      if (uq_at != std::string::npos) add({c});
    } else if (uq_at != std::string::npos) {
      add({c});
      if (pk_at != std::string::npos) primary();
    }
    ++c;
  }
  return out;
}

}  // namespace gorvex::sqlite
