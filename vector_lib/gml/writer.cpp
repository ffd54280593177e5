// A layer as GML 3 the way GDAL writes and reads it: an
// ogr:FeatureCollection with its bounds, one gml:featureMember per feature
// holding an ogr:<layer> element with its gml:id, the geometry in
// ogr:geometryProperty and one ogr:<field> element per non-null value; and
// the XML Schema beside it that declares the feature type and types the
// fields. The CRS is an OGC EPSG URI (latitude first for geographic CRSs),
// and a WKT without EPSG code rides along as gv:crsWkt.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/gml/feature_ids.h"
#include "vector_lib/gml/gml.h"

#include "base/text.h"
#include "vector_lib/xml/xml_numbers.h"

namespace kxvector::gml {

namespace {

constexpr std::string_view kGmlNs = "http://www.opengis.net/gml";
constexpr std::string_view kOgrNs = "http://ogr.maptools.org/";
constexpr std::string_view kGvNs = "https://gorvex.org/gml";
constexpr std::string_view kXsNs = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kGmlXsd = "http://schemas.opengis.net/gml/3.1.1/base/gml.xsd";

struct Style {
  const std::string* srs = nullptr;  // srsName value, or none
  bool swap = false;                 // latitude first (geographic CRS under its URI)
};

// An XML element name: ASCII letters and digits, '_', '-', '.' and every
// non-ASCII character stay, any other character becomes '_'; '_' goes in
// front when the result is empty or starts with a digit, '-' or '.'.
std::string element_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 1);
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool keep = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.';
    out += keep ? c : '_';
  }
  if (!kxbase::is_valid_utf8(out)) {
    for (char& c : out)
      if (static_cast<unsigned char>(c) >= 0x80) c = '_';
  }
  if (out.empty() || (out[0] >= '0' && out[0] <= '9') || out[0] == '-' || out[0] == '.') out.insert(out.begin(), '_');
  return out;
}

void push_coord(std::string& out, const Coord& c, bool swap, bool with_z) {
  xml::append_number(out, swap ? c.y : c.x);
  out += ' ';
  xml::append_number(out, swap ? c.x : c.y);
  if (with_z) {
    out += ' ';
    xml::append_number(out, c.z.value_or(0.0));
  }
}

bool any_z(const std::vector<Coord>& coords) {
  for (const Coord& c : coords)
    if (c.z) return true;
  return false;
}

// "<gml:pos" or "<gml:posList", with srsDimension="3" when the list has z.
void open_list(std::string& out, std::string_view tag, bool with_z) {
  out += "<gml:";
  out += tag;
  if (with_z) out += " srsDimension=\"3\"";
  out += '>';
}

void write_pos(std::string& out, const Coord& c, const Style& st) {
  const bool z = c.z.has_value();
  open_list(out, "pos", z);
  push_coord(out, c, st.swap, z);
  out += "</gml:pos>";
}

void write_pos_list(std::string& out, const std::vector<Coord>& coords, const Style& st, bool close_ring) {
  const bool z = any_z(coords);
  open_list(out, "posList", z);
  for (size_t i = 0; i < coords.size(); ++i) {
    if (i) out += ' ';
    push_coord(out, coords[i], st.swap, z);
  }
  if (close_ring && !coords.empty() && !(coords.back() == coords.front())) {
    out += ' ';
    push_coord(out, coords.front(), st.swap, z);
  }
  out += "</gml:posList>";
}

void write_ring(std::string& out, const Ring& ring, const Style& st) {
  out += "<gml:LinearRing>";
  write_pos_list(out, ring, st, true);
  out += "</gml:LinearRing>";
}

void open_geom(std::string& out, std::string_view tag, const Style& st) {
  out += "<gml:";
  out += tag;
  if (st.srs) {
    out += " srsName=\"";
    xml::escape_xml(out, *st.srs);
    out += '"';
  }
  out += '>';
}

void write_polygon(std::string& out, const Polygon& p, const Style& st) {
  open_geom(out, "Polygon", st);
  out += "<gml:exterior>";
  write_ring(out, p.exterior, st);
  out += "</gml:exterior>";
  for (const Ring& r : p.interiors) {
    out += "<gml:interior>";
    write_ring(out, r, st);
    out += "</gml:interior>";
  }
  out += "</gml:Polygon>";
}

