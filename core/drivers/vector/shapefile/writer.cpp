// Shapefile writing: records are encoded in parallel chunks, the whole set is
// built in memory, then replaced as one set (set_replace.h).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "base/dates.h"
#include "base/notices.h"
#include "base/thread_pool.h"
#include "core/drivers/vector/shapefile/shapefile.h"
#include "core/drivers/common/set_replace.h"
#include "core/drivers/vector/writer_common.h"
#include "core/vector.h"
#include "vector_lib/dbase/dbf.h"
#include "vector_lib/ring.h"

namespace gorvex::drivers::shapefile {

using drivers::common::SetMember;
using drivers::common::replace_set;

namespace {

using kxvector::Coord;
using kxvector::Geometry;
using kxvector::GeometryType;

constexpr size_t kFeaturesPerTask = 4096;
constexpr uint64_t kMaxFileBytes = uint64_t(1) << 32;

void put_be32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = uint8_t(v >> 24), b[at + 1] = uint8_t(v >> 16), b[at + 2] = uint8_t(v >> 8), b[at + 3] = uint8_t(v);
}
void put_le32(uint8_t* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = uint8_t(u), p[1] = uint8_t(u >> 8), p[2] = uint8_t(u >> 16), p[3] = uint8_t(u >> 24);
}
void put_f64(uint8_t* p, double v) { std::memcpy(p, &v, 8); }

// Appends little-endian values to a record buffer.
struct Out {
  std::vector<uint8_t>& b;
  void i32(int32_t v) {
    const size_t at = b.size();
    b.resize(at + 4);
    put_le32(b.data() + at, v);
  }
  void f64(double v) {
    const size_t at = b.size();
    b.resize(at + 8);
    put_f64(b.data() + at, v);
  }
};

struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  void add(const Range& r) {
    add(r.lo);
    add(r.hi);
  }
  bool empty() const { return !(lo <= hi); }
};

struct Extent {
  Range x, y, z, m;
  void add(const Extent& e) {
    x.add(e.x), y.add(e.y), z.add(e.z), m.add(e.m);
  }
};

// One chunk of encoded records: record headers included, record numbers and
// the content lengths (in bytes) in order.
struct Chunk {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> content_lengths;
  Extent extent;
};

// Parts as views: straight into the geometry where no copy is needed, into
// `storage` for rings that were closed or turned.
void collect_parts(const Geometry& g, std::vector<std::vector<Coord>>& storage,
                   std::vector<std::span<const Coord>>& parts) {
  auto add_polygon = [&](const kxvector::Polygon& p) {
    storage.push_back(oriented(p.exterior, true));
    for (const auto& hole : p.interiors) storage.push_back(oriented(hole, false));
  };
  switch (g.type()) {
    case GeometryType::Point: parts.emplace_back(&g.as<kxvector::Point>().coord, 1); break;
    case GeometryType::LineString: parts.emplace_back(g.as<kxvector::LineString>().coords); break;
    case GeometryType::MultiPoint: parts.emplace_back(g.as<kxvector::MultiPoint>().points); break;
    case GeometryType::MultiLineString:
      for (const auto& l : g.as<kxvector::MultiLineString>().lines) parts.emplace_back(l);
      break;
    case GeometryType::Polygon: add_polygon(g.as<kxvector::Polygon>()); break;
    case GeometryType::MultiPolygon:
      for (const auto& p : g.as<kxvector::MultiPolygon>().polygons) add_polygon(p);
      break;
    case GeometryType::GeometryCollection: break;
  }
  for (const auto& s : storage) parts.emplace_back(s);
  std::erase_if(parts, [](std::span<const Coord> p) { return p.empty(); });
}

