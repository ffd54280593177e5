#include "core/crs/transformer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>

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

Result<Box> Transformer::transform_bounds(const Box& box) const {
  const auto [min_x, min_y, max_x, max_y] = box;
  const double dx = max_x - min_x, dy = max_y - min_y;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double lo_x = kInf, lo_y = kInf, hi_x = -kInf, hi_y = -kInf;
  auto take = [&](double x, double y) {
    const auto r = apply(x, y);
    if (!r) return;
    const auto [tx, ty] = *r;
    if (!std::isfinite(tx) || !std::isfinite(ty)) return;
    lo_x = std::min(lo_x, tx);
    lo_y = std::min(lo_y, ty);
    hi_x = std::max(hi_x, tx);
    hi_y = std::max(hi_y, ty);
  };
  for (int i = 0; i <= 20; ++i) {
    const double f = i / 20.0;
    const double tx = dx * f + min_x;
    const double ty = f * dy + min_y;
    take(tx, min_y);
    take(tx, max_y);
    take(min_x, ty);
    take(max_x, ty);
  }
  if (!std::isfinite(lo_x)) return kxbase::Err(Error::crs("no point of the bounds could be transformed"));
  return Box{lo_x, lo_y, hi_x, hi_y};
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
