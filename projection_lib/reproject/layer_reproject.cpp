#include "projection_lib/reproject/layer_reproject.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_pool.h"
#include "projection_lib/bridges/vector_crs.h"
#include "projection_lib/reproject/geometry_reproject.h"
#include "projection_lib/wkt/wkt_builder.h"
#include "raster_lib/io_utils.h"
#include "vector_lib/antimeridian.h"

namespace kxvector::reproject {

using kxprojection::Crs;
using kxprojection::ProjResult;
using kxprojection::XY;

namespace {

GeoError projection_error(std::string text) { return GeoError::projection(std::move(text)); }

// Features per task on the worker pool: large enough that scheduling costs
// nothing next to the transforms, small enough to balance uneven geometries.
constexpr size_t kFeaturesPerChunk = 64;

bool finite_xy(double x, double y) { return std::isfinite(x) && std::isfinite(y); }

}  // namespace

GeoResult<Crs> source_crs_from_layer(const Layer& layer) {
  if (layer.crs && layer.crs->epsg) {
    const uint32_t code = *layer.crs->epsg;
    ProjResult<Crs> crs = Crs::from_epsg(code);
    if (!crs.ok())
      return kxbase::Err(projection_error("invalid source EPSG " + std::to_string(code) + ": " + crs.error().text()));
    return std::move(crs).value();
  }
  if (layer.crs && layer.crs->wkt) {
    const std::string_view text = kxraster::io_utils::trim(*layer.crs->wkt);
    if (!text.empty()) {
      ProjResult<Crs> crs = kxprojection::epsg::from_wkt(text);
      if (!crs.ok()) return kxbase::Err(projection_error("invalid source CRS WKT: " + crs.error().text()));
      return std::move(crs).value();
    }
  }
  return kxbase::Err(projection_error("layer_to_epsg requires source CRS metadata in layer.crs (EPSG or WKT)"));
}

GeoResult<Layer> layer_to_epsg_with_options(const Layer& layer, uint32_t target_code,
                                            const ReprojectOptions& options) {
  KX_ASSIGN_OR_RETURN(Crs source, source_crs_from_layer(layer));
  ProjResult<Crs> target = Crs::from_epsg(target_code);
  if (!target.ok())
    return kxbase::Err(projection_error("invalid destination EPSG " + std::to_string(target_code) + ": " +
                                        target.error().text()));
  return layer_with_crs_options_internal(layer, source, target.value(), target_code, options);
}

GeoResult<Coord> reproject_coord(const Coord& coord, const Crs& source, const Crs& target, uint32_t target_code,
                                 const ReprojectOptions& options) {
  if (!finite_xy(coord.x, coord.y))
    return kxbase::Err(projection_error("coordinate transform failed: non-finite coordinate"));
  ProjResult<std::optional<kxprojection::TransformEpochContext>> context = options.epoch.build_context();
  if (!context.ok())
    return kxbase::Err(projection_error("invalid epoch transform options: " + context.error().text()));
  const std::optional<kxprojection::TransformEpochContext>& ctx = context.value();

  auto static_route = [&] {
    return source.transform_to_with_policy(target, kxprojection::TransformPolicy::SkipEquivalentDatums, coord.x,
                                           coord.y);
  };
  ProjResult<XY> moved = [&]() -> ProjResult<XY> {
    if (options.operation) return source.transform_to_with_operation(target, *options.operation, ctx, coord.x, coord.y);
    if (!ctx) return static_route();
    if (options.prefer_preferred_operation)
      return source.transform_to_with_preferred_operation(target, ctx, coord.x, coord.y);
    return source.transform_to_with_context(target, ctx, coord.x, coord.y);
  }();
  if (!moved.ok()) {
    if (!options.policy_fallback)
      return kxbase::Err(projection_error("coordinate transform failed: " + moved.error().text()));
    ProjResult<XY> retried = static_route();
    if (!retried.ok())
      return kxbase::Err(projection_error("coordinate transform failed (epoch-aware route: " + moved.error().text() +
                                          "; static fallback: " + retried.error().text() + ")"));
    moved = std::move(retried);
  }
  XY xy = moved.value();
  if (!finite_xy(xy.x, xy.y)) return kxbase::Err(projection_error("coordinate transform failed: non-finite output"));
  if (target_code == 4326 && options.antimeridian_policy != AntimeridianPolicy::Keep) xy.x = wrap_longitude(xy.x);
  return Coord{xy.x, xy.y, coord.z, coord.m};
}

std::optional<std::string> area_of_use_warning_line(const Layer& layer, const Crs& source, const Crs& target) {
  if (layer.features.empty()) return std::nullopt;
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  bool any_x = false, any_y = false;
  for (const Feature& f : layer.features) {
    if (!f.geometry) continue;
    f.geometry->for_each_coord([&](const Coord& c) {
      if (!std::isnan(c.x)) {
        min_x = std::min(min_x, c.x);
        max_x = std::max(max_x, c.x);
        any_x = true;
      }
      if (!std::isnan(c.y)) {
        min_y = std::min(min_y, c.y);
        max_y = std::max(max_y, c.y);
        any_y = true;
      }
    });
  }
  if (!any_x || !any_y) return std::nullopt;
  ProjResult<Crs> geographic = Crs::from_epsg(4326);
  if (!geographic.ok()) return std::nullopt;
  const auto src_area = source.area_of_use();
  const auto dst_area = target.area_of_use();
  if (!src_area && !dst_area) return std::nullopt;

  const XY samples[5] = {{min_x, min_y}, {min_x, max_y}, {max_x, min_y}, {max_x, max_y},
                         {(min_x + max_x) * 0.5, (min_y + max_y) * 0.5}};
  // NaN fails every comparison, so a NaN coordinate counts as outside. A box
  // whose west edge lies east of its east edge crosses the antimeridian
  // (New Zealand's): it holds the longitudes east of the one or west of the
  // other.
  auto inside = [](const std::array<double, 4>& box, const XY& p) {
    const bool lon = box[0] <= box[2] ? box[0] <= p.x && p.x <= box[2] : box[0] <= p.x || p.x <= box[2];
    return lon && box[1] <= p.y && p.y <= box[3];
  };
  int n = 0, src_out = 0, dst_out = 0;
  for (const XY& s : samples) {
    ProjResult<XY> geo = source.transform_to(geographic.value(), s.x, s.y);
    if (!geo.ok()) continue;
    ++n;
    if (src_area && !inside(*src_area, geo.value())) ++src_out;
    if (dst_area && !inside(*dst_area, geo.value())) ++dst_out;
  }
  if (n == 0 || (src_out == 0 && dst_out == 0)) return std::nullopt;
  const std::string ns = std::to_string(n);
  return "kxvector reprojection warning: sampled layer extent appears outside CRS area of use (src outside: " +
         std::to_string(src_out) + "/" + ns + ", dst outside: " + std::to_string(dst_out) + "/" + ns + ")";
}

GeoResult<Layer> layer_with_crs_options_internal(const Layer& layer, const Crs& source, const Crs& target,
                                                 uint32_t target_code, const ReprojectOptions& options) {
  if (options.max_segment_length &&
      !(std::isfinite(*options.max_segment_length) && *options.max_segment_length > 0))
    return kxbase::Err(projection_error("max_segment_length must be a positive finite value"));
  if (ProjResult<void> valid = options.epoch.validate(); !valid.ok())
    return kxbase::Err(projection_error("invalid epoch transform options: " + valid.error().text()));

  if (options.area_of_use_warning) {
    if (std::optional<std::string> line = area_of_use_warning_line(layer, source, target)) {
      line->push_back('\n');
      std::fputs(line->c_str(), stderr);
    }
  }

  Layer out(layer.name);
  out.schema = layer.schema;
  out.geometry_type = layer.geometry_type;

  // Tasks write the output features in place (feature i by exactly one
  // task) and keep the first failure of their chunk; the lowest failing
  // index then decides under Fail, as in a sequential walk.
  const size_t n = layer.features.size();
  out.features.resize(n);
  std::vector<uint8_t> failed(n, 0);
  const size_t chunks = (n + kFeaturesPerChunk - 1) / kFeaturesPerChunk;
  std::vector<std::optional<std::pair<size_t, GeoError>>> chunk_failure(chunks);
  std::atomic<size_t> first_failure{n};
  const bool stop_at_failure = options.failure_policy == FeatureFailurePolicy::Fail;
  auto run_chunk = [&](size_t chunk) {
    const size_t begin = chunk * kFeaturesPerChunk;
    const size_t end = std::min(n, begin + kFeaturesPerChunk);
    for (size_t i = begin; i < end; ++i) {
      // Under Fail, nothing after an earlier failure can change the answer.
      if (stop_at_failure && i > first_failure.load(std::memory_order_relaxed)) return;
      const Feature& f = layer.features[i];
      Feature& copy = out.features[i];
      copy.fid = f.fid;
      copy.attributes = f.attributes;
      if (!f.geometry) continue;
      GeoResult<Geometry> g = [&]() -> GeoResult<Geometry> {
        try {
          KX_ASSIGN_OR_RETURN(Geometry moved, reproject_geometry(*f.geometry, source, target, target_code, options));
          return enforce_topology_on_geometry(std::move(moved), options.topology_policy);
        } catch (const std::bad_alloc&) {
          return kxbase::Err(projection_error("coordinate transform failed: out of memory"));
        }
      }();
      if (g.ok()) {
        copy.geometry = std::move(g).value();
        continue;
      }
      failed[i] = 1;
      if (!stop_at_failure) continue;
      if (!chunk_failure[chunk]) chunk_failure[chunk].emplace(i, std::move(g).error());
      size_t seen = first_failure.load(std::memory_order_relaxed);
      while (i < seen && !first_failure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
      }
    }
  };
  if (chunks == 1) {
    run_chunk(0);
  } else if (chunks > 1) {
    kxbase::global_pool().parallel_for(chunks, run_chunk);
  }

  if (stop_at_failure) {
    for (std::optional<std::pair<size_t, GeoError>>& f : chunk_failure)
      if (f) return kxbase::Err(std::move(f->second));
  } else if (options.failure_policy == FeatureFailurePolicy::SkipFeature) {
    size_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      if (failed[i]) continue;
      if (kept != i) out.features[kept] = std::move(out.features[i]);
      ++kept;
    }
    out.features.resize(kept);
  }

  LayerCrs crs;
  crs.epsg = target_code;
  crs.wkt = kxvector::crs::ogc_wkt_from_epsg(target_code);
  out.crs = std::move(crs);
  return out;
}

}  // namespace kxvector::reproject
