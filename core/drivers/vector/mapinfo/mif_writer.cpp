// Writing MIF/MID pairs: both texts are built in memory, UTF-8 with line
// feeds, and stored together.
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/number_format.h"
#include "base/thread_pool.h"
#include "core/drivers/vector/field_names.h"
#include "core/drivers/vector/mapinfo/coordsys.h"
#include "core/drivers/vector/mapinfo/mif.h"
#include "core/drivers/vector/mapinfo/text.h"
#include "core/drivers/vector/mapinfo/writer_plan.h"
#include "core/drivers/common/set_replace.h"
#include "core/drivers/vector/staged_files.h"

namespace gorvex::drivers::mapinfo {

using kxvector::Coord;
using kxvector::FieldType;
using kxvector::Geometry;

namespace {

void coord_line(std::string& out, const Coord& c) {
  out += kxbase::format_shortest(c.x);
  out += ' ';
  out += kxbase::format_shortest(c.y);
  out += '\n';
}

void points(std::string& out, const std::vector<Coord>& pts) {
  for (const Coord& c : pts) coord_line(out, c);
}

bool same_xy(const Coord& a, const Coord& b) { return a.x == b.x && a.y == b.y; }

void ring(std::string& out, const std::vector<Coord>& r) {
  const bool close = r.size() > 1 && !same_xy(r.front(), r.back());
  out += "  " + std::to_string(r.size() + (close ? 1 : 0)) + "\n";
  points(out, r);
  if (close) coord_line(out, r.front());
}

std::string mid_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += "\"\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  out += '"';
  return out;
}

// The digits of a number of `width` places, zero-padded.
void put_padded(std::string& out, uint32_t v, size_t width) {
  const std::string d = std::to_string(v);
  if (d.size() < width) out.append(width - d.size(), '0');
  out += d;
}

// A date or date-time text in MapInfo's form: YYYYMMDD, and for a date-time
// hhmmss and three digits of milliseconds. Year, month and day are numbers
// between separators ("2024-3-5" is 20240305), the time follows after 'T' or
// a blank as h:m:s with an optional fraction, and anything after it (a zone)
// is left out: MapInfo times are clock times. None when the text names no
// day of the calendar or no time of day.
std::optional<std::string> mapinfo_date(std::string_view s, bool with_time) {
  size_t i = 0;
  const auto number = [&](size_t most) -> std::optional<uint32_t> {
    const size_t start = i;
    uint32_t v = 0;
    while (i < s.size() && i - start < most && s[i] >= '0' && s[i] <= '9') v = v * 10 + uint32_t(s[i++] - '0');
    if (i == start || (i < s.size() && s[i] >= '0' && s[i] <= '9')) return std::nullopt;
    return v;
  };
  const auto separator = [&](std::string_view allowed) {
    if (i >= s.size() || allowed.find(s[i]) == std::string_view::npos) return false;
    ++i;
    return true;
  };
  const auto year = number(4);
  if (!year || !separator("-/.")) return std::nullopt;
  const auto month = number(2);
  if (!month || !separator("-/.")) return std::nullopt;
  const auto day = number(2);
  if (!day || *month < 1 || *month > 12 || *day < 1) return std::nullopt;
  static constexpr uint32_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  if (*day > kDays[*month - 1] || (*month == 2 && *day == 29 && !leap)) return std::nullopt;
  std::string out;
  put_padded(out, *year, 4);
  put_padded(out, *month, 2);
  put_padded(out, *day, 2);
  if (!with_time) return i == s.size() ? std::optional(out) : std::nullopt;
  uint32_t h = 0, m = 0, sec = 0, ms = 0;
  if (i < s.size()) {
    if (!separator("T ")) return std::nullopt;
    const auto hh = number(2);
    if (!hh || !separator(":")) return std::nullopt;
    const auto mm = number(2);
    if (!mm || !separator(":")) return std::nullopt;
    const auto ss = number(2);
    if (!ss || *hh > 23 || *mm > 59 || *ss > 59) return std::nullopt;
    h = *hh, m = *mm, sec = *ss;
    if (i < s.size() && s[i] == '.') {
      ++i;
      uint32_t scale = 100;
      for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) ms += uint32_t(s[i] - '0') * scale;
    }
  }
  put_padded(out, h, 2);
  put_padded(out, m, 2);
  put_padded(out, sec, 2);
  put_padded(out, ms, 3);
  return out;
}

std::string type_text(const kxvector::Layer& layer, size_t i) {
  switch (layer.schema.field(i).field_type) {
    case FieldType::Integer: return needs_large_int(layer, i) ? "LargeInt" : "Integer";
    case FieldType::Float: return "Float";
    case FieldType::Boolean: return "Logical";
    case FieldType::Date: return "Date";
    case FieldType::DateTime: return "DateTime";
    default: return "Char(" + std::to_string(char_width(layer, i)) + ")";
  }
}

