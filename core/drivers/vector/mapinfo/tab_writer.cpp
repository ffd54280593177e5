// Writing native tables. Attribute records and object encodings are built in
// parallel chunks; the .map file is then assembled in feature order, since
// each object's place depends on everything before it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "base/number_format.h"
#include "base/thread_pool.h"
#include "core/drivers/vector/mapinfo/coordsys.h"
#include "core/drivers/vector/mapinfo/map_file.h"
#include "core/drivers/vector/mapinfo/map_writer.h"
#include "core/drivers/vector/mapinfo/mif.h"
#include "core/drivers/vector/mapinfo/tab.h"
#include "core/drivers/vector/mapinfo/text.h"
#include "core/drivers/vector/mapinfo/writer_plan.h"
#include "core/drivers/common/set_replace.h"
#include "core/drivers/vector/staged_files.h"

namespace gorvex::drivers::mapinfo::tab {

using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;

namespace {

constexpr size_t kFeaturesPerTask = 2048;
constexpr size_t kMaxColumns = 2046;  // 32 x n + 33 header bytes must fit 16 bits
constexpr size_t kMaxSections = 32767;

struct PlannedColumn {
  std::string name;
  std::string type_text;
  uint32_t width = 0;
  Kind kind = Kind::Char;
};

struct Frame {
  double scale = 1e6, dx = -0.0, dy = -0.0;
  static int32_t clamp(double v) {
    if (std::isnan(v)) return 0;
    v = std::round(v);
    if (v > 2e9) return 2000000000;
    if (v < -2e9) return -2000000000;
    return static_cast<int32_t>(v);
  }
  IntPoint to_int(const Coord& c) const { return {clamp(c.x * scale + dx), clamp(c.y * scale + dy)}; }
};

void put(std::string& b, const void* v, size_t n) { b.append(static_cast<const char*>(v), n); }
void put_i32(std::string& b, int32_t v) { put(b, &v, 4); }
void put_i16(std::string& b, int16_t v) { put(b, &v, 2); }
void put_rect(std::string& b, const Rect& r) {
  put_i32(b, r.min_x), put_i32(b, r.min_y), put_i32(b, r.max_x), put_i32(b, r.max_y);
}

// --- column plan and .dat ----------------------------------------------------------

std::string first_chars(std::string_view s, size_t chars) {
  size_t n = 0, i = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (n == chars) break;
      ++n;
    }
  }
  return std::string(s.substr(0, i));
}

std::vector<PlannedColumn> plan_columns(const kxvector::Layer& layer) {
  std::vector<PlannedColumn> out;
  for (size_t i = 0; i < layer.schema.size(); ++i) {
    const auto& field = layer.schema.field(i);
    PlannedColumn c;
    const std::string base = column_name(field.name);
    c.name = base;
    auto clash = [&](const std::string& n) {
      for (const auto& o : out)
        if (ascii_lower(o.name) == ascii_lower(n)) return true;
      return false;
    };
    for (int k = 1; clash(c.name); ++k) c.name = first_chars(base, 28) + "_" + std::to_string(k);
    switch (field.field_type) {
      case FieldType::Integer:
        if (needs_large_int(layer, i)) c.kind = Kind::LargeInt, c.type_text = "LargeInt", c.width = 8;
        else c.kind = Kind::Integer, c.type_text = "Integer", c.width = 4;
        break;
      case FieldType::Float: c.kind = Kind::Float, c.type_text = "Float", c.width = 8; break;
      case FieldType::Boolean: c.kind = Kind::Logical, c.type_text = "Logical", c.width = 1; break;
      case FieldType::Date: c.kind = Kind::Date, c.type_text = "Date", c.width = 4; break;
      case FieldType::DateTime: c.kind = Kind::DateTime, c.type_text = "DateTime", c.width = 8; break;
      default:
        c.kind = Kind::Char;
        c.width = char_width(layer, i);
        c.type_text = "Char (" + std::to_string(c.width) + ")";
        break;
    }
    out.push_back(std::move(c));
  }
  return out;
}

