#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_set>

#include "base/text.h"
#include "base/utf8.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/geometry_type_merge.h"
#include "vector_lib/mapinfo/mapinfo.h"
#include "vector_lib/mapinfo/mif_text.h"
#include "vector_lib/registry/text_util.h"
#include "vector_lib/ring_assembly.h"

namespace kxvector::mapinfo {

namespace {

using kxbase::Err;
using kxbase::IoError;
using kxbase::IoErrorKind;
using kxbase::ascii_lower;
using registry_text::find_white_space;
using registry_text::split_white_space;
using registry_text::trim;

GeoError parse_error(uint64_t line, std::string msg) { return GeoError::mif_parse(line, std::move(msg)); }

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

// The whole file; none when it does not exist and `missing_ok`.
GeoResult<std::optional<std::string>> read_text(const std::string& path, bool missing_ok) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (missing_ok && errno == ENOENT) return std::optional<std::string>();
    return Err(GeoError(IoError::from_errno(errno)));
  }
  std::string out;
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return Err(GeoError(IoError::from_errno(code)));
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  if (!kxbase::is_valid_utf8(out))
    return Err(GeoError(IoError(IoErrorKind::InvalidData, "stream did not contain valid UTF-8")));
  return std::optional<std::string>(std::move(out));
}

// Lines split at line feeds, one carriage return before each removed; a
// final line feed opens no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  return lines;
}

// One cursor over the MIF lines: header, column lines, statements, count and
// coordinate lines all take their lines from it, numbered from 1.
class Lines {
 public:
  explicit Lines(std::string_view text) : lines_(split_lines(text)) {}
  bool done() const { return next_ >= lines_.size(); }
  // The next line and its number.
  std::pair<std::string_view, uint64_t> take() {
    const size_t i = next_++;
    return {lines_[i], i + 1};
  }
  size_t remaining() const { return lines_.size() - next_; }

 private:
  std::vector<std::string_view> lines_;
  size_t next_ = 0;
};

// --- header -------------------------------------------------------------------

// The unsigned count between the first "(" and the next ")", trimmed.
std::string_view parenthesised(std::string_view text) {
  const size_t open = text.find('(');
  if (open == std::string_view::npos) return {};
  const size_t close = text.find(')', open + 1);
  if (close == std::string_view::npos) return {};
  return trim(text.substr(open + 1, close - open - 1));
}

FieldDef column_def(std::string name, std::string_view type_text) {
  const std::string t = ascii_lower(type_text);
  FieldDef def(std::move(name), FieldType::Text);
  if (t.size() < 4) return def;
  if (t.starts_with("char")) {
    def.width = mif_text::parse_count(parenthesised(type_text)).value_or(0);
  } else if (t.starts_with("integer") || t.starts_with("smallint") || t.starts_with("largeint")) {
    def.field_type = FieldType::Integer;
  } else if (t.starts_with("decimal")) {
    def.field_type = FieldType::Float;
    const std::string_view inner = parenthesised(type_text);
    const size_t comma = inner.find(',');
    if (comma != std::string_view::npos) {
      const auto w = mif_text::parse_count(trim(inner.substr(0, comma)));
      const auto p = mif_text::parse_count(trim(inner.substr(comma + 1)));
      if (w && p) {
        def.width = *w;
        def.precision = *p;
      }
    }
  } else if (t == "date") {
    def.field_type = FieldType::Date;
  } else if (t.starts_with("float")) {
    def.field_type = FieldType::Float;
  } else if (t.starts_with("date ")) {
    def.field_type = FieldType::Date;
  } else if (t.starts_with("datetime")) {
    def.field_type = FieldType::DateTime;
  } else if (t.starts_with("logical") || t.starts_with("bool")) {
    def.field_type = FieldType::Boolean;
  }
  return def;
}

struct Header {
  std::vector<FieldDef> columns;
  std::string delimiter = ",";
  bool geographic = false;
  std::string coordsys;  // the CoordSys line as read
};

