#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/dates.h"
#include "base/text.h"
#include "core/drivers/vector/csv/csv.h"
#include "base/utf8.h"
#include "core/drivers/vector/text_common.h"
#include "core/drivers/vector/wkt/wkt.h"
#include "core/formats.h"

namespace gorvex::drivers::csv {

using kxvector::FieldType;
using kxvector::FieldValue;

namespace {

const std::vector<std::string_view> kXNames = {"x",      "lon",     "lng",     "long",   "longitude",
                                               "easting", "xcoord", "x_coord", "point_x"};
const std::vector<std::string_view> kYNames = {"y", "lat", "latitude", "northing", "ycoord", "y_coord", "point_y"};
const std::vector<std::string_view> kZNames = {"z"};
const std::vector<std::string_view> kWktNames = {"wkt", "geometry", "geom", "the_geom"};

bool is_ascii_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Field bytes as text: each maximal ill-formed part of a UTF-8 sequence
// (possible only when a non-ASCII delimiter byte cut a character) becomes one
// U+FFFD.
std::string to_text(std::string bytes) {
  if (kxbase::is_valid_utf8(bytes)) return bytes;
  std::string out;
  const auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = b(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    size_t k = 1;
    if (n > 0) {
      while (k < n && i + k < bytes.size()) {
        const unsigned char d = b(i + k);
        if (k == 1 ? (d < lo || d > hi) : (d < 0x80 || d > 0xBF)) break;
        ++k;
      }
    }
    if (n > 0 && k == n) out.append(bytes, i, n);
    else out += "\xEF\xBF\xBD";
    i += k;
  }
  return out;
}

enum class Class { Integer, Float, DateTime, Date };

// Digits with a leading zero ("001", "-007", "00.5") are codes, not numbers:
// reading them as numbers would lose the zeros, so such a column stays text.
bool zero_padded(std::string_view t) {
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
  return t.size() >= 2 && t[0] == '0' && t[1] >= '0' && t[1] <= '9';
}

// "inf", "-inf" and "nan" in any letter case: the words that delimited
// tables (and the programs that write them) use for non-finite numbers.
bool non_finite_word(std::string_view t) {
  if (kxbase::ascii_iequals(t, "nan")) return true;
  if (!t.empty() && t.front() == '-') t.remove_prefix(1);
  return kxbase::ascii_iequals(t, "inf");
}

// A calendar day "YYYY-MM-DD" or "YYYY/MM/DD" (two-digit month and day,
// either separator at either place) at the start of `t`.
struct Day {
  int year = 0, month = 0, day = 0;
};
std::optional<Day> leading_day(std::string_view t) {
  if (t.size() < 10) return std::nullopt;
  const auto separator = [](char c) { return c == '-' || c == '/'; };
  if (!separator(t[4]) || !separator(t[7])) return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  const auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = 0; i < n; ++i) v = v * 10 + (t[at + i] - '0');
    return v;
  };
  Day d{num(0, 4), num(5, 2), num(8, 2)};
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > kxbase::dates::days_in_month(d.year, d.month))
    return std::nullopt;
  return d;
}

// The parts of a date-time text of a delimited table: a day, 'T' or a
// blank, HH:MM with optional :SS and fraction, and an optional zone (Z,
// +HH, +HHMM or +HH:MM).
struct Stamp {
  Day day;
  int hour = 0, minute = 0, second = 0;
  std::string_view fraction;  // digits
  std::optional<int> zone_minutes;
};
std::optional<Stamp> parse_stamp(std::string_view t) {
  const auto day = leading_day(t);
  if (!day || t.size() < 16 || (t[10] != 'T' && t[10] != ' ')) return std::nullopt;
  Stamp s;
  s.day = *day;
  size_t i = 11;
  const auto two = [&](int most) -> std::optional<int> {
    if (i + 2 > t.size() || t[i] < '0' || t[i] > '9' || t[i + 1] < '0' || t[i + 1] > '9') return std::nullopt;
    const int v = (t[i] - '0') * 10 + (t[i + 1] - '0');
    i += 2;
    if (v > most) return std::nullopt;
    return v;
  };
  const auto h = two(23);
  if (!h || i >= t.size() || t[i++] != ':') return std::nullopt;
  const auto m = two(59);
  if (!m) return std::nullopt;
  s.hour = *h, s.minute = *m;
  if (i < t.size() && t[i] == ':') {
    ++i;
    const auto sec = two(59);
    if (!sec) return std::nullopt;
    s.second = *sec;
    if (i < t.size() && t[i] == '.') {
      const size_t start = ++i;
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      if (i == start) return std::nullopt;
      s.fraction = t.substr(start, i - start);
    }
  }
  if (i == t.size()) return s;
  if (t[i] == 'Z' && i + 1 == t.size()) {
    s.zone_minutes = 0;
    return s;
  }
  if (t[i] != '+' && t[i] != '-') return std::nullopt;
  const int sign = t[i++] == '-' ? -1 : 1;
  const auto zh = two(14);
  if (!zh) return std::nullopt;
  int zm = 0;
  if (i < t.size()) {
    if (t[i] == ':') ++i;
    const auto mm = two(59);
    if (!mm) return std::nullopt;
    zm = *mm;
  }
  if (i != t.size()) return std::nullopt;
  s.zone_minutes = sign * (*zh * 60 + zm);
  return s;
}