std::string value_text(const FieldValue& v) {
  if (const int64_t* p = v.if_integer()) return std::to_string(*p);
  if (const double* d = v.if_float()) return kxbase::format_shortest(*d);
  if (const auto* t = v.if_text()) return *t;
  if (const auto* d = v.if_date()) return d->text;
  if (const auto* dt = v.if_date_time()) return dt->text;
  if (const bool* b = v.if_boolean()) return *b ? "T" : "F";
  return {};
}

// The text cut to `width` bytes at a character boundary, zero-filled.
void put_text(char* field, uint32_t width, std::string_view text) {
  size_t n = std::min<size_t>(text.size(), width);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, text.data(), n);
}

// The runs of ASCII digits of a text as numbers (runs that overflow 32 bits skipped).
std::vector<uint32_t> digit_runs(std::string_view s) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] < '0' || s[i] > '9') {
      ++i;
      continue;
    }
    uint64_t v = 0;
    bool overflow = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > UINT32_MAX) overflow = true, v = UINT32_MAX;
      ++i;
    }
    if (!overflow) out.push_back(static_cast<uint32_t>(v));
  }
  return out;
}

// The milliseconds of the fraction after a date-time's seconds ("05.5" is
// 500, digits past the third dropped); 0 without one. A zone holds no '.'.
uint32_t fraction_ms(std::string_view s) {
  const size_t dot = s.find('.', 10);
  if (dot == std::string_view::npos || dot + 1 >= s.size()) return 0;
  uint32_t ms = 0, scale = 100;
  for (size_t i = dot + 1; i < s.size() && s[i] >= '0' && s[i] <= '9' && scale > 0; ++i, scale /= 10)
    ms += static_cast<uint32_t>(s[i] - '0') * scale;
  return ms;
}

void encode_value(char* field, const PlannedColumn& c, const FieldValue& v) {
  if (v.is_null()) return;
  auto as_i64 = [&](int64_t& out) {
    if (const int64_t* p = v.if_integer()) return out = *p, true;
    if (const double* d = v.if_float()) return out = saturating_i64(*d), true;
    return false;
  };
  switch (c.kind) {
    case Kind::Integer: {
      int64_t i = 0;
      as_i64(i);
      const int32_t w = static_cast<int32_t>(i);
      std::memcpy(field, &w, 4);
      return;
    }
    case Kind::LargeInt: {
      int64_t i = 0;
      as_i64(i);
      std::memcpy(field, &i, 8);
      return;
    }
    case Kind::Float: {
      double d = 0;
      if (const double* p = v.if_float()) d = *p;
      else if (const int64_t* p = v.if_integer()) d = static_cast<double>(*p);
      std::memcpy(field, &d, 8);
      return;
    }
    case Kind::Logical:
      // A native table stores a logical as the byte 1 or 0; the letter F
      // (any byte but 0) would read as true in other MapInfo readers.
      if (const bool* b = v.if_boolean()) field[0] = *b ? 1 : 0;
      else put_text(field, c.width, value_text(v));
      return;
    case Kind::Date:
    case Kind::DateTime: {
      const std::string* text = v.if_text();
      if (const auto* d = v.if_date()) text = &d->text;
      if (const auto* dt = v.if_date_time()) text = &dt->text;
      if (!text) {
        put_text(field, c.width, value_text(v));
        return;
      }
      const auto n = digit_runs(*text);
      if (n.size() < 3) return;
      const int16_t year = static_cast<int16_t>(n[0]);
      std::memcpy(field, &year, 2);
      field[2] = static_cast<char>(static_cast<uint8_t>(n[1]));
      field[3] = static_cast<char>(static_cast<uint8_t>(n[2]));
      if (c.kind == Kind::DateTime) {
        auto at = [&](size_t k) { return k < n.size() ? n[k] : 0u; };
        // The clock time to the millisecond, as the table's time slot holds it.
        const int32_t ms =
            static_cast<int32_t>(at(3) * 3600000u + at(4) * 60000u + at(5) * 1000u + fraction_ms(*text));
        std::memcpy(field + 4, &ms, 4);
      }
      return;
    }
    default:
      put_text(field, c.width, value_text(v));
      return;
  }
}

