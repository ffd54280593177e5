#include <cstdio>
#include <limits>

#include "base/atomic_file.h"
#include "base/dates.h"
#include "base/number_format.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/mapinfo/mapinfo.h"

#include "base/text.h"
#include "vector_lib/registry/text_util.h"

namespace kxvector::mapinfo {

namespace {

using kxbase::Err;

std::string number(double v) { return kxbase::format_shortest(v); }

// Integer columns are 32-bit; a column with a value beyond that range is
// LargeInt, which other readers take as a 64-bit integer (Decimal would come
// back as a float and lose digits past 2^53).
bool needs_large_int(const Layer& layer, size_t field) {
  for (const Feature& f : layer.features) {
    if (field >= f.attributes.size()) continue;
    const int64_t* v = f.attributes[field].if_integer();
    if (v && (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())) return true;
  }
  return false;
}

std::string_view type_word(const Layer& layer, size_t field) {
  switch (layer.schema.field(field).field_type) {
    case FieldType::Integer: return needs_large_int(layer, field) ? "LargeInt" : "Integer";
    case FieldType::Float: return "Float";
    case FieldType::Boolean: return "Logical";
    case FieldType::Date: return "Date";
    case FieldType::DateTime: return "DateTime";
    default: return "Char(254)";
  }
}

// `datum`: MapInfo's 104 (WGS 84) or 74 (NAD 83).
std::string utm_line(unsigned zone, double false_northing, int datum = 104) {
  return "CoordSys Earth Projection 8, " + std::to_string(datum) + ", \"m\", " + number(zone * 6.0 - 183.0) + ", 0, 0.9996, 500000, " +
         number(false_northing);
}

void coord_line(std::string& out, const Coord& c) {
  out += number(c.x);
  out += ' ';
  out += number(c.y);
  out += '\n';
}

void write_polygon_rings(std::string& mif, const Polygon& p) {
  write_ring_mif(mif, p.exterior);
  for (const Ring& hole : p.interiors) write_ring_mif(mif, hole);
}

void write_statement(std::string& mif, const std::optional<Geometry>& g) {
  if (!g) {
    mif += "None\n";
    return;
  }
  switch (g->type()) {
    case GeometryType::Point: {
      const Coord& c = g->as<Point>().coord;
      mif += "Point " + number(c.x) + " " + number(c.y) + "\n";
      return;
    }
    case GeometryType::LineString: {
      const auto& coords = g->as<LineString>().coords;
      if (coords.size() == 2) {
        mif += "Line " + number(coords[0].x) + " " + number(coords[0].y) + " " + number(coords[1].x) + " " +
               number(coords[1].y) + "\n";
        return;
      }
      mif += "Pline " + std::to_string(coords.size()) + "\n";
      for (const Coord& c : coords) coord_line(mif, c);
      return;
    }
    case GeometryType::Polygon: {
      const Polygon& p = g->as<Polygon>();
      mif += "Region " + std::to_string(1 + p.interiors.size()) + "\n";
      write_polygon_rings(mif, p);
      return;
    }
    case GeometryType::MultiPoint: {
      const auto& points = g->as<MultiPoint>().points;
      mif += "Multipoint " + std::to_string(points.size()) + "\n";
      for (const Coord& c : points) coord_line(mif, c);
      return;
    }
    case GeometryType::MultiLineString: {
      const auto& lines = g->as<MultiLineString>().lines;
      mif += "Pline Multiple " + std::to_string(lines.size()) + "\n";
      for (const auto& line : lines) {
        mif += std::to_string(line.size()) + "\n";
        for (const Coord& c : line) coord_line(mif, c);
      }
      return;
    }
    case GeometryType::MultiPolygon: {
      const auto& polygons = g->as<MultiPolygon>().polygons;
      size_t rings = 0;
      for (const Polygon& p : polygons) rings += 1 + p.interiors.size();
      mif += "Region " + std::to_string(rings) + "\n";
      for (const Polygon& p : polygons) write_polygon_rings(mif, p);
      return;
    }
    case GeometryType::GeometryCollection:
      break;  // refused before anything is written
  }
}

// MID dates are unquoted digits: YYYYMMDD, and YYYYMMDDHHMMSSmmm for a
// date-time (local time as written; a zone offset is applied to give UTC).
// Quoted ISO texts read as missing elsewhere. None for a text that is no
// date of years 0 to 9999.
std::optional<std::string> mid_date(std::string_view text) {
  const std::optional<int32_t> days = kxbase::dates::parse_date(text);
  if (!days || text.size() != 10) return std::nullopt;
  const std::string iso = kxbase::dates::format_date(*days);
  if (iso.size() != 10 || iso[0] == '-') return std::nullopt;
  return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2);
}

std::optional<std::string> mid_date_time(std::string_view text) {
  const std::optional<int64_t> ms = kxbase::dates::parse_datetime(text);
  if (!ms) return std::nullopt;
  const int64_t day_ms = 86400000;
  const int64_t days = (*ms >= 0 ? *ms : *ms - (day_ms - 1)) / day_ms;
  const int64_t in_day = *ms - days * day_ms;
  if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max()) return std::nullopt;
  const std::optional<std::string> date = mid_date(kxbase::dates::format_date(days));
  if (!date) return std::nullopt;
  char tail[16];
  std::snprintf(tail, sizeof tail, "%02d%02d%02d%03d", static_cast<int>(in_day / 3600000),
                static_cast<int>(in_day / 60000 % 60), static_cast<int>(in_day / 1000 % 60),
                static_cast<int>(in_day % 1000));
  return *date + tail;
}