GeoResult<void> read_columns(Lines& lines, std::string_view trimmed, uint64_t line_no, Header& h) {
  const std::vector<std::string_view> tokens = split_white_space(trimmed);
  if (tokens.size() < 2) return Err(parse_error(line_no, "Columns requires a count"));
  const std::optional<uint64_t> n = mif_text::parse_count(tokens[1]);
  if (!n) return Err(parse_error(line_no, "invalid column count " + quoted(tokens[1])));
  for (uint64_t read = 0; read < *n; ++read) {
    if (lines.done())
      return Err(parse_error(line_no, "expected " + std::to_string(*n) + " column lines, found only " +
                                          std::to_string(read)));
    const auto [raw, col_line] = lines.take();
    const std::vector<std::string_view> parts = split_white_space(trim(raw));
    if (parts.empty()) return Err(parse_error(col_line, "column line missing name"));
    if (parts.size() < 2) return Err(parse_error(col_line, "column " + quoted(parts[0]) + " missing type"));
    std::string type_text(parts[1]);
    for (size_t i = 2; i < parts.size(); ++i) {
      type_text += ' ';
      type_text += parts[i];
    }
    h.columns.push_back(column_def(std::string(parts[0]), type_text));
  }
  return {};
}

GeoResult<void> read_delimiter(std::string_view trimmed, uint64_t line_no, Header& h) {
  const size_t space = trimmed.find(' ');
  if (space == std::string_view::npos) return Err(parse_error(line_no, "Delimiter requires a quoted character"));
  const std::string_view rest = trim(trimmed.substr(space + 1));
  if (rest.size() <= 2 || rest.front() != '"' || rest.back() != '"')
    return Err(parse_error(line_no, "Delimiter must be quoted"));
  h.delimiter = std::string(rest.substr(1, mif_text::utf8_char_length(rest, 1)));
  return {};
}

// "Earth Projection 1" is longitude/latitude; "Earth Projection 10" and the
// other codes that merely begin with 1 are projections.
bool is_longlat_coordsys(std::string_view folded) {
  static constexpr std::string_view kKey = "earth projection 1";
  for (size_t at = folded.find(kKey); at != std::string_view::npos; at = folded.find(kKey, at + 1)) {
    const size_t after = at + kKey.size();
    if (after >= folded.size() || folded[after] < '0' || folded[after] > '9') return true;
  }
  return false;
}

GeoResult<Header> read_header(Lines& lines) {
  Header h;
  while (!lines.done()) {
    const auto [raw, line_no] = lines.take();
    const std::string_view trimmed = trim(raw);
    if (trimmed.empty()) continue;
    const std::string folded = ascii_lower(trimmed);
    if (folded.starts_with("delimiter")) {
      KX_RETURN_IF_ERROR(read_delimiter(trimmed, line_no, h));
    } else if (folded.starts_with("coordsys")) {
      h.geographic = is_longlat_coordsys(folded);
      h.coordsys = std::string(trimmed);
    } else if (folded.starts_with("columns")) {
      KX_RETURN_IF_ERROR(read_columns(lines, trimmed, line_no, h));
    } else if (folded == "data") {
      return h;
    }
  }
  return Err(parse_error(0, "missing Data section"));
}

// --- data section ---------------------------------------------------------------

GeoResult<std::vector<double>> parse_numbers_after_keyword(std::string_view trimmed, std::string_view keyword,
                                                          uint64_t line_no) {
  const size_t ws = find_white_space(trimmed);
  if (ws == std::string_view::npos)
    return Err(parse_error(line_no, std::string(keyword) + " requires numeric values"));
  std::vector<double> out;
  for (std::string_view token : split_white_space(trimmed.substr(ws))) {
    const std::optional<double> v = mif_text::parse_float(token);
    if (!v) return Err(parse_error(line_no, "invalid number " + quoted(token)));
    out.push_back(*v);
  }
  return out;
}

