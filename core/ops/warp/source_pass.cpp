#include "core/ops/warp/source_pass.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/thread_pool.h"
#include "core/ops/warp/context.h"
#include "raster_lib/sample_convert.h"

namespace gorvex::ops::warp {

bool grids_aligned(const GenImgProj& gen, const Geotransform& s, const Geotransform& o) {
  if (gen.has_crs_step() || s[2] != 0 || s[4] != 0) return false;
  if (!(std::fabs(s[1] - o[1]) < std::fabs(s[1]) * 1e-12)) return false;
  if (!(std::fabs(s[5] - o[5]) < std::fabs(s[5]) * 1e-12)) return false;
  const double dx = (o[0] - s[0]) / s[1], dy = (o[3] - s[3]) / s[5];
  return std::fabs(dx - std::round(dx)) < 1e-8 && std::fabs(dy - std::round(dy)) < 1e-8;
}

namespace {

// Per-band validity from the band's values, in parallel.
template <class T>
Mask nodata_mask(std::span<const T> values, double nodata) {
  Mask out(values.size(), 0);
  const size_t len = chunk_len(values.size());
  const NodataPredicate valid{nodata};
  par::chunks_mut(std::span<uint8_t>(out), len, [&](size_t c, std::span<uint8_t> part) {
    const T* v = values.data() + c * len;
    for (size_t i = 0; i < part.size(); ++i) part[i] = valid(static_cast<double>(v[i])) ? 1 : 0;
  });
  return out;
}

// One mask for all bands: a pixel is valid when any band holds data.
template <class T>
Mask shared_mask(std::span<const std::span<const T>> bands, const std::vector<std::optional<double>>& nodata, size_t n) {
  Mask out(n, 0);
  const size_t len = chunk_len(n);
  par::chunks_mut(std::span<uint8_t>(out), len, [&](size_t c, std::span<uint8_t> part) {
    const size_t base = c * len;
    for (size_t i = 0; i < part.size(); ++i) {
      uint8_t valid = 0;
      for (size_t b = 0; b < bands.size() && !valid; ++b) {
        const double v = static_cast<double>(bands[b][base + i]), d = *nodata[b];
        valid = !(std::isnan(d) ? std::isnan(v) : v == d);
      }
      part[i] = valid;
    }
  });
  return out;
}

}  // namespace

Result<void> source_pass(const Source& source, const Grid& grid, const crs::SpatialRef& target,
                         kxraster::DataType type, std::optional<double> nodata, const WarpOptions& o,
                         kxraster::RasterData& output) {
  KX_ASSIGN_OR_RETURN(GenImgProj gen, GenImgProj::make(source.geotransform, source.crs, target));
  gen.set_destination(grid.geotransform);
  const kxraster::Raster& raster = source.dataset->raster;
  const size_t bands = raster.bands;
  const size_t n = raster.cols * raster.rows;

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
  // Float32 samples are read in place (exact as 64-bit floats); other types
  // are converted band by band.
  std::vector<std::vector<double>> values;
  std::vector<std::span<const double>> band_spans;
  std::vector<std::span<const float>> f32_spans;
  if (const std::vector<float>* f = raster.data.get_if<float>()) {
    for (size_t b = 0; b < bands; ++b) f32_spans.emplace_back(f->data() + b * n, n);
  } else {
    values.resize(bands);
    for (size_t b = 0; b < bands; ++b) {
      values[b] = band_f64(raster, b);
      band_spans.emplace_back(values[b]);
    }
  }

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
    Mask shared = f32_spans.empty() ? shared_mask<double>(band_spans, band_nodata, n)
                                    : shared_mask<float>(f32_spans, band_nodata, n);
    and_cut(shared);
    for (size_t b = 0; b < bands; ++b) masks[b] = shared;
  } else {
    for (size_t b = 0; b < bands; ++b) {
      if (band_nodata[b]) {
        masks[b] = f32_spans.empty() ? nodata_mask<double>(band_spans[b], *band_nodata[b])
                                     : nodata_mask<float>(f32_spans[b], *band_nodata[b]);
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

  std::vector<std::span<const uint8_t>> mask_spans(masks.begin(), masks.end());
  const bool area = !o.resampling.is_kernel();
  const size_t plane = grid.width * grid.height;
  output.visit([&](auto& samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    for (const Chunk& chunk : chunks) {
      const std::array<double, 2> scale = chunk_scale(chunk, gen);
      SourceData data{band_spans, f32_spans, mask_spans, scale[0], scale[1]};
      const size_t cols = chunk.cols;
      kxbase::global_pool().parallel_for(chunk.rows, [&](size_t r) {
        // The row works in 64-bit floats and stores back into the output
        // type: every stored value came from a 64-bit float, so the round
        // trip of the pixels it leaves alone is exact.
        std::vector<double> scratch(bands * cols);
        std::vector<double*> slices(bands);
        const size_t offset = (chunk.row_off + r) * grid.width + chunk.col_off;
        for (size_t b = 0; b < bands; ++b) {
          slices[b] = scratch.data() + b * cols;
          const T* in = samples.data() + b * plane + offset;
          for (size_t i = 0; i < cols; ++i) slices[b][i] = static_cast<double>(in[i]);
        }
        if (area) ctx.warp_area_row(chunk, data, sink, r, slices);
        else ctx.warp_row(chunk, data, sink, r, slices);
        for (size_t b = 0; b < bands; ++b) {
          T* out = samples.data() + b * plane + offset;
          for (size_t i = 0; i < cols; ++i) out[i] = kxraster::sample_from_f64<T>(slices[b][i]);
        }
      });
    }
  });
  return {};
}

}  // namespace gorvex::ops::warp
