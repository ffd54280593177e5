// Reading MIF/MID pairs: the header, the geometry statements of the Data
// section (read token by token, lazily, so no token list is held), and the
// delimited attribute lines.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "base/stack_room.h"
#include "base/utf8.h"
#include "core/drivers/vector/mapinfo/charset.h"
#include "core/drivers/vector/mapinfo/coordsys.h"
#include "core/drivers/vector/mapinfo/mif.h"
#include "core/drivers/vector/mapinfo/text.h"
#include "core/drivers/common/set_replace.h"
#include "vector_lib/mapinfo/mif_text.h"
#include "vector_lib/ring_assembly.h"
#include "core/drivers/vector/text_common.h"

namespace gorvex::drivers::mapinfo {

using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;

namespace {

// Byte length of a separator (Unicode white space, '(', ')', ',') at s[i],
// else 0.
size_t separator_at(std::string_view s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D) || c == '(' || c == ')' || c == ',') ? 1 : 0;
  int32_t k = static_cast<int32_t>(i);
  UChar32 u;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), k, static_cast<int32_t>(s.size()), u);
  return (u >= 0 && u_isUWhiteSpace(u)) ? static_cast<size_t>(k) - i : 0;
}

// The tokens of the Data section, produced on demand. A token is a view into
// the text, or for a quoted token into a buffer that stays valid until the
// token after the next one is read.
class Tokens {
 public:
  explicit Tokens(std::string_view text) : text_(text) { advance(); }

  bool done() const { return !has_; }
  std::string_view peek() const { return token_; }
  // Bytes left after the current token: no more tokens than that can follow.
  size_t remaining_bytes() const { return text_.size() - pos_; }

  std::optional<std::string_view> next() {
    if (!has_) return std::nullopt;
    const std::string_view t = token_;
    advance();
    return t;
  }
  std::optional<double> num() {
    auto t = next();
    if (!t) return std::nullopt;
    return parse_number(*t, true);
  }
  std::optional<uint64_t> count() {
    auto t = next();
    if (!t) return std::nullopt;
    return parse_unsigned(*t);
  }
  std::optional<std::vector<Coord>> coords(uint64_t n) {
    // Each token takes at least two bytes with its separator.
    if (n > remaining_bytes() / 2 + 2) return std::nullopt;
    std::vector<Coord> out;
    out.reserve(static_cast<size_t>(n));
    for (uint64_t k = 0; k < n; ++k) {
      auto x = num();
      auto y = num();
      if (!x || !y) return std::nullopt;
      out.push_back(Coord::xy(*x, *y));
    }
    return out;
  }
  // Drops every further token of the current token's line.
  void skip_line() {
    const uint64_t l = token_line_;
    while (has_ && token_line_ == l) advance();
  }

 private:
  void advance() {
    has_ = false;
    token_ = {};
    for (;;) {
      if (pos_ >= text_.size()) return;
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
        continue;
      }
      if (const size_t sep = separator_at(text_, pos_)) {
        pos_ += sep;
        continue;
      }
      break;
    }
    has_ = true;
    token_line_ = line_;
    if (text_[pos_] == '"') {
      // Two buffers in turn: the token handed out last stays readable.
      std::string& q = quoted_buffers_[turn_ ^= 1];
      q.assign(1, '"');
      ++pos_;
      bool closed = false;
      while (pos_ < text_.size() && text_[pos_] != '\n') {
        const char c = text_[pos_];
        if (c == '"') {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '"') {
            q += '"';
            pos_ += 2;
            continue;
          }
          ++pos_;
          closed = true;
          break;
        }
        q += c;
        ++pos_;
      }
      // A quote left open ends with its line; a carriage return before the
      // line feed is not part of it.
      if (!closed && !q.empty() && q.back() == '\r') q.pop_back();
      token_ = q;
      return;
    }
    const size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] != '\n' && separator_at(text_, pos_) == 0) ++pos_;
    token_ = text_.substr(start, pos_ - start);
  }

  std::string_view text_;
  size_t pos_ = 0;
  uint64_t line_ = 0, token_line_ = 0;
  std::string_view token_;
  std::string quoted_buffers_[2];
  int turn_ = 0;
  bool has_ = false;
};

bool is_style(std::string_view token) { return kxvector::mapinfo::mif_text::is_style_clause(token); }

enum class Read { Geometry, None, Unreadable };

struct Statement {
  Read kind = Read::None;
  std::optional<Geometry> geometry;
};

Statement unreadable() { return {Read::Unreadable, std::nullopt}; }
Statement some(Geometry g) { return {Read::Geometry, std::move(g)}; }

