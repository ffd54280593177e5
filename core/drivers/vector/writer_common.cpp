#include "core/drivers/vector/writer_common.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/dates.h"
#include "base/text.h"
#include "core/crs/identify.h"
#include "core/crs/spatial_ref.h"
#include "core/crs/wkt1_writer.h"
#include "core/par.h"
#include "projection_lib/epsg/ogc_wkt.h"
#include "projection_lib/epsg/references.h"
#include "projection_lib/epsg/stored_wkt.h"

namespace gorvex::drivers::vector {

using kxvector::GeometryType;

namespace {

// The catalogue's OGC WKT of a code; none when it cannot build one.
std::optional<std::string> registry_wkt(uint32_t code) {
  auto wkt = kxprojection::epsg::to_ogc_wkt(code);
  if (!wkt.ok()) return std::nullopt;
  return std::move(wkt).value();
}

// The code whose registry text a side file may stand in for the layer's own
// text: the stored code when there is no WKT or the WKT is exactly the
// catalogue's text of it, else the code the WKT names by its authority. A
// text of its own otherwise goes out as given, its names kept.
std::optional<uint32_t> named_epsg(const kxvector::Layer& layer) {
  if (!layer.crs) return std::nullopt;
  if (!layer.crs->wkt) return layer.crs->epsg;
  if (layer.crs->epsg) {
    const std::optional<std::string> own = registry_wkt(*layer.crs->epsg);
    if (own && *own == *layer.crs->wkt) return layer.crs->epsg;
  }
  const std::optional<uint32_t> named = kxprojection::epsg::epsg_from_wkt(*layer.crs->wkt);
  if (named && registry_wkt(*named)) return named;
  return std::nullopt;
}

// Does the text start with a WKT1 keyword (the forms side-file readers know)?
bool is_wkt1(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  for (std::string_view k : {"PROJCS[", "GEOGCS[", "GEOCCS[", "LOCAL_CS[", "COMPD_CS[", "VERT_CS["})
    if (text.substr(i, k.size()) == k) return true;
  return false;
}

}  // namespace

std::optional<uint32_t> trusted_epsg(const kxvector::Layer& layer) {
  if (!layer.crs) return std::nullopt;
  crs::SpatialRef ref;
  ref.wkt = layer.crs->wkt;
  ref.epsg = layer.crs->epsg;
  return crs::written_epsg(ref);
}

std::optional<std::string> coded_wkt(const kxvector::Layer& layer) {
  if (const std::optional<uint32_t> code = trusted_epsg(layer)) {
    if (auto ref = crs::SpatialRef::from_epsg(*code); ref.ok()) return crs::wkt::file_wkt(ref.value());
  }
  return output_wkt(layer);
}

std::optional<std::string> defining_wkt(const kxvector::Layer& layer) {
  if (const std::optional<uint32_t> code = trusted_epsg(layer)) {
    const crs::SpatialRef ref = crs::SpatialRef::from_layer(layer);
    if (crs::wkt::lists_axes_otherwise(ref, *code)) return crs::wkt::named_wkt(ref);
  }
  return coded_wkt(layer);
}

std::optional<std::string> output_wkt(const kxvector::Layer& layer) {
  if (const std::optional<uint32_t> code = named_epsg(layer)) {
    if (auto ref = crs::SpatialRef::from_epsg(*code); ref.ok()) {
      std::optional<std::string> text = crs::wkt::file_wkt(ref.value());
      // A method OGC WKT1 has no name for (Michigan's scaled Lambert grids,
      // the Colombian urban grids, ...) leaves the registry's text in WKT2,
      // which side-file readers do not read: ESRI's WKT1 of the code names
      // it, where ESRI has one.
      if (text && !is_wkt1(*text)) {
        if (auto esri = kxprojection::epsg::generated_epsg_wkt(*code); esri && is_wkt1(*esri))
          return std::string(*esri);
      }
      return text;
    }
  }
  // Side files are read as WKT1 everywhere: a CRS held as WKT2, PROJJSON or
  // a PROJ string is written as the WKT1 of its definition; WKT1 as given.
  crs::SpatialRef ref = crs::SpatialRef::from_layer(layer);
  // Other readers do not take ESRI's turned plane (X_Scale, Y_Scale,
  // XY_Plane_Rotation: a Krovak grid counting easting and northing) from a
  // text without a known name; such a text goes out as the OGC WKT1 of its
  // definition, whose AXIS nodes say the same.
  // The rotation of a rectified skew orthomorphic grid is its grid angle,
  // which readers take from a text in ESRI's own form (one naming its
  // datum); the Custom texts made here for other definitions go out as OGC
  // WKT1 too.
  bool turned_plane = false;
  if (ref.wkt) {
    constexpr std::string_view kRotation = "XY_Plane_Rotation\",";
    if (const size_t at = ref.wkt->find(kRotation); at != std::string::npos)
      turned_plane = std::strtod(ref.wkt->c_str() + at + kRotation.size(), nullptr) != 0.0;
    if (turned_plane && ref.wkt->find("PROJECTION[\"Krovak\"]") == std::string::npos && crs::named_datum(*ref.wkt))
      turned_plane = false;
  }
  if (ref.wkt && is_wkt1(*ref.wkt) && !turned_plane) return ref.wkt;
  ref.epsg.reset();
  if (auto text = crs::wkt::file_wkt(ref); text && is_wkt1(*text)) return text;
  return ref.to_wkt();
}

namespace {

// The family a type merges within: 0 points, 1 lines, 2 polygons, 3 collections.
int family(GeometryType t) {
  switch (t) {
    case GeometryType::Point:
    case GeometryType::MultiPoint: return 0;
    case GeometryType::LineString:
    case GeometryType::MultiLineString: return 1;
    case GeometryType::Polygon:
    case GeometryType::MultiPolygon: return 2;
    case GeometryType::GeometryCollection: return 3;
  }
  return 3;
}

GeometryType multi_of(int family) {
  switch (family) {
    case 0: return GeometryType::MultiPoint;
    case 1: return GeometryType::MultiLineString;
    case 2: return GeometryType::MultiPolygon;
    default: return GeometryType::GeometryCollection;
  }
}

}  // namespace

std::optional<GeometryType> features_type(const kxvector::Layer& layer) {
  std::optional<GeometryType> type;
  for (const auto& f : layer.features) {
    if (!f.geometry) continue;
    const GeometryType t = f.geometry->type();
    if (!type) {
      type = t;
    } else if (*type != t) {
      if (family(*type) != family(t)) return std::nullopt;
      type = multi_of(family(t));
    }
  }
  return type;
}

namespace {

bool is_date_field(kxvector::FieldType t) {
  return t == kxvector::FieldType::Date || t == kxvector::FieldType::DateTime;
}

// A value of a date field that parses as its field's kind; nulls do.
bool parses(kxvector::FieldType type, kxvector::FieldValueKind kind, std::string_view text) {
  using K = kxvector::FieldValueKind;
  if (kind == K::Null) return true;
  if (kind != K::Text && kind != K::Date && kind != K::DateTime) return false;
  if (type == kxvector::FieldType::Date) return text.size() == 10 && kxbase::dates::parse_date(text).has_value();
  return kxbase::dates::parse_datetime(text).has_value();
}

std::string_view text_of(const kxvector::FieldValue& v) {
  if (const auto* t = v.if_text()) return *t;
  if (const auto* d = v.if_date()) return d->text;
  if (const auto* d = v.if_date_time()) return d->text;
  return {};
}

}  // namespace

std::optional<kxvector::Layer> with_odd_dates_as_text(const kxvector::Layer& layer) {
  std::vector<size_t> odd;
  for (size_t i = 0; i < layer.schema.size(); ++i) {
    const kxvector::FieldType type = layer.schema.field(i).field_type;
    if (!is_date_field(type)) continue;
    for (const auto& f : layer.features) {
      const kxvector::FieldValue& v = f.get(i);
      if (!parses(type, v.kind(), text_of(v))) {
        odd.push_back(i);
        break;
      }
    }
  }
  if (odd.empty()) return std::nullopt;
  kxvector::Layer out = layer;
  std::vector<kxvector::FieldDef> defs = out.schema.fields();
  for (size_t i : odd) defs[i].field_type = kxvector::FieldType::Text;
  out.schema = kxvector::Schema();
  for (auto& d : defs) out.schema.add_field(std::move(d));
  for (auto& f : out.features)
    for (size_t i : odd)
      if (i < f.attributes.size() && !f.attributes[i].is_null() && !f.attributes[i].if_text())
        f.attributes[i] = kxvector::FieldValue::text(std::string(text_of(f.attributes[i])));
  return out;
}

std::optional<kxvector::Layer> with_blobs_as_hex(const kxvector::Layer& layer) {
  std::vector<size_t> blobs;
  for (size_t i = 0; i < layer.schema.size(); ++i)
    if (layer.schema.field(i).field_type == kxvector::FieldType::Blob) blobs.push_back(i);
  if (blobs.empty()) return std::nullopt;
  kxvector::Layer out = layer;
  std::vector<kxvector::FieldDef> defs = out.schema.fields();
  for (size_t i : blobs) defs[i].field_type = kxvector::FieldType::Text;
  out.schema = kxvector::Schema();
  for (auto& d : defs) out.schema.add_field(std::move(d));
  for (auto& f : out.features)
    for (size_t i : blobs)
      if (i < f.attributes.size())
        if (const auto* b = f.attributes[i].if_blob()) {
          std::string hex;
          kxbase::append_hex_upper(hex, *b);
          f.attributes[i] = kxvector::FieldValue::text(std::move(hex));
        }
  return out;
}

bool has_odd_dates(const ::gorvex::vector::LayerColumns& columns) {
  // Runs of rows on the pool; date texts read with the month kept, as a
  // column of dates mostly stays within one (the days are parse_date's).
  constexpr size_t kRun = 65536;
  const auto& schema = columns.header.schema;
  for (size_t i = 0; i < schema.size() && i < columns.values.size(); ++i) {
    const kxvector::FieldType type = schema.field(i).field_type;
    if (!is_date_field(type)) continue;
    const auto& c = columns.values[i];
    std::vector<char> odd((c.size() + kRun - 1) / kRun, 0);
    par::chunks_mut(std::span(odd), 1, [&](size_t k, std::span<char> one) {
      kxbase::dates::DateReader days;
      for (size_t r = k * kRun; r < std::min(c.size(), (k + 1) * kRun); ++r) {
        using K = kxvector::FieldValueKind;
        const K kind = c.kind(r);
        if (kind == K::Null) continue;
        const bool ok = (kind == K::Text || kind == K::Date || kind == K::DateTime) &&
                        (type == kxvector::FieldType::Date
                             ? c.text(r).size() == 10 && days(c.text(r)).has_value()
                             : parses(type, kind, c.text(r)));
        if (!ok) {
          one[0] = 1;
          return;
        }
      }
    });
    if (std::find(odd.begin(), odd.end(), 1) != odd.end()) return true;
  }
  return false;
}

}  // namespace gorvex::drivers::vector
