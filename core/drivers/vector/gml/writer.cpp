// One layer as a GML 3.2 feature collection and the XML Schema that types
// its attributes.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/utf8.h"
#include "base/atomic_file.h"
#include "base/number_format.h"
#include "core/crs/spatial_ref.h"
#include "core/crs/wkt1_writer.h"
#include "core/drivers/vector/field_names.h"
#include "core/drivers/vector/gml/gml.h"
#include "core/drivers/vector/text_common.h"
#include "core/drivers/vector/writer_common.h"
#include "vector_lib/gml/feature_ids.h"

#include <cmath>
#include <filesystem>

namespace gorvex::drivers::gml {

using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

namespace {

constexpr std::string_view kOgrNs = "http://ogr.maptools.org/";
constexpr std::string_view kGmlNs = "http://www.opengis.net/gml/3.2";
constexpr std::string_view kXsNs = "http://www.w3.org/2001/XMLSchema";
constexpr std::string_view kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view kGmlXsd = "http://schemas.opengis.net/gml/3.2.1/gml.xsd";

void num(std::string& out, double v) { out += kxbase::format_shortest(v); }

std::string_view xs_type(FieldType t) {
  switch (t) {
    case FieldType::Integer: return "integer";
    case FieldType::Float: return "decimal";
    case FieldType::Boolean: return "boolean";
    case FieldType::Date: return "date";
    case FieldType::DateTime: return "dateTime";
    default: return "string";
  }
}

// The property type naming the one kind of geometry all features share, so
// that readers type the layer by it: GDAL takes a bare GeometryPropertyType
// with z values as a "3D Unknown" layer, which many of its users cannot read,
// and the curve names (Curve, MultiSurface, ...) as curve types. Any geometry
// when the kinds are mixed.
std::string_view geometry_property_type(const Layer& layer) {
  std::optional<kxvector::GeometryType> kind;
  for (const auto& f : layer.features) {
    if (!f.geometry) continue;
    if (kind && *kind != f.geometry->type()) return "GeometryPropertyType";
    kind = f.geometry->type();
  }
  if (!kind) return "GeometryPropertyType";
  switch (*kind) {
    case kxvector::GeometryType::Point: return "PointPropertyType";
    case kxvector::GeometryType::LineString: return "LineStringPropertyType";
    case kxvector::GeometryType::Polygon: return "PolygonPropertyType";
    case kxvector::GeometryType::MultiPoint: return "MultiPointPropertyType";
    case kxvector::GeometryType::MultiLineString: return "MultiLineStringPropertyType";
    case kxvector::GeometryType::MultiPolygon: return "MultiPolygonPropertyType";
    default: return "MultiGeometryPropertyType";
  }
}

// Whether a 64-bit integer field needs more than 32 bits for a value.
bool wide_integers(const Layer& layer, size_t pos) {
  return layer.schema.field(pos).field_type == FieldType::Integer &&
         std::any_of(layer.features.begin(), layer.features.end(), [&](const auto& f) {
           const int64_t* v = f.get(pos).if_integer();
           return v && (*v < INT32_MIN || *v > INT32_MAX);
         });
}

// Mixed kinds of geometry, and z values on any of them.
bool mixed_with_z(const Layer& layer) {
  std::optional<kxvector::GeometryType> kind;
  bool mixed = false, z = false;
  for (const auto& f : layer.features) {
    if (!f.geometry) continue;
    if (kind && *kind != f.geometry->type()) mixed = true;
    kind = f.geometry->type();
    z = z || f.geometry->has_z();
  }
  return mixed && z;
}

// The feature class file of the layer: its geometry type Unknown (0), the
// feature count and extent (so that the reader takes the declaration as it
// stands instead of scanning the data), and every field in the types and
// subtypes that file uses.
std::string feature_class_document(const std::string& e, const Layer& layer,
                                   const std::vector<std::pair<size_t, std::string>>& fields,
                                   const std::optional<std::string>& srs) {
  std::string s = "<GMLFeatureClassList>\n  <GMLFeatureClass>\n    <Name>" + e + "</Name>\n    <ElementPath>" + e +
                  "</ElementPath>\n    <GeometryName>geometryProperty</GeometryName>\n"
                  "    <GeometryElementPath>geometryProperty</GeometryElementPath>\n"
                  "    <GeometryType>0</GeometryType>\n";
  if (srs) s += "    <SRSName>" + *srs + "</SRSName>\n";
  kxvector::BBox box;
  bool any = false;
  for (const auto& f : layer.features) {
    if (!f.geometry) continue;
    if (auto b = f.geometry->bbox(); b && !std::isnan(b->min_x) && !std::isnan(b->min_y)) {
      box.min_x = std::min(box.min_x, b->min_x), box.min_y = std::min(box.min_y, b->min_y);
      box.max_x = std::max(box.max_x, b->max_x), box.max_y = std::max(box.max_y, b->max_y);
      any = true;
    }
  }
  s += "    <DatasetSpecificInfo>\n      <FeatureCount>" + std::to_string(layer.features.size()) + "</FeatureCount>\n";
  if (any) {
    const std::pair<const char*, double> extent[] = {
        {"ExtentXMin", box.min_x}, {"ExtentXMax", box.max_x}, {"ExtentYMin", box.min_y}, {"ExtentYMax", box.max_y}};
    for (const auto& [name, v] : extent) {
      s += std::string("      <") + name + ">";
      num(s, v);
      s += std::string("</") + name + ">\n";
    }
  }
  s += "    </DatasetSpecificInfo>\n";
  for (const auto& [pos, name] : fields) {
    std::string_view type = "String", subtype;
    switch (layer.schema.field(pos).field_type) {
      case FieldType::Integer:
        type = "Integer";
        if (wide_integers(layer, pos)) subtype = "Integer64";
        break;
      case FieldType::Float: type = "Real"; break;
      case FieldType::Boolean: subtype = "Boolean"; break;
      case FieldType::Date: subtype = "Date"; break;
      case FieldType::DateTime: subtype = "DateTime"; break;
      default: break;
    }
    s += "    <PropertyDefn>\n      <Name>" + name + "</Name>\n      <ElementPath>" + name + "</ElementPath>\n      <Type>";
    s += type;
    s += "</Type>\n";
    if (!subtype.empty()) {
      s += "      <Subtype>";
      s += subtype;
      s += "</Subtype>\n";
    }
    s += "    </PropertyDefn>\n";
  }
  s += "  </GMLFeatureClass>\n</GMLFeatureClassList>\n";
  return s;
}

std::string schema_document(const std::string& e, const Layer& layer,
                            const std::vector<std::pair<size_t, std::string>>& fields) {
  std::string s;
  s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  s += "<xs:schema targetNamespace=\"";
  s += kOgrNs;
  s += "\" xmlns:ogr=\"";
  s += kOgrNs;
  s += "\" xmlns:xs=\"";
  s += kXsNs;
  s += "\" xmlns:gml=\"";
  s += kGmlNs;
  s += "\" elementFormDefault=\"qualified\" version=\"1.0\">\n";
  s += "<xs:import namespace=\"";
  s += kGmlNs;
  s += "\" schemaLocation=\"";
  s += kGmlXsd;
  s += "\"/>\n";
  s += "<xs:element name=\"FeatureCollection\" type=\"ogr:FeatureCollectionType\" "
       "substitutionGroup=\"gml:AbstractFeature\"/>\n"
       "<xs:complexType name=\"FeatureCollectionType\">\n"
       "  <xs:complexContent>\n"
       "    <xs:extension base=\"gml:AbstractFeatureType\">\n"
       "      <xs:sequence minOccurs=\"0\" maxOccurs=\"unbounded\">\n"
       "        <xs:element name=\"featureMember\">\n"
       "          <xs:complexType>\n"
       "            <xs:complexContent>\n"
       "              <xs:extension base=\"gml:AbstractFeatureMemberType\">\n"
       "                <xs:sequence>\n"
       "                  <xs:element ref=\"gml:AbstractFeature\"/>\n"
       "                </xs:sequence>\n"
       "              </xs:extension>\n"
       "            </xs:complexContent>\n"
       "          </xs:complexType>\n"
       "        </xs:element>\n"
       "      </xs:sequence>\n"
       "    </xs:extension>\n"
       "  </xs:complexContent>\n"
       "</xs:complexType>\n";
  s += "<xs:element name=\"" + e + "\" type=\"ogr:" + e + "_Type\" substitutionGroup=\"gml:AbstractFeature\"/>\n";
  s += "<xs:complexType name=\"" + e + "_Type\">\n";
  s += "  <xs:complexContent>\n"
       "    <xs:extension base=\"gml:AbstractFeatureType\">\n"
       "      <xs:sequence>\n"
       "        <xs:element name=\"geometryProperty\" type=\"gml:";
  s += geometry_property_type(layer);
  s += "\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"/>\n";
  for (const auto& [pos, name] : fields) {
    s += "        <xs:element name=\"" + name +
         "\" nillable=\"true\" minOccurs=\"0\" maxOccurs=\"1\"><xs:simpleType><xs:restriction base=\"xs:";
    // GDAL reads xs:integer as 32 bits: xs:long where a value needs more.
    const bool wide = wide_integers(layer, pos);
    s += wide ? std::string_view("long") : xs_type(layer.schema.field(pos).field_type);
    s += "\"/></xs:simpleType></xs:element>\n";
  }
  s += "      </xs:sequence>\n"
       "    </xs:extension>\n"
       "  </xs:complexContent>\n"
       "</xs:complexType>\n"
       "</xs:schema>\n";
  return s;
}

void open_tag(std::string& out, std::string_view name, const std::optional<std::string>& srs, const std::string& id) {
  out += '<';
  out += name;
  if (srs) {
    out += " srsName=\"";
    out += *srs;
    out += '"';
  }
  out += " gml:id=\"";
  xml::append_escaped(out, id);
  out += "\">";
}

bool has_z(const std::vector<Coord>& cs) {
  for (const Coord& c : cs) {
    if (c.z) return true;
  }
  return false;
}

void pos_list_element(std::string& out, std::string_view tag, const std::vector<Coord>& cs, bool ring, bool swap) {
  out += '<';
  out += tag;
  if (has_z(cs)) out += " srsDimension=\"3\"";
  out += '>';
  pos_list(out, cs, ring, swap);
  out += "</";
  out += tag;
  out += '>';
}

void write_polygon(std::string& out, const kxvector::Polygon& p, const std::optional<std::string>& srs, bool swap,
                   const std::string& id) {
  open_tag(out, "gml:Polygon", srs, id);
  out += "<gml:exterior><gml:LinearRing>";
  pos_list_element(out, "gml:posList", p.exterior, true, swap);
  out += "</gml:LinearRing></gml:exterior>";
  for (const auto& ring : p.interiors) {
    out += "<gml:interior><gml:LinearRing>";
    pos_list_element(out, "gml:posList", ring, true, swap);
    out += "</gml:LinearRing></gml:interior>";
  }
  out += "</gml:Polygon>";
}

std::string member_id(const std::string& id, size_t& counter) { return id + "." + std::to_string(counter++); }

}  // namespace

void pos_list(std::string& out, const std::vector<Coord>& cs, bool ring, bool swap) {
  const bool z = has_z(cs);
  auto one = [&](const Coord& c) {
    num(out, swap ? c.y : c.x);
    out += ' ';
    num(out, swap ? c.x : c.y);
    if (z) {
      out += ' ';
      num(out, c.z ? *c.z : 0.0);
    }
  };
  for (size_t i = 0; i < cs.size(); ++i) {
    if (i > 0) out += ' ';
    one(cs[i]);
  }
  if (ring && cs.size() >= 2) {
    const Coord& a = cs.front();
    const Coord& b = cs.back();
    // NaN compares unequal, so a ring with NaN ends is closed again.
    if (!(a.x == b.x) || !(a.y == b.y)) {
      out += ' ';
      one(a);
    }
  }
}

void write_geometry(std::string& out, const Geometry& g, const std::optional<std::string>& srs, bool swap,
                    const std::string& id, size_t& counter) {
  static const std::optional<std::string> none;
  if (g.is<kxvector::Point>()) {
    open_tag(out, "gml:Point", srs, id);
    const std::vector<Coord> one{g.as<kxvector::Point>().coord};
    pos_list_element(out, "gml:pos", one, false, swap);
    out += "</gml:Point>";
  } else if (g.is<kxvector::LineString>()) {
    open_tag(out, "gml:LineString", srs, id);
    pos_list_element(out, "gml:posList", g.as<kxvector::LineString>().coords, false, swap);
    out += "</gml:LineString>";
  } else if (g.is<kxvector::Polygon>()) {
    write_polygon(out, g.as<kxvector::Polygon>(), srs, swap, id);
  } else if (g.is<kxvector::MultiPoint>()) {
    open_tag(out, "gml:MultiPoint", srs, id);
    for (const Coord& c : g.as<kxvector::MultiPoint>().points) {
      out += "<gml:pointMember>";
      write_geometry(out, Geometry::point(c), none, swap, member_id(id, counter), counter);
      out += "</gml:pointMember>";
    }
    out += "</gml:MultiPoint>";
  } else if (g.is<kxvector::MultiLineString>()) {
    open_tag(out, "gml:MultiCurve", srs, id);
    for (const auto& line : g.as<kxvector::MultiLineString>().lines) {
      out += "<gml:curveMember>";
      const std::string mid = member_id(id, counter);
      open_tag(out, "gml:LineString", none, mid);
      pos_list_element(out, "gml:posList", line, false, swap);
      out += "</gml:LineString></gml:curveMember>";
    }
    out += "</gml:MultiCurve>";
  } else if (g.is<kxvector::MultiPolygon>()) {
    open_tag(out, "gml:MultiSurface", srs, id);
    for (const auto& p : g.as<kxvector::MultiPolygon>().polygons) {
      out += "<gml:surfaceMember>";
      write_polygon(out, p, none, swap, member_id(id, counter));
      out += "</gml:surfaceMember>";
    }
    out += "</gml:MultiSurface>";
  } else {
    open_tag(out, "gml:MultiGeometry", srs, id);
    for (const Geometry& m : g.as<kxvector::GeometryCollection>().geometries) {
      out += "<gml:geometryMember>";
      const std::string mid = member_id(id, counter);
      write_geometry(out, m, none, swap, mid, counter);
      out += "</gml:geometryMember>";
    }
    out += "</gml:MultiGeometry>";
  }
}

std::vector<std::pair<size_t, std::string>> written_fields(const kxvector::Schema& schema) {
  std::vector<std::pair<size_t, std::string>> out;
  for (size_t i = 0; i < schema.size(); ++i) {
    if (schema.field(i).name == "gml_id") continue;
    out.emplace_back(i, vector::xml_element_name(schema.field(i).name));
  }
  return out;
}

std::optional<std::string> to_string(const FieldValue& v) {
  switch (v.kind()) {
    case kxvector::FieldValueKind::Integer: return std::to_string(*v.if_integer());
    case kxvector::FieldValueKind::Float: return kxbase::format_shortest(*v.if_float());
    case kxvector::FieldValueKind::Boolean: return std::string(*v.if_boolean() ? "true" : "false");
    case kxvector::FieldValueKind::Blob: {
      std::string out;
      vector::append_hex_upper(out, *v.if_blob());
      return out;
    }
    case kxvector::FieldValueKind::Text: return xml::escape(*v.if_text());
    case kxvector::FieldValueKind::Date: return xml::escape(v.if_date()->text);
    case kxvector::FieldValueKind::DateTime: return xml::escape(v.if_date_time()->text);
    default: return std::nullopt;
  }
}

Documents to_strings(const Layer& layer, std::string_view schema_file) {
  const std::string e = vector::xml_element_name(layer.name);
  const auto fields = written_fields(layer.schema);

  const crs::SpatialRef ref = crs::SpatialRef::from_layer(layer);
  std::optional<uint32_t> epsg = vector::trusted_epsg(layer);
  if (!epsg) epsg = ref.epsg;
  std::optional<std::string> srs;
  if (epsg) srs = "urn:ogc:def:crs:EPSG::" + std::to_string(*epsg);
  // The URN names the EPSG definition and its axis order: latitude first
  // for a geographic CRS, northing first for a grid counted so (EPSG:3035).
  const bool swap = epsg && (ref.is_geographic() || crs::wkt::counts_northing_first(*epsg));

  Documents d;
  d.xsd = schema_document(e, layer, fields);
  if (mixed_with_z(layer)) d.gfs = feature_class_document(e, layer, fields, srs);
  std::string& out = d.gml;
  out += "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
  out += "<ogr:FeatureCollection gml:id=\"aFeatureCollection\" xmlns:xsi=\"";
  out += kXsiNs;
  out += "\" xsi:schemaLocation=\"";
  out += kOgrNs;
  out += ' ';
  xml::append_escaped(out, schema_file);
  out += "\" xmlns:ogr=\"";
  out += kOgrNs;
  out += "\" xmlns:gml=\"";
  out += kGmlNs;
  out += "\">\n";

  kxvector::BBox box;
  bool any = false;
  for (const auto& f : layer.features) {
    if (!f.geometry) continue;
    if (auto b = f.geometry->bbox()) {
      // NaN bounds are left out: comparisons with NaN never widen the box.
      if (!std::isnan(b->min_x)) box.min_x = std::min(box.min_x, b->min_x);
      if (!std::isnan(b->min_y)) box.min_y = std::min(box.min_y, b->min_y);
      if (!std::isnan(b->max_x)) box.max_x = std::max(box.max_x, b->max_x);
      if (!std::isnan(b->max_y)) box.max_y = std::max(box.max_y, b->max_y);
      any = true;
    }
  }
  if (any) {
    out += "  <gml:boundedBy><gml:Envelope";
    if (srs) out += " srsName=\"" + *srs + "\"";
    out += "><gml:lowerCorner>";
    num(out, swap ? box.min_y : box.min_x);
    out += ' ';
    num(out, swap ? box.min_x : box.min_y);
    out += "</gml:lowerCorner><gml:upperCorner>";
    num(out, swap ? box.max_y : box.max_x);
    out += ' ';
    num(out, swap ? box.max_x : box.max_y);
    out += "</gml:upperCorner></gml:Envelope></gml:boundedBy>\n";
  }

  static const kxvector::FieldValue null;
  // The ids the features were read with, where they can stand.
  const std::vector<std::string> ids =
      kxvector::gml::feature_ids(layer, [&](size_t i) { return e + "." + std::to_string(i); });
  for (size_t i = 0; i < layer.features.size(); ++i) {
    const auto& f = layer.features[i];
    const std::string& fid = ids[i];
    out += "  <ogr:featureMember>\n    <ogr:";
    out += e;
    out += " gml:id=\"";
    out += fid;
    out += "\">\n";
    // GML has no empty point: a point of NaN x and y goes out as no
    // geometry, as other GML writers write it, never as a position that
    // readers take for (0 0).
    const auto* point = f.geometry ? std::get_if<kxvector::Point>(&*f.geometry) : nullptr;
    const bool empty_point = point && std::isnan(point->coord.x) && std::isnan(point->coord.y);
    if (f.geometry && !empty_point) {
      out += "      <ogr:geometryProperty>";
      size_t counter = 0;
      write_geometry(out, *f.geometry, srs, swap, e + ".geom." + std::to_string(i), counter);
      out += "</ogr:geometryProperty>\n";
    }
    for (const auto& [pos, name] : fields) {
      const FieldValue& v = pos < f.attributes.size() ? f.attributes[pos] : null;
      auto text = to_string(v);
      if (!text) continue;
      out += "      <ogr:";
      out += name;
      out += '>';
      out += *text;
      out += "</ogr:";
      out += name;
      out += ">\n";
    }
    out += "    </ogr:";
    out += e;
    out += ">\n  </ogr:featureMember>\n";
  }
  out += "</ogr:FeatureCollection>\n";
  return d;
}

Result<void> write(const Layer& layer, const std::string& path) {
  const std::string xsd_path = schema_path(path);
  std::string schema_file = std::filesystem::path(xsd_path).filename().string();
  if (schema_file.empty() || !kxbase::is_valid_utf8(schema_file)) schema_file = "schema.xsd";
  const Documents d = to_strings(layer, schema_file);
  // Both files are complete under temporary names before either replaces
  // its old version (a GML file this user may not write is refused before
  // the schema is touched); the schema goes first, so that a GML file never
  // names a schema that is missing, and a schema made for a GML file that
  // then could not be put in place goes again.
  struct stat before {};
  const bool had_schema = ::lstat(xsd_path.c_str(), &before) == 0;
  auto xsd = kxbase::AtomicFileWriter::create(xsd_path);
  if (!xsd.ok()) return kxbase::Err(Error(std::move(xsd).error()));
  auto gml = kxbase::AtomicFileWriter::create(path);
  if (!gml.ok()) return kxbase::Err(Error(std::move(gml).error()));
  if (auto r = xsd->append(d.xsd); !r.ok()) return kxbase::Err(Error(std::move(r).error()));
  if (auto r = gml->append(d.gml); !r.ok()) return kxbase::Err(Error(std::move(r).error()));
  if (auto r = xsd->commit(); !r.ok()) return kxbase::Err(Error(std::move(r).error()));
  // A feature class file beside a GML file overrides its schema: one left
  // from an earlier file of the name would describe that file, not this one.
  const std::string gfs_path = std::filesystem::path(path).replace_extension(".gfs").string();
  if (d.gfs) {
    if (auto r = kxbase::write_file_atomic(gfs_path, *d.gfs); !r.ok()) return kxbase::Err(Error(std::move(r).error()));
  } else {
    std::error_code ignored;
    std::filesystem::remove(gfs_path, ignored);
  }
  if (auto r = gml->commit(); !r.ok()) {
    if (!had_schema) ::unlink(xsd_path.c_str());
    return kxbase::Err(Error(std::move(r).error()));
  }
  return {};
}

}  // namespace gorvex::drivers::gml
