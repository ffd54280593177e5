#include "vector_lib/layer.h"

namespace kxvector {

GeoResult<void> Layer::add_feature(std::optional<Geometry> geometry,
                                   std::span<const std::pair<std::string, FieldValue>> values) {
  Feature f;
  f.attributes.resize(schema.size());
  for (const auto& [field_name, value] : values)
    KX_RETURN_IF_ERROR(f.set(schema, field_name, value));
  f.geometry = std::move(geometry);
  f.fid = features.size();
  features.push_back(std::move(f));
  return {};
}

void Layer::set_crs_wkt(std::optional<std::string> wkt) {
  if (wkt) {
    ensure_crs_mut().wkt = std::move(wkt);
    return;
  }
  if (!crs) return;
  crs->wkt.reset();
  if (!crs->epsg) crs.reset();
}

void Layer::set_crs_epsg(std::optional<uint32_t> epsg) {
  if (epsg) {
    ensure_crs_mut().epsg = epsg;
    return;
  }
  if (!crs) return;
  crs->epsg.reset();
  if (!crs->wkt) crs.reset();
}

LayerCrs& Layer::ensure_crs_mut() {
  if (!crs) crs.emplace();
  return *crs;
}

}  // namespace kxvector
