// Shapefile writing. Each record takes the shape type of its own geometry, in
// the layer's dimensions: the Z types (with their measure block) when any
// geometry has z, the M types when any has measures only, 2D otherwise;
// the table has one letter per field type (Integer and Float N, Text, Blob and
// Json C, Boolean L 1, Date D 8 as YYYYMMDD, DateTime T 14). Widths come from
// the field where it declares one and from the values where it does not (a
// Float without width or decimals starts at 24 wide with 15 decimals), and
// widen to the longest value: a value that needs more than the 254 bytes a
// field holds is refused, never cut. The whole set is built in memory first.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/number_format.h"
#include "base/text.h"
#include "base/thread_pool.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/dbase/dbf.h"
#include "vector_lib/shapefile/records.h"
#include "vector_lib/shapefile/shapefile.h"

namespace kxvector::shapefile {

namespace {

using dbase::DbfField;

constexpr size_t kFeaturesPerTask = 4096;
constexpr uint64_t kMaxShpBytes = uint64_t(1) << 32;
constexpr size_t kMaxWidth = 254;

void put_be32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

struct Out {
  std::vector<uint8_t>& b;
  void i32(int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    const uint8_t p[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
    b.insert(b.end(), p, p + 4);
  }
  void f64(double v) {
    uint8_t p[8];
    std::memcpy(p, &v, 8);
    b.insert(b.end(), p, p + 8);
  }
};

// x/y extent with NaN values skipped; all zeros when nothing was taken.
struct Box {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  void add_x(double v) {
    if (v < x0) x0 = v;
    if (v > x1) x1 = v;
  }
  void add_y(double v) {
    if (v < y0) y0 = v;
    if (v > y1) y1 = v;
  }
  void add(const Coord& c) { add_x(c.x), add_y(c.y); }
  void add(const Box& o) {
    if (o.x0 <= o.x1) add_x(o.x0), add_x(o.x1);
    if (o.y0 <= o.y1) add_y(o.y0), add_y(o.y1);
  }
  void write(Out& o) const {
    const bool none = !(x0 <= x1) || !(y0 <= y1);
    o.f64(none ? 0 : x0), o.f64(none ? 0 : y0), o.f64(none ? 0 : x1), o.f64(none ? 0 : y1);
  }
};

// Range of z or m values, NaN skipped; `none` written when nothing was taken.
struct Range {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  void add(double v) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  void add(const Range& o) {
    if (o.lo <= o.hi) add(o.lo), add(o.hi);
  }
  void write(Out& o, double none) const {
    const bool empty = !(lo <= hi);
    o.f64(empty ? none : lo), o.f64(empty ? none : hi);
  }
};

// The dimensions every record of the file takes: one shape type family per
// file, so a 2D geometry in a Z file gets z 0 and a coordinate without a
// measure gets the no-data measure.
struct Dims {
  bool z = false, m = false;
  int32_t type(int32_t base) const { return base == 0 ? 0 : z ? base + 10 : m ? base + 20 : base; }
};

struct Ranges {
  Box box;
  Range z, m;
  void add(const Ranges& o) { box.add(o.box), z.add(o.z), m.add(o.m); }
};

double z_of(const Coord& c) { return c.z.value_or(0.0); }
double m_of(const Coord& c) { return c.m.value_or(kNoMeasure); }

int32_t shape_type_of(GeometryType t) {
  switch (t) {
    case GeometryType::Point: return 1;
    case GeometryType::LineString:
    case GeometryType::MultiLineString: return 3;
    case GeometryType::Polygon:
    case GeometryType::MultiPolygon: return 5;
    case GeometryType::MultiPoint: return 8;
    case GeometryType::GeometryCollection: return 0;
  }
  return 0;
}

// Points of a multi-point or poly record: x/y pairs, then the z range and
// values for Z types, then the m range and values for Z and M types.
void coords_content(const std::vector<const Coord*>& pts, Dims dims, Ranges& r, Out& o) {
  for (const Coord* c : pts) o.f64(c->x), o.f64(c->y);
  if (dims.z) {
    Range z;
    for (const Coord* c : pts) z.add(z_of(*c));
    z.write(o, 0);
    for (const Coord* c : pts) o.f64(z_of(*c));
    r.z.add(z);
  }
  if (dims.z || dims.m) {
    Range m;
    for (const Coord* c : pts)
      if (c->m) m.add(*c->m);
    m.write(o, kNoMeasure);
    for (const Coord* c : pts) o.f64(m_of(*c));
    r.m.add(m);
  }
}

void poly_content(int32_t type, const std::vector<std::vector<Coord>>& parts, Dims dims, Ranges& r, Out& o) {
  Box box;
  std::vector<const Coord*> pts;
  for (const auto& p : parts)
    for (const Coord& c : p) box.add(c), pts.push_back(&c);
  o.i32(dims.type(type));
  box.write(o);
  o.i32(static_cast<int32_t>(parts.size()));
  o.i32(static_cast<int32_t>(pts.size()));
  size_t start = 0;
  for (const auto& p : parts) {
    o.i32(static_cast<int32_t>(start));
    start += p.size();
  }
  coords_content(pts, dims, r, o);
  r.box.add(box);
}

// One record's content (without its 8-byte header).
void encode_content(const std::optional<Geometry>& g, Dims dims, Ranges& r, std::vector<uint8_t>& b) {
  Out o{b};
  if (!g || g->type() == GeometryType::GeometryCollection) return o.i32(0);
  switch (g->type()) {
    case GeometryType::Point: {
      const Coord& c = g->as<Point>().coord;
      o.i32(dims.type(1)), o.f64(c.x), o.f64(c.y);
      if (dims.z) o.f64(z_of(c)), r.z.add(z_of(c));
      if (dims.z || dims.m) {
        o.f64(m_of(c));
        if (c.m) r.m.add(*c.m);
      }
      r.box.add(c);
      return;
    }
    case GeometryType::MultiPoint: {
      const auto& pts = g->as<MultiPoint>().points;
      Box box;
      std::vector<const Coord*> ptrs;
      for (const Coord& c : pts) box.add(c), ptrs.push_back(&c);
      o.i32(dims.type(8));
      box.write(o);
      o.i32(static_cast<int32_t>(pts.size()));
      coords_content(ptrs, dims, r, o);
      r.box.add(box);
      return;
    }
    case GeometryType::LineString: return poly_content(3, {g->as<LineString>().coords}, dims, r, o);
    case GeometryType::MultiLineString: return poly_content(3, g->as<MultiLineString>().lines, dims, r, o);
    case GeometryType::Polygon:
    case GeometryType::MultiPolygon: {
      std::vector<std::vector<Coord>> rings;
      auto add = [&](const Polygon& p) {
        rings.push_back(oriented(p.exterior, true));
        for (const auto& h : p.interiors) rings.push_back(oriented(h, false));
      };
      if (g->type() == GeometryType::Polygon) add(g->as<Polygon>());
      else
        for (const auto& p : g->as<MultiPolygon>().polygons) add(p);
      return poly_content(5, rings, dims, r, o);
    }
    default: return o.i32(0);
  }
}

std::string cut_utf8(std::string_view s, size_t max) {
  if (s.size() <= max) return std::string(s);
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return std::string(s.substr(0, n));
}

std::string non_finite(double v) { return std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf"; }

// The text of a number value in a field: integers in full, floats with the
// field's decimals in numeric fields and in their shortest form elsewhere.
std::string number_text(const FieldValue& v, const DbfField& f) {
  if (const int64_t* i = v.if_integer()) return std::to_string(*i);
  const double d = *v.if_float();
  if (!std::isfinite(d)) return non_finite(d);
  return f.type == 'N' ? kxbase::format_fixed(d, f.decimals) : kxbase::format_shortest(d);
}

std::string hex(const Blob& b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(b.size() * 2);
  for (uint8_t x : b) s += kHex[x >> 4], s += kHex[x & 15];
  return s;
}

// Length a value needs in full: numbers in number fields, texts and blobs
// in character fields are never cut.
size_t needed_width(const FieldValue& v, const DbfField& f) {
  switch (v.kind()) {
    case FieldValueKind::Integer:
    case FieldValueKind::Float: return number_text(v, f).size();
    case FieldValueKind::Blob: return 2 * v.if_blob()->size();
    case FieldValueKind::Text: return f.type == 'C' ? v.if_text()->size() : 0;
    default: return 0;
  }
}

// The YYYYMMDD of a date text ("2001-02-03", "20010203", a time after a
// 'T' or a space ignored); empty when the date part does not hold eight digits.
std::string date_digits(std::string_view text) {
  std::string d;
  for (char c : text) {
    if (c == 'T' || c == ' ') break;
    if (c >= '0' && c <= '9') d += c;
  }
  return d.size() == 8 ? d : std::string();
}

// Fraction digits of a float's shortest positional text: the decimals that
// hold it exactly.
size_t fraction_digits(double v) {
  if (!std::isfinite(v)) return 0;
  const std::string s = kxbase::format_shortest(v);
  const size_t dot = s.find('.');
  return dot == std::string::npos ? 0 : s.size() - dot - 1;
}

void render(const FieldValue& v, const DbfField& f, uint8_t* out) {
  std::string s;
  bool right = false;
  switch (v.kind()) {
    case FieldValueKind::Integer:
    case FieldValueKind::Float: s = number_text(v, f), right = true; break;
    case FieldValueKind::Text: s = cut_utf8(*v.if_text(), f.width); break;
    case FieldValueKind::Boolean: s = *v.if_boolean() ? "T" : "F"; break;
    case FieldValueKind::Blob: s = hex(*v.if_blob()); break;
    case FieldValueKind::Date: s = date_digits(v.if_date()->text); break;
    case FieldValueKind::DateTime: s = cut_utf8(v.if_date_time()->text, 14); break;
    case FieldValueKind::Null: break;
  }
  s = cut_utf8(s, f.width);
  std::memset(out, ' ', f.width);
  std::memcpy(out + (right ? f.width - s.size() : 0), s.data(), s.size());
}

// One field per schema field: the type's letter, the declared width or one
// taken from the values, widened to the longest value; names cut to 10 bytes
// and kept apart from earlier names in any letter case.
GeoResult<std::vector<DbfField>> table_fields(const Layer& layer) {
  static constexpr char kLetters[] = "NNCLCDTC";
  const auto& defs = layer.schema.fields();
  std::vector<DbfField> out;
  out.reserve(defs.size());
  for (size_t i = 0; i < defs.size(); ++i) {
    const FieldDef& def = defs[i];
    DbfField f;
    auto taken = [&](const std::string& n) {
      return std::any_of(out.begin(), out.end(), [&](const DbfField& o) { return kxbase::ascii_iequals(o.name, n); });
    };
    f.name = cut_utf8(def.name, 10);
    if (taken(f.name)) {
      const std::string prefix = cut_utf8(def.name, 8);
      for (int n = 1; n < 100 && taken(f.name); ++n)
        f.name = n < 10 ? prefix + "_" + std::to_string(n) : prefix + std::to_string(n);
    }
    const auto type = static_cast<size_t>(def.field_type);
    f.type = kLetters[type];
    const uint64_t declared = std::min<uint64_t>(def.width, kMaxWidth);
    size_t width = 1;
    switch (def.field_type) {
      case FieldType::Integer:
      case FieldType::Text:
      case FieldType::Blob:
      case FieldType::Json: width = std::max<uint64_t>(declared, 1); break;
      case FieldType::Float:
        if (def.width == 0 && def.precision == 0) {
          // Unknown: wide enough for any double's usual digits, and more
          // decimals where a value needs them to come back the same.
          size_t decimals = 15;
          for (const Feature& feat : layer.features)
            if (const double* d = feat.get(i).if_float()) decimals = std::max(decimals, fraction_digits(*d));
          width = 24, f.decimals = static_cast<uint8_t>(std::min(decimals, kMaxWidth));
        } else {
          width = def.width ? declared : 14, f.decimals = static_cast<uint8_t>(std::min<uint64_t>(def.precision, 15));
        }
        break;
      case FieldType::Boolean: width = 1; break;
      case FieldType::Date: width = 8; break;
      case FieldType::DateTime: width = 14; break;
    }
    f.width = static_cast<uint8_t>(width);
    out.push_back(std::move(f));
  }
  // Widening to the longest value; what cannot fit is refused.
  for (size_t r = 0; r < layer.features.size(); ++r) {
    const Feature& feat = layer.features[r];
    for (size_t i = 0; i < out.size() && i < feat.attributes.size(); ++i) {
      const FieldValue& v = feat.attributes[i];
      if (out[i].type == 'D' && v.if_date() && date_digits(v.if_date()->text).empty())
        return kxbase::Err(GeoError::file_too_large("field '" + defs[i].name + "' of feature " + std::to_string(r) +
                                                    " holds '" + v.if_date()->text +
                                                    "', which is no date a Shapefile date field (YYYYMMDD) holds"));
      const size_t need = needed_width(v, out[i]);
      if (need > kMaxWidth)
        return kxbase::Err(GeoError::file_too_large(
            "field '" + defs[i].name + "' of feature " + std::to_string(r) + " holds a value of " +
            std::to_string(need) + " bytes; a Shapefile field holds at most " + std::to_string(kMaxWidth) +
            ". Use GeoPackage (.gpkg) to keep longer values."));
      if (need > out[i].width) out[i].width = static_cast<uint8_t>(need);
    }
  }
  return out;
}

std::string header(int32_t type, const Ranges& r, uint32_t words) {
  std::vector<uint8_t> b;
  b.reserve(100);
  b.resize(100, 0);
  put_be32(b.data(), 9994);
  put_be32(b.data() + 24, words);
  std::vector<uint8_t> rest;
  Out o{rest};
  o.i32(1000), o.i32(type);
  r.box.write(o);
  r.z.write(o, 0);
  r.m.write(o, 0);
  std::memcpy(b.data() + 28, rest.data(), rest.size());
  return std::string(b.begin(), b.end());
}

std::string_view as_text(const std::vector<uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace

GeoResult<void> write(const Layer& layer, const std::string& path) {
  const std::string base = base_path(path);
  const size_t count = layer.features.size();

  // Header shape type: the declared type, else the first geometry's, in the
  // dimensions the geometries have.
  int32_t file_type = 0;
  if (layer.geometry_type) {
    file_type = shape_type_of(*layer.geometry_type);
  } else {
    for (const Feature& f : layer.features)
      if (f.geometry) {
        file_type = shape_type_of(f.geometry->type());
        break;
      }
  }
  Dims dims;
  for (const Feature& f : layer.features) {
    if (!f.geometry || (dims.z && dims.m)) continue;
    f.geometry->for_each_coord([&](const Coord& c) { dims.z = dims.z || c.z, dims.m = dims.m || c.m; });
  }
  file_type = dims.type(file_type);

  // Records, encoded in parallel chunks.
  struct Chunk {
    std::vector<uint8_t> bytes;  // record headers and contents
    std::vector<uint32_t> lengths;  // content bytes per record
    Ranges ranges;
  };
  const size_t tasks = (count + kFeaturesPerTask - 1) / kFeaturesPerTask;
  std::vector<Chunk> chunks(tasks);
  kxbase::global_pool().parallel_for(tasks, [&](size_t t) {
    Chunk& c = chunks[t];
    const size_t end = std::min(count, (t + 1) * kFeaturesPerTask);
    for (size_t i = t * kFeaturesPerTask; i < end; ++i) {
      const size_t at = c.bytes.size();
      c.bytes.resize(at + 8);
      encode_content(layer.features[i].geometry, dims, c.ranges, c.bytes);
      const size_t len = c.bytes.size() - at - 8;
      put_be32(c.bytes.data() + at, static_cast<uint32_t>(i + 1));
      put_be32(c.bytes.data() + at + 4, static_cast<uint32_t>(len / 2));
      c.lengths.push_back(static_cast<uint32_t>(len));
    }
  });

  // Size check before anything is created.
  uint64_t offset = 100;
  size_t record = 0;
  for (const Chunk& c : chunks)
    for (uint32_t len : c.lengths) {
      const uint64_t next = offset + 8 + len;
      if (next >= kMaxShpBytes)
        return kxbase::Err(GeoError::file_too_large(
            "Shapefile .shp would exceed the ~4 GB format limit (" + std::to_string(next) + " bytes at feature " +
            std::to_string(record) + "). Use GeoPackage (.gpkg) for outputs larger than ~2 GB."));
      offset = next;
      ++record;
    }

  dbase::DbfStyle style;
  style.last_update[0] = style.last_update[1] = style.last_update[2] = 0;
  style.render = render;
  KX_ASSIGN_OR_RETURN(const std::vector<DbfField> fields, table_fields(layer));
  KX_ASSIGN_OR_RETURN(std::vector<uint8_t> dbf, dbase::dbf_bytes(layer, fields, style));
  const std::optional<std::string> prj = crs_services::prj_of(layer);

  Ranges ranges;
  for (const Chunk& c : chunks) ranges.add(c.ranges);
  std::string shp = header(file_type, ranges, static_cast<uint32_t>(offset / 2));
  std::string shx = header(file_type, ranges, static_cast<uint32_t>(50 + 4 * count));
  shp.reserve(offset);
  shx.reserve(100 + 8 * count);
  uint64_t at = 100;
  for (Chunk& c : chunks) {
    shp.append(as_text(c.bytes));
    for (uint32_t len : c.lengths) {
      uint8_t e[8];
      put_be32(e, static_cast<uint32_t>(at / 2));
      put_be32(e + 4, len / 2);
      shx.append(reinterpret_cast<const char*>(e), 8);
      at += 8 + len;
    }
    std::vector<uint8_t>().swap(c.bytes);
  }

  // Every file to a temporary sibling first; renamed only when all are
  // complete, the .shp first and the index last: a write cut off between the
  // renames leaves a new .shp beside the old .shx, which the reader refuses.
  std::vector<std::pair<std::string, std::string_view>> files = {
      {member_path(base, "shp"), shp},
      {member_path(base, "dbf"), as_text(dbf)},
      {member_path(base, "cpg"), "UTF-8"},
  };
  if (prj) files.emplace_back(member_path(base, "prj"), *prj);
  files.emplace_back(member_path(base, "shx"), shx);
  std::vector<kxbase::AtomicFileWriter> writers;
  writers.reserve(files.size());
  for (const auto& [target, bytes] : files) {
    auto w = kxbase::AtomicFileWriter::create(target);
    if (!w.ok()) return kxbase::Err(GeoError(std::move(w).error()));
    writers.push_back(std::move(w).value());
    auto appended = writers.back().append(bytes);
    if (!appended.ok()) return kxbase::Err(GeoError(std::move(appended).error()));
  }
  for (size_t i = 0; i < writers.size(); ++i) {
    // A .prj left from an earlier set would give this one a CRS it does not
    // have; it goes before the index is renamed.
    if (i + 1 == writers.size() && !prj && ::unlink(member_path(base, "prj").c_str()) != 0 && errno != ENOENT)
      return kxbase::Err(GeoError(kxbase::IoError::last_os_error()));
    auto done = writers[i].commit();
    if (!done.ok()) return kxbase::Err(GeoError(std::move(done).error()));
  }
  return {};
}

}  // namespace kxvector::shapefile
