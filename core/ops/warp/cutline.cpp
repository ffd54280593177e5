#include "core/ops/warp/cutline.h"

#include <algorithm>
#include <cmath>

#include "base/number_format.h"
#include "core/crs/transformer.h"

namespace gorvex::ops::warp {
namespace {

CutlineRing ring_of(const kxvector::Ring& r) {
  CutlineRing out;
  out.reserve(r.size());
  for (const kxvector::Coord& c : r) out.push_back({c.x, c.y});
  return out;
}

CutlinePolygon polygon_of(const kxvector::Polygon& p) {
  CutlinePolygon out;
  out.push_back(ring_of(p.exterior));
  for (const kxvector::Ring& h : p.interiors) out.push_back(ring_of(h));
  return out;
}

bool has_content(const std::optional<crs::SpatialRef>& s) { return s && !s->is_empty(); }

// The transformer between two CRSs when both are set and differ.
Result<std::optional<crs::Transformer>> transformer_between(const std::optional<crs::SpatialRef>& from,
                                                            const crs::SpatialRef& to) {
  if (!has_content(from) || to.is_empty() || from->same_as(to)) return std::optional<crs::Transformer>{};
  KX_ASSIGN_OR_RETURN(crs::Transformer t, crs::Transformer::make(*from, to));
  return std::optional<crs::Transformer>(std::move(t));
}

}  // namespace

void collect_polygons(const kxvector::Geometry& g, std::vector<CutlinePolygon>& out) {
  if (const auto* p = std::get_if<kxvector::Polygon>(&g)) {
    out.push_back(polygon_of(*p));
  } else if (const auto* mp = std::get_if<kxvector::MultiPolygon>(&g)) {
    for (const kxvector::Polygon& p : mp->polygons) out.push_back(polygon_of(p));
  } else if (const auto* gc = std::get_if<kxvector::GeometryCollection>(&g)) {
    for (const kxvector::Geometry& m : gc->geometries) collect_polygons(m, out);
  }
}

Result<Cutline> Cutline::from_vector(const std::vector<kxvector::Layer>& layers) {
  Cutline c;
  for (const kxvector::Layer& layer : layers) {
    const crs::SpatialRef s = crs::SpatialRef::from_layer(layer);
    if (!c.crs && !s.is_empty()) c.crs = s;
    for (const kxvector::Feature& f : layer.features)
      if (f.geometry) collect_polygons(*f.geometry, c.polygons);
  }
  if (c.polygons.empty()) return kxbase::Err(Error::invalid_argument("the cutline has no polygons"));
  return c;
}

Result<Cutline> Cutline::from_geojson(const kxvector::Layer& layer, bool crs_member) {
  KX_ASSIGN_OR_RETURN(Cutline c, from_vector({layer}));
  if (crs_member) return c;
  auto lon_lat_vertex = [](const std::array<double, 2>& v) { return std::fabs(v[0]) <= 180 && std::fabs(v[1]) <= 90; };
  const bool lon_lat = std::all_of(c.polygons.begin(), c.polygons.end(), [&](const CutlinePolygon& p) {
    return std::all_of(p.begin(), p.end(),
                       [&](const CutlineRing& r) { return std::all_of(r.begin(), r.end(), lon_lat_vertex); });
  });
  if (lon_lat) c.crs = crs::SpatialRef::from_epsg(4326).value();
  else c.crs.reset();
  return c;
}

Result<std::vector<CutlinePolygon>> Cutline::map(
    const std::function<std::optional<std::array<double, 2>>(double, double)>& f) const {
  std::vector<CutlinePolygon> out;
  out.reserve(polygons.size());
  for (const CutlinePolygon& poly : polygons) {
    CutlinePolygon np;
    for (const CutlineRing& ring : poly) {
      CutlineRing nr;
      nr.reserve(ring.size());
      for (const auto& v : ring) {
        const auto p = f(v[0], v[1]);
        if (!p) {
          // Name the point and the CRS it was taken to be in: projected
          // coordinates in a cutline that says EPSG:4326 fail here.
          const std::string from = crs ? crs->label() : std::string("the raster's CRS");
          std::string text = "cannot transform the cutline point (" + kxbase::format_shortest(v[0]) + ", " +
                             kxbase::format_shortest(v[1]) + ") from " + from + " to the raster's CRS";
          if (crs && crs->label() == "EPSG:4326" && (std::fabs(v[0]) > 180 || std::fabs(v[1]) > 90))
            text += "; the cutline says EPSG:4326 longitudes and latitudes, and these are not: give it its "
                    "CRS (a GeoJSON \"crs\" member, or a Layer that has its CRS)";
          return kxbase::Err(Error::crs(text));
        }
        nr.push_back(*p);
      }
      np.push_back(std::move(nr));
    }
    out.push_back(std::move(np));
  }
  return out;
}

std::vector<uint8_t> rasterize_pixel_polygons(const std::vector<CutlinePolygon>& polygons, uint64_t width,
                                              uint64_t height) {
  std::vector<uint8_t> mask(static_cast<size_t>(width * height), 0);
  // An edge oriented from its lower to its higher y.
  struct Edge {
    double xlo, ylo, xhi, yhi;
  };
  std::vector<Edge> edges;
  std::vector<size_t> active;
  std::vector<double> crossings;
  const double wd = static_cast<double>(width);
  for (const CutlinePolygon& poly : polygons) {
    double lo = INFINITY, hi = -INFINITY;
    for (const CutlineRing& ring : poly)
      for (const auto& v : ring) {
        if (std::isnan(v[1])) continue;
        lo = std::min(lo, v[1]);
        hi = std::max(hi, v[1]);
      }
    if (!std::isfinite(lo)) continue;
    const double first_d = std::max(std::floor(lo), 0.0);
    const double end_d = std::min(static_cast<double>(height), std::max(std::ceil(hi), 0.0));
    if (!(first_d < end_d)) continue;
    edges.clear();
    for (const CutlineRing& ring : poly) {
      const size_t n = ring.size();
      for (size_t i = 0; i < n; ++i) {
        const auto& a = ring[i];
        const auto& b = ring[(i + 1) % n];
        if (a == b) continue;
        // Edges with a NaN y never cross a scan line.
        if (!(a[1] < b[1]) && !(b[1] < a[1])) continue;
        if (a[1] < b[1]) edges.push_back({a[0], a[1], b[0], b[1]});
        else edges.push_back({b[0], b[1], a[0], a[1]});
      }
    }
    // Scan lines meet only the edges whose [ylo, yhi) holds them: edges
    // enter the active list in order of ylo and leave it past yhi.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.ylo < b.ylo; });
    active.clear();
    size_t next = 0;
    const uint64_t first = static_cast<uint64_t>(first_d), end = static_cast<uint64_t>(end_d);
    for (uint64_t r = first; r < end; ++r) {
      const double y = static_cast<double>(r) + 0.5;
      while (next < edges.size() && edges[next].ylo <= y) active.push_back(next++);
      crossings.clear();
      size_t keep = 0;
      for (const size_t k : active) {
        const Edge& e = edges[k];
        if (!(y < e.yhi)) continue;  // finished: dropped
        active[keep++] = k;
        crossings.push_back(e.xlo + (e.xhi - e.xlo) * (y - e.ylo) / (e.yhi - e.ylo));
      }
      active.resize(keep);
      // NaN crossings (from NaN x) sort last.
      std::sort(crossings.begin(), crossings.end(), [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
      uint8_t* row = mask.data() + r * width;
      for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
        const double a = std::max(std::floor(crossings[k] + 0.5), 0.0);
        const double b = std::min(wd, std::max(std::floor(crossings[k + 1] + 0.5), 0.0));
        if (!(a < b)) continue;
        std::fill(row + static_cast<size_t>(a), row + static_cast<size_t>(b), uint8_t{1});
      }
    }
  }
  return mask;
}

Result<std::vector<uint8_t>> cutline_mask(const Cutline& cutline, const Geotransform& g,
                                          const crs::SpatialRef& src_srs, uint64_t width, uint64_t height) {
  KX_ASSIGN_OR_RETURN(std::optional<crs::Transformer> t, transformer_between(cutline.crs, src_srs));
  Geotransform inv{};
  if (g[2] != 0 || g[4] != 0) {
    const double det = g[1] * g[5] - g[2] * g[4];
    if (!(std::fabs(det) >= 1e-15)) return kxbase::Err(Error::invalid_data("invalid geotransform"));
    inv = *invert_geotransform(g);
  } else {
    if (g[1] == 0 || g[5] == 0) return kxbase::Err(Error::invalid_data("invalid geotransform"));
    inv = *invert_geotransform(g);
  }
  KX_ASSIGN_OR_RETURN(std::vector<CutlinePolygon> pixels,
                      cutline.map([&](double x, double y) -> std::optional<std::array<double, 2>> {
                        if (t) {
                          Result<std::array<double, 2>> r = t->transform(x, y);
                          if (!r.ok()) return std::nullopt;
                          x = r.value()[0], y = r.value()[1];
                        }
                        return apply_geotransform(inv, x, y);
                      }));
  return rasterize_pixel_polygons(pixels, width, height);
}

Result<std::array<double, 4>> crop_extent(const Cutline& cutline, const Geotransform& g,
                                          const crs::SpatialRef& first_srs, const crs::SpatialRef& target,
                                          bool tr_given) {
  KX_ASSIGN_OR_RETURN(std::optional<crs::Transformer> t1, transformer_between(cutline.crs, first_srs));
  KX_ASSIGN_OR_RETURN(std::optional<crs::Transformer> t2,
                      transformer_between(std::optional<crs::SpatialRef>(first_srs), target));
  const int s = t2 ? 32 : 1;
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  auto take = [&](double x, double y) -> Result<void> {
    if (t1) {
      KX_ASSIGN_OR_RETURN(auto p, t1->transform(x, y));
      x = p[0], y = p[1];
    }
    if (t2) {
      KX_ASSIGN_OR_RETURN(auto p, t2->transform(x, y));
      x = p[0], y = p[1];
    }
    if (!std::isnan(x)) min_x = std::min(min_x, x), max_x = std::max(max_x, x);
    if (!std::isnan(y)) min_y = std::min(min_y, y), max_y = std::max(max_y, y);
    return {};
  };
  for (const CutlinePolygon& poly : cutline.polygons)
    for (const CutlineRing& ring : poly) {
      if (ring.empty()) continue;
      for (size_t i = 0; i + 1 < ring.size(); ++i)
        for (int k = 0; k < s; ++k) {
          const double f = static_cast<double>(k) / s;
          KX_RETURN_IF_ERROR(take(ring[i][0] + f * (ring[i + 1][0] - ring[i][0]),
                                  ring[i][1] + f * (ring[i + 1][1] - ring[i][1])));
        }
      KX_RETURN_IF_ERROR(take(ring.back()[0], ring.back()[1]));
    }
  if (!tr_given && !t2) {
    // Snapped to the source grid so that every pixel whose centre the mask
    // keeps stays in: the columns and rows whose centres lie within the
    // cutline's extent, rounded at a centre on the edge as
    // rasterize_pixel_polygons rounds its spans and scan lines.
    const double ca = (min_x - g[0]) / g[1], cb = (max_x - g[0]) / g[1];
    const double ra = (min_y - g[3]) / g[5], rb = (max_y - g[3]) / g[5];
    const double c0 = std::floor(std::min(ca, cb) + 0.5), c1 = std::floor(std::max(ca, cb) + 0.5);
    const double r0 = std::ceil(std::min(ra, rb) - 0.5), r1 = std::ceil(std::max(ra, rb) - 0.5);
    const double xa = g[0] + c0 * g[1], xb = g[0] + c1 * g[1];
    const double ya = g[3] + r0 * g[5], yb = g[3] + r1 * g[5];
    min_x = std::min(xa, xb), max_x = std::max(xa, xb);
    min_y = std::min(ya, yb), max_y = std::max(ya, yb);
  }
  return std::array<double, 4>{min_x, min_y, max_x, max_y};
}

}  // namespace gorvex::ops::warp