// Appends one record (header and content) of the file's type.
void encode_record(const kxvector::Feature& feat, int32_t file_type, uint32_t number, Chunk& chunk) {
  std::vector<std::vector<Coord>> storage;
  std::vector<std::span<const Coord>> parts;
  if (feat.geometry) collect_parts(*feat.geometry, storage, parts);

  auto& b = chunk.bytes;
  const size_t header_at = b.size();
  b.resize(header_at + 8);
  Out out{b};
  const int32_t base = file_type % 10;
  const bool z = file_type >= 10 && file_type < 20;
  const bool measured = file_type >= 20;  // M types: x, y and m
  if (parts.empty() || file_type == 0) {
    out.i32(0);
  } else if (base == 1) {
    const Coord& p = parts.front().front();
    out.i32(file_type);
    out.f64(p.x);
    out.f64(p.y);
    chunk.extent.x.add(p.x), chunk.extent.y.add(p.y);
    if (z) {
      const double zv = p.z.value_or(0.0);
      out.f64(zv);
      out.f64(p.m.value_or(kNoMeasure));
      chunk.extent.z.add(zv);
      if (p.m) chunk.extent.m.add(*p.m);
    } else if (measured) {
      out.f64(p.m.value_or(kNoMeasure));
      if (p.m) chunk.extent.m.add(*p.m);
    }
  } else {
    size_t n = 0;
    Range rx, ry, rz, rm;
    for (auto part : parts)
      for (const Coord& c : part) {
        ++n;
        rx.add(c.x), ry.add(c.y), rz.add(c.z.value_or(0.0));
        if (c.m) rm.add(*c.m);
      }
    out.i32(file_type);
    out.f64(rx.lo), out.f64(ry.lo), out.f64(rx.hi), out.f64(ry.hi);
    if (base != 8) out.i32(static_cast<int32_t>(parts.size()));
    out.i32(static_cast<int32_t>(n));
    if (base != 8) {
      size_t start = 0;
      for (auto part : parts) {
        out.i32(static_cast<int32_t>(start));
        start += part.size();
      }
    }
    size_t at = b.size();
    b.resize(at + 16 * n);
    for (auto part : parts)
      for (const Coord& c : part) {
        put_f64(b.data() + at, c.x);
        put_f64(b.data() + at + 8, c.y);
        at += 16;
      }
    if (z) {
      out.f64(rz.empty() ? 0.0 : rz.lo), out.f64(rz.empty() ? 0.0 : rz.hi);
      for (auto part : parts)
        for (const Coord& c : part) out.f64(c.z.value_or(0.0));
    }
    if (z || measured) {
      out.f64(rm.empty() ? kNoMeasure : rm.lo), out.f64(rm.empty() ? kNoMeasure : rm.hi);
      for (auto part : parts)
        for (const Coord& c : part) out.f64(c.m.value_or(kNoMeasure));
    }
    chunk.extent.x.add(rx), chunk.extent.y.add(ry);
    if (z) chunk.extent.z.add(rz);
    if ((z || measured) && !rm.empty()) chunk.extent.m.add(rm);
  }
  const size_t content = b.size() - header_at - 8;
  put_be32(b, header_at, number);
  put_be32(b, header_at + 4, static_cast<uint32_t>(content / 2));
  chunk.content_lengths.push_back(static_cast<uint32_t>(content));
}

void put_header(std::vector<uint8_t>& b, int32_t type, const Extent& e) {
  put_be32(b, 0, 9994);
  put_be32(b, 24, static_cast<uint32_t>(b.size() / 2));
  put_le32(b.data() + 28, 1000);
  put_le32(b.data() + 32, type);
  // No point written (or none finite): all six box values 0.
  const bool none = !std::isfinite(e.x.lo);
  const double v[8] = {none ? 0 : e.x.lo, none ? 0 : e.y.lo, none ? 0 : e.x.hi, none ? 0 : e.y.hi,
                       none || e.z.empty() ? 0 : e.z.lo, none || e.z.empty() ? 0 : e.z.hi,
                       e.m.empty() ? 0 : e.m.lo, e.m.empty() ? 0 : e.m.hi};
  for (int i = 0; i < 8; ++i) put_f64(b.data() + 36 + 8 * i, v[i]);
}

