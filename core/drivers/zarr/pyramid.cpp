#include "core/drivers/zarr/pyramid.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/drivers/nodata.h"
#include "core/drivers/zarr/georef.h"
#include "core/drivers/zarr/store.h"

namespace gorvex::drivers::zarr {

std::vector<std::pair<uint64_t, uint64_t>> Pyramid::overviews() const {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const auto& l : levels_) out.emplace_back(l.width, l.height);
  return out;
}

Result<kxraster::RasterData> Pyramid::read(size_t level, const cog::Window& w, std::span<const uint64_t> bands) {
  const ArrayRaster* view = &base_;
  if (level > 0) {
    if (level - 1 >= levels_.size()) return kxbase::Err(zarr_error("no overview " + std::to_string(level - 1)));
    PyramidLevel& l = levels_[level - 1];
    if (!l.view) {
      KX_ASSIGN_OR_RETURN(ArrayRaster v, describe(l.path));
      l.view = std::move(v);
    }
    view = &*l.view;
    if (view->cols != l.width || view->rows != l.height || view->bands != base_.bands)
      return kxbase::Err(zarr_error(std::to_string(level) + " is " + std::to_string(view->cols) + "x" +
                                    std::to_string(view->rows) + ", not as its multiscales layout says"));
  }
  std::vector<uint64_t> all;
  if (bands.empty()) {
    for (uint64_t b = 1; b <= view->bands; ++b) all.push_back(b);
    bands = all;
  }
  return read_window(*view, w, bands);
}

std::optional<PyramidPlan> plan_pyramid(const std::string& path) {
  auto located = locate(path);
  if (!located.ok() || !located->multiscales) return std::nullopt;
  const Array& a = located->array;
  const Multiscales& ms = *located->multiscales;
  const std::optional<std::string> name = file_name(a.path);
  const Json group = located->group ? group_attrs(*located->group) : Json::object();
  const std::vector<Json> sources{a.attributes, group, group_attrs(ms.path)};
  const GeoZarr geo = GeoZarr::from_sources(sources, a);
  const Axes ax = axes(a, geo.dims);
  if (ax.x >= a.shape.size() || ax.y >= a.shape.size()) return std::nullopt;
  const uint64_t W = a.shape[ax.x], H = a.shape[ax.y];
  PyramidPlan plan;
  for (const auto& entry : ms.layout) {
    std::optional<std::string> d = layout_array(ms.path, entry, name);
    if (!d) d = layout_array(ms.path, entry, std::nullopt);
    if (!d || same_path(*d, a.path)) continue;
    if (std::any_of(plan.levels.begin(), plan.levels.end(), [&](const auto& l) { return same_path(l.path, *d); }))
      continue;
    auto level = read_array(*d);
    if (!level.ok() || level->shape.size() != a.shape.size() || level->data_type != a.data_type) continue;
    const uint64_t w = level->shape[ax.x], h = level->shape[ax.y];
    if (!(w > 0 && w <= W && h > 0 && h <= H && (w < W || h < H))) continue;
    plan.levels.push_back(PyramidLevel{*d, w, h, std::nullopt});
  }
  if (plan.levels.empty()) return std::nullopt;
  std::stable_sort(plan.levels.begin(), plan.levels.end(),
                   [](const auto& p, const auto& q) { return p.width * p.height > q.width * q.height; });
  return plan;
}

Result<std::optional<lazy::LazyRaster>> open_lazy(const std::string& path) {
  if (!kxbase::is_valid_utf8(path)) return std::optional<lazy::LazyRaster>();
  KX_ASSIGN_OR_RETURN(ArrayRaster base, describe(path));
  KX_ASSIGN_OR_RETURN(RasterDataset head, header(base));
  // As the raster read whole gets it: a PAM file's CRS, transform and nodata.
  nodata::apply_pam(path, head);
  std::optional<PyramidPlan> plan = plan_pyramid(path);
  std::vector<PyramidLevel> levels = plan ? std::move(plan->levels) : std::vector<PyramidLevel>{};
  auto source = std::make_unique<Pyramid>(std::move(base), std::move(levels));
  return std::optional<lazy::LazyRaster>(lazy::LazyRaster::from_window_source(std::move(head), std::move(source)));
}

}  // namespace gorvex::drivers::zarr