Statement statement(Tokens& t, int depth);

Statement statement_of(Tokens& t, const std::string& key, int depth) {
  if (key == "none") return {Read::None, std::nullopt};
  if (key == "point") {
    auto x = t.num(), y = t.num();
    if (!x || !y) return unreadable();
    return some(Geometry::point(*x, *y));
  }
  if (key == "line") {
    auto c = t.coords(2);
    if (!c) return unreadable();
    return some(Geometry::line_string(std::move(*c)));
  }
  if (key == "pline") {
    if (!t.done() && ascii_lower(t.peek()) == "multiple") {
      t.next();
      auto sections = t.count();
      if (!sections || *sections > t.remaining_bytes() / 2 + 2) return unreadable();
      kxvector::MultiLineString ml;
      for (uint64_t s = 0; s < *sections; ++s) {
        auto n = t.count();
        if (!n) return unreadable();
        auto c = t.coords(*n);
        if (!c) return unreadable();
        ml.lines.push_back(std::move(*c));
      }
      return some(Geometry(std::move(ml)));
    }
    auto n = t.count();
    if (!n) return unreadable();
    auto c = t.coords(*n);
    if (!c) return unreadable();
    return some(Geometry::line_string(std::move(*c)));
  }
  if (key == "multipoint") {
    auto n = t.count();
    if (!n) return unreadable();
    auto c = t.coords(*n);
    if (!c) return unreadable();
    return some(Geometry(kxvector::MultiPoint{std::move(*c)}));
  }
  if (key == "region") {
    auto r = t.count();
    if (!r || *r > t.remaining_bytes() / 2 + 2) return unreadable();
    std::vector<std::vector<Coord>> rings;
    rings.reserve(static_cast<size_t>(*r));
    for (uint64_t k = 0; k < *r; ++k) {
      auto n = t.count();
      if (!n) return unreadable();
      auto c = t.coords(*n);
      if (!c) return unreadable();
      rings.push_back(std::move(*c));
    }
    auto g = kxvector::polygons_from_rings(std::move(rings));
    if (!g) return {Read::None, std::nullopt};
    return some(std::move(*g));
  }
  if (key == "arc") {
    double v[6];
    for (double& x : v) {
      auto n = t.num();
      if (!n) return unreadable();
      x = *n;
    }
    return some(Geometry::line_string(ellipse(90, v[0], v[1], v[2], v[3], v[4], v[5])));
  }
  if (key == "ellipse" || key == "rect" || key == "roundrect") {
    double v[4];
    for (double& x : v) {
      auto n = t.num();
      if (!n) return unreadable();
      x = *n;
    }
    if (key == "ellipse") {
      auto ring = ellipse(180, v[0], v[1], v[2], v[3], 0, 360);
      ring.pop_back();
      return some(Geometry::polygon(std::move(ring)));
    }
    if (key == "roundrect" && !t.num()) return unreadable();
    return some(Geometry::polygon(
        {Coord::xy(v[0], v[1]), Coord::xy(v[2], v[1]), Coord::xy(v[2], v[3]), Coord::xy(v[0], v[3])}));
  }
  if (key == "text") {
    if (!t.done() && !t.peek().empty() && t.peek().front() == '"') t.next();
    double v[4];
    for (double& x : v) {
      auto n = t.num();
      if (!n) return unreadable();
      x = *n;
    }
    return some(Geometry::point(v[0], v[1]));
  }
  if (key == "collection") {
    // Collections nest by recursion; past this depth the statement is
    // refused rather than the stack exhausted.
    if (depth >= kMaxCollectionDepth || !kxbase::stack_has_room()) return unreadable();
    auto p = t.count();
    if (!p || *p > t.remaining_bytes() / 2 + 2) return unreadable();
    kxvector::GeometryCollection gc;
    for (uint64_t k = 0; k < *p; ++k) {
      while (!t.done() && is_style(t.peek())) t.skip_line();
      Statement s = statement(t, depth + 1);
      if (s.kind == Read::Unreadable) return unreadable();
      if (s.geometry) gc.geometries.push_back(std::move(*s.geometry));
    }
    return some(Geometry(std::move(gc)));
  }
  return unreadable();
}

Statement statement(Tokens& t, int depth) {
  auto key = t.next();
  if (!key) return unreadable();
  return statement_of(t, ascii_lower(*key), depth);
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // The piece after a final line feed is no line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.push_back(l);
    start = end + 1;
  }
  return out;
}