const std::string* text_of(const FieldValue& v) {
  if (const std::string* t = v.if_text()) return t;
  if (const Date* d = v.if_date()) return &d->text;
  if (const DateTime* d = v.if_date_time()) return &d->text;
  return nullptr;
}

// The MID form of a value in a Date or DateTime column; none for a value
// that is no date (refused by check_writable before anything is written).
std::optional<std::string> mid_date_value(const FieldValue& v, FieldType column) {
  const std::string* t = text_of(v);
  if (!t) return std::nullopt;
  return column == FieldType::Date ? mid_date(*t) : mid_date_time(*t);
}

bool is_date_column(FieldType t) { return t == FieldType::Date || t == FieldType::DateTime; }

void write_mid_value(std::string& mid, const FieldValue& v, FieldType column) {
  if (is_date_column(column) && !v.is_null()) {
    if (const auto digits = mid_date_value(v, column)) {
      mid += *digits;
      return;
    }
  }
  switch (v.kind()) {
    case FieldValueKind::Null: return;
    case FieldValueKind::Integer: mid += std::to_string(*v.if_integer()); return;
    case FieldValueKind::Float: mid += number(*v.if_float()); return;
    case FieldValueKind::Boolean: mid += *v.if_boolean() ? "T" : "F"; return;
    case FieldValueKind::Text: mid += quote_mid(*v.if_text()); return;
    case FieldValueKind::Date: mid += quote_mid(v.if_date()->text); return;
    case FieldValueKind::DateTime: mid += quote_mid(v.if_date_time()->text); return;
    case FieldValueKind::Blob:
      {
        std::string hex;
        kxbase::append_hex_upper(hex, *v.if_blob());
        mid += quote_mid(hex);
      }
      return;
  }
}

// What a MIF/MID pair cannot carry back: refused before any file is touched.
GeoResult<void> check_writable(const Layer& layer) {
  for (const FieldDef& def : layer.schema.fields()) {
    // The reader takes the first white-space separated token as the name.
    if (def.name.empty() || registry_text::find_white_space(def.name) != std::string_view::npos) {
      return Err(GeoError::not_implemented("MIF column names cannot be empty or hold white space: '" + def.name +
                                           "'"));
    }
  }
  const size_t nfields = layer.schema.size();
  for (const Feature& f : layer.features) {
    if (f.geometry && f.geometry->is<GeometryCollection>()) {
      return Err(GeoError::not_implemented("MIF cannot hold a GeometryCollection (feature " + std::to_string(f.fid) +
                                           ")"));
    }
    for (size_t k = 0; k < nfields && k < f.attributes.size(); ++k) {
      const FieldType column = layer.schema.field(k).field_type;
      if (is_date_column(column) && !f.attributes[k].is_null() && !mid_date_value(f.attributes[k], column)) {
        return Err(GeoError::not_implemented("MID " + std::string(column == FieldType::Date ? "Date" : "DateTime") +
                                             " columns hold dates only (feature " + std::to_string(f.fid) +
                                             ", field '" + layer.schema.field(k).name + "')"));
      }
      const std::string* t = text_of(f.attributes[k]);
      // One MID row per line: a line break inside a value would split it.
      if (t && t->find_first_of("\r\n") != std::string::npos) {
        return Err(GeoError::not_implemented("MID text values cannot hold a line break (feature " +
                                             std::to_string(f.fid) + ", field '" + layer.schema.field(k).name +
                                             "')"));
      }
    }
  }
  return {};
}

}  // namespace

