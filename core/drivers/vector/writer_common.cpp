#include "core/drivers/vector/writer_common.h"

#include <charconv>

#include "core/drivers/common/crs_text.h"

namespace gorvex::drivers::vector {

using kxvector::GeometryType;

namespace {

std::optional<uint32_t> leading_code(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '"' || s[i] == '\'')) ++i;
  const size_t start = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == start) return std::nullopt;
  uint32_t v = 0;
  const auto r = std::from_chars(s.data() + start, s.data() + i, v);
  if (r.ec != std::errc()) return std::nullopt;
  return v;
}

// The registry's WKT of a code (the embedded EPSG table's text).
std::optional<std::string> registry_wkt(uint32_t code) { return common::epsg_wkt(code); }

}  // namespace

std::optional<uint32_t> epsg_from_wkt(std::string_view wkt) {
  if (wkt.find_first_of("[(") == std::string_view::npos) {
    const std::optional<kxraster::CrsInfo> ref = common::crs_from_text(wkt);
    if (ref && ref->epsg && !ref->wkt) return ref->epsg;
    if (ref && ref->epsg) return ref->epsg;
    return std::nullopt;
  }
  size_t best = std::string_view::npos;
  size_t best_after = 0;
  for (std::string_view marker : {std::string_view("AUTHORITY[\"EPSG\","), std::string_view("ID[\"EPSG\",")}) {
    const size_t at = wkt.rfind(marker);
    if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) {
      best = at;
      best_after = at + marker.size();
    }
  }
  if (best == std::string_view::npos) return std::nullopt;
  return leading_code(wkt.substr(best_after));
}

std::optional<uint32_t> trusted_epsg(const kxvector::Layer& layer) {
  if (!layer.crs) return std::nullopt;
  if (!layer.crs->wkt) return layer.crs->epsg;
  if (layer.crs->epsg) {
    const std::optional<std::string> own = registry_wkt(*layer.crs->epsg);
    if (own && *own == *layer.crs->wkt) return layer.crs->epsg;
  }
  const std::optional<uint32_t> named = epsg_from_wkt(*layer.crs->wkt);
  if (named && registry_wkt(*named)) return named;
  return std::nullopt;
}

std::optional<std::string> output_wkt(const kxvector::Layer& layer) {
  if (const std::optional<uint32_t> code = trusted_epsg(layer)) {
    if (std::optional<std::string> wkt = registry_wkt(*code)) return wkt;
  }
  if (!layer.crs) return std::nullopt;
  if (layer.crs->wkt) return layer.crs->wkt;
  if (layer.crs->epsg) return registry_wkt(*layer.crs->epsg);
  return std::nullopt;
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

}  // namespace gorvex::drivers::vector
