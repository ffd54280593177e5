// Layers as KML 2.2: fixed fields as KML elements, the other fields as typed
// extended data with a Schema, OGR_STYLE as an inline Style or a styleUrl;
// always in WGS 84 longitude and latitude.
#include <cstdint>
#include <limits>

#include "base/number_format.h"
#include "base/text.h"
#include "core/drivers/vector/field_names.h"
#include "core/drivers/vector/gpx/gpx.h"
#include "core/drivers/vector/kml/kml.h"
#include "core/drivers/vector/text_common.h"

namespace gorvex::drivers::kml {

using kxvector::Coord;
using kxvector::FieldType;
using kxvector::FieldValue;
using kxvector::Geometry;
using kxvector::Layer;

namespace {

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n";
constexpr std::string_view kRootDocument = "<Document id=\"root_doc\">\n";

struct Flags {
  std::optional<std::string> altitude_mode;
  std::optional<std::string> tessellate;
  std::optional<std::string> extrude;
};

bool is_kml_mapped(std::string_view name) {
  for (std::string_view n : {"id", "end", "begin", "extrude", "timestamp", "drawOrder", "tessellate", "visibility",
                             "altitudeMode", "Name", "icon"}) {
    if (name == n) return true;
  }
  return kxbase::ascii_iequals(name, "name") || kxbase::ascii_iequals(name, "description") || kxbase::ascii_iequals(name, "OGR_STYLE");
}

std::vector<size_t> data_fields(const Layer& layer) {
  std::vector<size_t> out;
  for (size_t i = 0; i < layer.schema.size(); ++i) {
    if (!is_kml_mapped(layer.schema.field(i).name)) out.push_back(i);
  }
  return out;
}

// Readers take an "int" field as 32 bits (GDAL clamps 5,000,000,000 to
// 2,147,483,647); a "uint" field they read as 64 bits, negative values
// included. "int" stays where every value fits, as most files have it.
std::string_view integer_field_type(const Layer& layer, size_t k) {
  for (const auto& f : layer.features) {
    const int64_t* v = f.get(k).if_integer();
    if (v && (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())) return "uint";
  }
  return "int";
}

std::optional<std::string> value_text(const FieldValue& v) {
  switch (v.kind()) {
    case kxvector::FieldValueKind::Integer: return std::to_string(*v.if_integer());
    case kxvector::FieldValueKind::Float: return kxbase::format_shortest(*v.if_float());
    case kxvector::FieldValueKind::Boolean: return std::string(*v.if_boolean() ? "1" : "0");
    case kxvector::FieldValueKind::Text: return *v.if_text();
    case kxvector::FieldValueKind::Date: return v.if_date()->text;
    case kxvector::FieldValueKind::DateTime: return v.if_date_time()->text;
    case kxvector::FieldValueKind::Blob: {
      // KML has no binary type: hexadecimal text, as text formats carry it.
      std::string hex;
      kxbase::append_hex_upper(hex, *v.if_blob());
      return hex;
    }
    default: return std::nullopt;
  }
}

// Field positions of the KML elements, found once per layer: an exact name
// first, else the first name equal without regard to ASCII case.
struct Lookup {
  explicit Lookup(const Layer& layer) : layer(layer) {}
  std::optional<size_t> index(std::string_view name) const {
    if (auto i = layer.schema.field_index(name)) return i;
    for (size_t i = 0; i < layer.schema.size(); ++i) {
      if (kxbase::ascii_iequals(layer.schema.field(i).name, name)) return i;
    }
    return std::nullopt;
  }
  const Layer& layer;
};

std::optional<std::string> text_at(const kxvector::Feature& f, std::optional<size_t> at) {
  if (!at || *at >= f.attributes.size()) return std::nullopt;
  return value_text(f.attributes[*at]);
}

void escaped(std::string& out, std::string_view t) { xml::append_escaped(out, t); }

void write_coords(std::string& out, const std::vector<Coord>& cs, bool close) {
  out += "<coordinates>";
  auto one = [&](const Coord& c) {
    out += kxbase::format_shortest(c.x);
    out += ',';
    out += kxbase::format_shortest(c.y);
    if (c.z) {
      out += ',';
      out += kxbase::format_shortest(*c.z);
    }
  };
  for (size_t i = 0; i < cs.size(); ++i) {
    if (i > 0) out += ' ';
    one(cs[i]);
  }
  if (close && cs.size() > 1 && (!(cs.front().x == cs.back().x) || !(cs.front().y == cs.back().y))) {
    out += ' ';
    one(cs.front());
  }
  out += "</coordinates>";
}

void write_flags(std::string& out, const Flags& f) {
  // Flag values are escaped too: they are numbers when read from KML, but a
  // Text field of that name could hold markup.
  if (f.extrude) {
    out += "<extrude>";
    escaped(out, *f.extrude);
    out += "</extrude>";
  }
  if (f.tessellate) {
    out += "<tessellate>";
    escaped(out, *f.tessellate);
    out += "</tessellate>";
  }
  if (f.altitude_mode) {
    out += "<altitudeMode>";
    escaped(out, *f.altitude_mode);
    out += "</altitudeMode>";
  }
}

void write_point(std::string& out, const Coord& c, const Flags& flags) {
  out += "<Point>";
  write_flags(out, flags);
  write_coords(out, {c}, false);
  out += "</Point>";
}

void write_line(std::string& out, const std::vector<Coord>& cs, const Flags& flags) {
  out += "<LineString>";
  write_flags(out, flags);
  write_coords(out, cs, false);
  out += "</LineString>";
}

void write_polygon(std::string& out, const kxvector::Polygon& p, const Flags& flags) {
  out += "<Polygon>";
  write_flags(out, flags);
  // The empty polygon has no boundary at all, as KML writers write it.
  if (p.exterior.empty() && p.interiors.empty()) {
    out += "</Polygon>";
    return;
  }
  out += "<outerBoundaryIs><LinearRing>";
  write_coords(out, p.exterior, true);
  out += "</LinearRing></outerBoundaryIs>";
  for (const auto& r : p.interiors) {
    out += "<innerBoundaryIs><LinearRing>";
    write_coords(out, r, true);
    out += "</LinearRing></innerBoundaryIs>";
  }
  out += "</Polygon>";
}

void write_geometry(std::string& out, const Geometry& g, const Flags& flags) {
  if (g.is<kxvector::Point>()) {
    write_point(out, g.as<kxvector::Point>().coord, flags);
  } else if (g.is<kxvector::LineString>()) {
    write_line(out, g.as<kxvector::LineString>().coords, flags);
  } else if (g.is<kxvector::Polygon>()) {
    write_polygon(out, g.as<kxvector::Polygon>(), flags);
  } else if (g.is<kxvector::MultiPoint>()) {
    out += "<MultiGeometry>";
    for (const Coord& c : g.as<kxvector::MultiPoint>().points) write_point(out, c, flags);
    out += "</MultiGeometry>";
  } else if (g.is<kxvector::MultiLineString>()) {
    out += "<MultiGeometry>";
    for (const auto& l : g.as<kxvector::MultiLineString>().lines) write_line(out, l, flags);
    out += "</MultiGeometry>";
  } else if (g.is<kxvector::MultiPolygon>()) {
    out += "<MultiGeometry>";
    for (const auto& p : g.as<kxvector::MultiPolygon>().polygons) write_polygon(out, p, flags);
    out += "</MultiGeometry>";
  } else {
    out += "<MultiGeometry>";
    for (const Geometry& m : g.as<kxvector::GeometryCollection>().geometries) write_geometry(out, m, flags);
    out += "</MultiGeometry>";
  }
}

void write_style(std::string& out, const std::string& style) {
  if (style.starts_with("@")) {
    out += "\t<styleUrl>#";
    escaped(out, std::string_view(style).substr(1));
    out += "</styleUrl>\n";
  } else if (style.find('(') != std::string::npos) {
    const std::string body = kml_style::to_kml(style);
    if (!body.empty()) out += "\t<Style>" + body + "</Style>\n";
  } else {
    out += "\t<styleUrl>";
    escaped(out, style);
    out += "</styleUrl>\n";
  }
}

Result<std::optional<Layer>> in_wgs84(const Layer& layer) { return gpx::in_wgs84(layer); }

void append_layer_body(std::string& out, const Layer& layer) {
  out += schema(layer);
  out += placemarks(layer);
}

}  // namespace

std::string layer_id(std::string_view name) { return vector::alnum_or_underscore(name); }

std::string schema(const Layer& layer) {
  const auto fields = data_fields(layer);
  if (fields.empty()) return {};
  const std::string id = xml::escape(layer_id(layer.name));
  std::string out = "<Schema name=\"" + id + "\" id=\"" + id + "\">\n";
  for (size_t i : fields) {
    const auto& f = layer.schema.field(i);
    std::string_view type = "string";
    if (f.field_type == FieldType::Integer) type = integer_field_type(layer, i);
    else if (f.field_type == FieldType::Float) type = "float";
    else if (f.field_type == FieldType::Boolean) type = "bool";
    out += "\t<SimpleField name=\"";
    escaped(out, f.name);
    out += "\" type=\"";
    out += type;
    out += "\"></SimpleField>\n";
  }
  out += "</Schema>\n";
  return out;
}

std::string placemarks(const Layer& layer) {
  const Lookup look(layer);
  const auto at_id = look.index("id"), at_name = look.index("Name"), at_visibility = look.index("visibility"),
             at_description = look.index("description"), at_timestamp = look.index("timestamp"),
             at_begin = look.index("begin"), at_end = look.index("end"), at_style = look.index("OGR_STYLE"),
             at_altitude = look.index("altitudeMode"), at_tessellate = look.index("tessellate"),
             at_extrude = look.index("extrude");
  const auto fields = data_fields(layer);
  const std::string schema_url = xml::escape(layer_id(layer.name));
  std::string out;
  for (const auto& f : layer.features) {
    if (auto id = text_at(f, at_id)) {
      out += "  <Placemark id=\"";
      escaped(out, *id);
      out += "\">\n";
    } else {
      out += "  <Placemark>\n";
    }
    if (auto t = text_at(f, at_name)) {
      out += "\t<name>";
      escaped(out, *t);
      out += "</name>\n";
    }
    if (auto t = text_at(f, at_visibility); t && *t != "-1") {
      out += "\t<visibility>";
      escaped(out, *t);
      out += "</visibility>\n";
    }
    if (auto t = text_at(f, at_description)) {
      out += "\t<description>";
      escaped(out, *t);
      out += "</description>\n";
    }
    if (auto t = text_at(f, at_timestamp)) {
      out += "\t<TimeStamp><when>";
      escaped(out, *t);
      out += "</when></TimeStamp>\n";
    }
    const auto begin = text_at(f, at_begin);
    const auto end = text_at(f, at_end);
    if (begin || end) {
      out += "\t<TimeSpan>";
      if (begin) {
        out += "<begin>";
        escaped(out, *begin);
        out += "</begin>";
      }
      if (end) {
        out += "<end>";
        escaped(out, *end);
        out += "</end>";
      }
      out += "</TimeSpan>\n";
    }
    if (auto s = text_at(f, at_style)) write_style(out, *s);
    if (!fields.empty()) {
      out += "\t<ExtendedData><SchemaData schemaUrl=\"#" + schema_url + "\">\n";
      for (size_t i : fields) {
        auto v = text_at(f, i);
        if (!v) continue;
        out += "\t\t<SimpleData name=\"";
        escaped(out, layer.schema.field(i).name);
        out += "\">";
        escaped(out, *v);
        out += "</SimpleData>\n";
      }
      out += "\t</SchemaData></ExtendedData>\n";
    }
    if (f.geometry) {
      Flags flags;
      flags.altitude_mode = text_at(f, at_altitude);
      flags.tessellate = text_at(f, at_tessellate);
      if (flags.tessellate == "-1") flags.tessellate.reset();
      flags.extrude = text_at(f, at_extrude);
      if (flags.extrude == "0") flags.extrude.reset();
      out += '\t';
      write_geometry(out, *f.geometry, flags);
      out += '\n';
    }
    out += "  </Placemark>\n";
  }
  return out;
}

Result<std::string> to_string(std::span<const Layer> layers) {
  std::string out(kHead);
  out += kRootDocument;
  for (const Layer& given : layers) {
    KX_ASSIGN_OR_RETURN(std::optional<Layer> moved, in_wgs84(given));
    const Layer& layer = moved ? *moved : given;
    out += "<Document id=\"";
    escaped(out, layer_id(layer.name));
    out += "\"><name>";
    escaped(out, layer.name);
    out += "</name>\n";
    append_layer_body(out, layer);
    out += "</Document>\n";
  }
  out += "</Document>\n</kml>\n";
  return out;
}

Result<void> write(std::span<const Layer> layers, const std::string& path) {
  KX_ASSIGN_OR_RETURN(const std::string text, to_string(layers));
  return vector::write_file(path, text);
}

Result<std::vector<std::pair<std::string, std::string>>> kmz_entries(std::span<const Layer> layers) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::string main(kHead);
  main += kRootDocument;
  entries.emplace_back("doc.kml", std::string());
  for (const Layer& given : layers) {
    const std::string id = layer_id(given.name);
    // Entry names come from the layer id (letters, digits and '_' only), so
    // no name can climb out of the archive's folder.
    std::string entry = "layers/" + id + ".kml";
    auto used = [&](const std::string& n) {
      for (const auto& e : entries) {
        if (e.first == n) return true;
      }
      return false;
    };
    for (uint64_t counter = 2; used(entry); ++counter) entry = "layers/" + id + "_" + std::to_string(counter) + ".kml";
    main += "  <NetworkLink><name>";
    escaped(main, given.name);
    main += "</name><Link><href>" + entry + "</href></Link></NetworkLink>\n";

    std::string doc(kHead);
    doc += "<Document id=\"";
    escaped(doc, id);
    doc += "\">\n<name>";
    escaped(doc, given.name);
    doc += "</name>\n";
    KX_ASSIGN_OR_RETURN(std::optional<Layer> moved, in_wgs84(given));
    append_layer_body(doc, moved ? *moved : given);
    doc += "</Document>\n</kml>\n";
    entries.emplace_back(std::move(entry), std::move(doc));
  }
  main += "</Document>\n</kml>\n";
  entries.front().second = std::move(main);
  return entries;
}

}  // namespace gorvex::drivers::kml