// The count after the first occurrence of `keyword` in the folded line;
// `skip` bytes at the start are not searched.
GeoResult<uint64_t> parse_count_after_keyword(std::string_view trimmed, std::string_view keyword, uint64_t line_no,
                                              size_t skip = 0) {
  const std::string folded = ascii_lower(trimmed);
  const size_t at = skip <= folded.size() ? folded.find(keyword, skip) : std::string::npos;
  if (at == std::string::npos) return Err(parse_error(line_no, "missing keyword " + quoted(keyword)));
  const std::vector<std::string_view> tokens = split_white_space(trimmed.substr(at + keyword.size()));
  if (tokens.empty()) return Err(parse_error(line_no, std::string(keyword) + " requires a count"));
  const std::optional<uint64_t> n = mif_text::parse_count(tokens[0]);
  if (!n) return Err(parse_error(line_no, "invalid count " + quoted(tokens[0])));
  return *n;
}

GeoResult<std::vector<Coord>> read_coord_lines(Lines& lines, uint64_t n, uint64_t line_no) {
  std::vector<Coord> out;
  out.reserve(static_cast<size_t>(std::min<uint64_t>(n, lines.remaining())));
  for (uint64_t i = 0; i < n; ++i) {
    if (lines.done()) return Err(parse_error(line_no, "expected " + std::to_string(n) + " coordinate lines"));
    const auto [raw, coord_line] = lines.take();
    const std::vector<std::string_view> tokens = split_white_space(trim(raw));
    if (tokens.empty()) return Err(parse_error(coord_line, "coordinate line missing x"));
    if (tokens.size() < 2) return Err(parse_error(coord_line, "coordinate line missing y"));
    const std::optional<double> x = mif_text::parse_float(tokens[0]);
    if (!x) return Err(parse_error(coord_line, "invalid x " + quoted(tokens[0])));
    const std::optional<double> y = mif_text::parse_float(tokens[1]);
    if (!y) return Err(parse_error(coord_line, "invalid y " + quoted(tokens[1])));
    out.push_back(Coord::xy(*x, *y));
  }
  return out;
}

// A part's or ring's point count on a line of its own, then its coordinates.
GeoResult<std::vector<Coord>> read_counted_part(Lines& lines, uint64_t statement_line, std::string_view what) {
  const std::string statement = what == "Pline" ? "Pline Multiple" : "Region";
  const std::string part = what == "Pline" ? "part" : "ring";
  if (lines.done())
    return Err(parse_error(statement_line, statement + " missing " + part + " point count"));
  const auto [raw, count_line] = lines.take();
  const std::string_view trimmed = trim(raw);
  const std::optional<uint64_t> n = mif_text::parse_count(trimmed);
  if (!n) {
    return Err(parse_error(count_line, "invalid " + std::string(what) + " " + part + " point count " +
                                           quoted(trimmed) + ": expected integer"));
  }
  return read_coord_lines(lines, *n, count_line);
}

void close_ring(std::vector<Coord>& ring) {
  if (ring.size() > 2 && !(ring.back() == ring.front())) ring.push_back(ring.front());
}

void close_rings(Polygon& p) {
  close_ring(p.exterior);
  for (Ring& hole : p.interiors) close_ring(hole);
}

// Rings are sorted by containment into shells and holes: the file does not
// say which is which, and treating every later ring as a hole of the first
// would turn a MultiPolygon into a polygon with holes outside its shell.
Geometry assemble_region(std::vector<std::vector<Coord>> rings) {
  if (rings.empty()) return Geometry(MultiPolygon{});
  std::optional<Geometry> assembled = polygons_from_rings(rings);
  if (!assembled) {
    // No ring of three distinct points: keep what was read, first ring outside.
    Polygon p;
    p.exterior = std::move(rings[0]);
    for (size_t i = 1; i < rings.size(); ++i) p.interiors.push_back(std::move(rings[i]));
    close_rings(p);
    return Geometry(std::move(p));
  }
  if (auto* p = std::get_if<Polygon>(&*assembled)) close_rings(*p);
  if (auto* mp = std::get_if<MultiPolygon>(&*assembled))
    for (Polygon& p : mp->polygons) close_rings(p);
  return std::move(*assembled);
}