// The path with its last extension replaced (added when it has none).
std::string with_extension(const std::string& path, std::string_view ext) {
  const size_t slash = path.find_last_of('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.find_last_of('.');
  std::string base = dot != std::string::npos && dot >= name_at ? path.substr(0, dot) : path;
  return base + "." + std::string(ext);
}

// The offset in minutes of a date-time text's zone (Z, +HH, +HHMM, +HH:MM
// after the time); none for a clock time without a zone.
std::optional<int> zone_minutes(std::string_view t) {
  if (t.size() <= 16) return std::nullopt;
  if (t.back() == 'Z') return 0;
  const size_t at = t.find_last_of("+-");
  if (at == std::string_view::npos || at < 16) return std::nullopt;
  return kxbase::dates::zone_offset_minutes(t, at);
}

// A date-time as dBase tables of shapefiles carry it in a text field:
// "YYYY/MM/DD HH:MM:SS", ".mmm" when the milliseconds are not 0, and the
// zone as "+HH" (UTC "+00") or "+HHMM" when it has minutes. None for a text
// that is no date-time, which is written as it is.
std::optional<std::string> dbf_date_time(std::string_view t) {
  const auto utc = kxbase::dates::parse_datetime(t);
  if (!utc) return std::nullopt;
  const auto zone = zone_minutes(t);
  std::string out = kxbase::dates::format_datetime(*utc + int64_t(zone.value_or(0)) * 60000, false);
  if (out.size() < 19 || out[4] != '-') return std::nullopt;
  out[4] = out[7] = '/';
  out[10] = ' ';
  if (zone) {
    const int z = std::abs(*zone);
    char buf[24];
    if (z % 60 == 0) std::snprintf(buf, sizeof buf, "%c%02d", *zone < 0 ? '-' : '+', z / 60);
    else std::snprintf(buf, sizeof buf, "%c%02d%02d", *zone < 0 ? '-' : '+', z / 60, z % 60);
    out += buf;
  }
  return out;
}

void render_dbf_value(const kxvector::FieldValue& v, const kxvector::dbase::DbfField& field, uint8_t* out) {
  if (const auto* dt = v.if_date_time()) {
    if (const auto text = dbf_date_time(dt->text)) {
      kxvector::dbase::render_field(kxvector::FieldValue::text(*text), field, out);
      return;
    }
  }
  kxvector::dbase::render_field(v, field, out);
}

// The text a value takes in the table.
std::string dbf_text(const kxvector::FieldValue& v) {
  if (const auto* dt = v.if_date_time())
    if (auto text = dbf_date_time(dt->text)) return std::move(*text);
  return kxvector::dbase::text(v);
}

// Date-time fields are text fields of 29 bytes, the longest such text
// ("2024/02/29 12:00:00.123+0530" and its sign), or longer for values that
// are other texts.
void size_date_time_fields(const kxvector::Layer& layer, std::vector<kxvector::dbase::DbfField>& fields) {
  for (size_t i = 0; i < fields.size() && i < layer.schema.size(); ++i) {
    if (layer.schema.field(i).field_type != kxvector::FieldType::DateTime || fields[i].type != 'C') continue;
    size_t longest = 29;
    for (const auto& feat : layer.features) {
      const kxvector::FieldValue& v = feat.get(i);
      if (!v.is_null()) longest = std::max(longest, dbf_text(v).size());
    }
    fields[i].width = static_cast<uint8_t>(std::min<size_t>(longest, 254));
  }
}

// One notice per text field whose values do not all fit its width (at most
// 254 bytes): the table holds them cut at a character boundary, so the
// caller hears how many were cut.
std::vector<std::string> cut_text_notices(const kxvector::Layer& layer,
                                          const std::vector<kxvector::dbase::DbfField>& fields) {
  std::vector<std::string> out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].type != 'C') continue;
    size_t count = 0;
    for (const auto& feat : layer.features) {
      const kxvector::FieldValue& v = feat.get(i);
      if (!v.is_null() && dbf_text(v).size() > fields[i].width) ++count;
    }
    if (count == 0) continue;
    out.push_back("ESRI Shapefile: " + std::to_string(count) + (count == 1 ? " value" : " values") + " of field '" +
                  fields[i].name + "' cut to " + std::to_string(fields[i].width) +
                  " bytes (a shapefile text field holds at most 254 bytes)");
  }
  return out;
}

}  // namespace

std::vector<std::vector<Coord>> encode_shape(const Geometry& g) {
  std::vector<std::vector<Coord>> storage;
  std::vector<std::span<const Coord>> parts;
  collect_parts(g, storage, parts);
  std::vector<std::vector<Coord>> out;
  out.reserve(parts.size());
  for (auto p : parts) out.emplace_back(p.begin(), p.end());
  return out;
}

