// The .tab definition text: table type, character set and column lines.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/drivers/vector/mapinfo/tab.h"
#include "core/drivers/vector/mapinfo/text.h"

namespace gorvex::drivers::mapinfo::tab {

namespace {

std::optional<Kind> kind_of(std::string_view word) {
  static constexpr std::pair<std::string_view, Kind> kKinds[] = {
      {"char", Kind::Char},         {"integer", Kind::Integer}, {"smallint", Kind::SmallInt},
      {"largeint", Kind::LargeInt}, {"float", Kind::Float},     {"decimal", Kind::Decimal},
      {"date", Kind::Date},         {"time", Kind::Time},       {"datetime", Kind::DateTime},
      {"logical", Kind::Logical}};
  for (const auto& [name, kind] : kKinds)
    if (name == word) return kind;
  return std::nullopt;
}

// Byte position of the first Unicode white-space character, or npos.
size_t first_space(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < n) {
    const int32_t at = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) return static_cast<size_t>(at);
  }
  return std::string_view::npos;
}

Result<Column> field_line(std::string_view raw) {
  std::string_view line = kxbase::ascii_trim(raw);
  while (!line.empty() && line.back() == ';') line.remove_suffix(1);
  line = kxbase::ascii_trim(line);
  auto fail = [&] { return kxbase::Err(bad("field '" + std::string(line) + "'")); };
  if (line.empty()) return fail();
  Column col;
  std::string_view rest;
  if (line.front() == '`' || line.front() == '"') {
    const size_t close = line.find(line.front(), 1);
    if (close == std::string_view::npos) return fail();
    col.name = std::string(line.substr(1, close - 1));
    rest = line.substr(close + 1);
  } else {
    const size_t sp = first_space(line);
    if (sp == std::string_view::npos) return fail();
    col.name = std::string(line.substr(0, sp));
    rest = line.substr(sp);
  }
  rest = kxbase::ascii_trim(rest);
  size_t letters = 0;
  while (letters < rest.size() && ((rest[letters] >= 'a' && rest[letters] <= 'z') ||
                                   (rest[letters] >= 'A' && rest[letters] <= 'Z')))
    ++letters;
  const auto kind = kind_of(ascii_lower(rest.substr(0, letters)));
  if (!kind) return kxbase::Err(bad("unknown field type in '" + std::string(line) + "'"));
  col.kind = *kind;
  const size_t open = rest.find_first_of("()");
  if (open != std::string_view::npos) {
    std::string_view inner = rest.substr(open + 1);
    if (size_t close = inner.find_first_of("()"); close != std::string_view::npos) inner = inner.substr(0, close);
    bool have_width = false;
    for (std::string_view piece : split(inner, ',')) {
      const auto v = parse_unsigned(kxbase::ascii_trim(piece));
      if (!v || *v > UINT32_MAX) continue;
      if (!have_width) {
        col.width = static_cast<uint32_t>(*v);
        have_width = true;
      } else {
        col.decimals = static_cast<uint32_t>(*v);
        break;
      }
    }
  }
  return col;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

Error bad(std::string_view message) { return Error::invalid_data("MapInfo TAB: " + std::string(message)); }

Result<Definition> definition(std::string_view text) {
  if (ascii_lower(text).find("definition table") == std::string::npos)
    return kxbase::Err(Error::unsupported("MapInfo TAB: only native tables are supported (not views or seamless tables)"));
  Definition def;
  std::vector<std::string_view> lines = split(text, '\n');
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = kxbase::ascii_trim(line);
    if (line.empty()) continue;
    const std::string lower = ascii_lower(line);
    if (lower.size() >= 8 && starts_with(lower, "!charset")) {
      def.charset = parse_charset(kxbase::ascii_trim(line.substr(8)));
    } else if (starts_with(lower, "type ")) {
      const auto w = words(lower);
      const std::string_view type = w.size() > 1 ? w[1] : std::string_view();
      if (type != "native")
        return kxbase::Err(Error::unsupported("MapInfo TAB: " + std::string(type) + " tables are not supported"));
      if (size_t at = lower.find("charset"); at != std::string::npos)
        def.charset = parse_charset(kxbase::ascii_trim(line.substr(at + 7)));
    } else if (lower.size() >= 6 && starts_with(lower, "fields")) {
      const auto w = words(line);
      const auto count = w.size() > 1 ? parse_unsigned(w[1]) : std::nullopt;
      if (!count || *count == 0) return def;
      for (uint64_t k = 0; k < *count && i + 1 < lines.size(); ++k) {
        std::string_view col = lines[++i];
        if (!col.empty() && col.back() == '\r') col.remove_suffix(1);
        KX_ASSIGN_OR_RETURN(Column c, field_line(col));
        def.columns.push_back(std::move(c));
      }
      return def;
    }
  }
  return def;
}

}  // namespace gorvex::drivers::mapinfo::tab