void write_geom(std::string& out, const Geometry& g, const Style& st) {
  switch (g.type()) {
    case GeometryType::Point:
      open_geom(out, "Point", st);
      write_pos(out, g.as<Point>().coord, st);
      out += "</gml:Point>";
      return;
    case GeometryType::LineString:
      open_geom(out, "LineString", st);
      write_pos_list(out, g.as<LineString>().coords, st, false);
      out += "</gml:LineString>";
      return;
    case GeometryType::Polygon: write_polygon(out, g.as<Polygon>(), st); return;
    case GeometryType::MultiPoint:
      open_geom(out, "MultiPoint", st);
      for (const Coord& c : g.as<MultiPoint>().points) {
        out += "<gml:pointMember><gml:Point>";
        write_pos(out, c, st);
        out += "</gml:Point></gml:pointMember>";
      }
      out += "</gml:MultiPoint>";
      return;
    case GeometryType::MultiLineString:
      open_geom(out, "MultiLineString", st);
      for (const auto& line : g.as<MultiLineString>().lines) {
        out += "<gml:lineStringMember><gml:LineString>";
        write_pos_list(out, line, st, false);
        out += "</gml:LineString></gml:lineStringMember>";
      }
      out += "</gml:MultiLineString>";
      return;
    case GeometryType::MultiPolygon:
      open_geom(out, "MultiPolygon", st);
      for (const Polygon& p : g.as<MultiPolygon>().polygons) {
        out += "<gml:polygonMember>";
        write_polygon(out, p, st);
        out += "</gml:polygonMember>";
      }
      out += "</gml:MultiPolygon>";
      return;
    case GeometryType::GeometryCollection:
      open_geom(out, "MultiGeometry", st);
      for (const Geometry& m : g.as<GeometryCollection>().geometries) {
        out += "<gml:geometryMember>";
        write_geom(out, m, st);
        out += "</gml:geometryMember>";
      }
      out += "</gml:MultiGeometry>";
      return;
  }
}

void write_value(std::string& out, const FieldValue& v) {
  switch (v.kind()) {
    case FieldValueKind::Integer: out += std::to_string(*v.if_integer()); return;
    case FieldValueKind::Float: xml::append_number(out, *v.if_float()); return;
    case FieldValueKind::Boolean: out += *v.if_boolean() ? "true" : "false"; return;
    case FieldValueKind::Text: xml::escape_xml(out, *v.if_text()); return;
    case FieldValueKind::Date: xml::escape_xml(out, v.if_date()->text); return;
    case FieldValueKind::DateTime: xml::escape_xml(out, v.if_date_time()->text); return;
    case FieldValueKind::Blob: {
      // Hexadecimal, the form GML readers take binary values in.
      kxbase::append_hex_upper(out, *v.if_blob());
      return;
    }
    case FieldValueKind::Null: return;
  }
}

struct Field {
  size_t pos;
  std::string element;
  std::string_view xs_type;
};

// Integers are xs:integer (32-bit in GDAL) while every value fits 32 bits,
// else xs:long; a value that is not an integer in an Integer field makes it
// text. Blob and Json values are written as text.
std::string_view xs_type(const Layer& layer, size_t pos) {
  switch (layer.schema.field(pos).field_type) {
    case FieldType::Integer: {
      bool wide = false;
      for (const Feature& f : layer.features) {
        const FieldValue& v = f.get(pos);
        if (v.is_null()) continue;
        const int64_t* i = v.if_integer();
        if (i == nullptr) return "string";
        wide = wide || *i < INT32_MIN || *i > INT32_MAX;
      }
      return wide ? "long" : "integer";
    }
    case FieldType::Float: return "decimal";
    case FieldType::Boolean: return "boolean";
    case FieldType::Date: return "date";
    case FieldType::DateTime: return "dateTime";
    default: return "string";
  }
}

// The fields written: all but "gml_id", which names the features instead
// (feature_ids.h);
// element names made unique by a numeric suffix.
std::vector<Field> written_fields(const Layer& layer) {
  std::vector<Field> out;
  std::unordered_set<std::string> taken{"geometryProperty", "boundedBy"};
  for (size_t i = 0; i < layer.schema.size(); ++i) {
    if (layer.schema.field(i).name == "gml_id") continue;
    std::string e = element_name(layer.schema.field(i).name);
    for (size_t k = 2; taken.count(e); ++k) e = element_name(layer.schema.field(i).name) + "_" + std::to_string(k);
    taken.insert(e);
    out.push_back(Field{i, std::move(e), xs_type(layer, i)});
  }
  return out;
}