std::string pad(int v, int width) {
  std::string d = std::to_string(v);
  return std::string(d.size() < size_t(width) ? width - d.size() : 0, '0') + d;
}

std::string iso_day(const Day& d) { return pad(d.year, 4) + "-" + pad(d.month, 2) + "-" + pad(d.day, 2); }

// The ISO 8601 text of a table's date or date-time ("2024/02/29 12:00+02"
// is "2024-02-29T12:00:00+02:00"); none when it is neither.
std::optional<std::string> iso_date_time(std::string_view t) {
  if (t.size() == 10) {
    if (const auto d = leading_day(t)) return iso_day(*d) + "T00:00:00";
    return std::nullopt;
  }
  const auto s = parse_stamp(t);
  if (!s) return std::nullopt;
  std::string out = iso_day(s->day) + "T" + pad(s->hour, 2) + ":" + pad(s->minute, 2) + ":" + pad(s->second, 2);
  if (!s->fraction.empty()) out += "." + std::string(s->fraction);
  if (s->zone_minutes) {
    const int z = *s->zone_minutes;
    if (z == 0 && t.back() == 'Z') out += "Z";
    else out += (z < 0 ? "-" : "+") + pad(std::abs(z) / 60, 2) + ":" + pad(std::abs(z) % 60, 2);
  }
  return out;
}

std::optional<Class> classify(std::string_view t, bool delimited) {
  if (delimited) {
    if (non_finite_word(t)) return Class::Float;
    if (t.size() == 10 && leading_day(t)) return Class::Date;
    if (parse_stamp(t)) return Class::DateTime;
  }
  if (zero_padded(t)) return std::nullopt;
  // Other date shapes are texts in a delimited table (a day the calendar
  // lacks, a time with more after it).
  if (delimited && (kxbase::dates::is_datetime_text(t) || kxbase::dates::is_date_text(t))) return std::nullopt;
  if (is_integer(t)) return Class::Integer;
  if (std::all_of(t.begin(), t.end(),
                  [](char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }) &&
      drivers::vector::parse_float(t, false))
    return Class::Float;
  if (kxbase::dates::is_datetime_text(t)) return Class::DateTime;
  if (kxbase::dates::is_date_text(t)) return Class::Date;
  return std::nullopt;
}

std::optional<int64_t> parse_int(std::string_view t) {
  if (!is_integer(t)) return std::nullopt;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  int64_t v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
  return v;
}

std::optional<double> finite(std::string_view t) {
  const auto v = drivers::vector::parse_float(drivers::vector::trim_unicode(t), true);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::vector<std::string>> Records::next() {
  if (pos_ >= text_.size()) return std::nullopt;
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (quoted) {
      ++pos_;
      if (c == '"') {
        if (pos_ < text_.size() && text_[pos_] == '"') {
          field.push_back('"');
          ++pos_;
        } else {
          quoted = false;
        }
      } else {
        field.push_back(c);
      }
      continue;
    }
    if (static_cast<unsigned char>(c) == delimiter_) {
      ++pos_;
      fields.push_back(to_text(std::move(field)));
      field.clear();
      continue;
    }
    if (c == '\n') {
      ++pos_;
      break;
    }
    if (c == '\r') {
      ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      break;
    }
    ++pos_;
    if (c == '"' && std::all_of(field.begin(), field.end(), is_ascii_ws)) {
      field.clear();
      quoted = true;
      continue;
    }
    field.push_back(c);
  }
  fields.push_back(to_text(std::move(field)));
  return fields;
}