FieldType column_type(std::string_view type) {
  const std::string t = ascii_lower(type);
  auto starts = [&](std::string_view p) { return t.compare(0, p.size(), p) == 0; };
  if (starts("char")) return FieldType::Text;
  if (starts("integer") || starts("smallint") || starts("largeint")) return FieldType::Integer;
  if (starts("float") || starts("decimal")) return FieldType::Float;
  if (starts("datetime")) return FieldType::DateTime;
  if (starts("date")) return FieldType::Date;
  if (starts("logical")) return FieldType::Boolean;
  return FieldType::Text;
}

// One .mid field; `quoted` tells an empty text ("") from an empty cell (null).
struct MidField {
  std::string text;
  bool quoted = false;
};

// The fields of one .mid line: quotes toggle a quoted mode and are dropped;
// inside quotes a doubled quote is one quote and the delimiter is text.
std::vector<MidField> mid_fields(std::string_view line, std::string_view delimiter) {
  std::vector<MidField> out(1);
  bool quoted = false;
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        out.back().text += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      out.back().quoted = true;
      ++i;
      continue;
    }
    if (!quoted && line.compare(i, delimiter.size(), delimiter) == 0) {
      out.emplace_back();
      i += delimiter.size();
      continue;
    }
    out.back().text += c;
    ++i;
  }
  return out;
}

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

unsigned number(std::string_view s) {
  unsigned v = 0;
  for (char c : s) v = v * 10 + unsigned(c - '0');
  return v;
}

// Whether YYYYMMDD (digits already checked) names a day of the calendar.
bool is_day(std::string_view d) {
  const unsigned y = number(d.substr(0, 4)), m = number(d.substr(4, 2)), day = number(d.substr(6, 2));
  static constexpr unsigned kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || day < 1 || day > kDays[m - 1]) return false;
  return !(m == 2 && day == 29 && (y % 4 != 0 || (y % 100 == 0 && y % 400 != 0)));
}

// Whether HHMMSS (digits already checked) names a time of day.
bool is_time_of_day(std::string_view t) {
  return number(t.substr(0, 2)) < 24 && number(t.substr(2, 2)) < 60 && number(t.substr(4, 2)) < 60;
}

// A Time column's HHMMSSmmm as the TAB reader gives a time: HH:MM:SS, with
// .mmm when the milliseconds are not zero. Anything else stays as written.
std::optional<std::string> time_text(std::string_view t) {
  if (t.size() != 9 || !digits(t) || !is_time_of_day(t)) return std::nullopt;
  std::string out = std::string(t.substr(0, 2)) + ":" + std::string(t.substr(2, 2)) + ":" + std::string(t.substr(4, 2));
  if (t.substr(6) != "000") out += "." + std::string(t.substr(6));
  return out;
}

std::string text_value(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The file's text under its declared character set. Neutral (or none) keeps
// valid UTF-8 and reads other bytes as ISO-8859-1; a named code page decodes
// every byte through it, as MapInfo wrote them.
std::string decode_file(std::string_view bytes, tab::Charset charset) {
  if (charset == tab::Charset::Neutral || charset == tab::Charset::Utf8) {
    if (kxbase::is_valid_utf8(bytes)) return std::string(bytes);
    return charset == tab::Charset::Utf8 ? tab::utf8_lossy(bytes) : tab::latin1_to_utf8(bytes);
  }
  return tab::decode(bytes, charset);
}

// The set the header's Charset clause names ("Charset \"WindowsLatin2\""),
// Neutral without one. Only the header, before Columns, is looked at.
tab::Charset header_charset(std::string_view head) {
  const std::string lower = ascii_lower(head);
  const size_t columns = lower.find("\ncolumns");
  size_t at = lower.find("charset");
  if (at == std::string::npos || (columns != std::string::npos && at > columns)) return tab::Charset::Neutral;
  at += 7;
  size_t end = lower.find('\n', at);
  if (end == std::string::npos) end = lower.size();
  return tab::parse_charset(kxbase::ascii_trim(head.substr(at, end - at)));
}

}  // namespace

std::vector<Coord> ellipse(int n, double x1, double y1, double x2, double y2, double a1, double a2) {
  const double cx = (x1 + x2) / 2, cy = (y1 + y2) / 2;
  const double rx = std::fabs(x2 - x1) / 2, ry = std::fabs(y2 - y1) / 2;
  const double sweep = a1 < a2 ? a2 - a1 : a2 + 360 - a1;
  std::vector<Coord> out;
  out.reserve(static_cast<size_t>(n) + 1);
  for (int i = 0; i <= n; ++i) {
    const double t = ((i * sweep) / n + a1) * 0.017453292519943295;
    out.push_back(Coord::xy(cx + rx * std::cos(t), cy + ry * std::sin(t)));
  }
  return out;
}

