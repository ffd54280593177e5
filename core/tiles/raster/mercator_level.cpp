#include "core/tiles/raster/mercator_level.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "core/ops/warp/warp.h"
#include "core/par.h"

namespace gorvex::tiles::raster {
namespace {

using ops::warp::Nodata;
using ops::Resampling;

// The source's transparency, one byte per pixel, when it has any: its alpha
// band, or the pixels whose colour bands all hold the declared nodata value.
// The reprojection ignores nodata for colour, so without this a nodata
// border would come out as opaque colour in every tile.
struct SourceAlpha {
  const uint8_t* plane = nullptr;
  std::vector<uint8_t> owned;
};

std::optional<SourceAlpha> source_alpha(kxbase::ThreadPool& pool, const RasterDataset& ds, size_t colour_bands) {
  const kxraster::Raster& r = ds.raster;
  const std::vector<uint8_t>& bytes = *r.data.get_if<uint8_t>();
  const size_t n = r.cols * r.rows;
  if (colour_bands < r.bands) return SourceAlpha{bytes.data() + colour_bands * n, {}};
  const double nd = r.nodata;
  if (!ds.nodata_set || !(nd >= 0 && nd <= 255) || nd != std::floor(nd)) return std::nullopt;
  const uint8_t v = static_cast<uint8_t>(nd);
  SourceAlpha out;
  out.owned.assign(n, 0);
  const size_t len = ops::chunk_len(n, pool);
  par::chunks_mut(pool, std::span<uint8_t>(out.owned), len, [&](size_t c, std::span<uint8_t> part) {
    const size_t base = c * len;
    for (size_t i = 0; i < part.size(); ++i) {
      bool all = true;
      for (size_t b = 0; b < colour_bands && all; ++b) all = bytes[b * n + base + i] == v;
      part[i] = all ? 0 : 255;
    }
  });
  out.plane = out.owned.data();
  return out;
}

// The whole-pixel offset of the grid inside the source when the source lies
// on the grid's pixel lattice.
std::optional<std::pair<int64_t, int64_t>> lattice_offset(const kxraster::Raster& r, const LevelGrid& g) {
  const double p = g.pixel;
  if (!(std::fabs(r.cell_size_x - p) < p * 1e-12) || !(std::fabs(r.cell_size_y - p) < p * 1e-12)) return std::nullopt;
  const double dx = (g.west - r.x_min) / p, dy = (r.y_max() - g.north) / p;
  if (!(std::fabs(dx - std::round(dx)) < 1e-8) || !(std::fabs(dy - std::round(dy)) < 1e-8)) return std::nullopt;
  if (std::fabs(dx) > 9e15 || std::fabs(dy) > 9e15) return std::nullopt;
  return std::pair<int64_t, int64_t>{int64_t(std::round(dx)), int64_t(std::round(dy))};
}

// The level copied from a source on its lattice: what the warps give there
// (every output pixel centre on a source pixel centre), without them.
Pixels copy_level(kxbase::ThreadPool& pool, const kxraster::Raster& r, size_t cb, const SourceAlpha* alpha, bool mask, const LevelGrid& g,
                  std::pair<int64_t, int64_t> off) {
  Pixels px;
  px.bands = static_cast<uint8_t>(cb);
  px.width = g.width;
  px.height = g.height;
  const size_t plane = size_t(g.width) * g.height, n = r.cols * r.rows;
  px.color.assign(cb * plane, 0);
  px.alpha.assign(plane, mask ? 0 : 255);
  const std::vector<uint8_t>& bytes = *r.data.get_if<uint8_t>();
  const int64_t c0 = std::max<int64_t>(0, -off.first);
  const int64_t c1 = std::min<int64_t>(int64_t(g.width), int64_t(r.cols) - off.first);
  pool.parallel_for(g.height, [&](size_t y) {
    const int64_t sr = int64_t(y) + off.second;
    if (sr < 0 || sr >= int64_t(r.rows) || c1 <= c0) return;
    const size_t src = size_t(sr) * r.cols + size_t(c0 + off.first), dst = y * g.width + size_t(c0);
    const size_t len = size_t(c1 - c0);
    for (size_t b = 0; b < cb; ++b) std::memcpy(px.color.data() + b * plane + dst, bytes.data() + b * n + src, len);
    if (!mask) return;
    if (alpha) std::memcpy(px.alpha.data() + dst, alpha->plane + src, len);
    else std::memset(px.alpha.data() + dst, 255, len);
  });
  return px;
}

kxraster::RasterConfig grid_config(const kxraster::Raster& r, size_t bands, kxraster::DataType type) {
  kxraster::RasterConfig c;
  c.cols = r.cols;
  c.rows = r.rows;
  c.bands = bands;
  c.x_min = r.x_min;
  c.y_min = r.y_min;
  c.cell_size = r.cell_size_x;
  c.cell_size_y = r.cell_size_y;
  c.nodata = r.nodata;
  c.data_type = type;
  c.crs = r.crs;
  c.metadata = r.metadata;
  return c;
}

Result<std::vector<uint8_t>> warped_bytes(const RasterDataset& src, const ops::warp::WarpOptions& o) {
  KX_ASSIGN_OR_RETURN(RasterDataset out, ops::warp::warp({&src}, o));
  std::vector<uint8_t>* bytes = out.raster.data.get_if<uint8_t>();
  if (!bytes) return kxbase::Err(Error::invalid_data("the reprojection did not give Byte samples"));
  return std::move(*bytes);
}

// Colour under alpha 0 is 0, whatever the kernels left there.
void clear_transparent(kxbase::ThreadPool& pool, Pixels& px) {
  const size_t plane = px.alpha.size();
  pool.parallel_for(px.height, [&](size_t y) {
    for (size_t i = y * px.width; i < (y + 1) * px.width; ++i)
      if (px.alpha[i] == 0)
        for (size_t b = 0; b < px.bands; ++b) px.color[b * plane + i] = 0;
  });
}

}  // namespace

Result<Pixels> warp_level(const RasterDataset& source, const crs::SpatialRef& target, const LevelGrid& g,
                          const LevelOptions& options) {
  kxbase::ThreadPool& pool = options.pool ? *options.pool : kxbase::global_pool();
  const kxraster::Raster& r = source.raster;
  const size_t cb = (r.bands == 2 || r.bands == 4) ? r.bands - 1 : r.bands;
  const std::optional<SourceAlpha> alpha = source_alpha(pool, source, cb);
  const crs::SpatialRef src_crs = crs::SpatialRef::from_raster_crs(r.crs);
  const bool in_mercator = src_crs.epsg && *src_crs.epsg == 3857;
  const bool mask = alpha.has_value() || !in_mercator;

  if (options.direct_copy && src_crs.same_as(target))
    if (const auto off = lattice_offset(r, g)) {
      Pixels px = copy_level(pool, r, cb, alpha ? &*alpha : nullptr, mask, g, *off);
      if (alpha) clear_transparent(pool, px);
      return px;
    }

  ops::warp::WarpOptions o;
  o.t_srs = target;
  o.te = std::array<double, 4>{g.west, g.north - double(g.height) * g.pixel, g.west + double(g.width) * g.pixel,
                               g.north};
  o.ts = std::array<uint64_t, 2>{g.width, g.height};
  o.resampling = options.resampling;
  o.et = 0.125;
  o.memory_limit = 67108864;
  o.srcnodata = Nodata::none();
  o.dstnodata = Nodata::none();
  o.ot = kxraster::DataType::U8;

  Pixels px;
  px.bands = static_cast<uint8_t>(cb);
  px.width = g.width;
  px.height = g.height;
  const size_t n = r.cols * r.rows;
  if (!alpha) {
    // Every band is colour: the source itself is the colour raster.
    KX_ASSIGN_OR_RETURN(px.color, warped_bytes(source, o));
  } else {
    // Colour as 32-bit floats with transparent pixels NaN, the warp's source
    // nodata, so that no kernel mixes their colour into a neighbour.
    const std::vector<uint8_t>& bytes = *r.data.get_if<uint8_t>();
    std::vector<float> colour(cb * n);
    const size_t len = ops::chunk_len(n, pool);
    for (size_t b = 0; b < cb; ++b)
      par::chunks_mut(pool, std::span<float>(colour.data() + b * n, n), len, [&](size_t c, std::span<float> part) {
        const size_t base = c * len;
        for (size_t i = 0; i < part.size(); ++i)
          part[i] = alpha->plane[base + i] == 0 ? NAN : float(bytes[b * n + base + i]);
      });
    KX_ASSIGN_OR_RETURN(kxraster::Raster cr, kxraster::Raster::from_data_native(
                                                 grid_config(r, cb, kxraster::DataType::F32),
                                                 kxraster::RasterData(std::move(colour))));
    const RasterDataset colour_ds{std::move(cr), source.nodata_set, source.driver};
    ops::warp::WarpOptions co = o;
    co.srcnodata = Nodata::of({NAN});
    KX_ASSIGN_OR_RETURN(px.color, warped_bytes(colour_ds, co));
  }

  if (mask) {
    // Nearest, so the mask keeps hard edges; cells the source does not
    // reach stay 0.
    std::vector<uint8_t> plane = alpha ? std::vector<uint8_t>(alpha->plane, alpha->plane + n)
                                       : std::vector<uint8_t>(n, 255);
    KX_ASSIGN_OR_RETURN(kxraster::Raster ar, kxraster::Raster::from_data_native(
                                                 grid_config(r, 1, kxraster::DataType::U8),
                                                 kxraster::RasterData(std::move(plane))));
    const RasterDataset alpha_ds{std::move(ar), false, source.driver};
    ops::warp::WarpOptions ao = o;
    ao.resampling = Resampling::Nearest;
    KX_ASSIGN_OR_RETURN(px.alpha, warped_bytes(alpha_ds, ao));
  } else {
    px.alpha.assign(size_t(g.width) * g.height, 255);
  }
  if (alpha) clear_transparent(pool, px);
  return px;
}

}  // namespace gorvex::tiles::raster
