#include "base/sqlite/schema_text.h"

#include <cstddef>

namespace kxbase::sqlite {
namespace {

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where the quoted text or comment that starts at a position of SQL text ends.
class Lexer {
 public:
  explicit Lexer(std::string_view s) : s_(s) {}

  // The end of the quoted text or comment starting at i, or i when none starts there.
  size_t skip(size_t i) const {
    const char c = s_[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      for (size_t k = i + 1; k < s_.size(); ++k) {
        if (s_[k] != close) continue;
        // A doubled quote stands for itself (not inside [ ]).
        if (close != ']' && k + 1 < s_.size() && s_[k + 1] == close) {
          ++k;
          continue;
        }
        return k + 1;
      }
      return s_.size();
    }
    if (c == '-' && i + 1 < s_.size() && s_[i + 1] == '-') {
      const size_t nl = s_.find('\n', i + 2);
      return nl == std::string_view::npos ? s_.size() : nl;
    }
    if (c == '/' && i + 1 < s_.size() && s_[i + 1] == '*') {
      const size_t end = s_.find("*/", i + 2);
      return end == std::string_view::npos ? s_.size() : end + 2;
    }
    return i;
  }
  static bool is_comment_start(std::string_view s, size_t i) {
    return (s[i] == '-' || s[i] == '/') && i + 1 < s.size() && s[i + 1] == (s[i] == '-' ? '-' : '*');
  }

 private:
  std::string_view s_;
};

std::string trimmed(std::string_view s) {
  while (!s.empty() && ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::vector<std::string> sql_list_items(std::string_view text) {
  std::vector<std::string> out;
  const Lexer lex(text);
  std::string item;
  long depth = 0;
  const auto take = [&] {
    std::string t = trimmed(item);
    if (!t.empty()) out.push_back(std::move(t));
    item.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const size_t end = lex.skip(i);
    if (end != i) {
      if (Lexer::is_comment_start(text, i)) item += ' ';
      else item.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    const char c = text[i++];
    if (c == '(') ++depth;
    else if (c == ')' && depth > 0) --depth;
    else if (c == ',' && depth == 0) {
      take();
      continue;
    }
    item += c;
  }
  take();
  return out;
}

std::vector<std::string> create_table_items(std::string_view sql) {
  const Lexer lex(sql);
  size_t open = std::string_view::npos;
  long depth = 0;
  for (size_t i = 0; i < sql.size();) {
    const size_t end = lex.skip(i);
    if (end != i) {
      i = end;
      continue;
    }
    const char c = sql[i];
    if (c == '(') {
      if (depth++ == 0 && open == std::string_view::npos) open = i;
    } else if (c == ')' && depth > 0) {
      if (--depth == 0 && open != std::string_view::npos)
        return sql_list_items(sql.substr(open + 1, i - open - 1));
    }
    ++i;
  }
  if (open == std::string_view::npos) return {};
  return sql_list_items(sql.substr(open + 1));
}

}  // namespace kxbase::sqlite