void gather_parts(const Geometry& g, kxvector::MultiPolygon& regions, kxvector::MultiLineString& plines,
                  kxvector::MultiPoint& multipoint) {
  switch (g.type()) {
    case kxvector::GeometryType::Point: multipoint.points.push_back(g.as<kxvector::Point>().coord); break;
    case kxvector::GeometryType::MultiPoint:
      for (const auto& c : g.as<kxvector::MultiPoint>().points) multipoint.points.push_back(c);
      break;
    case kxvector::GeometryType::LineString: plines.lines.push_back(g.as<kxvector::LineString>().coords); break;
    case kxvector::GeometryType::MultiLineString:
      for (const auto& l : g.as<kxvector::MultiLineString>().lines) plines.lines.push_back(l);
      break;
    case kxvector::GeometryType::Polygon: regions.polygons.push_back(g.as<kxvector::Polygon>()); break;
    case kxvector::GeometryType::MultiPolygon:
      for (const auto& p : g.as<kxvector::MultiPolygon>().polygons) regions.polygons.push_back(p);
      break;
    case kxvector::GeometryType::GeometryCollection:
      for (const auto& part : g.as<kxvector::GeometryCollection>().geometries)
        gather_parts(part, regions, plines, multipoint);
      break;
  }
}

}  // namespace

std::string column_name(std::string_view name) { return drivers::vector::column_name(name); }

void write_geometry(std::string& out, const Geometry& g) {
  switch (g.type()) {
    case kxvector::GeometryType::Point: {
      const Coord& c = g.as<kxvector::Point>().coord;
      out += "Point " + kxbase::format_shortest(c.x) + " " + kxbase::format_shortest(c.y) + "\n";
      break;
    }
    case kxvector::GeometryType::LineString: {
      const auto& l = g.as<kxvector::LineString>().coords;
      out += "Pline  " + std::to_string(l.size()) + "\n";
      points(out, l);
      break;
    }
    case kxvector::GeometryType::MultiLineString: {
      const auto& lines = g.as<kxvector::MultiLineString>().lines;
      out += "Pline Multiple " + std::to_string(lines.size()) + "\n";
      for (const auto& l : lines) {
        out += "  " + std::to_string(l.size()) + "\n";
        points(out, l);
      }
      break;
    }
    case kxvector::GeometryType::Polygon: {
      const auto& p = g.as<kxvector::Polygon>();
      out += "Region " + std::to_string(1 + p.interiors.size()) + "\n";
      ring(out, p.exterior);
      for (const auto& h : p.interiors) ring(out, h);
      break;
    }
    case kxvector::GeometryType::MultiPolygon: {
      const auto& mp = g.as<kxvector::MultiPolygon>();
      size_t rings = 0;
      for (const auto& p : mp.polygons) rings += 1 + p.interiors.size();
      out += "Region " + std::to_string(rings) + "\n";
      for (const auto& p : mp.polygons) {
        ring(out, p.exterior);
        for (const auto& h : p.interiors) ring(out, h);
      }
      break;
    }
    case kxvector::GeometryType::MultiPoint: {
      const auto& pts = g.as<kxvector::MultiPoint>().points;
      out += "Multipoint " + std::to_string(pts.size()) + "\n";
      points(out, pts);
      break;
    }
    case kxvector::GeometryType::GeometryCollection: {
      // A MapInfo collection holds at most one Region, one Pline and one
      // Multipoint: the parts are gathered by kind (nested collections
      // flattened), and written in that order.
      kxvector::MultiPolygon regions;
      kxvector::MultiLineString plines;
      kxvector::MultiPoint multipoint;
      gather_parts(g, regions, plines, multipoint);
      const int kinds = !regions.polygons.empty() + !plines.lines.empty() + !multipoint.points.empty();
      if (kinds == 0) {
        out += "none\n";
        break;
      }
      out += "Collection " + std::to_string(kinds) + "\n";
      if (!regions.polygons.empty()) write_geometry(out, Geometry(std::move(regions)));
      if (plines.lines.size() == 1) write_geometry(out, Geometry::line_string(std::move(plines.lines.front())));
      else if (!plines.lines.empty()) write_geometry(out, Geometry(std::move(plines)));
      if (!multipoint.points.empty()) write_geometry(out, Geometry(std::move(multipoint)));
      break;
    }
  }
}