FieldValue value(const MidField& cell, FieldType type) {
  const std::string_view field = cell.text;
  const std::string_view t = drivers::vector::trim_unicode(field);
  if (t.empty()) return cell.quoted && type == FieldType::Text ? FieldValue::text(text_value(field)) : FieldValue();
  switch (type) {
    case FieldType::Integer:
      if (auto v = parse_signed(t)) return FieldValue::integer(*v);
      return FieldValue();
    case FieldType::Float:
      if (auto v = parse_number(t, true)) return FieldValue::real(*v);
      return FieldValue();
    case FieldType::Boolean:
      // As the TAB reader takes a Logical byte: T, Y (either case) or 1
      // leading the text is true.
      return FieldValue::boolean(t[0] == 't' || t[0] == 'T' || t[0] == 'y' || t[0] == 'Y' || t[0] == '1');
    case FieldType::Date:
      // YYYYMMDD naming a calendar day; all zeros is no date (as in a .dat
      // field). Anything else stays text rather than becoming a made-up date.
      if (t == "00000000") return FieldValue();
      if (t.size() == 8 && digits(t) && is_day(t))
        return FieldValue::date(std::string(t.substr(0, 4)) + "-" + std::string(t.substr(4, 2)) + "-" +
                                std::string(t.substr(6, 2)));
      break;
    case FieldType::DateTime:
      if (t.size() >= 14 && digits(t.substr(0, 8)) && number(t.substr(0, 8)) == 0) return FieldValue();
      if (t.size() >= 14 && digits(t.substr(0, 14)) && is_day(t.substr(0, 8)) && is_time_of_day(t.substr(8, 6))) {
        std::string iso = std::string(t.substr(0, 4)) + "-" + std::string(t.substr(4, 2)) + "-" +
                          std::string(t.substr(6, 2)) + "T" + std::string(t.substr(8, 2)) + ":" +
                          std::string(t.substr(10, 2)) + ":" + std::string(t.substr(12, 2));
        // Milliseconds, the last three of the 17 digits, when not zero.
        const std::string_view ms = t.size() == 17 ? t.substr(14) : std::string_view();
        if (!ms.empty() && ms != "000" && std::all_of(ms.begin(), ms.end(), [](char c) { return c >= '0' && c <= '9'; }))
          iso += "." + std::string(ms);
        return FieldValue::date_time(std::move(iso));
      }
      break;
    default:
      break;
  }
  return FieldValue::text(text_value(field));
}

