// The warp operation: checks, target CRS, output grid (extent, pixel size,
// size, tap, Mercator clamp, border trimming), output type and nodata, the
// output buffers, then one source pass per source.
#include "core/ops/warp/warp.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <type_traits>

#include "base/text.h"
#include "core/crs/transformer.h"
#include "core/ops/warp/output_grid.h"
#include "core/ops/warp/source_pass.h"
#include "core/ops/warp/transformer.h"
#include "core/par.h"
#include "core/raster_mask.h"
#include "core/sample_buffer.h"
#include "core/band_nodata.h"

namespace gorvex::ops::warp {
namespace {

constexpr double kMercatorLat = 85.0511287798066;

bool is_mercator(const crs::SpatialRef& t) {
  if (t.epsg && (*t.epsg == 3395 || *t.epsg == 3785 || *t.epsg == 3857 || *t.epsg == 900913)) return true;
  const std::optional<std::string> wkt = t.to_wkt();
  if (!wkt) return false;
  const std::string up = kxbase::ascii_upper(*wkt);
  return up.find("\"MERCATOR_1SP\"") != std::string::npos ||
         up.find("POPULAR VISUALISATION PSEUDO MERCATOR") != std::string::npos;
}

double min_keep(double a, double b) { return std::isnan(b) ? a : std::isnan(a) ? b : std::min(a, b); }
double max_keep(double a, double b) { return std::isnan(b) ? a : std::isnan(a) ? b : std::max(a, b); }

uint64_t round_size(double v) { return to_size(std::round(v)); }

struct Planned {
  Grid grid;
  crs::SpatialRef target;
  std::vector<Source> sources;
};

Result<Planned> plan(const std::vector<WarpSource>& inputs, const WarpOptions& o) {
  if (inputs.empty()) return kxbase::Err(Error::invalid_argument("no source rasters"));
  Planned out;
  for (const WarpSource& in : inputs) {
    const RasterDataset* d = in.dataset;
    Source s;
    s.dataset = d;
    s.reader = in.reader;
    s.crs = o.s_srs ? *o.s_srs : crs::SpatialRef::from_raster_crs(d->raster.crs);
    // The source's full affine: the transformer inverts rotated and sheared
    // grids as well as north-up ones.
    s.geotransform = d->raster.geotransform();
    s.width = d->raster.cols;
    s.height = d->raster.rows;
    out.sources.push_back(std::move(s));
  }
  const std::vector<Source>& src = out.sources;
  out.target = o.t_srs ? *o.t_srs : src[0].crs;
  const crs::SpatialRef& T = out.target;
  for (const Source& s : src)
    if (s.dataset->raster.bands != src[0].dataset->raster.bands)
      return kxbase::Err(Error::invalid_argument("all sources must have the same number of bands"));

  std::optional<std::array<double, 4>> E;
  if (o.te) {
    if (o.te_srs && !o.te_srs->is_empty() && !T.is_empty() && !o.te_srs->same_as(T)) {
      KX_ASSIGN_OR_RETURN(crs::Transformer t, crs::Transformer::make(*o.te_srs, T));
      KX_ASSIGN_OR_RETURN(E, extent_in_target(t, *o.te));
    } else {
      E = *o.te;
    }
  }
  const bool tr_given = o.tr.has_value();
  if (o.crop_to_cutline) {
    if (!o.cutline) return kxbase::Err(Error::invalid_argument("cropping to the cutline needs a cutline"));
    KX_ASSIGN_OR_RETURN(E, crop_extent(*o.cutline, src[0].geotransform, src[0].crs, T, tr_given));
  }
  // Two estimates below read a source's extent and cell size off its
  // north-up terms; a rotated source is refused there rather than misjudged.
  const bool any_rotated = std::any_of(src.begin(), src.end(), [](const Source& s) {
    return !(s.geotransform[2] == 0 && s.geotransform[4] == 0);
  });
  if (any_rotated && E && !o.ts && !o.tr)
    return kxbase::Err(Error::unsupported(
        "warp of a rotated raster to a target extent needs a target size or resolution (ts or tr)"));
  if (src.size() == 1 && !E && is_mercator(T) && src[0].crs.is_geographic() && any_rotated)
    return kxbase::Err(Error::unsupported(
        "warp of a rotated geographic raster to Mercator needs a target extent (te) and size or resolution"));
  if (src.size() == 1 && !E && is_mercator(T) && src[0].crs.is_geographic()) {
    const Geotransform& g = src[0].geotransform;
    const double xa = g[0], xb = g[0] + static_cast<double>(src[0].width) * g[1];
    const double ya = g[3], yb = g[3] + static_cast<double>(src[0].height) * g[5];
    const double mnx = min_keep(xa, xb), mxx = max_keep(xa, xb), mny = min_keep(ya, yb), mxy = max_keep(ya, yb);
    const bool crosses = (mxy > kMercatorLat && mny < kMercatorLat) || (mxy > -kMercatorLat && mny < -kMercatorLat);
    if (mnx >= -180.001 && mxx <= 180.001 && crosses) {
      KX_ASSIGN_OR_RETURN(crs::Transformer t, crs::Transformer::make(src[0].crs, T));
      Result<std::array<double, 2>> a = t.transform(std::max(mnx, -180.0), std::max(mny, -kMercatorLat));
      Result<std::array<double, 2>> b = t.transform(std::min(mxx, 180.0), std::min(mxy, kMercatorLat));
      if (a.ok() && b.ok()) E = std::array<double, 4>{a.value()[0], a.value()[1], b.value()[0], b.value()[1]};
    }
  }

  const uint64_t W = o.ts ? (*o.ts)[0] : 0, H = o.ts ? (*o.ts)[1] : 0;
  const double TX = o.tr ? (*o.tr)[0] : 0, TY = o.tr ? (*o.tr)[1] : 0;
  const bool size_known = (W != 0 && H != 0) || (TX != 0 && TY != 0);
  const bool need_suggested = !(size_known && E);
  const bool want_resolution = E && W == 0 && H == 0 && TX == 0 && TY == 0;

  double R = INFINITY;
  std::array<double, 4> U{};
  // The union of the sources' transformed extents before any rounding to a
  // grid: a grid of a given resolution is sized on it, so that the rounding
  // of the suggested grid never costs the columns and rows it cut off.
  std::array<double, 4> B{};
  std::array<double, 2> P{};
  std::optional<GenImgProj> kept;
  for (size_t k = 0; k < src.size(); ++k) {
    const Source& s = src[k];
    KX_ASSIGN_OR_RETURN(GenImgProj gen, GenImgProj::make(s.geotransform, s.width, s.height, s.crs, T));
    if (want_resolution) {
      const double r = resolution_from_target_extent(*E, gen, s.geotransform);
      if (!std::isnan(r)) R = std::min(R, r);
    }
    if (need_suggested) {
      KX_ASSIGN_OR_RETURN(SuggestedGrid G, suggested_warp_output(gen, s.width, s.height, s.crs, T));
      std::array<double, 4> ext = G.extent, bounds = G.bounds;
      std::array<double, 2> size{G.geotransform[1], std::fabs(G.geotransform[5])};
      const Geotransform& g = s.geotransform;
      if (TX == 0 && TY == 0 && W == 0 && H == 0 && g[2] == 0 && g[4] == 0 && g[5] < 0 &&
          (s.crs.is_empty() || T.is_empty() || s.crs.same_as(T))) {
        ext = {g[0], g[3] + static_cast<double>(s.height) * g[5], g[0] + static_cast<double>(s.width) * g[1], g[3]};
        size = {g[1], std::fabs(g[5])};
        R = INFINITY;
        bounds = ext;
      }
      if (k == 0) {
        U = ext;
        B = bounds;
        P = size;
      } else {
        B[0] = min_keep(B[0], bounds[0]);
        B[1] = min_keep(B[1], bounds[1]);
        B[2] = max_keep(B[2], bounds[2]);
        B[3] = max_keep(B[3], bounds[3]);
        U[0] = min_keep(U[0], ext[0]);
        U[1] = min_keep(U[1], ext[1]);
        U[2] = max_keep(U[2], ext[2]);
        U[3] = max_keep(U[3], ext[3]);
        P[0] = min_keep(P[0], size[0]);
        P[1] = min_keep(P[1], size[1]);
      }
    }
    if (src.size() == 1) kept.emplace(std::move(gen));
  }

  Grid sg;
  std::array<double, 2> sug_size = P;
  if (need_suggested) {
    if (std::isfinite(R)) sug_size = {R, R};
    sg.width = round_size((U[2] - U[0]) / sug_size[0]);
    sg.height = round_size((U[3] - U[1]) / sug_size[1]);
    sg.geotransform = {U[0], sug_size[0], 0, U[3], 0, -sug_size[1]};
  }

  Grid& grid = out.grid;
  if (W != 0 && H != 0 && TX != 0 && TY != 0 && E && std::fabs(((*E)[2] - (*E)[0]) / TX - static_cast<double>(W)) <= 1e-8 &&
      std::fabs(((*E)[3] - (*E)[1]) / TY - static_cast<double>(H)) <= 1e-8) {
    grid.geotransform = {(*E)[0], TX, 0, (*E)[3], 0, -TY};
    grid.width = W;
    grid.height = H;
  } else if (TX != 0 && TY != 0) {
    std::array<double, 4> ext = E ? *E : B;
    if (o.tap) {
      ext[0] = std::floor(ext[0] / TX + 1e-8) * TX;
      ext[1] = std::floor(ext[1] / TY + 1e-8) * TY;
      ext[2] = std::ceil(ext[2] / TX - 1e-8) * TX;
      ext[3] = std::ceil(ext[3] / TY - 1e-8) * TY;
    }
    if (!E && src.size() == 1 && kept) {
      // Border trimming: drop output rows and columns that map outside the source.
      const double sw = static_cast<double>(src[0].width), sh = static_cast<double>(src[0].height);
      for (;;) {
        const uint64_t cols = std::max<uint64_t>(round_size((ext[2] - ext[0]) / TX), 1);
        const uint64_t rows = std::max<uint64_t>(round_size(std::fabs(ext[3] - ext[1]) / TY), 1);
        if (cols <= 1 && rows <= 1) break;
        kept->set_destination({ext[0], TX, 0, ext[3], 0, ext[1] < ext[3] ? -TY : TY});
        auto touches = [&](int edge) {
          const uint64_t count = edge < 2 ? cols : rows;
          for (uint64_t i = 0; i < count; ++i) {
            const double t = static_cast<double>(i) + 0.5;
            double x, y;
            switch (edge) {
              case 0: x = t, y = 0.5; break;
              case 1: x = t, y = static_cast<double>(rows) - 0.5; break;
              case 2: x = 0.5, y = t; break;
              default: x = static_cast<double>(cols) - 0.5, y = t; break;
            }
            const auto p = kept->point(x, y, true);
            if (!p) continue;
            if ((edge == 0 && (*p)[1] >= 0) || (edge == 1 && (*p)[1] <= sh) || (edge == 2 && (*p)[0] >= 0) ||
                (edge == 3 && (*p)[0] <= sw))
              return true;
          }
          return false;
        };
        const bool t0 = touches(0), t1 = touches(1), t2 = touches(2), t3 = touches(3);
        if (t0 && t1 && t2 && t3) break;
        bool stop = false;
        const bool touch[4] = {t0, t1, t2, t3};
        for (int edge = 0; edge < 4 && !stop; ++edge) {
          if (touch[edge]) continue;
          const bool vertical = edge < 2;
          const double step = vertical ? TY : TX;
          const double size = vertical ? std::fabs(ext[3] - ext[1]) : ext[2] - ext[0];
          if (2 * step >= size) {
            stop = true;
            break;
          }
          switch (edge) {
            case 0: ext[3] -= TY; break;
            case 1: ext[1] += TY; break;
            case 2: ext[0] += TX; break;
            default: ext[2] -= TX; break;
          }
        }
        if (stop) break;
      }
    }
    grid.width = std::max<uint64_t>(round_size((ext[2] - ext[0]) / TX), 1);
    grid.height = std::max<uint64_t>(round_size(std::fabs(ext[3] - ext[1]) / TY), 1);
    grid.geotransform = {ext[0], TX, 0, ext[3], 0, ext[1] < ext[3] ? -TY : TY};
  } else if (W == 0 && H == 0) {
    if (!E) {
      grid = sg;
    } else {
      const std::array<double, 4>& e = *E;
      grid.width = std::max<uint64_t>(round_size((e[2] - e[0]) / sug_size[0]), 1);
      grid.height = std::max<uint64_t>(round_size(std::fabs((e[3] - e[1]) / sug_size[1])), 1);
      grid.geotransform = {e[0], (e[2] - e[0]) / static_cast<double>(grid.width), 0, e[3], 0,
                           -(e[3] - e[1]) / static_cast<double>(grid.height)};
    }
  } else {
    const std::array<double, 4> e = E ? *E : U;
    if (W == 0) {
      const double s = std::fabs((e[3] - e[1]) / static_cast<double>(H));
      grid.width = std::max<uint64_t>(round_size((e[2] - e[0]) / s), 1);
      grid.height = H;
      grid.geotransform = {e[0], s, 0, e[3], 0, -(e[3] - e[1]) / static_cast<double>(H)};
    } else if (H == 0) {
      const double s = (e[2] - e[0]) / static_cast<double>(W);
      grid.height = std::max<uint64_t>(round_size(std::fabs(e[3] - e[1]) / s), 1);
      grid.width = W;
      grid.geotransform = {e[0], s, 0, e[3], 0, e[1] < e[3] ? -s : s};
    } else {
      grid.width = W;
      grid.height = H;
      grid.geotransform = {e[0], (e[2] - e[0]) / static_cast<double>(W), 0, e[3], 0,
                           -(e[3] - e[1]) / static_cast<double>(H)};
    }
  }
  if (grid.width == 0 || grid.height == 0) return kxbase::Err(Error::invalid_argument("the output would be empty"));
  return out;
}

std::vector<WarpSource> in_memory(const std::vector<const RasterDataset*>& datasets) {
  std::vector<WarpSource> out;
  for (const RasterDataset* d : datasets) out.push_back({d, nullptr});
  return out;
}

}  // namespace

Result<WarpPlan> plan_output(const std::vector<const RasterDataset*>& sources, const WarpOptions& options) {
  KX_ASSIGN_OR_RETURN(Planned p, plan(in_memory(sources), options));
  return WarpPlan{p.grid, p.target};
}

Result<RasterDataset> warp(const std::vector<const RasterDataset*>& datasets, const WarpOptions& o) {
  return warp_sources(in_memory(datasets), o);
}

namespace {

Result<RasterDataset> warp_unmasked(const std::vector<WarpSource>& inputs, const WarpOptions& o);

}  // namespace

// Sources with a mask are warped with their masked samples as nodata (the
// passes take validity from nodata), and a nodata value chosen for that
// becomes the output's mask again: masked pixels never turn into data.
Result<RasterDataset> warp_sources(const std::vector<WarpSource>& inputs, const WarpOptions& o) {
  bool any = false;
  for (const WarpSource& s : inputs) any = any || (s.dataset && !s.dataset->mask.empty());
  if (!any) return warp_unmasked(inputs, o);
  std::vector<RasterDataset> burnt;
  std::vector<WarpSource> sources = inputs;
  std::vector<MaskBurn> burns(inputs.size());
  burnt.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const RasterDataset* ds = inputs[i].dataset;
    if (!ds || ds->mask.empty()) continue;
    RasterDataset copy = *ds;
    if (const std::optional<double> given = o.srcnodata.value_at(0)) {
      // The given source nodata is what the passes skip: masked samples take it.
      copy.nodata_set = true;
      copy.raster.nodata = *given;
    }
    Result<RasterDataset> b = mask_as_nodata(std::move(copy), burns[i], o.ot);
    if (!b.ok() && inputs.size() == 1) {
      // Every value is data somewhere: the samples are warped as they are
      // and the mask beside them, nearest-neighbour; the output's pixels
      // that no source pixel reaches are masked too.
      RasterDataset plain = *ds;
      plain.mask = RasterMask{};
      KX_ASSIGN_OR_RETURN(RasterDataset out, warp_unmasked({WarpSource{&plain, nullptr}}, o));
      const RasterDataset mask_source = mask_raster(*ds);
      WarpOptions m = o;
      m.ot.reset();
      m.resampling = Resampling::Nearest;
      m.srcnodata = Nodata::none();
      m.dstnodata = Nodata::of({0});
      KX_ASSIGN_OR_RETURN(RasterDataset mask, warp_unmasked({WarpSource{&mask_source, nullptr}}, m));
      out.mask = mask_of_raster(mask, ds->mask.per_dataset());
      return out;
    }
    if (!b.ok()) return kxbase::Err(std::move(b).error());
    burnt.push_back(std::move(b).value());
    sources[i].dataset = &burnt.back();
  }
  KX_ASSIGN_OR_RETURN(RasterDataset out, warp_unmasked(sources, o));
  if (o.dstnodata.kind == Nodata::Kind::Auto && o.srcnodata.kind == Nodata::Kind::Auto) nodata_as_mask(out, burns[0]);
  return out;
}