std::vector<std::string> to_strings(const kxvector::Layer& layer, const kxvector::Feature& feature) {
  std::vector<std::string> out;
  const size_t n = std::min(layer.schema.size(), feature.attributes.size());
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const FieldType type = layer.schema.field(i).field_type;
    const auto& v = feature.attributes[i];
    if (const int64_t* p = v.if_integer()) out.push_back(std::to_string(*p));
    else if (const double* d = v.if_float()) out.push_back(kxbase::format_shortest(*d));
    else if (const bool* b = v.if_boolean()) out.push_back(*b ? "T" : "F");
    else if (const auto* d = v.if_date(); d && type == FieldType::Date) {
      // A text that names no day is left empty rather than written as other
      // digits; write_vector makes such fields text fields beforehand.
      out.push_back(mapinfo_date(d->text, false).value_or(std::string()));
    } else if (const auto* dt = v.if_date_time(); dt && type == FieldType::DateTime) {
      out.push_back(mapinfo_date(dt->text, true).value_or(std::string()));
    } else if (const auto* t = v.if_text()) out.push_back(mid_quoted(*t));
    else if (const auto* d = v.if_date()) out.push_back(mid_quoted(d->text));
    else if (const auto* dt = v.if_date_time()) out.push_back(mid_quoted(dt->text));
    // A null is an empty cell, never a quoted "" (which is an empty text).
    else out.emplace_back();
  }
  return out;
}

MifTexts to_texts(const kxvector::Layer& layer) {
  MifTexts t;
  std::string& mif = t.mif;
  mif = "Version 300\nCharset \"UTF-8\"\nDelimiter \",\"\n";
  mif += "CoordSys " + srs_to_coordsys(crs::SpatialRef::from_layer(layer), layer_extent(layer)) + "\n";
  mif += "Columns " + std::to_string(layer.schema.size()) + "\n";
  // Two fields that sanitise alike ("a b", "a-b") get distinct names.
  std::vector<std::string> names;
  for (size_t i = 0; i < layer.schema.size(); ++i) names.push_back(column_name(layer.schema.field(i).name));
  names = drivers::vector::distinct_names(names, 31);
  for (size_t i = 0; i < layer.schema.size(); ++i) mif += "  " + names[i] + " " + type_text(layer, i) + "\n";
  mif += "Data\n\n";
  // Statements and attribute lines in parallel chunks, joined in order.
  constexpr size_t kPerTask = 4096;
  const size_t count = layer.features.size();
  const size_t tasks = (count + kPerTask - 1) / kPerTask;
  std::vector<MifTexts> parts(tasks);
  kxbase::global_pool().parallel_for(tasks, [&](size_t k) {
    MifTexts& part = parts[k];
    for (size_t i = k * kPerTask; i < std::min(count, (k + 1) * kPerTask); ++i) {
      const auto& f = layer.features[i];
      if (f.geometry) write_geometry(part.mif, *f.geometry);
      else part.mif += "none\n";
      const auto texts = to_strings(layer, f);
      for (size_t j = 0; j < texts.size(); ++j) {
        if (j) part.mid += ',';
        part.mid += texts[j];
      }
      part.mid += '\n';
    }
  });
  size_t mif_size = mif.size(), mid_size = 0;
  for (const auto& p : parts) mif_size += p.mif.size(), mid_size += p.mid.size();
  mif.reserve(mif_size);
  t.mid.reserve(mid_size);
  for (auto& p : parts) {
    mif += p.mif;
    t.mid += p.mid;
    p = MifTexts{};
  }
  return t;
}

Result<void> write(const kxvector::Layer& layer, const std::string& path) {
  namespace fs = std::filesystem;
  // The .mid text goes beside the .mif: a .mif path ending in .mid would be
  // overwritten by it.
  if (ascii_lower(fs::path(path).extension().string()) == ".mid")
    return kxbase::Err(Error::invalid_argument("MIF: the output path '" + path +
                                               "' ends in .mid, where the attribute file goes; use .mif"));
  const MifTexts texts = to_texts(layer);
  fs::path mid(path);
  mid.replace_extension("mid");
  const std::string base = fs::path(path).replace_extension().string();
  if (base == path) {
    // Without an extension the pair is not a set named by its stem: the
    // files are renamed into place one after the other.
    drivers::vector::StagedFiles files;
    KX_RETURN_IF_ERROR(files.stage(path, texts.mif));
    KX_RETURN_IF_ERROR(files.stage(mid.string(), texts.mid));
    return files.commit();
  }
  // Replaced as one set (set_replace.h): a kill leaves the old pair or the
  // new one, never a .mif of one beside the .mid of the other.
  auto bytes = [](const std::string& text) {
    return std::optional(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  };
  return drivers::common::replace_set(base, {{mid.string(), bytes(texts.mid)}, {path, bytes(texts.mif)}});
}

}  // namespace gorvex::drivers::mapinfo
