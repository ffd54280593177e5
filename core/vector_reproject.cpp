#include "core/vector_reproject.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "base/number_format.h"
#include "core/crs/transformer.h"
#include "core/par.h"
#include "core/vector.h"

namespace gorvex::vector {

Result<kxvector::Layer> transform_layer_owned(kxbase::ThreadPool& pool, kxvector::Layer layer,
                                              const PointTransform& f, const crs::SpatialRef& target) {
  return transform_layer_owned(pool, std::move(layer), [&f](size_t) -> const PointTransform& { return f; }, target);
}

Result<kxvector::Layer> transform_layer_owned(kxbase::ThreadPool& pool, kxvector::Layer layer,
                                              const FeatureTransforms& per_feature, const crs::SpatialRef& target) {
  const size_t n = layer.features.size();
  const size_t parts = std::max<size_t>(pool.size(), 1) * 4;
  const size_t chunk_len = std::max<size_t>((n + parts - 1) / parts, 16);
  par::Failures failures;
  par::chunks_mut(pool, std::span<kxvector::Feature>(layer.features), chunk_len,
                  [&](size_t c, std::span<kxvector::Feature> chunk) {
                    for (size_t i = 0; i < chunk.size(); ++i) {
                      if (!chunk[i].geometry) continue;
                      const PointTransform& f = per_feature(c * chunk_len + i);
                      Result<void> r = map_coords(*chunk[i].geometry, [&](kxvector::Coord& co) -> Result<void> {
                        KX_ASSIGN_OR_RETURN(auto xy, f(co.x, co.y));
                        co.x = xy.first;
                        co.y = xy.second;
                        return {};
                      });
                      if (!r.ok()) {
                        failures.record(c * chunk_len + i, std::move(r).error());
                        return;
                      }
                    }
                  });
  if (auto first = failures.take_first()) {
    // A Crs cause is quoted without its prefix: the outer error already says it.
    const Error& cause = first->second;
    const std::string why = cause.kind() == Error::Kind::Crs ? cause.message() : cause.text();
    return kxbase::Err(Error::crs("failed to reproject feature " + std::to_string(first->first) + " of layer '" +
                                  layer.name + "': " + why));
  }
  layer.extent.reset();
  target.apply_to_layer(layer);
  return layer;
}

Result<kxvector::Layer> reproject_layer_owned(kxvector::Layer layer, const crs::SpatialRef& target,
                                              NonFinite non_finite) {
  const crs::SpatialRef source = crs::SpatialRef::from_layer(layer);
  if (source.is_empty()) return kxbase::Err(Error::crs("layer '" + layer.name + "' has no CRS to reproject from"));
  if (source.same_as(target)) return layer;
  KX_ASSIGN_OR_RETURN(crs::Transformer t, crs::Transformer::make(source, target));
  // Point by point. A finite vertex whose image is not finite fails its
  // feature (and so the layer) unless the caller keeps such vertices.
  const PointTransform f = [&t, non_finite](double x, double y) -> Result<std::pair<double, double>> {
    const auto xy = t.transform_or_inf(x, y);
    if (non_finite == NonFinite::Fail && std::isfinite(x) && std::isfinite(y) &&
        !(std::isfinite(xy[0]) && std::isfinite(xy[1]))) {
      return kxbase::Err(Error::crs("point (" + kxbase::format_shortest(x) + ", " + kxbase::format_shortest(y) +
                                    ") has no finite position in the target CRS"));
    }
    return std::pair{xy[0], xy[1]};
  };
  return transform_layer_owned(kxbase::global_pool(), std::move(layer), f, target);
}

Result<kxvector::Layer> reproject_layer(const kxvector::Layer& layer, const crs::SpatialRef& target,
                                        NonFinite non_finite) {
  return reproject_layer_owned(layer, target, non_finite);
}

}  // namespace gorvex::vector
