#include "core/ops/rasterize/shapes.h"

#include <cmath>

#include "core/ops/sql/sql.h"
#include "core/ops/vector_filter/geometry_conversion.h"
#include "core/vector_reproject.h"

namespace gorvex::ops::rasterize {

using kxvector::Coord;
using kxvector::Geometry;
using kxvector::GeometryType;

void Parts::push_ring(const std::vector<Coord>& ring) {
  const size_t n = ring.size();
  if (n == 0) return;
  std::vector<double> rx, ry;
  rx.reserve(n + 1);
  ry.reserve(n + 1);
  for (const Coord& c : ring) rx.push_back(c.x), ry.push_back(c.y);
  if (!(rx.back() == rx.front() && ry.back() == ry.front())) rx.push_back(rx.front()), ry.push_back(ry.front());
  if (n >= 3) {
    // The sum runs over the ring as given plus its closing edge; on a closed
    // list that is exactly the sum over its consecutive vertices.
    double s = 0;
    for (size_t i = 0; i + 1 < rx.size(); ++i) s += (rx[i + 1] - rx[i]) * (ry[i + 1] + ry[i]);
    if (!(s > 0)) {
      std::reverse(rx.begin(), rx.end());
      std::reverse(ry.begin(), ry.end());
    }
  }
  xs.insert(xs.end(), rx.begin(), rx.end());
  ys.insert(ys.end(), ry.begin(), ry.end());
  part_lengths.push_back(rx.size());
}

namespace {

void push_reversed_line(const std::vector<Coord>& line, Parts& parts) {
  for (auto it = line.rbegin(); it != line.rend(); ++it) parts.xs.push_back(it->x), parts.ys.push_back(it->y);
  parts.part_lengths.push_back(line.size());
}

void push_polygon(const kxvector::Polygon& p, Parts& parts) {
  parts.push_ring(p.exterior);
  for (const auto& h : p.interiors) parts.push_ring(h);
}

bool first_list_empty(const Geometry& g) {
  switch (g.type()) {
    case GeometryType::Point: return false;
    case GeometryType::LineString: return g.as<kxvector::LineString>().coords.empty();
    case GeometryType::Polygon: return g.as<kxvector::Polygon>().exterior.empty();
    case GeometryType::MultiPoint: return g.as<kxvector::MultiPoint>().points.empty();
    case GeometryType::MultiLineString: return g.as<kxvector::MultiLineString>().lines.empty();
    case GeometryType::MultiPolygon: return g.as<kxvector::MultiPolygon>().polygons.empty();
    case GeometryType::GeometryCollection: return g.as<kxvector::GeometryCollection>().geometries.empty();
  }
  return true;
}

// The burn value of an attribute: numbers as they are, text read as a
// decimal number (0 when it does not read), Boolean 1 or 0, anything else 0.
double attribute_value(const kxvector::FieldValue& v) {
  if (const auto* i = v.if_integer()) return static_cast<double>(*i);
  if (const auto* d = v.if_float()) return *d;
  if (const auto* t = v.if_text()) return sql::text_number(*t).value_or(0.0);
  if (const auto* b = v.if_boolean()) return *b ? 1.0 : 0.0;
  return 0.0;
}

bool needs_reprojection(const kxvector::Layer& layer, const crs::SpatialRef& grid_srs) {
  const crs::SpatialRef layer_srs = crs::SpatialRef::from_layer(layer);
  if (layer_srs.is_empty() || grid_srs.is_empty()) return false;
  return !layer_srs.same_as(grid_srs);
}

}  // namespace

void collect(const Geometry& g, Parts& parts) {
  switch (g.type()) {
    case GeometryType::Point: {
      const Coord& c = g.as<kxvector::Point>().coord;
      parts.xs.push_back(c.x);
      parts.ys.push_back(c.y);
      parts.part_lengths.push_back(1);
      break;
    }
    case GeometryType::LineString: push_reversed_line(g.as<kxvector::LineString>().coords, parts); break;
    case GeometryType::Polygon: push_polygon(g.as<kxvector::Polygon>(), parts); break;
    case GeometryType::MultiPoint:
      for (const Coord& c : g.as<kxvector::MultiPoint>().points) {
        parts.xs.push_back(c.x);
        parts.ys.push_back(c.y);
        parts.part_lengths.push_back(1);
      }
      break;
    case GeometryType::MultiLineString:
      for (const auto& l : g.as<kxvector::MultiLineString>().lines)
        if (!l.empty()) push_reversed_line(l, parts);
      break;
    case GeometryType::MultiPolygon:
      for (const auto& p : g.as<kxvector::MultiPolygon>().polygons) push_polygon(p, parts);
      break;
    case GeometryType::GeometryCollection:
      for (const auto& m : g.as<kxvector::GeometryCollection>().geometries) collect(m, parts);
      break;
  }
}

void prepare_shape(const Geometry& g, bool add, const Coefficients& k, size_t index,
                   std::vector<std::pair<size_t, Shape>>& shapes) {
  if (g.type() != GeometryType::Point && first_list_empty(g)) return;
  // A collection's members are drawn each by its own kind in both merge
  // modes: drawn whole by the polygon path, its points and lines would burn
  // nothing.
  if (g.type() == GeometryType::GeometryCollection) {
    for (const auto& m : g.as<kxvector::GeometryCollection>().geometries) prepare_shape(m, add, k, index, shapes);
    return;
  }
  if (!add && (g.type() == GeometryType::MultiLineString || g.type() == GeometryType::MultiPolygon)) {
    for (const auto& m : vector_filter::explode(g)) prepare_shape(m, add, k, index, shapes);
    return;
  }
  Shape s;
  s.kind = g.type();
  if (g.type() == GeometryType::MultiPolygon) {
    for (const auto& p : g.as<kxvector::MultiPolygon>().polygons) {
      const size_t before = s.parts.part_lengths.size();
      push_polygon(p, s.parts);
      s.polygon_rings.push_back(s.parts.part_lengths.size() - before);
    }
  } else {
    collect(g, s.parts);
  }
  const size_t n = std::min(s.parts.xs.size(), s.parts.ys.size());
  double lo = INFINITY, hi = -INFINITY;
  bool nan = n == 0;
  for (size_t i = 0; i < n; ++i) {
    s.parts.xs[i] = s.parts.xs[i] * k.x_scale + k.x_offset;
    const double y = s.parts.ys[i] * k.y_scale + k.y_offset;
    s.parts.ys[i] = y;
    if (std::isnan(y)) nan = true;
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  s.row_min = nan ? NAN : lo;
  s.row_max = nan ? NAN : hi;
  shapes.emplace_back(index, std::move(s));
}

Result<Prepared> prepare_shapes(const std::vector<kxvector::Layer>& layers, const RasterizeOptions& options,
                                const crs::SpatialRef& grid_srs, const Coefficients& k, size_t band_count) {
  Prepared out;
  for (const kxvector::Layer& original : layers) {
    // The filter reads attributes only, so it runs before reprojection: a
    // feature it drops (one at a pole, say) never has to be projected.
    std::optional<sql::Expr> where;
    if (options.where) {
      KX_ASSIGN_OR_RETURN(sql::Expression e, sql::Expression::parse(*options.where));
      KX_ASSIGN_OR_RETURN(sql::Expr b, sql::bind(e.expr, original.schema));
      where = std::move(b);
    }
    auto kept = [&](const kxvector::Feature& f) { return f.geometry && (!where || sql::truth(*where, f).value); };
    std::optional<kxvector::Layer> moved;
    if (!options.a_srs && needs_reprojection(original, grid_srs)) {
      kxvector::Layer chosen(original.name);
      chosen.schema = original.schema;
      chosen.crs = original.crs;
      for (const kxvector::Feature& f : original.features)
        if (kept(f)) chosen.features.push_back(f);
      // Burned, never stored: a vertex with no place on the grid burns nothing.
      KX_ASSIGN_OR_RETURN(kxvector::Layer l, vector::reproject_layer_owned(std::move(chosen), grid_srs,
                                                                           vector::NonFinite::Keep));
      moved = std::move(l);
    }
    const kxvector::Layer& layer = moved ? *moved : original;
    std::optional<size_t> attr;
    if (options.attribute) {
      attr = sql::field_index(layer.schema, *options.attribute);
      if (!attr)
        return kxbase::Err(Error::invalid_argument("failed to find field " + *options.attribute + " on layer " +
                                                   layer.name));
    }
    for (const kxvector::Feature& f : layer.features) {
      if (moved ? !f.geometry : !kept(f)) continue;
      const size_t index = out.values.size();
      if (attr) out.values.emplace_back(band_count, attribute_value(f.get(*attr)));
      else out.values.push_back(options.burn);
      prepare_shape(*f.geometry, options.add, k, index, out.shapes);
    }
  }
  return out;
}

}  // namespace gorvex::ops::rasterize
