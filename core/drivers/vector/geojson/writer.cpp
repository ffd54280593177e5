#include <cmath>
#include <exception>

#include "base/thread_pool.h"
#include "core/crs/spatial_ref.h"
#include "core/drivers/vector/geojson/antimeridian_cut.h"
#include "core/drivers/vector/geojson/geojson.h"
#include "core/drivers/vector/text_common.h"
#include "core/drivers/vector/writer_common.h"
#include "core/vector_reproject.h"
#include "vector_lib/fid_kinds.h"

namespace gorvex::drivers::geojson {

using kxvector::Coord;

namespace {

void pos(std::string& out, const Coord& c) {
  out.push_back('[');
  json::write_float(out, c.x);
  out.push_back(',');
  json::write_float(out, c.y);
  if (c.z) {
    out.push_back(',');
    json::write_float(out, *c.z);
  }
  out.push_back(']');
}

void positions(std::string& out, const std::vector<Coord>& cs) { json::write_array(out, cs, pos); }

// Twice the signed area by the plain shoelace sum; 0 below three coordinates.
double shoelace(const kxvector::Ring& r) {
  if (r.size() < 3) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < r.size(); ++i) {
    const Coord& a = r[i];
    const Coord& b = r[(i + 1) % r.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2.0;
}

void ring_json(std::string& out, const kxvector::Ring& ring, bool exterior, bool rfc7946) {
  bool reverse = false;
  if (rfc7946) {
    const double area = shoelace(ring);
    // Right-hand rule: exteriors counter-clockwise, holes clockwise.
    reverse = exterior ? !(area > 0.0) : area > 0.0;
  }
  out.push_back('[');
  const size_t n = ring.size();
  for (size_t i = 0; i < n; ++i) {
    if (i) out.push_back(',');
    pos(out, ring[reverse ? n - 1 - i : i]);
  }
  if (n >= 2) {
    const Coord& first = reverse ? ring.back() : ring.front();
    const Coord& last = reverse ? ring.front() : ring.back();
    if (!(last.x == first.x && last.y == first.y)) {
      out.push_back(',');
      pos(out, first);
    }
  }
  out.push_back(']');
}

void polygon_json(std::string& out, const kxvector::Polygon& p, bool rfc7946) {
  out.push_back('[');
  // The empty polygon has no ring at all ([]), not one empty ring ([[]]).
  if (p.exterior.empty() && p.interiors.empty()) {
    out.push_back(']');
    return;
  }
  ring_json(out, p.exterior, true, rfc7946);
  for (const auto& r : p.interiors) {
    out.push_back(',');
    ring_json(out, r, false, rfc7946);
  }
  out.push_back(']');
}

// Every {"type":"Feature", starts a line, property values that hold a
// feature included. Inside JSON strings quotation marks are escaped, so string
// contents never match.
void append_with_lines(std::string& out, std::string_view text) {
  static constexpr std::string_view kMark = "{\"type\":\"Feature\",";
  size_t from = 0;
  for (;;) {
    const size_t at = text.find(kMark, from);
    if (at == std::string_view::npos) break;
    out.append(text, from, at - from);
    out.push_back('\n');
    out += kMark;
    from = at + kMark.size();
  }
  out.append(text, from, std::string_view::npos);
}

// JSON field values may hold whole features; those start lines of their own.
void property(std::string& out, const kxvector::FieldValue& v, kxvector::FieldType type) {
  if (type != kxvector::FieldType::Json || !v.if_text()) {
    json::write_field_value(out, v, type);
    return;
  }
  std::string text;
  json::write_field_value(text, v, type);
  append_with_lines(out, text);
}

// How the features are framed: one FeatureCollection document, or a text
// sequence of one feature per line (each led by a record separator in the
// RFC 8142 form).
enum class Framing { Collection, Lines, RecordSeparators };

void feature_json(std::string& out, const kxvector::Layer& layer, const std::vector<std::string>& keys,
                  const kxvector::Feature& f, bool rfc7946, bool write_id, Framing framing) {
  if (framing == Framing::RecordSeparators) out.push_back('\x1E');
  if (framing == Framing::Collection) out.push_back('\n');
  out += "{\"type\":\"Feature\",";
  // Ids the source stored travel as the feature's id, as other readers
  // take them back; positions a reader counted are not written.
  if (write_id) {
    out += "\"id\":";
    out += std::to_string(f.fid);
    out.push_back(',');
  }
  out += "\"properties\":{";
  const size_t n = std::min(keys.size(), f.attributes.size());
  for (size_t j = 0; j < n; ++j) {
    if (j) out.push_back(',');
    out += keys[j];
    // A sequence keeps each feature on its one line.
    if (framing == Framing::Collection) property(out, f.attributes[j], layer.schema.field(j).field_type);
    else json::write_field_value(out, f.attributes[j], layer.schema.field(j).field_type);
  }
  out += "},\"geometry\":";
  // GeoJSON has no empty point (NaN x and y): such a feature has no geometry.
  const auto* point = f.geometry ? std::get_if<kxvector::Point>(&*f.geometry) : nullptr;
  if (f.geometry && !(point && std::isnan(point->coord.x) && std::isnan(point->coord.y)))
    encode(out, *f.geometry, rfc7946);
  else out += "null";
  out.push_back('}');
  if (framing != Framing::Collection) out.push_back('\n');
}

}  // namespace

void encode(std::string& out, const kxvector::Geometry& g, bool rfc7946) {
  out += "{\"type\":\"";
  out += kxvector::geometry_type_name(g.type());
  out += "\",";
  switch (g.type()) {
    case kxvector::GeometryType::Point: {
      out += "\"coordinates\":";
      // An empty point (NaN x and y) in a collection has no position.
      const kxvector::Coord& c = g.as<kxvector::Point>().coord;
      if (std::isnan(c.x) && std::isnan(c.y)) out += "[]";
      else pos(out, c);
      break;
    }
    case kxvector::GeometryType::LineString:
      out += "\"coordinates\":";
      positions(out, g.as<kxvector::LineString>().coords);
      break;
    case kxvector::GeometryType::MultiPoint:
      out += "\"coordinates\":";
      positions(out, g.as<kxvector::MultiPoint>().points);
      break;
    case kxvector::GeometryType::Polygon:
      out += "\"coordinates\":";
      polygon_json(out, g.as<kxvector::Polygon>(), rfc7946);
      break;
    case kxvector::GeometryType::MultiLineString:
      out += "\"coordinates\":";
      json::write_array(out, g.as<kxvector::MultiLineString>().lines, positions);
      break;
    case kxvector::GeometryType::MultiPolygon:
      out += "\"coordinates\":";
      json::write_array(out, g.as<kxvector::MultiPolygon>().polygons,
                        [&](std::string& o, const kxvector::Polygon& p) { polygon_json(o, p, rfc7946); });
      break;
    case kxvector::GeometryType::GeometryCollection:
      out += "\"geometries\":";
      json::write_array(out, g.as<kxvector::GeometryCollection>().geometries,
                        [&](std::string& o, const kxvector::Geometry& m) { encode(o, m, rfc7946); });
      break;
  }
  out.push_back('}');
}

namespace {

// The document as consecutive pieces: the head, the features in chunks, the
// tail. Writing the pieces one after another never holds the text twice.
std::vector<std::string> pieces(const kxvector::Layer& layer, bool rfc7946, Framing framing = Framing::Collection) {
  std::string head = "{\"type\":\"FeatureCollection\",\"name\":";
  json::write_string(head, layer.name);
  if (!rfc7946 && layer.crs) {
    const crs::SpatialRef ref = crs::SpatialRef::from_layer(layer);
    if ((ref.wkt || ref.epsg) && ref.epsg != 4326u) {
      std::optional<uint32_t> code = drivers::vector::trusted_epsg(layer);
      if (!code) code = ref.epsg;
      if (code) head += ",\"crs\":{\"type\":\"name\",\"properties\":{\"name\":\"urn:ogc:def:crs:EPSG::" +
                        std::to_string(*code) + "\"}}";
    }
  }
  head += ",\"features\":[";

  // Property keys once, as JSON text with their colon.
  std::vector<std::string> keys;
  keys.reserve(layer.schema.size());
  for (const auto& def : layer.schema.fields()) {
    std::string k;
    json::write_string(k, def.name);
    k.push_back(':');
    keys.push_back(std::move(k));
  }

  const bool write_ids = kxvector::fids_are_stored(std::span<const kxvector::Feature>(layer.features));
  // Features are turned into text in parallel chunks, joined in order.
  const size_t n = layer.features.size();
  kxbase::ThreadPool& pool = kxbase::global_pool();
  const size_t chunk = std::max<size_t>(512, n / (pool.size() * 4) + 1);
  const size_t chunks = (n + chunk - 1) / chunk;
  std::vector<std::string> parts(chunks + 2);
  // A sequence has no head and no tail.
  if (framing == Framing::Collection) {
    parts.front() = std::move(head);
    parts.back() = "]}\n";
  }
  pool.parallel_for(chunks, [&](size_t c) {
    std::string& part = parts[c + 1];
    const size_t end = std::min(n, (c + 1) * chunk);
    for (size_t i = c * chunk; i < end; ++i) {
      if (i && framing == Framing::Collection) part.push_back(',');
      feature_json(part, layer, keys, layer.features[i], rfc7946, write_ids, framing);
    }
  });
  return parts;
}

}  // namespace

std::string to_string(const kxvector::Layer& layer, bool rfc7946) {
  std::vector<std::string> parts = pieces(layer, rfc7946);
  size_t total = 0;
  for (const auto& p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (auto& p : parts) {
    out += p;
    std::string().swap(p);
  }
  return out;
}

namespace {

Result<void> write_framed(const kxvector::Layer& layer, const std::string& path, bool rfc7946, Framing framing) {
  if (rfc7946) {
    // Longitude/latitude only, each geometry within -180..180: what crosses
    // the antimeridian is cut there (antimeridian_cut.cpp).
    if (layer.crs) {
      const crs::SpatialRef ref = crs::SpatialRef::from_layer(layer);
      if ((ref.epsg || ref.wkt) && ref.epsg != 4326u) {
        KX_ASSIGN_OR_RETURN(const crs::SpatialRef target, crs::SpatialRef::from_epsg(4326));
        KX_ASSIGN_OR_RETURN(kxvector::Layer wgs84, gorvex::vector::reproject_layer_owned(layer, target));
        // A geographic source keeps its own longitudes (cut on the plane only
        // where they leave -180..180); a projection's plane is centred on its
        // central meridian.
        std::optional<double> central;
        if (!ref.is_geographic()) {
          const auto source = ref.to_kxp();
          central = source.ok() ? source->projection().params().lon0 : 0.0;
        }
        cut_at_antimeridian(wgs84, central);
        return drivers::vector::write_pieces(path, pieces(wgs84, true, framing));
      }
    }
    if (needs_antimeridian_cut(layer)) {
      kxvector::Layer cut = layer;
      cut_at_antimeridian(cut, std::nullopt);
      return drivers::vector::write_pieces(path, pieces(cut, true, framing));
    }
  }
  if (!rfc7946 && layer.crs) {
    // A GeoJSON file names its CRS by code alone, and every reader takes a
    // file without one as longitude/latitude: coordinates of a CRS that has
    // no code would be read as degrees wherever they are metres.
    const crs::SpatialRef ref = crs::SpatialRef::from_layer(layer);
    if (!ref.is_empty() && !ref.epsg && !drivers::vector::trusted_epsg(layer))
      return kxbase::Err(Error::crs("GeoJSON names a CRS only by its EPSG code, and the CRS '" +
                                    ref.name().value_or("unknown") +
                                    "' has none: reproject the layer to EPSG:4326 (Layer.to_crs) before writing it"));
  }
  return drivers::vector::write_pieces(path, pieces(layer, rfc7946, framing));
}

}  // namespace

Result<void> write(const kxvector::Layer& layer, const std::string& path, bool rfc7946) {
  return write_framed(layer, path, rfc7946, Framing::Collection);
}

Result<void> write_sequence(const kxvector::Layer& layer, const std::string& path, bool record_separators) {
  return write_framed(layer, path, true, record_separators ? Framing::RecordSeparators : Framing::Lines);
}

}  // namespace gorvex::drivers::geojson
