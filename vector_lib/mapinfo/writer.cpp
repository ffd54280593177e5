#include "base/atomic_file.h"
#include "base/number_format.h"
#include "vector_lib/mapinfo/mapinfo.h"
#include "vector_lib/registry/text_util.h"

namespace kxvector::mapinfo {

namespace {

using kxbase::Err;

std::string number(double v) { return kxbase::format_shortest(v); }

std::string_view type_word(FieldType t) {
  switch (t) {
    case FieldType::Integer: return "Integer";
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

void write_mid_value(std::string& mid, const FieldValue& v) {
  switch (v.kind()) {
    case FieldValueKind::Null: return;
    case FieldValueKind::Integer: mid += std::to_string(*v.if_integer()); return;
    case FieldValueKind::Float: mid += number(*v.if_float()); return;
    case FieldValueKind::Boolean: mid += *v.if_boolean() ? "T" : "F"; return;
    case FieldValueKind::Text: mid += quote_mid(*v.if_text()); return;
    case FieldValueKind::Date: mid += quote_mid(v.if_date()->text); return;
    case FieldValueKind::DateTime: mid += quote_mid(v.if_date_time()->text); return;
    case FieldValueKind::Blob:
      mid += quote_mid("<blob " + std::to_string(v.if_blob()->size()) + " bytes>");
      return;
  }
}

const std::string* text_of(const FieldValue& v) {
  if (const std::string* t = v.if_text()) return t;
  if (const Date* d = v.if_date()) return &d->text;
  if (const DateTime* d = v.if_date_time()) return &d->text;
  return nullptr;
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
  static const std::string kNonEarth = "CoordSys NonEarth Units \"m\"";
  const std::optional<uint32_t> epsg = crs ? crs->epsg : std::nullopt;
  // A record with only a WKT text: its own kind decides, so projected
  // coordinates are never labelled as longitudes and latitudes.
  if (!epsg && crs && crs->wkt && is_projected_wkt(*crs->wkt)) return kNonEarth;
  if (!epsg || *epsg == 4326) return kLongLat;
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
  KX_ASSIGN_OR_RETURN(std::string coordsys,
                      coordsys_line(layer.crs, options));
  std::string mif = "Version 300\nCharset \"Neutral\"\nDelimiter \",\"\n";
  mif += coordsys + "\n";
  const std::vector<FieldDef>& fields = layer.schema.fields();
  mif += "Columns " + std::to_string(fields.size()) + "\n";
  for (const FieldDef& def : fields) {
    mif += "  " + def.name + " ";
    mif += type_word(def.field_type);
    mif += '\n';
  }
  mif += "Data\n";

  std::string mid;
  for (const Feature& f : layer.features) {
    write_statement(mif, f.geometry);
    for (size_t k = 0; k < fields.size(); ++k) {
      if (k) mid += ',';
      if (k < f.attributes.size()) write_mid_value(mid, f.attributes[k]);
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
