// Native GeoArrow columns of a run of features: coordinates gathered into one
// buffer per dimension (or one interleaved buffer), one offsets vector per
// list level, rings closed, offsets narrowed to 32 bits with a check.
#include <cmath>
#include <limits>

#include "core/arrow/layer_to_arrow.h"
#include "vector_lib/geometry.h"

namespace gorvex::arrow {

using kxvector::Coord;
using kxvector::Feature;
using kxvector::Geometry;

std::pair<bool, bool> dimensions(const kxvector::Layer& layer) {
  bool z = false, m = false;
  for (const Feature& f : layer.features) {
    if (!f.geometry) continue;
    f.geometry->for_each_coord([&](const Coord& c) {
      z = z || c.z.has_value();
      m = m || c.m.has_value();
    });
    if (z && m) break;
  }
  return {z, m};
}

namespace {

std::vector<std::string> dims(bool has_z, bool has_m) {
  std::vector<std::string> d = {"x", "y"};
  if (has_z) d.push_back("z");
  if (has_m) d.push_back("m");
  return d;
}

std::vector<const char*> level_names(Native n) {
  switch (n) {
    case Native::Point: return {};
    case Native::LineString: return {"vertices"};
    case Native::Polygon: return {"rings", "vertices"};
    case Native::MultiPoint: return {"points"};
    case Native::MultiLineString: return {"linestrings", "vertices"};
    case Native::MultiPolygon: return {"polygons", "rings", "vertices"};
  }
  return {};
}

TypePtr coord_type(bool has_z, bool has_m, CoordinateLayout layout) {
  const std::vector<std::string> d = dims(has_z, has_m);
  if (layout == CoordinateLayout::Interleaved) {
    std::string name;
    for (const auto& s : d) name += s;
    return fixed_size_list(Field(name, float64(), false), static_cast<int32_t>(d.size()));
  }
  std::vector<Field> fields;
  for (const auto& s : d) fields.emplace_back(s, float64(), false);
  return struct_(std::move(fields));
}

struct CoordBuf {
  bool has_z, has_m;
  std::vector<double> xs, ys, zs, ms;

  void push(const Coord& c) {
    xs.push_back(c.x);
    ys.push_back(c.y);
    if (has_z) zs.push_back(c.z ? *c.z : NAN);
    if (has_m) ms.push_back(c.m ? *c.m : NAN);
  }
  int64_t size() const { return static_cast<int64_t>(xs.size()); }

  Array finish(const TypePtr& type, bool interleaved, Buffer validity, int64_t null_count) {
    const int64_t n = size();
    if (interleaved) {
      const size_t d = 2 + has_z + has_m;
      std::vector<double> values(static_cast<size_t>(n) * d);
      for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
        double* p = &values[i * d];
        p[0] = xs[i];
        p[1] = ys[i];
        size_t k = 2;
        if (has_z) p[k++] = zs[i];
        if (has_m) p[k] = ms[i];
      }
      const int64_t count = static_cast<int64_t>(values.size());
      Array child = primitive_array(float64(), count, Buffer::from_vector(std::move(values)));
      return fixed_size_list_array(type, n, std::move(child), std::move(validity), null_count);
    }
    std::vector<Array> children;
    children.push_back(primitive_array(float64(), n, Buffer::from_vector(std::move(xs))));
    children.push_back(primitive_array(float64(), n, Buffer::from_vector(std::move(ys))));
    if (has_z) children.push_back(primitive_array(float64(), n, Buffer::from_vector(std::move(zs))));
    if (has_m) children.push_back(primitive_array(float64(), n, Buffer::from_vector(std::move(ms))));
    return struct_array(type, n, std::move(children), std::move(validity), null_count);
  }
};

Error cannot_hold(const Geometry& g, Native n) {
  return Error::unsupported("a " + std::string(kxvector::geometry_type_name(g.type())) +
                            " cannot be written in a geoarrow." + std::string(native_name(n)) + " column: use WKB");
}

class Builder {
 public:
  Builder(Native native, bool has_z, bool has_m) : native_(native), coords_{has_z, has_m, {}, {}, {}, {}} {
    offsets_.assign(static_cast<size_t>(list_levels(native)), std::vector<int64_t>{0});
  }