unsigned char guess_delimiter(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r' && text.find('\n') != std::string_view::npos) line.remove_suffix(1);
  static constexpr unsigned char kCandidates[] = {',', ';', '\t', '|'};
  size_t counts[4] = {0, 0, 0, 0};
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (quoted) continue;
    for (int i = 0; i < 4; ++i)
      if (static_cast<unsigned char>(c) == kCandidates[i]) ++counts[i];
  }
  int best = 0;
  for (int i = 1; i < 4; ++i)
    if (counts[i] >= counts[best]) best = i;
  return counts[best] == 0 ? ',' : kCandidates[best];
}

bool matches_name(std::string_view header, const std::vector<std::string>& names,
                  const std::vector<std::string_view>& defaults) {
  const std::string h = kxbase::ascii_lower(drivers::vector::trim_unicode(header));
  const auto match = [&](std::string_view name) {
    const std::string n = kxbase::ascii_lower(name);
    if (!n.empty() && n.back() == '*') return std::string_view(h).starts_with(std::string_view(n).substr(0, n.size() - 1));
    return n == h;
  };
  if (!names.empty()) return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return match(n); });
  return std::any_of(defaults.begin(), defaults.end(), match);
}

bool is_integer(std::string_view t) {
  std::string_view digits = t;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // Within the signed 64-bit range (from_chars reads the '-' itself).
  const std::string_view s = t.front() == '+' ? t.substr(1) : t;
  int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

FieldType infer_type(const std::vector<std::string_view>& texts, bool delimited) {
  std::optional<Class> running;
  for (std::string_view raw : texts) {
    const std::string_view t = drivers::vector::trim_unicode(raw);
    if (t.empty()) continue;
    const std::optional<Class> c = classify(t, delimited);
    if (!c) return FieldType::Text;
    if (!running || *running == *c) {
      running = c;
    } else if ((*running == Class::Integer || *running == Class::Float) &&
               (*c == Class::Integer || *c == Class::Float)) {
      running = Class::Float;
    } else if ((*running == Class::Date || *running == Class::DateTime) &&
               (*c == Class::Date || *c == Class::DateTime)) {
      running = Class::DateTime;
    } else {
      return FieldType::Text;
    }
  }
  if (!running) return FieldType::Text;
  switch (*running) {
    case Class::Integer: return FieldType::Integer;
    case Class::Float: return FieldType::Float;
    case Class::DateTime: return FieldType::DateTime;
    case Class::Date: return FieldType::Date;
  }
  return FieldType::Text;
}

FieldValue value(std::string_view t, FieldType type) {
  switch (type) {
    case FieldType::Integer:
      if (const auto v = parse_int(t)) return FieldValue::integer(*v);
      return FieldValue::text(std::string(t));
    case FieldType::Float:
      if (const auto v = drivers::vector::parse_float(t, true)) return FieldValue::real(*v);
      return FieldValue::text(std::string(t));
    case FieldType::Date: return FieldValue::date(std::string(t));
    case FieldType::DateTime: return FieldValue::date_time(std::string(t));
    default: return FieldValue::text(std::string(t));
  }
}

Result<kxvector::Layer> read(const std::string& path, const CsvOptions& options) {
  KX_ASSIGN_OR_RETURN(std::string bytes, drivers::vector::read_file(path));
  return parse(std::move(bytes), path, options);
}

Result<kxvector::Layer> parse(std::string bytes, const std::string& path, const CsvOptions& options) {
  std::string text = drivers::vector::decode_text(std::move(bytes));
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  kxvector::Layer layer(drivers::vector::layer_name_from_path(path));

  unsigned char delimiter = ',';
  if (options.delimiter) delimiter = *options.delimiter;
  else if (formats::extension(path) == "tsv") delimiter = '\t';
  else {
    // Guessed from the header line, the first line with text.
    std::string_view rest = text;
    for (;;) {
      const size_t end = rest.find('\n');
      if (end == std::string_view::npos || !std::all_of(rest.begin(), rest.begin() + end, is_ascii_ws)) break;
      rest.remove_prefix(end + 1);
    }
    delimiter = guess_delimiter(rest);
  }

  Records records(text, delimiter);
  std::optional<std::vector<std::string>> header = records.next();
  // Blank lines before the header are skipped: the first line with text is
  // the header.
  while (header && header->size() == 1 && drivers::vector::trim_unicode((*header)[0]).empty()) header = records.next();
  if (!header) return kxbase::Err(Error::invalid_data("CSV: empty file"));
  std::vector<std::vector<std::string>> rows;
  while (auto r = records.next()) {
    if (r->size() == 1 && (*r)[0].empty()) continue;
    rows.push_back(std::move(*r));
  }
  const std::vector<std::string>& head = *header;

  // Geometry columns: the first matching header of each kind wins.
  const auto first_match = [&](const std::vector<std::string>& names, const std::vector<std::string_view>& defaults)
      -> std::optional<size_t> {
    for (size_t k = 0; k < head.size(); ++k)
      if (matches_name(head[k], names, defaults)) return k;
    return std::nullopt;
  };
  std::optional<size_t> xcol = first_match(options.x_columns, kXNames);
  std::optional<size_t> ycol = first_match(options.y_columns, kYNames);
  std::optional<size_t> zcol;
  std::optional<size_t> wktcol;
  const bool points = xcol && ycol;
  if (points) {
    zcol = first_match(options.z_columns, kZNames);
  } else {
    xcol.reset();
    ycol.reset();
    if (!rows.empty()) {
      for (size_t k = 0; k < head.size() && !wktcol; ++k) {
        if (!matches_name(head[k], options.wkt_columns, kWktNames)) continue;
        for (const auto& r : rows) {
          if (k >= r.size() || drivers::vector::trim_unicode(r[k]).empty()) continue;
          // An empty geometry ("MULTIPOINT EMPTY", as writers store one)
          // names a WKT column as well as any other.
          if (wkt::parse(r[k]) || wkt::is_empty(r[k])) wktcol = k;
          break;
        }
      }
    }
  }

  // Fields and the columns that feed them.
  std::vector<std::pair<size_t, FieldType>> columns;
  for (size_t k = 0; k < head.size(); ++k) {
    const bool geometry_column = k == xcol || k == ycol || k == zcol || k == wktcol;
    if (!options.keep_geometry_columns && geometry_column) continue;
    std::string name = head[k].empty() ? "field_" + std::to_string(k + 1) : head[k];
    if (layer.schema.field_index(name)) continue;
    FieldType type = FieldType::Text;
    if (!rows.empty() && options.infer_types && k != wktcol) {
      std::vector<std::string_view> texts;
      texts.reserve(rows.size());
      for (const auto& r : rows)
        if (k < r.size()) texts.push_back(r[k]);
      type = infer_type(texts, true);
    }
    layer.add_field(kxvector::FieldDef(std::move(name), type));
    columns.emplace_back(k, type);
  }
  if (points) layer.geometry_type = kxvector::GeometryType::Point;

  layer.features.reserve(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    kxvector::Feature f;
    f.fid = i;
    if (points) {
      const auto x = *xcol < r.size() ? finite(r[*xcol]) : std::nullopt;
      const auto y = *ycol < r.size() ? finite(r[*ycol]) : std::nullopt;
      if (x && y) {
        kxvector::Coord c = kxvector::Coord::xy(*x, *y);
        if (zcol && *zcol < r.size()) c.z = finite(r[*zcol]);
        f.geometry = kxvector::Geometry(kxvector::Point{c});
      }
    } else if (wktcol && *wktcol < r.size() && !drivers::vector::trim_unicode(r[*wktcol]).empty()) {
      f.geometry = wkt::parse(r[*wktcol]);
    }
    f.attributes.reserve(columns.size());
    for (const auto& [k, type] : columns) {
      const std::string_view t = k < r.size() ? drivers::vector::trim_unicode(r[k]) : std::string_view();
      // Text keeps its white space (a quoted " a b " is " a b ") and an
      // empty cell is an empty text; numbers and dates are read without it,
      // and an empty one is null. A row cut short leaves its missing cells null.
      if (type == FieldType::Text && k < r.size()) f.attributes.push_back(FieldValue::text(r[k]));
      else if (t.empty()) f.attributes.push_back(FieldValue::null());
      else if (type == FieldType::Float && non_finite_word(t))
        f.attributes.push_back(FieldValue::real(t.back() == 'n' || t.back() == 'N'
                                                    ? std::numeric_limits<double>::quiet_NaN()
                                                    : (t.front() == '-' ? -1 : 1) * std::numeric_limits<double>::infinity()));
      else if (type == FieldType::Date) f.attributes.push_back(FieldValue::date(iso_day(*leading_day(t))));
      else if (type == FieldType::DateTime) f.attributes.push_back(FieldValue::date_time(*iso_date_time(t)));
      else f.attributes.push_back(value(t, type));
    }
    layer.push(std::move(f));
  }

  if (options.crs) {
    options.crs->apply_to_layer(layer);
  } else if (drivers::vector::within_lonlat(layer)) {
    layer.set_crs_epsg(4326);
  }
  return layer;
}

}  // namespace gorvex::drivers::csv