// --- objects ------------------------------------------------------------------------

enum class Counter { None, Points, Lines, Regions };

// One feature's object before it has a place in the file: the record with a
// zero coordinate address (patched at assembly) and its coordinate data.
struct Encoded {
  std::string record;
  std::string coords;
  Rect rect;
  Counter counter = Counter::None;
  int version = 300;
  bool too_many_parts = false;
};

struct Section {
  std::vector<IntPoint> points;
  int16_t holes = 0;
};

Section ring_section(const std::vector<Coord>& ring, const Frame& f, int16_t holes, bool close) {
  Section s;
  s.holes = holes;
  s.points.reserve(ring.size() + 1);
  for (const Coord& c : ring) s.points.push_back(f.to_int(c));
  if (close && s.points.size() >= 2 &&
      (s.points.front().x != s.points.back().x || s.points.front().y != s.points.back().y))
    s.points.push_back(s.points.front());
  return s;
}

void polygon_sections(const kxvector::Polygon& p, const Frame& f, std::vector<Section>& out) {
  out.push_back(ring_section(p.exterior, f, static_cast<int16_t>(std::min<size_t>(p.interiors.size(), 32767)), true));
  for (const auto& h : p.interiors) out.push_back(ring_section(h, f, 0, true));
}

void sections_object(Encoded& e, uint8_t type, int32_t row, const std::vector<Section>& sections) {
  if (sections.size() > kMaxSections) {
    e.too_many_parts = true;
    return;
  }
  const size_t n = sections.size();
  size_t total = 0;
  for (const auto& s : sections) total += s.points.size();
  e.coords.reserve(26 * n + 8 * total);
  size_t before = 0;
  for (const auto& s : sections) {
    Rect r;
    for (const auto& p : s.points) r.add(p.x, p.y);
    put_i32(e.coords, static_cast<int32_t>(s.points.size()));
    put_i16(e.coords, s.holes);
    put_rect(e.coords, r);
    put_i32(e.coords, static_cast<int32_t>(28 * n + 8 * before));
    before += s.points.size();
    e.rect.add(r);
  }
  for (const auto& s : sections)
    for (const auto& p : s.points) put_i32(e.coords, p.x), put_i32(e.coords, p.y);
  put(e.record, &type, 1);
  put_i32(e.record, row);
  put_i32(e.record, 0);
  put_i32(e.record, static_cast<int32_t>(e.coords.size()));
  put_i16(e.record, static_cast<int16_t>(n));
  put_i32(e.record, e.rect.centre_x());
  put_i32(e.record, e.rect.centre_y());
  put_rect(e.record, e.rect);
  e.record += '\0';  // pen
  if (type == 0x2F) e.record += '\0';  // brush
}