  Result<void> add(const Feature& f) {
    valid_.push_back(f.geometry.has_value());
    if (!f.geometry) {
      if (native_ == Native::Point) {
        coords_.push(Coord{NAN, NAN, coords_.has_z ? std::optional<double>(NAN) : std::nullopt,
                                coords_.has_m ? std::optional<double>(NAN) : std::nullopt});
      } else {
        offsets_[0].push_back(offsets_[0].back());
      }
      ++nulls_;
      return {};
    }
    const Geometry& g = *f.geometry;
    switch (native_) {
      case Native::Point:
        if (const auto* p = std::get_if<kxvector::Point>(&g)) {
          coords_.push(p->coord);
          return {};
        }
        break;
      case Native::LineString:
        if (const auto* l = std::get_if<kxvector::LineString>(&g)) {
          line(l->coords, 0);
          return {};
        }
        break;
      case Native::MultiPoint:
        if (const auto* p = std::get_if<kxvector::Point>(&g)) {
          coords_.push(p->coord);
          offsets_[0].push_back(coords_.size());
          return {};
        }
        if (const auto* mp = std::get_if<kxvector::MultiPoint>(&g)) {
          line(mp->points, 0);
          return {};
        }
        break;
      case Native::Polygon:
        if (const auto* p = std::get_if<kxvector::Polygon>(&g)) {
          polygon(*p, 1);
          offsets_[0].push_back(static_cast<int64_t>(offsets_[1].size()) - 1);
          return {};
        }
        break;
      case Native::MultiLineString:
        if (const auto* l = std::get_if<kxvector::LineString>(&g)) {
          line(l->coords, 1);
          offsets_[0].push_back(static_cast<int64_t>(offsets_[1].size()) - 1);
          return {};
        }
        if (const auto* ml = std::get_if<kxvector::MultiLineString>(&g)) {
          for (const auto& part : ml->lines) line(part, 1);
          offsets_[0].push_back(static_cast<int64_t>(offsets_[1].size()) - 1);
          return {};
        }
        break;
      case Native::MultiPolygon:
        if (const auto* p = std::get_if<kxvector::Polygon>(&g)) {
          polygon(*p, 2);
          offsets_[1].push_back(static_cast<int64_t>(offsets_[2].size()) - 1);
          offsets_[0].push_back(static_cast<int64_t>(offsets_[1].size()) - 1);
          return {};
        }
        if (const auto* mp = std::get_if<kxvector::MultiPolygon>(&g)) {
          for (const auto& poly : mp->polygons) {
            polygon(poly, 2);
            offsets_[1].push_back(static_cast<int64_t>(offsets_[2].size()) - 1);
          }
          offsets_[0].push_back(static_cast<int64_t>(offsets_[1].size()) - 1);
          return {};
        }
        break;
    }
    return kxbase::Err(cannot_hold(g, native_));
  }

  Result<Array> finish(const TypePtr& storage, CoordinateLayout layout) {
    const int64_t n = static_cast<int64_t>(valid_.size());
    int64_t null_count = 0;
    Buffer validity;
    if (nulls_ > 0) validity = validity_buffer(valid_, &null_count);
    // The types of each level, outermost first.
    std::vector<TypePtr> level_types;
    TypePtr t = storage;
    for (size_t k = 0; k < offsets_.size(); ++k) {
      level_types.push_back(t);
      t = t->children[0].type;
    }
    const TypePtr& coord = t;
    if (offsets_.empty()) return coords_.finish(coord, layout == CoordinateLayout::Interleaved, validity, null_count);
    std::vector<std::vector<int32_t>> narrowed(offsets_.size());
    for (size_t k = 0; k < offsets_.size(); ++k) {
      narrowed[k].reserve(offsets_[k].size());
      for (int64_t v : offsets_[k]) {
        if (v > std::numeric_limits<int32_t>::max())
          return kxbase::Err(Error::unsupported("too many coordinates for one Arrow batch"));
        narrowed[k].push_back(static_cast<int32_t>(v));
      }
    }
    Array inner = coords_.finish(coord, layout == CoordinateLayout::Interleaved, {}, 0);
    for (size_t k = offsets_.size(); k-- > 0;) {
      const int64_t len = static_cast<int64_t>(narrowed[k].size()) - 1;
      const bool outermost = k == 0;
      inner = list_array(level_types[k], len, Buffer::from_vector(std::move(narrowed[k])), std::move(inner),
                         outermost ? validity : Buffer(), outermost ? null_count : 0);
    }
    (void)n;
    return inner;
  }

 private:
  // Pushes the coordinates and appends the count to the offsets of `level`.
  void line(const std::vector<Coord>& cs, size_t level) {
    for (const Coord& c : cs) coords_.push(c);
    offsets_[level].push_back(coords_.size());
  }
  // Rings closed; each ring appends to the offsets of `level`.
  void polygon(const kxvector::Polygon& p, size_t level) {
    ring(p.exterior, level);
    for (const auto& r : p.interiors) ring(r, level);
  }
  void ring(const std::vector<Coord>& r, size_t level) {
    for (const Coord& c : r) coords_.push(c);
    if (!r.empty() && (r.size() == 1 || !(r.front().x == r.back().x && r.front().y == r.back().y)))
      coords_.push(r.front());
    offsets_[level].push_back(coords_.size());
  }

  Native native_;
  CoordBuf coords_;
  std::vector<std::vector<int64_t>> offsets_;  // outermost level first
  std::vector<bool> valid_;
  int64_t nulls_ = 0;
};

}  // namespace

TypePtr native_storage_type(Native native, bool has_z, bool has_m, CoordinateLayout layout) {
  TypePtr t = coord_type(has_z, has_m, layout);
  const std::vector<const char*> names = level_names(native);
  for (size_t k = names.size(); k-- > 0;) t = list(Field(names[k], t, false));
  return t;
}

Result<Array> native_column(std::span<const Feature> features, Native native, bool has_z, bool has_m,
                            CoordinateLayout layout, const TypePtr& storage) {
  Builder b(native, has_z, has_m);
  for (const Feature& f : features) KX_RETURN_IF_ERROR(b.add(f));
  return b.finish(storage, layout);
}

}  // namespace gorvex::arrow