Result<kxvector::Layer> parse(std::string_view mif_bytes, std::optional<std::string_view> mid_bytes,
                              std::string name) {
  const tab::Charset charset = header_charset(tab::utf8_lossy(mif_bytes.substr(0, 4096)));
  const std::string mif = decode_file(mif_bytes, charset);

  kxvector::Layer layer(std::move(name));
  std::string delimiter = ",";
  std::vector<std::pair<std::string, FieldType>> columns;
  std::vector<bool> time_columns;  // Time columns: text fields holding times of day
  size_t data_at = std::string::npos;  // byte offset of the Data section
  size_t pos = 0;
  auto next_line = [&](std::string_view& out) {
    if (pos >= mif.size()) return false;
    size_t end = mif.find('\n', pos);
    if (end == std::string::npos) end = mif.size();
    out = std::string_view(mif).substr(pos, end - pos);
    if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
    pos = end + 1;
    return true;
  };
  std::string_view raw;
  while (next_line(raw)) {
    const std::string_view line = drivers::vector::trim_unicode(raw);
    const std::string lower = ascii_lower(line);
    if (lower == "data") {
      data_at = std::min(pos, mif.size());
      break;
    }
    if (lower.size() >= 9 && lower.compare(0, 9, "delimiter") == 0) {
      const size_t q = line.find('"');
      delimiter = ",";
      if (q != std::string_view::npos && q + 1 < line.size() && line[q + 1] != '"') {
        const unsigned char c = static_cast<unsigned char>(line[q + 1]);
        const size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        delimiter = std::string(line.substr(q + 1, len));
      }
    } else if (lower.size() >= 8 && lower.compare(0, 8, "coordsys") == 0) {
      if (auto srs = coordsys_to_srs(line)) {
        layer.set_crs_epsg(srs->epsg);
        layer.set_crs_wkt(srs->to_wkt());
      }
    } else if (lower.compare(0, 7, "columns") == 0) {
      const auto w = words(line);
      const auto n = w.size() > 1 ? parse_unsigned(w[1]) : std::nullopt;
      if (!n || *n == 0) continue;
      std::string_view col;
      for (uint64_t k = 0; k < *n && next_line(col); ++k) {
        col = drivers::vector::trim_unicode(col);
        size_t sp = 0;
        while (sp < col.size() && !kxbase::ascii_is_space(col[sp])) ++sp;
        const std::string_view type = sp < col.size() ? kxbase::ascii_trim(col.substr(sp)) : std::string_view("char");
        columns.emplace_back(std::string(col.substr(0, sp)), column_type(type));
        time_columns.push_back(ascii_lower(type).compare(0, 4, "time") == 0);
      }
    }
  }
  // Repeated column names would shift later values under the wrong fields
  // (the schema keeps each name once): they become name_2, name_3, ...
  {
    std::set<std::string> taken, used;
    for (const auto& c : columns) taken.insert(c.first);
    for (auto& c : columns) {
      if (used.count(c.first)) {
        for (int k = 2;; ++k) {
          std::string candidate = c.first + "_" + std::to_string(k);
          if (!used.count(candidate) && !taken.count(candidate)) {
            c.first = std::move(candidate);
            break;
          }
        }
      }
      used.insert(c.first);
      layer.add_field(kxvector::FieldDef(c.first, c.second, 0, 0, true));
    }
  }
  if (data_at == std::string::npos) return layer;

  std::vector<std::optional<Geometry>> geometries;
  Tokens tokens(std::string_view(mif).substr(data_at));
  while (!tokens.done()) {
    if (is_style(tokens.peek())) {
      tokens.skip_line();
      continue;
    }
    const std::string key = ascii_lower(*tokens.next());
    Statement s = statement_of(tokens, key, 0);
    if (s.kind == Read::Unreadable)
      return kxbase::Err(Error::invalid_data("MIF: cannot read the geometry '" + key + "'"));
    geometries.push_back(std::move(s.geometry));
  }

  std::string mid;
  if (mid_bytes) mid = decode_file(*mid_bytes, charset);
  const std::vector<std::string_view> lines = mid_bytes ? lines_of(mid) : std::vector<std::string_view>();
  size_t next = 0;
  layer.features.reserve(geometries.size());
  for (size_t k = 0; k < geometries.size(); ++k) {
    kxvector::Feature f;
    f.fid = k;
    f.geometry = std::move(geometries[k]);
    if (columns.empty())
      while (next < lines.size() && drivers::vector::trim_unicode(lines[next]).empty()) ++next;
    if (next < lines.size()) {
      const auto fields = mid_fields(lines[next++], delimiter);
      f.attributes.reserve(columns.size());
      for (size_t i = 0; i < columns.size(); ++i) {
        if (i >= fields.size()) {
          f.attributes.emplace_back();
          continue;
        }
        std::optional<std::string> time;
        if (time_columns[i]) time = time_text(drivers::vector::trim_unicode(fields[i].text));
        f.attributes.push_back(time ? FieldValue::text(std::move(*time)) : value(fields[i], columns[i].second));
      }
    } else {
      f.attributes.assign(columns.size(), FieldValue());
    }
    layer.push(std::move(f));
  }
  return layer;
}

Result<kxvector::Layer> read(const std::string& path) {
  namespace fs = std::filesystem;
  // The pair as a replacement in progress (or cut off) makes it
  // (set_replace.h).
  const std::string base = fs::path(path).replace_extension().string();
  // Both read while no writer of the folder is between its renames.
  KX_ASSIGN_OR_RETURN(kxbase::DatasetLock held_set, drivers::common::hold_set_for_reading(path));
  const drivers::common::SetView set = drivers::common::SetView::of(base);
  KX_ASSIGN_OR_RETURN(std::string mif, drivers::vector::read_file(base == path ? path : set.file(path).value_or(path)));
  std::optional<std::string> mid;
  for (const char* ext : {"mid", "MID"}) {
    fs::path p(path);
    p.replace_extension(ext);
    std::error_code ec;
    if (p.string() == path) continue;
    const std::string held = base == path ? p.string() : set.file(p.string()).value_or(p.string());
    if (fs::exists(held, ec)) {
      KX_ASSIGN_OR_RETURN(std::string bytes, drivers::vector::read_file(held));
      mid = std::move(bytes);
      break;
    }
  }
  return parse(mif, mid ? std::optional<std::string_view>(*mid) : std::nullopt,
               drivers::vector::layer_name_from_path(path));
}

}  // namespace gorvex::drivers::mapinfo
