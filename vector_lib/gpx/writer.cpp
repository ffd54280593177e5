// A layer as a GPX 1.1 document: a Point is a wpt (a one-point rte only when
// gpx_type says rte), a LineString an rte (a trk when gpx_type says trk), a
// MultiLineString a trk. Children follow the order the GPX schema sets, which
// differs by element: a wpt carries ele and time before name/desc/type, rte
// and trk have no time (a time value there goes with the extension entries),
// and their extensions come before their points. Every other non-null value
// is an extension element in the ogr namespace named after its field, the
// form other GPX readers take as one field per name ("ogr_<name>").
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "base/atomic_file.h"
#include "base/text.h"
#include "vector_lib/crs_services.h"
#include "vector_lib/gpx/gpx.h"
#include "vector_lib/xml/xml_numbers.h"
#include "vector_lib/xml/xml_tree.h"
#include "vector_lib/xml/xml_writing.h"

namespace kxvector::gpx {

namespace {

using xml::escape_xml;
using xml::field_value_text;

// Fields written as GPX children rather than extension entries. For a wpt
// also time and ele; ele is the point's z, or the ele field's number when the
// point has none (as layers read by readers that keep ele as a field carry it).
struct Reserved {
  std::optional<size_t> name, desc, time, type, gpx_type, ele;
  bool waypoint = false;
  bool has(size_t k) const {
    return k == name || k == desc || k == type || k == gpx_type || (waypoint && (k == time || k == ele));
  }
  Reserved for_waypoint() const {
    Reserved w = *this;
    w.waypoint = true;
    return w;
  }
};

void write_text_fields(std::string& out, const Feature& f,
                       std::initializer_list<std::pair<std::optional<size_t>, const char*>> fields) {
  for (const auto& [pos, tag] : fields) {
    if (!pos || *pos >= f.attributes.size()) continue;
    const std::string t = field_value_text(f.attributes[*pos]);
    if (!t.empty()) xml::append_text_element(out, 4, tag, t);
  }
}

void write_common_gpx_fields(std::string& out, const Feature& f, const Reserved& r) {
  write_text_fields(out, f, {{r.name, "name"}, {r.desc, "desc"}, {r.type, "type"}});
}

// The field's value as a finite number, if it holds one.
std::optional<double> number_of(const Feature& f, std::optional<size_t> pos) {
  if (!pos || *pos >= f.attributes.size()) return std::nullopt;
  const FieldValue& v = f.attributes[*pos];
  std::optional<double> n;
  if (const double* d = v.if_float()) n = *d;
  else if (const int64_t* i = v.if_integer()) n = static_cast<double>(*i);
  else if (const std::string* t = v.if_text()) n = xml::parse_float(xml::trim(*t));
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

// A field name as an XML element name: ASCII letters and digits, '_', '-',
// '.' and every non-ASCII byte stay (UTF-8 letters), anything else becomes
// '_'; '_' goes in front of a name that does not start with a letter or '_'.
std::string element_name(std::string_view name) {
  std::string out;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    const bool keep = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '.';
    out += keep ? c : '_';
  }
  const auto first = out.empty() ? 0 : static_cast<unsigned char>(out[0]);
  if (out.empty() || !(first >= 0x80 || first == '_' || (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
    out.insert(out.begin(), '_');
  return out;
}

void write_extension_fields(std::string& out, const Feature& f, const Schema& schema, const Reserved& r) {
  bool opened = false;
  for (size_t k = 0; k < schema.size() && k < f.attributes.size(); ++k) {
    if (r.has(k) || f.attributes[k].is_null()) continue;
    if (!opened) {
      out += "    <extensions>\n";
      opened = true;
    }
    const std::string tag = "ogr:" + element_name(schema.field(k).name);
    out += "      <" + tag + ">";
    escape_xml(out, field_value_text(f.attributes[k]));
    out += "</" + tag + ">\n";
  }
  if (opened) out += "    </extensions>\n";
}

void lat_lon(std::string& out, const Coord& c) {
  out += "lat=\"";
  xml::append_number(out, c.y);
  out += "\" lon=\"";
  xml::append_number(out, c.x);
  out += '"';
}

void point_line(std::string& out, const Coord& c, std::string_view indent, std::string_view tag) {
  out += indent;
  out += '<';
  out += tag;
  out += ' ';
  lat_lon(out, c);
  out += '>';
  if (c.z) {
    out += "<ele>";
    xml::append_number(out, *c.z);
    out += "</ele>";
  }
  out += "</";
  out += tag;
  out += ">\n";
}

// The feature's mark: "wpt", "rte" or "trk" when its gpx_type says so, else none.
std::string mark_of(const Feature& f, const Reserved& r) {
  if (!r.gpx_type || *r.gpx_type >= f.attributes.size()) return {};
  const FieldValue& v = f.attributes[*r.gpx_type];
  const std::string* t = v.if_text();
  if (t == nullptr && v.if_date()) t = &v.if_date()->text;
  if (t == nullptr && v.if_date_time()) t = &v.if_date_time()->text;
  if (t == nullptr || t->size() != 3) return {};
  if (kxbase::ascii_iequals(*t, "wpt")) return "wpt";
  if (kxbase::ascii_iequals(*t, "rte")) return "rte";
  if (kxbase::ascii_iequals(*t, "trk")) return "trk";
  return {};
}

void track(std::string& out, const Feature& f, const Schema& schema, const Reserved& r,
           const std::vector<std::vector<Coord>>& parts) {
  out += "  <trk>\n";
  write_common_gpx_fields(out, f, r);
  write_extension_fields(out, f, schema, r);
  for (const auto& part : parts) {
    out += "    <trkseg>\n";
    for (const Coord& c : part) point_line(out, c, "      ", "trkpt");
    out += "    </trkseg>\n";
  }
  out += "  </trk>\n";
}

}  // namespace

GeoResult<std::string> to_string(const Layer& layer) {
  Reserved r;
  r.name = layer.schema.field_index("name");
  r.desc = layer.schema.field_index("desc");
  r.time = layer.schema.field_index("time");
  r.type = layer.schema.field_index("type");
  r.gpx_type = layer.schema.field_index("gpx_type");
  r.ele = layer.schema.field_index("ele");
  std::string out;
  out.reserve(256 + layer.features.size() * 128);
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"kxvector\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
      "xmlns:ogr=\"http://osgeo.org/gdal\">\n";
  for (const Feature& f : layer.features) {
    if (!f.geometry) continue;
    const Geometry& g = *f.geometry;
    const std::string mark = mark_of(f, r);
    switch (g.type()) {
      case GeometryType::Point:
        if (mark != "rte") {
          const Coord& c = g.as<Point>().coord;
          out += "  <wpt ";
          lat_lon(out, c);
          out += ">\n";
          // An ele field that holds no number stays an extension entry.
          const std::optional<double> field_ele = number_of(f, r.ele);
          Reserved w = r.for_waypoint();
          if (!field_ele) w.ele.reset();
          if (const std::optional<double> ele = c.z ? c.z : field_ele) {
            out += "    <ele>";
            xml::append_number(out, *ele);
            out += "</ele>\n";
          }
          write_text_fields(out, f, {{r.time, "time"}});
          write_common_gpx_fields(out, f, r);
          write_extension_fields(out, f, layer.schema, w);
          out += "  </wpt>\n";
        } else {
          out += "  <rte>\n";
          write_common_gpx_fields(out, f, r);
          write_extension_fields(out, f, layer.schema, r);
          point_line(out, g.as<Point>().coord, "    ", "rtept");
          out += "  </rte>\n";
        }
        break;
      case GeometryType::LineString:
        if (mark == "trk") {
          track(out, f, layer.schema, r, {g.as<LineString>().coords});
        } else {
          out += "  <rte>\n";
          write_common_gpx_fields(out, f, r);
          write_extension_fields(out, f, layer.schema, r);
          for (const Coord& c : g.as<LineString>().coords) point_line(out, c, "    ", "rtept");
          out += "  </rte>\n";
        }
        break;
      case GeometryType::MultiLineString: track(out, f, layer.schema, r, g.as<MultiLineString>().lines); break;
      default:
        return kxbase::Err(
            GeoError::not_implemented("GPX writer supports Point, LineString, and MultiLineString geometries"));
    }
  }
  out += "</gpx>\n";
  return out;
}

GeoResult<void> write(const Layer& layer, const std::string& path) {
  KX_ASSIGN_OR_RETURN(Layer prepared, crs_services::prepare_wgs84_layer(layer));
  KX_ASSIGN_OR_RETURN(std::string text, to_string(prepared));
  KX_RETURN_IF_ERROR(kxbase::write_file_atomic(path, text));
  return {};
}

}  // namespace kxvector::gpx
