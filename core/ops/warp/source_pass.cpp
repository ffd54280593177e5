#include "core/ops/warp/source_pass.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/thread_pool.h"
#include "core/ops/warp/context.h"

namespace gorvex::ops::warp {

bool grids_aligned(const GenImgProj& gen, const Geotransform& s, const Geotransform& o) {
  if (gen.has_crs_step() || s[2] != 0 || s[4] != 0) return false;
  if (!(std::fabs(s[1] - o[1]) < std::fabs(s[1]) * 1e-12)) return false;
  if (!(std::fabs(s[5] - o[5]) < std::fabs(s[5]) * 1e-12)) return false;
  const double dx = (o[0] - s[0]) / s[1], dy = (o[3] - s[3]) / s[5];
  return std::fabs(dx - std::round(dx)) < 1e-8 && std::fabs(dy - std::round(dy)) < 1e-8;
}

Result<void> source_pass(const Source& source, const Grid& grid, const crs::SpatialRef& target,
                         kxraster::DataType type, std::optional<double> nodata, const WarpOptions& o,
                         std::span<double* const> outputs) {
  KX_ASSIGN_OR_RETURN(GenImgProj gen, GenImgProj::make(source.geotransform, source.crs, target));
  gen.set_destination(grid.geotransform);
  const kxraster::Raster& raster = source.dataset->raster;
  const size_t bands = raster.bands;

  std::vector<std::optional<double>> band_nodata(bands);
  for (size_t b = 0; b < bands; ++b) {
    switch (o.srcnodata.kind) {
      case Nodata::Kind::Values: band_nodata[b] = o.srcnodata.value_at(b); break;
      case Nodata::Kind::None: break;
      case Nodata::Kind::Auto:
        if (source.dataset->nodata_set) band_nodata[b] = raster.nodata;
        break;
    }
  }
  std::vector<std::vector<double>> values(bands);
  for (size_t b = 0; b < bands; ++b) values[b] = band_f64(raster, b);

  std::optional<Mask> cut;
  if (o.cutline) {
    KX_ASSIGN_OR_RETURN(Mask m, cutline_mask(*o.cutline, source.geotransform, source.crs, source.width,
                                             source.height));
    cut = std::move(m);
  }
  auto and_cut = [&](Mask& m) {
    if (!cut) return;
    const uint8_t* c = cut->data();
    const size_t len = chunk_len(m.size());
    par::chunks_mut(std::span<uint8_t>(m), len, [&](size_t k, std::span<uint8_t> part) {
      const size_t base = k * len;
      for (size_t i = 0; i < part.size(); ++i) part[i] &= c[base + i];
    });
  };
  std::vector<Mask> masks(bands);
  const bool all_have = std::all_of(band_nodata.begin(), band_nodata.end(), [](const auto& v) { return v.has_value(); });
  if (o.srcnodata.kind == Nodata::Kind::Values && bands >= 2 && all_have) {
    // One mask for all bands: a pixel is valid when any band holds data.
    const size_t n = raster.cols * raster.rows;
    Mask shared(n, 0);
    const size_t len = chunk_len(n);
    par::chunks_mut(std::span<uint8_t>(shared), len, [&](size_t k, std::span<uint8_t> part) {
      const size_t base = k * len;
      for (size_t i = 0; i < part.size(); ++i) {
        uint8_t valid = 0;
        for (size_t b = 0; b < bands && !valid; ++b) {
          const double v = values[b][base + i], d = *band_nodata[b];
          const bool match = std::isnan(d) ? std::isnan(v) : v == d;
          valid = !match;
        }
        part[i] = valid;
      }
    });
    and_cut(shared);
    for (size_t b = 0; b < bands; ++b) masks[b] = shared;
  } else {
    for (size_t b = 0; b < bands; ++b) {
      if (band_nodata[b]) {
        masks[b] = valid_mask(values[b], *band_nodata[b]);
        and_cut(masks[b]);
      } else if (cut) {
        masks[b] = *cut;
      }
    }
  }
  bool any_mask = false;
  for (const Mask& m : masks) any_mask = any_mask || !m.empty();

  const Approx approx(gen, o.et);
  WarpContext ctx;
  ctx.approx = &approx;
  ctx.src_width = source.width;
  ctx.src_height = source.height;
  ctx.memory_limit = o.memory_limit;
  ctx.band_count = bands;
  ctx.sample_bits = sample_bits_of(type);
  ctx.exact = &gen;
  ctx.resampling = o.resampling;
  ctx.aligned = grids_aligned(gen, source.geotransform, grid.geotransform);
  ctx.src_nodata = std::any_of(band_nodata.begin(), band_nodata.end(), [](const auto& v) { return v.has_value(); });
  ctx.dst_nodata = nodata.has_value();
  ctx.cutline = o.cutline.has_value();
  Sink sink{nodata, any_mask, type};

  std::vector<Chunk> chunks;
  ctx.collect_chunks(0, 0, grid.width, grid.height, chunks);
  std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) {
    return a.row_off != b.row_off ? a.row_off < b.row_off : a.col_off < b.col_off;
  });

  std::vector<std::span<const double>> band_spans(values.begin(), values.end());
  std::vector<std::span<const uint8_t>> mask_spans(masks.begin(), masks.end());
  const bool area = !o.resampling.is_kernel();
  for (const Chunk& chunk : chunks) {
    const std::array<double, 2> scale = chunk_scale(chunk, gen);
    SourceData data{band_spans, mask_spans, scale[0], scale[1]};
    kxbase::global_pool().parallel_for(chunk.rows, [&](size_t r) {
      double* row_out[64];
      std::vector<double*> heap;
      double** slices = row_out;
      if (bands > 64) {
        heap.resize(bands);
        slices = heap.data();
      }
      const size_t offset = (chunk.row_off + r) * grid.width + chunk.col_off;
      for (size_t b = 0; b < bands; ++b) slices[b] = outputs[b] + offset;
      const std::span<double* const> outs(slices, bands);
      if (area) ctx.warp_area_row(chunk, data, sink, r, outs);
      else ctx.warp_row(chunk, data, sink, r, outs);
    });
  }
  return {};
}

}  // namespace gorvex::ops::warp