// The leading letters of a line: its statement or clause keyword.
std::string_view leading_word(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && ((line[n] >= 'a' && line[n] <= 'z') || (line[n] >= 'A' && line[n] <= 'Z'))) ++n;
  return line.substr(0, n);
}

GeoResult<std::optional<Geometry>> read_statement(Lines& lines, std::string_view trimmed, uint64_t line_no) {
  const std::string folded = ascii_lower(trimmed);
  if (folded == "none") return std::optional<Geometry>();
  if (folded.starts_with("point")) {
    KX_ASSIGN_OR_RETURN(std::vector<double> v, parse_numbers_after_keyword(trimmed, "point", line_no));
    if (v.size() < 2) return Err(parse_error(line_no, "Point requires x y"));
    return std::optional<Geometry>(Geometry::point(v[0], v[1]));
  }
  if (folded.starts_with("line")) {
    KX_ASSIGN_OR_RETURN(std::vector<double> v, parse_numbers_after_keyword(trimmed, "line", line_no));
    if (v.size() < 4) return Err(parse_error(line_no, "Line requires x1 y1 x2 y2"));
    return std::optional<Geometry>(Geometry::line_string({Coord::xy(v[0], v[1]), Coord::xy(v[2], v[3])}));
  }
  if (folded.starts_with("multipoint")) {
    KX_ASSIGN_OR_RETURN(uint64_t n, parse_count_after_keyword(trimmed, "multipoint", line_no));
    KX_ASSIGN_OR_RETURN(std::vector<Coord> points, read_coord_lines(lines, n, line_no));
    return std::optional<Geometry>(Geometry(MultiPoint{std::move(points)}));
  }
  if (folded.starts_with("pline multiple")) {
    KX_ASSIGN_OR_RETURN(uint64_t n, parse_count_after_keyword(trimmed, "multiple", line_no, 5));
    MultiLineString ml;
    for (uint64_t i = 0; i < n; ++i) {
      KX_ASSIGN_OR_RETURN(std::vector<Coord> line, read_counted_part(lines, line_no, "Pline"));
      ml.lines.push_back(std::move(line));
    }
    return std::optional<Geometry>(Geometry(std::move(ml)));
  }
  if (folded.starts_with("pline")) {
    KX_ASSIGN_OR_RETURN(uint64_t n, parse_count_after_keyword(trimmed, "pline", line_no));
    KX_ASSIGN_OR_RETURN(std::vector<Coord> coords, read_coord_lines(lines, n, line_no));
    return std::optional<Geometry>(Geometry::line_string(std::move(coords)));
  }
  if (folded.starts_with("region")) {
    KX_ASSIGN_OR_RETURN(uint64_t n, parse_count_after_keyword(trimmed, "region", line_no));
    std::vector<std::vector<Coord>> rings;
    for (uint64_t i = 0; i < n; ++i) {
      KX_ASSIGN_OR_RETURN(std::vector<Coord> ring, read_counted_part(lines, line_no, "Region"));
      rings.push_back(std::move(ring));
    }
    return std::optional<Geometry>(assemble_region(std::move(rings)));
  }
  return Err(GeoError::not_implemented("MIF geometry statement not supported at line " + std::to_string(line_no) +
                                       ": " + std::string(trimmed)));
}

// --- MID ------------------------------------------------------------------------

// One MID value; `quoted` tells an empty text ("") from an empty cell (null).
struct MidCell {
  std::string text;
  bool quoted = false;
};