Encoded encode_object(const Geometry& g, int32_t row, const Frame& f) {
  Encoded e;
  auto pairs = [&](const std::vector<Coord>& pts) {
    e.coords.reserve(8 * pts.size());
    for (const Coord& c : pts) {
      const IntPoint p = f.to_int(c);
      e.rect.add(p.x, p.y);
      put_i32(e.coords, p.x), put_i32(e.coords, p.y);
    }
  };
  switch (g.type()) {
    case kxvector::GeometryType::Point: {
      const IntPoint p = f.to_int(g.as<kxvector::Point>().coord);
      e.rect.add(p.x, p.y);
      e.record += '\x02';
      put_i32(e.record, row), put_i32(e.record, p.x), put_i32(e.record, p.y);
      e.record += '\0';
      e.counter = Counter::Points;
      break;
    }
    case kxvector::GeometryType::LineString: {
      const auto& pts = g.as<kxvector::LineString>().coords;
      if (pts.empty()) break;
      pairs(pts);
      e.record += '\x08';
      put_i32(e.record, row), put_i32(e.record, 0), put_i32(e.record, static_cast<int32_t>(8 * pts.size()));
      put_i32(e.record, e.rect.centre_x()), put_i32(e.record, e.rect.centre_y());
      put_rect(e.record, e.rect);
      e.record += '\0';
      e.counter = Counter::Lines;
      break;
    }
    case kxvector::GeometryType::MultiPoint: {
      const auto& pts = g.as<kxvector::MultiPoint>().points;
      if (pts.empty()) break;
      pairs(pts);
      e.record += '\x35';
      put_i32(e.record, row), put_i32(e.record, 0), put_i32(e.record, static_cast<int32_t>(pts.size()));
      e.record.append(17, '\0');
      put_i32(e.record, e.rect.centre_x()), put_i32(e.record, e.rect.centre_y());
      put_rect(e.record, e.rect);
      e.counter = Counter::Points;
      e.version = 650;
      break;
    }
    case kxvector::GeometryType::MultiLineString: {
      const auto& lines = g.as<kxvector::MultiLineString>().lines;
      if (lines.empty()) break;
      std::vector<Section> sections;
      sections.reserve(lines.size());
      for (const auto& l : lines) sections.push_back(ring_section(l, f, 0, false));
      sections_object(e, 0x32, row, sections);
      e.counter = Counter::Lines;
      e.version = 450;
      break;
    }
    case kxvector::GeometryType::Polygon: {
      std::vector<Section> sections;
      polygon_sections(g.as<kxvector::Polygon>(), f, sections);
      sections_object(e, 0x2F, row, sections);
      e.counter = Counter::Regions;
      e.version = 450;
      break;
    }
    case kxvector::GeometryType::MultiPolygon: {
      const auto& polys = g.as<kxvector::MultiPolygon>().polygons;
      if (polys.empty()) break;
      std::vector<Section> sections;
      for (const auto& p : polys) polygon_sections(p, f, sections);
      sections_object(e, 0x2F, row, sections);
      e.counter = Counter::Regions;
      e.version = 450;
      break;
    }
    case kxvector::GeometryType::GeometryCollection:
      break;
  }
  return e;
}

Frame frame_for(const std::optional<kxvector::BBox>& extent, const std::optional<Projection>& proj) {
  double x0 = -1000, y0 = -1000, x1 = 1000, y1 = 1000;
  if (extent && (!proj || proj->type != 1)) {
    const double w = extent->max_x - extent->min_x, h = extent->max_y - extent->min_y;
    double margin = std::fmax(w, h) * 0.05;
    if (!(margin >= 1.0)) margin = 1.0;
    const double a = extent->min_x - margin, b = extent->min_y - margin, c = extent->max_x + margin,
                 d = extent->max_y + margin;
    if (std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d)) x0 = a, y0 = b, x1 = c, y1 = d;
  }
  Frame f;
  f.scale = std::pow(10.0, std::floor(std::log10(2000000000.0 / std::fmax(x1 - x0, y1 - y0))));
  f.dx = std::round(f.scale * (x0 + x1) * -0.5);
  f.dy = std::round(f.scale * (y0 + y1) * -0.5);
  return f;
}

// The header's ellipsoid and shift of a datum number, as MapInfo's own
// table has them (readers take them from here).
struct DatumExtra {
  uint8_t ellipsoid;
  double shift[3];
  double params[5] = {0, 0, 0, 0, 0};  // rotations, scale (ppm), prime meridian
};

DatumExtra datum_extra(int16_t datum) {
  switch (datum) {
    case 104: return {28, {0, 0, 0}};
    case 157: return {54, {0, 0, 0}};
    case 62: return {7, {-8, 160, 176}};
    case 79: return {9, {375, -111, 431}};
    case 28: return {4, {-87, -98, -121}};
    case 158: return {10, {674.374, 15.056, 405.346}};
    case 1003: return {10, {660.077, 13.551, 369.344}, {0.804816, 0.577692, 0.952236, 5.66, 0}};
    case 92: return {24, {-57, 1, -41}};
    case 146: return {10, {589, 76, 480}};
    default: return {0, {0, 0, 0}};
  }
}

