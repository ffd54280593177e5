#include "core/pointcloud/to_layer.h"

#include <algorithm>
#include <variant>

#include "base/thread_pool.h"

namespace gorvex::pointcloud {

namespace {

constexpr size_t kChunk = 1 << 14;

// Scaled Extra Bytes and wide or float types are Float fields; the other
// integer types Integer fields.
bool float_field(const Dimension& d) {
  if (d.has_scaling()) return true;
  const ValueType t = d.values.type();
  return t == ValueType::U64 || t == ValueType::F32 || t == ValueType::F64;
}

}  // namespace

Result<kxvector::Layer> to_layer(const PointCloud& cloud, const ToLayerOptions& o) {
  const Dimension* xd = cloud.dim("x");
  if (!xd || xd->values.type() != ValueType::F64) return kxbase::Err(Error::invalid_argument("the points have no x"));
  const Dimension* yd = cloud.dim("y");
  if (!yd || yd->values.type() != ValueType::F64) return kxbase::Err(Error::invalid_argument("the points have no y"));
  const Dimension* zd = cloud.dim("z");
  if (o.force_2d || (zd && zd->values.type() != ValueType::F64)) zd = nullptr;

  std::vector<const Dimension*> fields;
  if (!o.dimensions.empty()) {
    std::vector<std::string> seen;
    for (const std::string& name : o.dimensions) {
      const Dimension* d = cloud.dim(name);
      if (!d) {
        std::string names;
        for (const Dimension& e : cloud.dimensions) names += (names.empty() ? "" : ", ") + e.name;
        return kxbase::Err(Error::invalid_argument("no dimension '" + name + "' (dimensions: " + names + ")"));
      }
      // The schema keeps one field per name; so does every feature, or its
      // values would shift against the fields.
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      fields.push_back(d);
    }
  } else {
    for (const Dimension& d : cloud.dimensions) {
      if (d.name != "x" && d.name != "y") fields.push_back(&d);
    }
  }

  kxvector::Layer layer(o.name.value_or("points"));
  std::vector<bool> as_float;
  for (const Dimension* d : fields) {
    as_float.push_back(float_field(*d));
    layer.add_field(kxvector::FieldDef(d->name, as_float.back() ? kxvector::FieldType::Float : kxvector::FieldType::Integer,
                                       0, 0, true));
  }
  if (cloud.crs.epsg) layer.set_crs_epsg(cloud.crs.epsg);
  if (auto wkt = cloud.crs.to_wkt()) layer.set_crs_wkt(std::move(wkt));

  const auto& xs = std::get<Column<double>>(xd->values.storage());
  const auto& ys = std::get<Column<double>>(yd->values.storage());
  const Column<double>* zs = zd ? &std::get<Column<double>>(zd->values.storage()) : nullptr;
  const size_t n = xs.size();
  layer.features.resize(n);
  const size_t chunks = (n + kChunk - 1) / kChunk;
  kxbase::global_pool().parallel_for(chunks, [&](size_t c) {
    const size_t end = std::min(n, (c + 1) * kChunk);
    for (size_t i = c * kChunk; i < end; ++i) {
      kxvector::Feature& f = layer.features[i];
      f.fid = i;
      const double y = i < ys.size() ? ys[i] : 0.0;
      f.geometry = zs && i < zs->size() ? kxvector::Geometry::point(kxvector::Coord::xyz(xs[i], y, (*zs)[i]))
                                        : kxvector::Geometry::point(xs[i], y);
      f.attributes.reserve(fields.size());
      for (size_t k = 0; k < fields.size(); ++k) {
        const Dimension& d = *fields[k];
        if (i >= d.values.size()) {
          f.attributes.emplace_back();
          continue;
        }
        // 64-bit integers are taken as they are stored: through a double
        // they would lose their low bits beyond 2^53.
        if (const auto* wide = std::get_if<Column<int64_t>>(&d.values.storage()); wide && !as_float[k]) {
          f.attributes.push_back(kxvector::FieldValue::integer((*wide)[i]));
          continue;
        }
        double v = d.values.get_f64(i);
        if (as_float[k]) {
          if (d.scale) v *= *d.scale;
          if (d.offset) v += *d.offset;
          f.attributes.push_back(kxvector::FieldValue::real(v));
        } else {
          f.attributes.push_back(kxvector::FieldValue::integer(convert_f64<int64_t>(v)));
        }
      }
    }
  });
  return layer;
}

}  // namespace gorvex::pointcloud