GeoResult<std::vector<std::vector<MidCell>>> read_mid_rows(std::string_view mid, std::string_view delimiter) {
  std::vector<std::vector<MidCell>> rows;
  const std::vector<std::string_view> lines = split_lines(mid);
  rows.reserve(lines.size());
  for (size_t li = 0; li < lines.size(); ++li) {
    std::string_view line = lines[li];
    // Trailing white space only: leading white space may belong to a value.
    const std::string_view trimmed = trim(line);
    line = trimmed.empty() ? std::string_view() : line.substr(0, static_cast<size_t>(trimmed.data() - line.data()) + trimmed.size());
    std::vector<MidCell> row;
    if (line.empty()) {
      rows.push_back(std::move(row));
      continue;
    }
    std::string value;
    bool in_quotes = false;
    // White space around a value is dropped, inside its quotes kept.
    bool quoted = false;
    auto finish = [&] {
      row.push_back({std::string(quoted ? std::string_view(value) : trim(value)), quoted});
      value.clear();
      quoted = false;
    };
    size_t i = 0;
    while (i < line.size()) {
      const char c = line[i];
      if (in_quotes) {
        if (c == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            value += '"';
            i += 2;
            continue;
          }
          in_quotes = false;
          ++i;
          continue;  // the next character is handled outside the quotes
        }
        value += c;
        ++i;
        continue;
      }
      if (c == '"') {
        if (!quoted) value = std::string(trim(value));
        in_quotes = quoted = true;
        ++i;
      } else if (quoted && (c == ' ' || c == '\t') && line.substr(i, delimiter.size()) != delimiter) {
        ++i;
      } else if (line.substr(i, delimiter.size()) == delimiter) {
        finish();
        i += delimiter.size();
      } else {
        value += c;
        ++i;
      }
    }
    if (in_quotes) return Err(parse_error(li + 1, "unterminated quoted MID field"));
    finish();
    rows.push_back(std::move(row));
  }
  return rows;
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// MID dates are digits, YYYYMMDD and YYYYMMDDHHMMSS with optional
// milliseconds; they become ISO texts. Anything else (the quoted ISO texts
// of our older files) is kept as written.
std::string iso_date(std::string_view raw) {
  if (raw.size() != 8 || !all_digits(raw)) return std::string(raw);
  return std::string(raw.substr(0, 4)) + "-" + std::string(raw.substr(4, 2)) + "-" + std::string(raw.substr(6, 2));
}

std::string iso_date_time(std::string_view raw) {
  if ((raw.size() != 14 && raw.size() != 17) || !all_digits(raw)) return std::string(raw);
  std::string out = iso_date(raw.substr(0, 8)) + "T" + std::string(raw.substr(8, 2)) + ":" +
                    std::string(raw.substr(10, 2)) + ":" + std::string(raw.substr(12, 2));
  if (raw.size() == 17 && raw.substr(14) != "000") out += "." + std::string(raw.substr(14));
  return out;
}

FieldValue mid_value(std::string_view raw, FieldType type) {
  switch (type) {
    case FieldType::Integer:
      if (const auto v = mif_text::parse_signed(raw)) return FieldValue::integer(*v);
      return FieldValue::text(std::string(raw));
    case FieldType::Float:
      if (const auto v = mif_text::parse_float(raw)) return FieldValue::real(*v);
      return FieldValue::text(std::string(raw));
    case FieldType::Boolean: {
      const std::string f = ascii_lower(raw);
      if (f == "t" || f == "1" || f == "yes" || f == "true") return FieldValue::boolean(true);
      if (f == "f" || f == "0" || f == "no" || f == "false") return FieldValue::boolean(false);
      return FieldValue::text(std::string(raw));
    }
    case FieldType::Date: return FieldValue::date(iso_date(raw));
    case FieldType::DateTime: return FieldValue::date_time(iso_date_time(raw));
    default: return FieldValue::text(std::string(raw));
  }
}

// Repeated column names get "_2", "_3", ... so every column keeps its own
// field and the values stay aligned with the schema.
void add_columns(Schema& schema, std::vector<FieldDef> columns) {
  std::unordered_set<std::string> taken;
  for (FieldDef& def : columns) {
    if (taken.contains(def.name)) {
      for (uint64_t k = 2;; ++k) {
        std::string candidate = def.name + "_" + std::to_string(k);
        if (!taken.contains(candidate)) {
          def.name = std::move(candidate);
          break;
        }
      }
    }
    taken.insert(def.name);
    schema.add_field(std::move(def));
  }
}

}  // namespace

