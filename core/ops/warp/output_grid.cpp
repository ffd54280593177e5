#include "core/ops/warp/output_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/ops/toolkit.h"

namespace gorvex::ops::warp {
namespace {

struct Extent {
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  void add(double x, double y) {
    if (!std::isnan(x)) {
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
    }
    if (!std::isnan(y)) {
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
};

struct SamplePoint {
  double x, y;    // source pixel position
  double tx, ty;  // destination CRS position
  bool ok;
};

// Total order of floats with NaN after +inf.
bool total_less(double a, double b) {
  if (std::isnan(a)) return false;
  if (std::isnan(b)) return true;
  return a < b;
}

}  // namespace

uint64_t to_size(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

Geotransform raster_geotransform(const kxraster::Raster& r) {
  return {r.x_min, r.cell_size_x, 0, r.y_min + static_cast<double>(r.rows) * r.cell_size_y, 0, -r.cell_size_y};
}

Result<SuggestedGrid> suggested_output(const kxraster::Raster& raster, const crs::SpatialRef& dst_srs) {
  const crs::SpatialRef src = crs::SpatialRef::from_raster_crs(raster.crs);
  KX_ASSIGN_OR_RETURN(GenImgProj gen, GenImgProj::make(raster_geotransform(raster), raster.cols, raster.rows, src, dst_srs));
  return suggested_warp_output(gen, raster.cols, raster.rows, src, dst_srs);
}

Result<SuggestedGrid> suggested_warp_output(const GenImgProj& gen, uint64_t width, uint64_t height,
                                            const crs::SpatialRef& src_srs, const crs::SpatialRef& dst_srs) {
  const double w = static_cast<double>(width), h = static_cast<double>(height);
  const Geotransform& g = gen.src_gt();
  if (!gen.has_crs_step() && g[2] == 0 && g[4] == 0) {
    SuggestedGrid out;
    out.geotransform = g;
    out.width = width;
    out.height = height;
    out.extent = {g[0], g[3] + g[5] * h, g[0] + g[1] * w, g[3]};
    out.bounds = out.extent;
    return out;
  }
  size_t n = static_cast<size_t>(std::min(w, h) / 50 + 0.5);
  n = std::clamp<size_t>(n, 20, 100);
  std::vector<double> ratio(n + 1);
  for (size_t k = 0; k <= n; ++k) ratio[k] = static_cast<double>(k) * (1.0 / static_cast<double>(n));
  ratio[n] = 1;

  auto forward = [&](SamplePoint& s) {
    const auto p = gen.point(s.x, s.y, false);
    s.ok = p.has_value();
    if (p) s.tx = (*p)[0], s.ty = (*p)[1];
  };
  std::vector<SamplePoint> samples;
  samples.reserve(4 * (n + 1));
  for (size_t k = 0; k <= n; ++k) samples.push_back({ratio[k] * w, 0, 0, 0, false});
  for (size_t k = 0; k <= n; ++k) samples.push_back({ratio[k] * w, h, 0, 0, false});
  for (size_t k = 0; k <= n; ++k) samples.push_back({0, ratio[k] * h, 0, 0, false});
  for (size_t k = 0; k <= n; ++k) samples.push_back({w, ratio[k] * h, 0, 0, false});
  bool all_ok = true;
  for (SamplePoint& s : samples) {
    forward(s);
    all_ok = all_ok && s.ok;
  }
  bool use_grid = !all_ok;
  if (all_ok) {
    const double tol_x = w / static_cast<double>(n), tol_y = h / static_cast<double>(n);
    for (const SamplePoint& s : samples) {
      const auto b = gen.point(s.tx, s.ty, true);
      if (!b || std::fabs((*b)[0] - s.x) > tol_x || std::fabs((*b)[1] - s.y) > tol_y) {
        use_grid = true;
        break;
      }
    }
  }
  if (use_grid) {
    samples.clear();
    samples.reserve((n + 1) * (n + 1));
    for (size_t j = 0; j <= n; ++j)
      for (size_t i = 0; i <= n; ++i) samples.push_back({ratio[i] * w, ratio[j] * h, 0, 0, false});
    for (SamplePoint& s : samples) forward(s);
  }

  Extent ext;
  size_t failed = 0;
  bool any = false;
  const double nd = static_cast<double>(n);
  // Refines the pair (i − 1, i) at in-row index k of row j: searches for the
  // edge of the transformable area and for a sign change of x.
  auto refine = [&](const SamplePoint& left_s, const SamplePoint& right_s, size_t k, size_t j) {
    bool lf = !left_s.ok, rf = !right_s.ok;
    if (lf && rf) return;
    double lx = left_s.tx, rx = right_s.tx;
    double left = static_cast<double>(k - 1) * w / nd, right = static_cast<double>(k) * w / nd;
    const double y = static_cast<double>(j) * h / nd;
    for (int tries = 0; (lf || rf || lx * rx < 0) && tries < 16; ++tries) {
      const double mid = (left + right) * 0.5;
      const auto p = gen.point(mid, y, false);
      if (p) {
        any = true;
        ext.add((*p)[0], (*p)[1]);
        if (lf || (*p)[0] * lx < 0) {
          right = mid;
          rx = (*p)[0];
          rf = false;
        } else {
          left = mid;
          lx = (*p)[0];
          lf = false;
        }
      } else {
        if (lf) left = mid;
        else if (rf) right = mid;
        else break;
      }
    }
  };
  for (size_t i = 0; i < samples.size(); ++i) {
    if (use_grid) {
      const size_t k = i % (n + 1);
      if (k != 0) refine(samples[i - 1], samples[i], k, i / (n + 1));
    } else if (i < 2 * (n + 1)) {
      const size_t k = i % (n + 1);
      if (k != 0) refine(samples[i - 1], samples[i], k, i < n + 1 ? 0 : n);
    }
    if (samples[i].ok) {
      any = true;
      ext.add(samples[i].tx, samples[i].ty);
    } else {
      ++failed;
    }
  }
  if (!any || failed + 10 > samples.size())
    return kxbase::Err(Error::crs("too many points (" + std::to_string(failed) + " out of " +
                                  std::to_string(samples.size()) + ") failed to transform"));

  bool geographic_output = false;
  if (gen.has_crs_step() && dst_srs.is_geographic() && !src_srs.is_geographic()) {
    geographic_output = true;
    for (const double lat : {-90.0, 90.0}) {
      Result<std::array<double, 2>> s = gen.inverse()->transform(0, lat);
      if (!s.ok() || !std::isfinite(s.value()[0]) || !std::isfinite(s.value()[1])) continue;
      const auto px = apply_geotransform(gen.src_inv(), s.value()[0], s.value()[1]);
      if (!(px[0] >= -1e-5 && px[0] <= w + 1e-5 && px[1] >= -1e-5 && px[1] <= h + 1e-5)) continue;
      Result<std::array<double, 2>> back = gen.forward()->transform(s.value()[0], s.value()[1]);
      if (!back.ok() || !(std::fabs(back.value()[1] - lat) < 1e-6)) continue;
      ext.min_x = -180;
      ext.max_x = 180;
      if (lat < 0) ext.min_y = -90;
      else ext.max_y = 90;
    }
  }
  if (gen.has_crs_step() && g[2] == 0 && g[4] == 0) {
    const std::array<double, 4> b{std::min(g[0], g[0] + g[1] * w), std::min(g[3], g[3] + g[5] * h),
                                  std::max(g[0], g[0] + g[1] * w), std::max(g[3], g[3] + g[5] * h)};
    Result<std::array<double, 4>> t = transform_bounds(*gen.forward(), b, 2);
    if (t.ok()) {
      ext.add(t.value()[0], t.value()[1]);
      ext.add(t.value()[2], t.value()[3]);
    }
  }

  const SamplePoint& first = samples.front();
  const SamplePoint& last = samples.back();
  double dx = ext.max_x - ext.min_x, dy = ext.max_y - ext.min_y;
  if (first.ok && last.ok) {
    const double ddx = last.tx - first.tx, ddy = last.ty - first.ty;
    if (ddx != 0 && ddy != 0) dx = ddx, dy = ddy;
  }
  const double s = std::sqrt(dx * dx + dy * dy) / std::sqrt(w * w + h * h);
  const uint64_t W = to_size((ext.max_x - ext.min_x) / s + 0.5);
  const uint64_t H = to_size((ext.max_y - ext.min_y) / s + 0.5);
  if (W == 0 || H == 0) return kxbase::Err(Error::invalid_data("the computed output size is empty"));
  const double Wd = static_cast<double>(W), Hd = static_cast<double>(H);

  auto bad = [&](double x, double y, double tol_x, double tol_y) {
    const auto p = gen.point(x, y, true);
    if (!p) return true;
    const auto b = gen.point((*p)[0], (*p)[1], false);
    return !b || std::fabs((*b)[0] - x) > tol_x || std::fabs((*b)[1] - y) > tol_y;
  };
  static constexpr double kRho[5] = {0, 0.001, 0.01, 0.1, 1};
  double sx = s;
  for (const double rho : kRho) {
    const double cand = s - s * rho / Wd;
    const double xr = ext.min_x + cand * Wd;
    int bads = 0;
    for (int k = 0; k <= 20; ++k) bads += bad(xr, ext.max_y - k * 0.05 * s * Hd, cand, s);
    if (bads < 21) {
      sx = cand;
      break;
    }
  }
  double sy = s;
  for (const double rho : kRho) {
    const double cand = s - s * rho / Hd;
    const double yb = ext.max_y - cand * Hd;
    int bads = 0;
    for (int k = 0; k <= 20; ++k) bads += bad(ext.min_x + k * 0.05 * sx * Wd, yb, sx, cand);
    if (bads < 21) {
      sy = cand;
      break;
    }
  }
  double max_x2 = ext.min_x + sx * Wd;
  double min_y2 = ext.max_y - sy * Hd;
  if (geographic_output) {
    // The inverse projections may land the antimeridian and the south pole
    // a few ulps outside (180.00000000000003 for the world's east edge in
    // web mercator): within 1e-9 degree they are the limits themselves, and
    // the grid ends on them rather than a fraction of a pixel short.
    const bool east_at_limit = std::fabs(ext.max_x - 180) <= 1e-9;
    if (east_at_limit || ext.max_x == 180 || (ext.max_x <= 180 && max_x2 > 180)) {
      sx = (180 - ext.min_x) / Wd;
      max_x2 = 180;
    }
    if (ext.min_y >= -90 - 1e-9 && min_y2 < -90) {
      sy = (ext.max_y + 90) / Hd;
      min_y2 = -90;
    }
  }
  SuggestedGrid out;
  out.geotransform = {ext.min_x, sx, 0, ext.max_y, 0, -sy};
  out.width = W;
  out.height = H;
  out.extent = {ext.min_x, min_y2, max_x2, ext.max_y};
  out.bounds = {ext.min_x, ext.min_y, ext.max_x, ext.max_y};
  return out;
}

double resolution_from_target_extent(const std::array<double, 4>& te, const GenImgProj& gen,
                                     const Geotransform& src_gt) {
  const double W = te[2] - te[0], H = te[3] - te[1];
  const double d = std::isnan(std::fabs(H)) ? W / 1000 : std::min(W, std::fabs(H)) / 1000;
  auto to_src = [&](double x, double y) { return gen.to_source_crs(x, y); };
  const auto ref = to_src(te[0], te[1]);
  if (!ref) return INFINITY;
  auto uv = [&](double x, double y) -> std::optional<std::array<double, 2>> {
    const auto p = to_src(x, y);
    if (!p) return std::nullopt;
    return std::array<double, 2>{((*p)[0] - (*ref)[0]) / src_gt[1], std::fabs(((*p)[1] - (*ref)[1]) / src_gt[5])};
  };
  std::vector<std::array<double, 2>> pairs;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      const double x = j * W / 9 + te[0], y = i * H / 9 + te[1];
      const double dx = j == 9 ? -d : d, dy = i == 9 ? -d : d;
      const auto p = uv(x, y), px = uv(x + dx, y), py = uv(x, y + dy);
      if (!p || !px || !py || !((*p)[0] >= 0) || !((*p)[1] >= 0)) continue;
      const double dxl = std::hypot((*px)[0] - (*p)[0], (*px)[1] - (*p)[1]);
      const double dyl = std::hypot((*py)[0] - (*p)[0], (*py)[1] - (*p)[1]);
      const double a = std::fabs(d) / dxl, b = std::fabs(d) / dyl;
      if (std::isfinite(a) && std::isfinite(b)) pairs.push_back({a, b});
    }
  }
  if (pairs.empty()) return INFINITY;
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return total_less(a[0], b[0]); });
  const double t1 = pairs[pairs.size() / 2][0] / 10;
  std::vector<std::array<double, 2>> kept;
  for (const auto& p : pairs)
    if (p[0] > t1) kept.push_back(p);
  if (kept.empty()) return INFINITY;
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return total_less(a[1], b[1]); });
  const double t2 = kept[kept.size() / 2][1] / 10;
  std::vector<double> v;
  for (const auto& p : kept)
    if (p[1] > t2) v.push_back((p[0] + p[1]) * 0.5);
  if (v.empty()) return INFINITY;
  std::sort(v.begin(), v.end(), total_less);
  const double t3 = v[v.size() / 2] / 10;
  for (const double x : v)
    if (x > t3) return x;
  return INFINITY;
}

}  // namespace gorvex::ops::warp