namespace {

Result<RasterDataset> warp_unmasked(const std::vector<WarpSource>& inputs, const WarpOptions& o) {
  KX_ASSIGN_OR_RETURN(Planned p, plan(inputs, o));
  const Grid& grid = p.grid;
  const size_t bands = p.sources[0].dataset->raster.bands;
  {
    uint64_t px = 0, bytes = 0;
    if (__builtin_mul_overflow(grid.width, grid.height, &px) ||
        __builtin_mul_overflow(px, static_cast<uint64_t>(std::max<size_t>(bands, 1)) * 8, &bytes) ||
        bytes > memory_budget())
      return kxbase::Err(Error::invalid_argument("the output size " + std::to_string(grid.width) + "x" +
                                                 std::to_string(grid.height) + " is too large to hold in memory"));
  }
  const kxraster::DataType type = o.ot ? *o.ot : p.sources[0].dataset->raster.data_type;
  // Each output band's nodata: the given one, else the source band's own
  // (bands of a VRT may differ), as gdalwarp copies them.
  std::vector<std::optional<double>> nodata(bands);
  using K = Nodata::Kind;
  for (size_t b = 0; b < bands; ++b) {
    if (o.dstnodata.kind == K::Values) nodata[b] = o.dstnodata.value_at(b);
    else if (o.dstnodata.kind == K::Auto) {
      if (o.srcnodata.kind == K::Values) nodata[b] = o.srcnodata.value_at(b);
      else if (o.srcnodata.kind == K::Auto) nodata[b] = band_nodata(*p.sources[0].dataset, b);
    }
  }
  const std::optional<double> first_nodata = bands > 0 ? nodata[0] : std::nullopt;
  // The output samples start as each band's nodata (or 0) in the output
  // type, in huge pages, a fill other than +0 written on the pool.
  const size_t n = grid.width * grid.height;
  kxraster::RasterData samples = zeroed_samples(type, n * bands);
  for (size_t b = 0; b < bands; ++b) {
    const double fill = warp_round(nodata[b].value_or(0.0), type);
    if (fill == 0 && !std::signbit(fill)) continue;
    samples.visit([&](auto& v) {
      using T = typename std::decay_t<decltype(v)>::value_type;
      const T value = kxraster::sample_from_f64<T>(fill);
      par::chunks_mut(std::span<T>(v).subspan(b * n, n), chunk_len(n),
                      [&](size_t, std::span<T> part) { std::fill(part.begin(), part.end(), value); });
    });
  }
  for (const Source& s : p.sources) KX_RETURN_IF_ERROR(source_pass(s, grid, p.target, type, nodata, o, samples));
  KX_ASSIGN_OR_RETURN(RasterDataset out, raster_from_samples(grid, std::move(samples), bands, first_nodata, p.target));
  // A placed source or a target CRS places the output, even on the unit grid
  // an image without georeferencing reads as.
  out.raster.grid_stated = !out.raster.crs.is_empty();
  for (const Source& s : p.sources) out.raster.grid_stated = out.raster.grid_stated || s.dataset->raster.grid_stated;
  // The values keep their meaning: the first source's items, descriptions,
  // scales and offsets go with them; the nodata is the output's own.
  const RasterDataset& first = *p.sources[0].dataset;
  out.raster.metadata = first.raster.metadata;
  out.band_attributes = first.band_attributes;
  for (BandAttributes& a : out.band_attributes) {
    a.own_nodata = false;
    a.nodata.reset();
  }
  mark_own_nodata(out.band_attributes, bands, first_nodata, nodata, first_nodata);
  if (std::all_of(out.band_attributes.begin(), out.band_attributes.end(),
                  [](const BandAttributes& a) { return a.empty(); }))
    out.band_attributes.clear();
  return out;
}

}  // namespace

}  // namespace gorvex::ops::warp
