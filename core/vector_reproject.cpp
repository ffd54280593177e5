#include "core/vector_reproject.h"

#include <algorithm>
#include <span>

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
    return kxbase::Err(Error::crs("failed to reproject feature " + std::to_string(first->first) + " of layer '" +
                                  layer.name + "': " + first->second.text()));
  }
  layer.extent.reset();
  target.apply_to_layer(layer);
  return layer;
}

Result<kxvector::Layer> reproject_layer_owned(kxvector::Layer layer, const crs::SpatialRef& target) {
  const crs::SpatialRef source = crs::SpatialRef::from_layer(layer);
  if (source.is_empty()) return kxbase::Err(Error::crs("layer '" + layer.name + "' has no CRS to reproject from"));
  if (source.same_as(target)) return layer;
  KX_ASSIGN_OR_RETURN(crs::Transformer t, crs::Transformer::make(source, target));
  // Point by point, as PROJ reprojects a layer: a vertex that cannot be
  // transformed becomes (inf, inf) and never fails the rest of the layer.
  const PointTransform f = [&t](double x, double y) -> Result<std::pair<double, double>> {
    const auto xy = t.transform_or_inf(x, y);
    return std::pair{xy[0], xy[1]};
  };
  return transform_layer_owned(kxbase::global_pool(), std::move(layer), f, target);
}

Result<kxvector::Layer> reproject_layer(const kxvector::Layer& layer, const crs::SpatialRef& target) {
  return reproject_layer_owned(layer, target);
}

}  // namespace gorvex::vector