constexpr uint8_t kObjectLengths[73] = {
    0,   10,  14,  21,  14,  22,  27,  162, 166, 171, 26,  42,  47,  165, 169, 181, 167, 181, 217,
    15,  23,  35,  19,  31,  43,  15,  23,  35,  79,  87,  99,  156, 164, 169, 160, 168, 173, 164,
    168, 173, 22,  26,  57,  13,  17,  55,  165, 169, 181, 164, 168, 173, 178, 182, 220, 189, 189,
    244, 43,  47,  85,  200, 204, 216, 199, 203, 208, 211, 215, 253, 194, 194, 249};

template <class T>
void at(std::string& b, size_t offset, T v) {
  std::memcpy(b.data() + offset, &v, sizeof v);
}

}  // namespace

std::optional<Projection> projection(std::string_view clause) {
  const size_t p = clause.find("Projection");
  if (p == std::string_view::npos) return std::nullopt;
  const auto pieces = split(clause.substr(p + 10), ',');
  if (pieces.size() < 2) return std::nullopt;
  const auto type = parse_unsigned(kxbase::ascii_trim(pieces[0]));
  const auto datum = parse_signed(kxbase::ascii_trim(pieces[1]));
  if (!type || *type > 255 || !datum || *datum < INT16_MIN || *datum > INT16_MAX) return std::nullopt;
  Projection out;
  out.type = static_cast<uint8_t>(*type);
  out.datum = static_cast<int16_t>(*datum);
  size_t first = 2;  // the unit's piece
  if (out.datum == 9999) {
    if (pieces.size() < 11) return std::nullopt;
    const auto ellipsoid = parse_unsigned(kxbase::ascii_trim(pieces[2]));
    if (!ellipsoid || *ellipsoid > 255) return std::nullopt;
    out.ellipsoid = static_cast<uint8_t>(*ellipsoid);
    for (size_t k = 0; k < 8; ++k) {
      const auto v = parse_number(kxbase::ascii_trim(pieces[3 + k]));
      if (!v) return std::nullopt;
      out.datum_shift[k] = *v;
    }
    first = 11;
  }
  if (out.type == 1) {
    out.units = 13;
    return out;
  }
  if (pieces.size() < first + 1) return std::nullopt;
  std::string_view unit = kxbase::ascii_trim(pieces[first]);
  while (!unit.empty() && unit.front() == '"') unit.remove_prefix(1);
  while (!unit.empty() && unit.back() == '"') unit.remove_suffix(1);
  static constexpr std::pair<std::string_view, uint8_t> kUnits[] = {
      {"mi", 0}, {"km", 1}, {"in", 2}, {"ft", 3}, {"yd", 4}, {"mm", 5},
      {"cm", 6}, {"m", 7},  {"survey ft", 8}, {"nmi", 9}, {"degree", 13}};
  bool found = false;
  for (const auto& [name, code] : kUnits)
    if (name == unit) out.units = code, found = true;
  if (!found) return std::nullopt;
  for (size_t i = first + 1; i < pieces.size(); ++i)
    if (auto v = parse_number(kxbase::ascii_trim(pieces[i]))) out.parameters.push_back(*v);
  return out;
}

