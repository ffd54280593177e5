#include "core/pointcloud/point_cloud.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "core/crs/transformer.h"

namespace gorvex::pointcloud {

namespace {

// floor(v / k) × k, or 0 for a value that is not finite.
double floor_to(double v, double k) { return std::isfinite(v) ? std::floor(v / k) * k : 0.0; }

}  // namespace

const Dimension* PointCloud::dim(std::string_view name) const {
  for (const Dimension& d : dimensions) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

Dimension* PointCloud::dim(std::string_view name) {
  return const_cast<Dimension*>(static_cast<const PointCloud*>(this)->dim(name));
}

std::vector<std::string> PointCloud::dimension_names() const {
  std::vector<std::string> out;
  out.reserve(dimensions.size());
  for (const Dimension& d : dimensions) out.push_back(d.name);
  return out;
}

std::optional<std::array<double, 6>> PointCloud::bounds() const {
  std::array<double, 6> b{};
  const char* names[] = {"x", "y", "z"};
  for (size_t a = 0; a < 3; ++a) {
    const Dimension* d = dim(names[a]);
    if (!d) return std::nullopt;
    const auto mm = d->values.min_max();
    if (!mm) return std::nullopt;
    b[a] = mm->first;
    b[a + 3] = mm->second;
  }
  return b;
}

std::vector<std::pair<uint8_t, uint64_t>> PointCloud::classification_counts() const {
  std::vector<std::pair<uint8_t, uint64_t>> out;
  const Dimension* d = dim("classification");
  if (!d) return out;
  const auto* codes = std::get_if<Column<uint8_t>>(&d->values.storage());
  if (!codes) return out;
  uint64_t counts[256] = {};
  for (uint8_t c : *codes) ++counts[c];
  for (int c = 0; c < 256; ++c) {
    if (counts[c]) out.emplace_back(static_cast<uint8_t>(c), counts[c]);
  }
  return out;
}

PointCloud PointCloud::select(std::span<const bool> mask) const {
  PointCloud out;
  out.header = header;
  out.crs = crs;
  out.vertical_epsg = vertical_epsg;
  out.vertical_crs = vertical_crs;
  out.vertical_wkt = vertical_wkt;
  out.dimensions.reserve(dimensions.size());
  for (const Dimension& d : dimensions) {
    Dimension n;
    n.name = d.name;
    n.description = d.description;
    n.scale = d.scale;
    n.offset = d.offset;
    n.nodata = d.nodata;
    n.values = d.values.select(mask);
    out.dimensions.push_back(std::move(n));
  }
  return out;
}

PointCloud PointCloud::filter(const PointFilter& f) const {
  if (!f.has_criterion()) return *this;
  const Dimension* x = dim("x");
  const Dimension* y = dim("y");
  const Dimension* z = dim("z");
  const Dimension* rn = dim("return_number");
  const Dimension* nr = dim("number_of_returns");
  const Dimension* cl = dim("classification");
  const size_t n = len();
  const auto coord = [](const Dimension* d, size_t i) { return d && i < d->values.size() ? d->values.get_f64(i) : 0.0; };
  const auto code = [](const Dimension* d, size_t i) -> uint8_t {
    return d && i < d->values.size() ? convert_f64<uint8_t>(d->values.get_f64(i)) : 0;
  };
  std::vector<uint8_t> keep(n);
  for (size_t i = 0; i < n; ++i) {
    RecordCore c{coord(x, i), coord(y, i), coord(z, i), code(rn, i), code(nr, i), code(cl, i)};
    keep[i] = f.keeps(c);
  }
  // std::vector<bool> is packed; select takes a span of bool.
  std::unique_ptr<bool[]> mask(new bool[n]);
  for (size_t i = 0; i < n; ++i) mask[i] = keep[i] != 0;
  return select(std::span<const bool>(mask.get(), n));
}

Result<void> PointCloud::reproject(const crs::SpatialRef& target) {
  if (crs.is_empty()) return kxbase::Err(Error::crs("the point cloud has no CRS to reproject from"));
  KX_ASSIGN_OR_RETURN(crs::Transformer t, crs::Transformer::make(crs, target));
  Dimension* dx = dim("x");
  Dimension* dy = dim("y");
  const auto* xs = dx ? std::get_if<Column<double>>(&dx->values.storage()) : nullptr;
  const auto* ys = dy ? std::get_if<Column<double>>(&dy->values.storage()) : nullptr;
  if (!xs || !ys) return kxbase::Err(Error::invalid_argument("reprojecting needs float64 'x' and 'y' dimensions"));
  const size_t n = std::min(xs->size(), ys->size());
  Column<double> nx(n), ny(n);
  KX_RETURN_IF_ERROR(t.transform_all(std::span<const double>(xs->data(), n), std::span<const double>(ys->data(), n),
                                     nx, ny));
  // Columns of unequal length (which no producer makes) keep their tails.
  if (xs->size() > n) nx.insert(nx.end(), xs->begin() + static_cast<ptrdiff_t>(n), xs->end());
  if (ys->size() > n) ny.insert(ny.end(), ys->begin() + static_cast<ptrdiff_t>(n), ys->end());
  dx->values = Values(std::move(nx));
  dy->values = Values(std::move(ny));
  crs = target;
  double s;
  if (target.is_geographic()) {
    s = 1e-7;
  } else {
    s = std::isnan(header.scale[1]) ? header.scale[0] : std::max(header.scale[0], header.scale[1]);
    s = std::clamp(s, 0.0001, 0.01);
  }
  header.scale[0] = header.scale[1] = s;
  if (const auto b = bounds()) {
    const double k = s >= 0.001 ? 1000.0 : 1.0;
    header.offset[0] = floor_to((*b)[0], k);
    header.offset[1] = floor_to((*b)[1], k);
  }
  return {};
}

}  // namespace gorvex::pointcloud