void write_ring_mif(std::string& mif, const std::vector<Coord>& ring) {
  const bool close = ring.size() > 2 && !(ring.back() == ring.front());
  mif += std::to_string(ring.size() + (close ? 1 : 0)) + "\n";
  for (const Coord& c : ring) coord_line(mif, c);
  if (close) coord_line(mif, ring.front());
}

std::string quote_mid(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

bool is_projected_wkt(const std::string& wkt) {
  return wkt.find("PROJCS[") != std::string::npos || wkt.find("PROJCRS[") != std::string::npos;
}

}  // namespace

GeoResult<std::string> coordsys_line(const std::optional<LayerCrs>& crs, const MifWriteOptions& options) {
  static const std::string kLongLat = "CoordSys Earth Projection 1, 0";
  // Datum 104 is WGS 84; other readers take datum 0 for an unnamed one.
  static const std::string kWgs84 = "CoordSys Earth Projection 1, 104";
  static const std::string kNonEarth = "CoordSys NonEarth Units \"m\"";
  const std::optional<uint32_t> epsg = crs ? crs->epsg : std::nullopt;
  // A record with only a WKT text: its own kind decides, so projected
  // coordinates are never labelled as longitudes and latitudes.
  if (!epsg && crs && crs->wkt && is_projected_wkt(*crs->wkt)) return kNonEarth;
  if (epsg == 4326u) return kWgs84;
  if (!epsg) return kLongLat;
  const uint32_t c = *epsg;
  if (c >= 32601 && c <= 32660) return utm_line(c - 32600, 0);
  if (c >= 32701 && c <= 32760) return utm_line(c - 32700, 10000000);
  // NAD 83 zones keep their datum; NAD83(CSRS) (2955-2960) has no MapInfo
  // datum here and goes the general way.
  if (c >= 26901 && c <= 26923) return utm_line(c - 26900, 0, 74);
  if (!options.epsg_wkt) {
    return Err(GeoError::projection("the MIF CoordSys of EPSG:" + std::to_string(c) +
                                    " needs the CRS catalogue, which this writer was not given"));
  }
  const std::optional<std::string> wkt = options.epsg_wkt(c);
  return wkt && is_projected_wkt(*wkt) ? kNonEarth : kLongLat;
}

GeoResult<std::pair<std::string, std::string>> to_pair_string(const Layer& layer, const MifWriteOptions& options) {
  KX_RETURN_IF_ERROR(check_writable(layer));
  // The core's clause where it is installed (every projection it can
  // state, on its datum); this writer's short list otherwise.
  std::string coordsys;
  if (std::optional<std::string> clause = crs_services::coordsys_of(layer)) {
    coordsys = "CoordSys " + *clause;
  } else {
    KX_ASSIGN_OR_RETURN(coordsys, coordsys_line(layer.crs, options));
  }
  std::string mif = "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\n";
  mif += coordsys + "\n";
  const std::vector<FieldDef>& fields = layer.schema.fields();
  mif += "Columns " + std::to_string(fields.size()) + "\n";
  for (size_t k = 0; k < fields.size(); ++k) {
    mif += "  " + fields[k].name + " ";
    mif += type_word(layer, k);
    mif += '\n';
  }
  mif += "Data\n";

  std::string mid;
  for (const Feature& f : layer.features) {
    write_statement(mif, f.geometry);
    for (size_t k = 0; k < fields.size(); ++k) {
      if (k) mid += ',';
      if (k < f.attributes.size()) write_mid_value(mid, f.attributes[k], fields[k].field_type);
    }
    mid += '\n';
  }
  return std::pair<std::string, std::string>(std::move(mif), std::move(mid));
}

GeoResult<void> write(const Layer& layer, const std::string& path, const MifWriteOptions& options) {
  KX_ASSIGN_OR_RETURN(PairPaths paths, resolve_pair_paths(path));
  KX_ASSIGN_OR_RETURN(auto texts, to_pair_string(layer, options));
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(paths.mif, texts.first));
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(paths.mid, texts.second));
  return {};
}

}  // namespace kxvector::mapinfo