Result<Files> to_files(const kxvector::Layer& layer) {
  const size_t count = layer.features.size();
  // The .dat header counts its length and the record length in 16 bits.
  if (layer.schema.size() > kMaxColumns)
    return kxbase::Err(Error::unsupported("MapInfo TAB: a table holds at most 2046 columns, the layer has " +
                                          std::to_string(layer.schema.size())));
  if (count > UINT32_MAX) return kxbase::Err(Error::unsupported("MapInfo TAB: too many features"));
  const std::vector<PlannedColumn> columns = plan_columns(layer);
  uint64_t record_len = 1;
  for (const auto& c : columns) record_len += c.width;
  if (record_len > 65535)
    return kxbase::Err(Error::unsupported("MapInfo TAB: a record of " + std::to_string(record_len) +
                                          " bytes is longer than the 65535 a table holds"));

  const auto extent = layer_extent(layer);
  const std::string clause = srs_to_coordsys(crs::SpatialRef::from_layer(layer), extent);
  const std::optional<Projection> proj = projection(clause);
  const Frame frame = frame_for(extent, proj);

  // Attribute records and object encodings, in parallel chunks.
  const size_t tasks = (count + kFeaturesPerTask - 1) / kFeaturesPerTask;
  const size_t header_len = 32 * columns.size() + 33;
  Files out;
  out.dat.assign(header_len + record_len * count + 1, '\0');
  std::vector<Encoded> objects(count);
  kxbase::global_pool().parallel_for(tasks, [&](size_t t) {
    const size_t end = std::min(count, (t + 1) * kFeaturesPerTask);
    for (size_t i = t * kFeaturesPerTask; i < end; ++i) {
      const auto& feature = layer.features[i];
      char* rec = out.dat.data() + header_len + i * record_len;
      rec[0] = ' ';
      size_t offset = 1;
      for (size_t k = 0; k < columns.size(); ++k) {
        encode_value(rec + offset, columns[k], feature.get(k));
        offset += columns[k].width;
      }
      if (feature.geometry) objects[i] = encode_object(*feature.geometry, static_cast<int32_t>(i + 1), frame);
    }
  });
  for (const auto& e : objects)
    if (e.too_many_parts) return kxbase::Err(Error::unsupported("MapInfo TAB: an object with more than 32767 parts"));
  // No collection object is written: one would be dropped, so the write is
  // refused instead (MIF regroups a collection's parts by kind).
  for (size_t i = 0; i < count; ++i) {
    const auto& g = layer.features[i].geometry;
    if (g && g->is<kxvector::GeometryCollection>() && !g->is_empty())
      return kxbase::Err(Error::unsupported("MapInfo TAB: feature " + std::to_string(i + 1) +
                                            " is a geometry collection, which this writer does not store; "
                                            "write MIF (.mif), which holds collections"));
  }

  // .dat header.
  std::string& dat = out.dat;
  dat[0] = 3, dat[1] = 126, dat[2] = 1, dat[3] = 1;
  at(dat, 4, static_cast<uint32_t>(count));
  at(dat, 8, static_cast<uint16_t>(header_len));
  at(dat, 10, static_cast<uint16_t>(record_len));
  for (size_t k = 0; k < columns.size(); ++k) {
    char* d = dat.data() + 32 + 32 * k;
    size_t n = 0;
    for (char ch : columns[k].name) {
      if (n == 10) break;
      if (static_cast<unsigned char>(ch) < 0x80) d[n++] = ch;
    }
    d[11] = columns[k].kind == Kind::Logical ? 'L' : 'C';
    d[16] = static_cast<char>(static_cast<uint8_t>(columns[k].width));
  }
  dat[32 + 32 * columns.size()] = 13;
  dat.back() = 26;

  // .map and .id.
  MapWriter w;
  out.id.assign(4 * count, '\0');
  int32_t counts[3] = {0, 0, 0};
  int32_t largest = 0;
  int version = 300;
  for (size_t i = 0; i < count; ++i) {
    Encoded& e = objects[i];
    if (e.record.empty()) continue;
    if (!e.coords.empty() || e.record[0] != '\x02') {
      const uint32_t address = w.coords(e.coords);
      std::memcpy(e.record.data() + 5, &address, 4);
      largest = std::max(largest, static_cast<int32_t>(e.coords.size()));
    }
    const uint32_t address = w.record(e.record, e.rect);
    std::memcpy(out.id.data() + 4 * i, &address, 4);
    if (e.counter == Counter::Points) ++counts[0];
    if (e.counter == Counter::Lines) ++counts[1];
    if (e.counter == Counter::Regions) ++counts[2];
    version = std::max(version, e.version);
    std::string().swap(e.coords);
  }
  const auto [root, depth] = w.build_index();
  std::string& map = w.file();
  std::memcpy(map.data(), kObjectLengths, sizeof kObjectLengths);
  at(map, 0x100, int32_t(42424242));
  at(map, 0x104, int16_t(500));
  at(map, 0x106, int16_t(512));
  at(map, 0x108, 1.0);
  if (w.any_record()) {
    const Rect& r = w.all();
    at(map, 0x110, r.min_x), at(map, 0x114, r.min_y), at(map, 0x118, r.max_x), at(map, 0x11C, r.max_y);
  }
  at(map, 0x130, root);
  at(map, 0x13C, counts[0]), at(map, 0x140, counts[1]), at(map, 0x144, counts[2]), at(map, 0x148, int32_t(0));
  at(map, 0x14C, largest);
  map[0x15E] = static_cast<char>(!proj || proj->type == 1 ? 7 : proj->units);
  map[0x15F] = static_cast<char>(depth);
  map[0x160] = 3;
  map[0x161] = 1;
  map[0x163] = 72;
  const int16_t datum = proj ? proj->datum : 0;
  at(map, 0x16A, datum);
  map[0x16D] = static_cast<char>(proj ? proj->type : 0);
  DatumExtra extra = datum_extra(datum);
  if (datum == 9999) {
    extra.ellipsoid = proj->ellipsoid;
    for (int k = 0; k < 3; ++k) extra.shift[k] = proj->datum_shift[k];
    for (int k = 0; k < 5; ++k) extra.params[k] = proj->datum_shift[3 + k];
  }
  for (int k = 0; k < 5; ++k) at(map, 0x1D8 + 8 * k, extra.params[k]);
  map[0x16E] = static_cast<char>(extra.ellipsoid);
  map[0x16F] = static_cast<char>(proj ? proj->units : 7);
  at(map, 0x170, frame.scale), at(map, 0x178, frame.scale), at(map, 0x180, frame.dx), at(map, 0x188, frame.dy);
  if (proj)
    for (size_t k = 0; k < std::min<size_t>(6, proj->parameters.size()); ++k) at(map, 0x190 + 8 * k, proj->parameters[k]);
  for (int k = 0; k < 3; ++k) at(map, 0x1C0 + 8 * k, extra.shift[k]);
  // Readers take the header in one read of 1024 bytes: a file of no objects
  // (only the 512-byte header block) is padded with an empty block.
  if (map.size() < 2 * kBlock) map.resize(2 * kBlock, '\0');
  out.map = std::move(map);

  out.tab = "!table\n!version " + std::to_string(version) +
            "\n!charset Neutral\n\nDefinition Table\n  Type NATIVE Charset \"Neutral\"\n  Fields " +
            std::to_string(columns.size()) + "\n";
  for (const auto& c : columns) out.tab += "    " + c.name + " " + c.type_text + " ;\n";
  return out;
}