Result<void> write(const kxvector::Layer& layer, const std::string& path) {
  // Shape type of the whole file.
  const auto type = drivers::vector::features_type(layer);
  const bool any_geometry =
      std::any_of(layer.features.begin(), layer.features.end(), [](const auto& f) { return f.geometry.has_value(); });
  if ((any_geometry && !type) || type == GeometryType::GeometryCollection)
    return kxbase::Err(Error::unsupported("a shapefile holds one geometry type, and layer '" + layer.name +
                                          "' mixes types or has collections"));
  int32_t file_type = 0;
  if (type) {
    switch (*type) {
      case GeometryType::Point: file_type = 1; break;
      case GeometryType::LineString:
      case GeometryType::MultiLineString: file_type = 3; break;
      case GeometryType::Polygon:
      case GeometryType::MultiPolygon: file_type = 5; break;
      case GeometryType::MultiPoint: file_type = 8; break;
      default: break;
    }
    const bool z = std::any_of(layer.features.begin(), layer.features.end(),
                               [](const auto& f) { return f.geometry && gorvex::vector::geometry_has_z(*f.geometry); });
    if (z) {
      file_type += 10;
    } else {
      // Measures without heights make the M type (21, 23, 25, 28); with
      // heights the Z type carries them.
      const bool m = std::any_of(layer.features.begin(), layer.features.end(), [](const auto& f) {
        bool any = false;
        if (f.geometry) f.geometry->for_each_coord([&](const Coord& c) { any = any || c.m.has_value(); });
        return any;
      });
      if (m) file_type += 20;
    }
  }

  // The table first: a refused table must leave nothing behind.
  std::vector<kxvector::dbase::DbfField> fields = kxvector::dbase::dbf_fields(layer);
  size_date_time_fields(layer, fields);
  kxvector::dbase::DbfStyle style;
  style.render = render_dbf_value;
  auto table = kxvector::dbase::dbf_bytes(layer, fields, style);
  if (!table.ok()) return kxbase::Err(Error::unsupported(table.error().message()));
  std::vector<uint8_t> dbf = std::move(table).value();
  const std::vector<std::string> cut = cut_text_notices(layer, fields);

  const size_t count = layer.features.size();
  if (count > std::numeric_limits<int32_t>::max())
    return kxbase::Err(Error::unsupported("the shapefile would be larger than the format's 4 GB limit"));
  const size_t tasks = (count + kFeaturesPerTask - 1) / kFeaturesPerTask;
  std::vector<Chunk> chunks(tasks);
  kxbase::global_pool().parallel_for(tasks, [&](size_t t) {
    const size_t end = std::min(count, (t + 1) * kFeaturesPerTask);
    Chunk& c = chunks[t];
    for (size_t i = t * kFeaturesPerTask; i < end; ++i)
      encode_record(layer.features[i], file_type, static_cast<uint32_t>(i + 1), c);
  });

  uint64_t total = 100;
  for (const auto& c : chunks) {
    total += c.bytes.size();
    if (total >= kMaxFileBytes)
      return kxbase::Err(Error::unsupported("the shapefile would be larger than the format's 4 GB limit"));
  }
  std::vector<uint8_t> shp(100, 0);
  shp.reserve(total);
  std::vector<uint8_t> shx(100 + 8 * count, 0);
  Extent extent;
  size_t record = 0;
  for (auto& c : chunks) {
    size_t at = shp.size();
    shp.insert(shp.end(), c.bytes.begin(), c.bytes.end());
    for (uint32_t len : c.content_lengths) {
      put_be32(shx, 100 + 8 * record, static_cast<uint32_t>(at / 2));
      put_be32(shx, 104 + 8 * record, len / 2);
      at += 8 + len;
      ++record;
    }
    extent.add(c.extent);
    std::vector<uint8_t>().swap(c.bytes);
  }
  put_header(shp, file_type, extent);
  put_header(shx, file_type, extent);

  static constexpr std::string_view kCpg = "UTF-8";
  const auto prj = drivers::vector::output_wkt(layer);
  // The set is replaced as one (see set_replace.h): a write cut off at any
  // point leaves the old set or the new one, never members of both.
  const std::string shp_path = with_extension(path, "shp");
  const std::string base = shp_path.substr(0, shp_path.size() - 4);
  auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  std::vector<SetMember> members{{shp_path, std::span<const uint8_t>(shp)},
                                 {with_extension(path, "dbf"), std::span<const uint8_t>(dbf)},
                                 {with_extension(path, "cpg"), bytes(kCpg)},
                                 // A .prj left from an earlier set would give this one a CRS it does not have.
                                 {with_extension(path, "prj"), prj ? std::optional(bytes(*prj)) : std::nullopt},
                                 {with_extension(path, "shx"), std::span<const uint8_t>(shx)}};
  KX_RETURN_IF_ERROR(replace_set(base, members));
  for (const std::string& notice : cut) kxbase::post_notice(notice);
  return {};
}

}  // namespace gorvex::drivers::shapefile
