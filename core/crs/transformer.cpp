#include "core/crs/transformer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/number_format.h"
#include "base/thread_pool.h"
#include "core/crs/def_new.h"
#include "core/crs/spatial_ref.h"
#include "core/par.h"

namespace gorvex::crs {

namespace {

// Points per chunk of a parallel loop: enough to amortise the hand-off, few
// enough to keep every thread busy.
constexpr size_t kMinChunk = 4096;

}  // namespace

Error cannot_transform(double x, double y) {
  return Error::crs("cannot transform (" + kxbase::format_shortest(x) + ", " + kxbase::format_shortest(y) + ")");
}

Result<Transformer> Transformer::make(const SpatialRef& source, const SpatialRef& target) {
  KX_ASSIGN_OR_RETURN(Def src, def_of(source));
  KX_ASSIGN_OR_RETURN(Def dst, def_of(target));
  if (!source.same_as(target))
    for (const SpatialRef* ref : {&source, &target})
      if (const char* reason = no_plane_reason(*ref)) return kxbase::Err(Error::crs(reason));
  return make(source, std::move(src), target, std::move(dst));
}

Transformer Transformer::make(const SpatialRef& source, Def source_def, const SpatialRef& target, Def target_def) {
  route::Route r = route::Route::make(source_def, target_def);
  const bool identity = source.same_as(target);
  return Transformer(std::move(r), std::move(source_def), std::move(target_def), identity);
}

std::optional<std::array<double, 2>> Transformer::apply(double x, double y) const {
  if (identity_) return std::array<double, 2>{x, y};
  return apply_through(x, y, std::numeric_limits<double>::infinity());
}

std::optional<std::array<double, 2>> Transformer::apply_through(double x, double y, double limit) const {
  const auto geo = source_.unproject(x, y);
  if (!geo) return std::nullopt;
  const auto moved = route_.apply(source_, target_, x, y, (*geo)[0], (*geo)[1]);
  double lat = moved[1];
  // Only latitudes that exist are clamped: one past a pole stays an error.
  if (std::fabs(lat) > limit && std::fabs(lat) <= kHalfPi + 1e-12) lat = std::copysign(limit, lat);
  return target_.project(moved[0], lat);
}

Result<std::array<double, 2>> Transformer::transform_clamped(double x, double y, double limit) const {
  if (auto out = apply_through(x, y, limit)) return *out;
  return kxbase::Err(cannot_transform(x, y));
}

Result<std::array<double, 2>> Transformer::transform(double x, double y) const {
  if (auto out = apply(x, y)) return *out;
  return kxbase::Err(cannot_transform(x, y));
}

namespace {

// Does the box hold the target's pole (north or south), carried back into
// the source CRS through the reverse route?
bool holds_pole(const Def& source, const Def& target, const route::Route& back, const Box& box, bool north) {
  const double lat = north ? kHalfPi : -kHalfPi;
  const auto at = target.project(0.0, lat);
  if (!at) return false;
  const auto moved = back.apply(target, source, (*at)[0], (*at)[1], 0.0, lat);
  const auto p = source.project(moved[0], moved[1]);
  if (!p) return false;
  const auto [x, y] = *p;
  return x >= box[0] && x <= box[2] && y >= box[1] && y <= box[3];
}

}  // namespace

Result<Box> Transformer::transform_bounds(const Box& box) const {
  // The same CRS: the box itself, its corners in order.
  if (identity_)
    return Box{std::min(box[0], box[2]), std::min(box[1], box[3]), std::max(box[0], box[2]), std::max(box[1], box[3])};
  constexpr size_t densify = 21;
  const auto [min_x, min_y, max_x, max_y] = box;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The boundary as a ring (bottom, right, top, left), so that neighbours
  // in the list are neighbours on the boundary.
  const double corners[5][2] = {{min_x, min_y}, {max_x, min_y}, {max_x, max_y}, {min_x, max_y}, {min_x, min_y}};
  const size_t steps = densify + 1;
  std::vector<std::array<double, 2>> ring;
  ring.reserve(4 * steps);
  for (int e = 0; e < 4; ++e) {
    const double x0 = corners[e][0], y0 = corners[e][1];
    const double dx = corners[e + 1][0] - x0, dy = corners[e + 1][1] - y0;
    for (size_t i = 0; i < steps; ++i) {
      const double f = static_cast<double>(i) / static_cast<double>(steps);
      const auto r = apply(x0 + f * dx, y0 + f * dy);
      if (r && std::isfinite((*r)[0]) && std::isfinite((*r)[1])) ring.push_back(*r);
    }
  }
  if (ring.empty()) return kxbase::Err(Error::crs("no point of the bounds could be transformed"));
  double lo_x = kInf, lo_y = kInf, hi_x = -kInf, hi_y = -kInf;
  for (const auto& [x, y] : ring) {
    lo_x = std::min(lo_x, x);
    lo_y = std::min(lo_y, y);
    hi_x = std::max(hi_x, x);
    hi_y = std::max(hi_y, y);
  }
  // Longitude and latitude as the target's first and second axis: the
  // poles and the antimeridian are places there.
  if (!target_.is_geographic() || target_.axis[0] != 'e' || target_.axis[1] != 'n' || !(target_.to_deg > 0))
    return Box{lo_x, lo_y, hi_x, hi_y};
  const double half_turn = 180.0 / target_.to_deg;
  const route::Route back = route::Route::make(target_, source_);
  const bool north = holds_pole(source_, target_, back, box, true);
  const bool south = holds_pole(source_, target_, back, box, false);
  if (north || south) {
    // Every meridian meets the pole: the box spans all longitudes.
    if (north) hi_y = 90.0 / target_.to_deg;
    if (south) lo_y = -90.0 / target_.to_deg;
    return Box{-half_turn, lo_y, half_turn, hi_y};
  }
  // Neighbours on the ring more than half a turn apart step over the
  // antimeridian: the box is then measured eastwards from its west edge.
  bool crosses = false;
  for (size_t i = 0; i < ring.size() && !crosses; ++i)
    crosses = std::fabs(ring[i][0] - ring[(i + 1) % ring.size()][0]) > half_turn;
  if (!crosses) return Box{lo_x, lo_y, hi_x, hi_y};
  double west = kInf, east = -kInf;
  for (const auto& p : ring) {
    const double x = p[0] < 0 ? p[0] + 2 * half_turn : p[0];
    west = std::min(west, x);
    east = std::max(east, x);
  }
  if (east - west >= 2 * half_turn) return Box{-half_turn, lo_y, half_turn, hi_y};
  if (west > half_turn) west -= 2 * half_turn;
  if (east > half_turn) east -= 2 * half_turn;
  return Box{west, lo_y, east, hi_y};
}

Result<void> Transformer::transform_all(std::span<const double> xs, std::span<const double> ys,
                                        std::span<double> out_x, std::span<double> out_y) const {
  const size_t n = std::min({xs.size(), ys.size(), out_x.size(), out_y.size()});
  if (n == 0) return {};
  kxbase::ThreadPool& pool = kxbase::global_pool();
  const size_t chunk = std::max(kMinChunk, n / (pool.size() * 4) + 1);
  const size_t chunks = (n + chunk - 1) / chunk;
  par::Failures failures;
  // Chunks wholly after a known failure have nothing to report.
  std::atomic<size_t> first_failure{std::numeric_limits<size_t>::max()};
  pool.parallel_for(chunks, [&](size_t c) {
    const size_t begin = c * chunk, end = std::min(n, begin + chunk);
    if (begin > first_failure.load(std::memory_order_relaxed)) return;
    for (size_t i = begin; i < end; ++i) {
      const auto r = apply(xs[i], ys[i]);
      if (!r) {
        failures.record(i, cannot_transform(xs[i], ys[i]));
        size_t seen = first_failure.load(std::memory_order_relaxed);
        while (i < seen && !first_failure.compare_exchange_weak(seen, i, std::memory_order_relaxed)) {
        }
        return;
      }
      out_x[i] = (*r)[0];
      out_y[i] = (*r)[1];
    }
  });
  if (auto first = failures.take_first()) return kxbase::Err(std::move(first->second));
  return {};
}

std::array<double, 2> Transformer::transform_or_inf(double x, double y) const {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  if (identity_) return {x, y};
  if (std::isnan(x) || std::isnan(y)) return {kNaN, kNaN};
  if (auto r = apply(x, y)) return *r;
  return {kInf, kInf};
}

void Transformer::transform_each(std::span<const double> xs, std::span<const double> ys, std::span<double> out_x,
                                 std::span<double> out_y) const {
  const size_t n = std::min({xs.size(), ys.size(), out_x.size(), out_y.size()});
  if (n == 0) return;
  kxbase::ThreadPool& pool = kxbase::global_pool();
  const size_t chunk = std::max(kMinChunk, n / (pool.size() * 4) + 1);
  const size_t chunks = (n + chunk - 1) / chunk;
  pool.parallel_for(chunks, [&](size_t c) {
    const size_t begin = c * chunk, end = std::min(n, begin + chunk);
    for (size_t i = begin; i < end; ++i) {
      const auto r = transform_or_inf(xs[i], ys[i]);
      out_x[i] = r[0];
      out_y[i] = r[1];
    }
  });
}

}  // namespace gorvex::crs