// The property type that tells GDAL the layer's geometry type: the one kind
// all geometries share, else any geometry.
std::string_view geometry_property_type(const Layer& layer) {
  std::optional<GeometryType> kind;
  bool mixed = false;
  for (const Feature& f : layer.features) {
    if (!f.geometry) continue;
    if (kind && *kind != f.geometry->type()) mixed = true;
    kind = f.geometry->type();
  }
  if (!kind || mixed) return "GeometryPropertyType";
  switch (*kind) {
    case GeometryType::Point: return "PointPropertyType";
    case GeometryType::LineString: return "LineStringPropertyType";
    case GeometryType::Polygon: return "PolygonPropertyType";
    case GeometryType::MultiPoint: return "MultiPointPropertyType";
    case GeometryType::MultiLineString: return "MultiLineStringPropertyType";
    case GeometryType::MultiPolygon: return "MultiPolygonPropertyType";
    default: return "MultiGeometryPropertyType";
  }
}

std::string schema_document(const std::string& type, const Layer& layer, const std::vector<Field>& fields) {
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xs:schema targetNamespace=\"";
  s += kOgrNs;
  s += "\" xmlns:ogr=\"";
  s += kOgrNs;
  s += "\" xmlns:xs=\"";
  s += kXsNs;
  s += "\" xmlns:gml=\"";
  s += kGmlNs;
  s += "\" elementFormDefault=\"qualified\" version=\"1.0\">\n<xs:import namespace=\"";
  s += kGmlNs;
  s += "\" schemaLocation=\"";
  s += kGmlXsd;
  s += "\"/>\n";
  s += "<xs:element name=\"FeatureCollection\" type=\"ogr:FeatureCollectionType\" substitutionGroup=\"gml:_GML\"/>\n"
       "<xs:complexType name=\"FeatureCollectionType\">\n"
       "  <xs:complexContent>\n"
       "    <xs:extension base=\"gml:AbstractFeatureType\">\n"
       "      <xs:sequence minOccurs=\"0\" maxOccurs=\"unbounded\">\n"
       "        <xs:element name=\"featureMember\">\n"
       "          <xs:complexType>\n"
       "            <xs:sequence>\n"
       "              <xs:element ref=\"gml:_Feature\"/>\n"
       "            </xs:sequence>\n"
       "          </xs:complexType>\n"
       "        </xs:element>\n"
       "      </xs:sequence>\n"
       "    </xs:extension>\n"
       "  </xs:complexContent>\n"
       "</xs:complexType>\n";
  s += "<xs:element name=\"" + type + "\" type=\"ogr:" + type + "_Type\" substitutionGroup=\"gml:_Feature\"/>\n";
  s += "<xs:complexType name=\"" + type + "_Type\">\n"
       "  <xs:complexContent>\n"
       "    <xs:extension base=\"gml:AbstractFeatureType\">\n"
       "      <xs:sequence>\n";
  bool any_geometry = false;
  for (const Feature& f : layer.features) any_geometry = any_geometry || f.geometry.has_value();
  if (any_geometry) {
    s += "        <xs:element name=\"geometryProperty\" type=\"gml:";
    s += geometry_property_type(layer);
    s += "\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"/>\n";
  }
  for (const Field& f : fields) {
    s += "        <xs:element name=\"" + f.element +
         "\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"><xs:simpleType><xs:restriction base=\"xs:";
    s += f.xs_type;
    s += "\"/></xs:simpleType></xs:element>\n";
  }
  s += "      </xs:sequence>\n"
       "    </xs:extension>\n"
       "  </xs:complexContent>\n"
       "</xs:complexType>\n"
       "</xs:schema>\n";
  return s;
}

// The bounds of all geometries, NaN coordinates left out; none without any.
std::optional<BBox> bounds(const Layer& layer) {
  std::optional<BBox> out;
  for (const Feature& f : layer.features) {
    if (!f.geometry) continue;
    const auto b = f.geometry->bbox();
    if (!b || std::isnan(b->min_x) || std::isnan(b->min_y) || std::isnan(b->max_x) || std::isnan(b->max_y)) continue;
    if (!out) out = *b;
    out->min_x = std::min(out->min_x, b->min_x);
    out->min_y = std::min(out->min_y, b->min_y);
    out->max_x = std::max(out->max_x, b->max_x);
    out->max_y = std::max(out->max_y, b->max_y);
  }
  return out;
}

}  // namespace

std::string srs_uri(uint32_t code) { return "http://www.opengis.net/def/crs/EPSG/0/" + std::to_string(code); }

std::string schema_path(const std::string& path) {
  std::filesystem::path p(path);
  p.replace_extension("xsd");
  return p.string();
}