GeoResult<PairPaths> resolve_pair_paths(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.find_last_of('.');
  const bool has_ext = dot != std::string_view::npos && dot != 0 && name != "..";
  if (!has_ext) return PairPaths{path + ".mif", path + ".mid"};
  const std::string_view ext = name.substr(dot + 1);
  if (ext.size() == 3 && (ascii_lower(ext) == "mid")) {
    return Err(GeoError(IoError(IoErrorKind::InvalidInput,
                                "a MIF/MID pair is named by its .mif file, not by the .mid file: " + path)));
  }
  return PairPaths{path, path.substr(0, path.size() - ext.size()) + "mid"};
}

GeoResult<Layer> parse_pair_str(std::string_view mif, std::string_view mid) {
  Lines lines(mif);
  KX_ASSIGN_OR_RETURN(Header header, read_header(lines));
  std::vector<std::optional<Geometry>> geometries;
  while (!lines.done()) {
    const auto [raw, line_no] = lines.take();
    const std::string_view trimmed = trim(raw);
    if (trimmed.empty()) continue;
    // How a geometry is drawn (Pen, Brush, Symbol... lines after it) is not kept.
    if (!geometries.empty() && mif_text::is_style_clause(leading_word(trimmed))) continue;
    KX_ASSIGN_OR_RETURN(std::optional<Geometry> g, read_statement(lines, trimmed, line_no));
    geometries.push_back(std::move(g));
  }

  std::vector<std::vector<MidCell>> rows;
  if (!header.columns.empty()) {
    KX_ASSIGN_OR_RETURN(rows, read_mid_rows(mid, header.delimiter));
    if (rows.size() < geometries.size()) {
      return Err(parse_error(0, "MID row count (" + std::to_string(rows.size()) + ") is less than geometry count (" +
                                    std::to_string(geometries.size()) + ")"));
    }
  }

  Layer layer("layer");
  // The clause's own CRS (datum, projection and unit) where the core's
  // clause reader is installed; without it, longitude/latitude only.
  if (const auto read = crs_services::crs_of_coordsys(header.coordsys); read.installed) {
    layer.crs = read.crs;
  } else if (header.geographic) {
    layer.set_crs_epsg(4326u);
  }
  const size_t ncols = header.columns.size();
  add_columns(layer.schema, std::move(header.columns));
  layer.features.reserve(geometries.size());
  bool untyped = false;
  for (size_t i = 0; i < geometries.size(); ++i) {
    Feature f;
    f.attributes.assign(ncols, FieldValue::null());
    if (i < rows.size()) {
      for (size_t j = 0; j < ncols && j < rows[i].size(); ++j) {
        const std::string& raw = rows[i][j].text;  // trimmed outside its quotes already
        const FieldType type = layer.schema.field(j).field_type;
        if (!raw.empty()) f.attributes[j] = mid_value(raw, type);
        else if (rows[i][j].quoted && type == FieldType::Text) f.attributes[j] = FieldValue::text("");
      }
    }
    f.fid = i;
    // The layer's type is the one its geometries share (a single type and
    // its multi form give the multi form); a mix without one declares none.
    if (geometries[i] && !untyped) {
      const GeometryType t = geometries[i]->type();
      layer.geometry_type = layer.geometry_type ? merged_geometry_type(*layer.geometry_type, t) : t;
      untyped = !layer.geometry_type;
    }
    f.geometry = std::move(geometries[i]);
    layer.push(std::move(f));
  }
  return layer;
}

GeoResult<Layer> read(const std::string& path) {
  KX_ASSIGN_OR_RETURN(PairPaths paths, resolve_pair_paths(path));
  KX_ASSIGN_OR_RETURN(std::optional<std::string> mif, read_text(paths.mif, false));
  KX_ASSIGN_OR_RETURN(std::optional<std::string> mid, read_text(paths.mid, true));
  return parse_pair_str(*mif, mid ? *mid : std::string());
}

}  // namespace kxvector::mapinfo