Result<void> write(const kxvector::Layer& layer, const std::string& path) {
  KX_ASSIGN_OR_RETURN(Files files, to_files(layer));
  namespace fs = std::filesystem;
  auto beside = [&](const char* ext) {
    fs::path p(path);
    p.replace_extension(ext);
    return p.string();
  };
  const std::string base = fs::path(path).replace_extension().string();
  if (base == path) {
    // A table file without an extension is not one of a set named by its
    // stem: its files are renamed into place one after another.
    drivers::vector::StagedFiles staged;
    KX_RETURN_IF_ERROR(staged.stage(path, files.tab));
    KX_RETURN_IF_ERROR(staged.stage(beside("dat"), files.dat));
    KX_RETURN_IF_ERROR(staged.stage(beside("map"), files.map));
    KX_RETURN_IF_ERROR(staged.stage(beside("id"), files.id));
    return staged.commit();
  }
  // The set is replaced as one (see set_replace.h): a write cut off at any
  // point leaves the old table or the new one, never a .map of one beside
  // the .id of the other.
  auto bytes = [](const std::string& text) {
    return std::optional(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  };
  return drivers::common::replace_set(base, {{beside("dat"), bytes(files.dat)},
                                             {beside("map"), bytes(files.map)},
                                             {beside("id"), bytes(files.id)},
                                             {path, bytes(files.tab)}});
}

}  // namespace gorvex::drivers::mapinfo::tab