Documents to_documents(const Layer& layer, std::string_view schema_file) {
  std::optional<uint32_t> code;
  if (layer.crs && layer.crs->epsg) code = layer.crs->epsg;
  else if (layer.crs && layer.crs->wkt) code = crs_services::epsg_from_wkt_lenient(*layer.crs->wkt);
  std::optional<std::string> srs;
  Style st;
  if (code) {
    srs = srs_uri(*code);
    st.srs = &*srs;
    // The URI names the EPSG definition and its axis order: latitude first
    // for a geographic CRS, northing first for a grid counted so (EPSG:3035).
    st.swap = crs_services::is_geographic_epsg(*code) || crs_services::counts_northing_first(*code);
  }
  const std::string type = element_name(layer.name.empty() ? std::string_view("layer") : layer.name);
  const std::vector<Field> fields = written_fields(layer);

  Documents d;
  d.xsd = schema_document(type, layer, fields);
  std::string& out = d.gml;
  out.reserve(512 + layer.features.size() * 256);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ogr:FeatureCollection xmlns:xsi=\"";
  out += kXsiNs;
  out += "\" xsi:schemaLocation=\"";
  out += kOgrNs;
  out += ' ';
  xml::escape_xml(out, schema_file);
  out += "\" xmlns:ogr=\"";
  out += kOgrNs;
  out += "\" xmlns:gml=\"";
  out += kGmlNs;
  out += "\" xmlns:gv=\"";
  out += kGvNs;
  out += "\">\n";
  if (layer.crs && layer.crs->wkt && !xml::trim(*layer.crs->wkt).empty()) {
    out += "<gv:crsWkt>";
    xml::escape_xml(out, *layer.crs->wkt);
    out += "</gv:crsWkt>\n";
  }
  if (const auto box = bounds(layer)) {
    out += "<gml:boundedBy>";
    open_geom(out, "Envelope", st);
    out += "<gml:lowerCorner>";
    push_coord(out, Coord::xy(box->min_x, box->min_y), st.swap, false);
    out += "</gml:lowerCorner><gml:upperCorner>";
    push_coord(out, Coord::xy(box->max_x, box->max_y), st.swap, false);
    out += "</gml:upperCorner></gml:Envelope></gml:boundedBy>\n";
  }
  const std::vector<std::string> ids =
      feature_ids(layer, [&](size_t i) { return type + "." + std::to_string(layer.features[i].fid); });
  for (size_t n = 0; n < layer.features.size(); ++n) {
    const Feature& f = layer.features[n];
    out += "<gml:featureMember><ogr:";
    out += type;
    out += " gml:id=\"";
    xml::escape_xml(out, ids[n]);
    out += "\">";
    if (f.geometry) {
      out += "<ogr:geometryProperty>";
      write_geom(out, *f.geometry, st);
      out += "</ogr:geometryProperty>";
    }
    for (const Field& field : fields) {
      const FieldValue& v = f.get(field.pos);
      if (v.is_null()) continue;
      out += "<ogr:";
      out += field.element;
      out += '>';
      write_value(out, v);
      out += "</ogr:";
      out += field.element;
      out += '>';
    }
    out += "</ogr:";
    out += type;
    out += "></gml:featureMember>\n";
  }
  out += "</ogr:FeatureCollection>\n";
  return d;
}

GeoResult<void> write(const Layer& layer, const std::string& path) {
  const std::string xsd_path = schema_path(path);
  std::string schema_file = std::filesystem::path(xsd_path).filename().string();
  if (schema_file.empty() || !kxbase::is_valid_utf8(schema_file)) schema_file = "schema.xsd";
  const Documents d = to_documents(layer, schema_file);
  // Both files are complete under temporary names before either replaces
  // its old version (a GML file this user may not write is refused before
  // the schema is touched); the schema goes first, so that a GML file never
  // names a schema that is missing, and a schema made for a GML file that
  // then could not be put in place goes again.
  struct stat before {};
  const bool had_schema = ::lstat(xsd_path.c_str(), &before) == 0;
  auto xsd = kxbase::AtomicFileWriter::create(xsd_path);
  if (!xsd.ok()) return kxbase::Err(std::move(xsd).error());
  auto gml = kxbase::AtomicFileWriter::create(path);
  if (!gml.ok()) return kxbase::Err(std::move(gml).error());
  if (auto r = xsd->append(d.xsd); !r.ok()) return kxbase::Err(std::move(r).error());
  if (auto r = gml->append(d.gml); !r.ok()) return kxbase::Err(std::move(r).error());
  if (auto r = xsd->commit(); !r.ok()) return kxbase::Err(std::move(r).error());
  if (auto r = gml->commit(); !r.ok()) {
    if (!had_schema) ::unlink(xsd_path.c_str());
    return kxbase::Err(std::move(r).error());
  }
  return {};
}

}  // namespace kxvector::gml
