#include "core/ops/warp/source_pass.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "base/thread_pool.h"
#include "core/ops/warp/context.h"
#include "core/raster_mask.h"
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

using DT = kxraster::DataType;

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

// The samples a chunk reads: a region of the source (origin, cols × rows,
// row-major per band) as float32 or float64 spans, and its masks.
struct Region {
  uint64_t origin_x = 0, origin_y = 0, cols = 0, rows = 0;
  kxraster::RasterData read;                          // a window from the reader
  std::vector<std::vector<float>> converted_f32;      // 8- and 16-bit integers, converted
  std::vector<std::vector<double>> converted_f64;     // other integer types, converted
  std::vector<std::span<const double>> f64;
  std::vector<std::span<const float>> f32;
  std::vector<Mask> masks;
  std::vector<std::span<const uint8_t>> mask_spans;

  SourceData data(const std::array<double, 2>& scale) const {
    return SourceData{f64, f32, mask_spans, scale[0], scale[1], origin_x, origin_y, static_cast<size_t>(cols)};
  }
};

// What every chunk of one source shares: the per-band nodata, the cutline
// mask over the whole source, and how masks combine.
struct MaskRule {
  std::vector<std::optional<double>> nodata;
  std::optional<Mask> cut;  // whole source, row stride = source width
  uint64_t width = 0;
  bool shared = false;      // one mask from every band's nodata
  bool any = false;         // some band gets a mask
};

// The region's masks: nodata tests on its own samples, ANDed with its part
// of the cutline mask.
void build_masks(const MaskRule& rule, Region& r) {
  const size_t bands = rule.nodata.size();
  const size_t n = static_cast<size_t>(r.cols * r.rows);
  r.masks.assign(bands, Mask{});
  auto cut_part = [&]() {
    if (r.origin_x == 0 && r.origin_y == 0 && r.cols == rule.width) return *rule.cut;
    Mask out(n);
    const uint8_t* c = rule.cut->data();
    kxbase::global_pool().parallel_for(static_cast<size_t>(r.rows), [&](size_t k) {
      const uint8_t* from = c + (r.origin_y + k) * rule.width + r.origin_x;
      std::copy(from, from + r.cols, out.data() + k * r.cols);
    });
    return out;
  };
  auto and_cut = [&](Mask& m) {
    if (!rule.cut) return;
    const uint8_t* c = rule.cut->data();
    kxbase::global_pool().parallel_for(static_cast<size_t>(r.rows), [&](size_t k) {
      const uint8_t* from = c + (r.origin_y + k) * rule.width + r.origin_x;
      uint8_t* to = m.data() + k * r.cols;
      for (size_t i = 0; i < r.cols; ++i) to[i] &= from[i];
    });
  };
  if (rule.shared) {
    Mask m = r.f32.empty() ? shared_mask<double>(r.f64, rule.nodata, n) : shared_mask<float>(r.f32, rule.nodata, n);
    and_cut(m);
    for (size_t b = 0; b < bands; ++b) r.masks[b] = m;
  } else {
    for (size_t b = 0; b < bands; ++b) {
      if (rule.nodata[b]) {
        r.masks[b] = r.f32.empty() ? nodata_mask<double>(r.f64[b], *rule.nodata[b])
                                   : nodata_mask<float>(r.f32[b], *rule.nodata[b]);
        and_cut(r.masks[b]);
      } else if (rule.cut) {
        r.masks[b] = cut_part();
      }
    }
  }
  r.mask_spans.assign(r.masks.begin(), r.masks.end());
}

// Whether a type's samples are all exact in float32 (then windows of it are
// converted to float32, half the memory of float64, with the same values).
bool exact_in_f32(DT t) { return t == DT::U8 || t == DT::I8 || t == DT::U16 || t == DT::I16; }

// Plane b of the region converted from `from(b, k)` (row k's first sample)
// into the region's float buffers, rows in parallel.
template <class W, class S, class From>
void convert_planes(size_t bands, Region& r, std::vector<std::vector<W>>& to, From from) {
  const size_t n = static_cast<size_t>(r.cols * r.rows);
  to.resize(bands);
  for (size_t b = 0; b < bands; ++b) {
    to[b].resize(n);
    W* out = to[b].data();
    kxbase::global_pool().parallel_for(static_cast<size_t>(r.rows), [&](size_t k) {
      const S* in = from(b, k);
      for (size_t i = 0; i < r.cols; ++i) out[k * r.cols + i] = static_cast<W>(in[i]);
    });
    if constexpr (std::is_same_v<W, float>) r.f32.emplace_back(to[b]);
    else r.f64.emplace_back(to[b]);
  }
}

// The region's spans over planes of samples of any type: float32 and
// float64 planes as they are, other types converted through `from`.
template <class S, class From>
void take_planes(const std::vector<S>& samples, size_t bands, size_t n, Region& r, From from) {
  r.f32.clear();
  r.f64.clear();
  if constexpr (std::is_same_v<S, float>) {
    for (size_t b = 0; b < bands; ++b) r.f32.emplace_back(samples.data() + b * n, n);
  } else if constexpr (std::is_same_v<S, double>) {
    for (size_t b = 0; b < bands; ++b) r.f64.emplace_back(samples.data() + b * n, n);
  } else if (exact_in_f32(kxraster::kDataTypeOf<S>)) {
    convert_planes<float, S>(bands, r, r.converted_f32, from);
  } else {
    convert_planes<double, S>(bands, r, r.converted_f64, from);
  }
}

// Spans over `data`, which holds `bands` planes of the region.
void take_samples(const kxraster::RasterData& data, size_t bands, Region& r) {
  const size_t n = static_cast<size_t>(r.cols * r.rows);
  data.visit([&](const auto& samples) {
    using S = typename std::decay_t<decltype(samples)>::value_type;
    take_planes(samples, bands, n, r, [&](size_t b, size_t k) { return samples.data() + b * n + k * r.cols; });
  });
}

// The chunk's source window cut out of an in-memory raster (of a type other
// than float32/float64) and converted.
void take_window(const kxraster::Raster& raster, const Chunk& chunk, Region& r) {
  r.origin_x = chunk.src_col_off, r.origin_y = chunk.src_row_off;
  r.cols = chunk.src_cols, r.rows = chunk.src_rows;
  const size_t plane = raster.cols * raster.rows;
  raster.data.visit([&](const auto& samples) {
    using S = typename std::decay_t<decltype(samples)>::value_type;
    if constexpr (!std::is_same_v<S, float> && !std::is_same_v<S, double>) {
      take_planes(samples, raster.bands, 0, r, [&](size_t b, size_t k) {
        return samples.data() + b * plane + (r.origin_y + k) * raster.cols + r.origin_x;
      });
    }
  });
}

}  // namespace

Result<void> source_pass(const Source& source, const Grid& grid, const crs::SpatialRef& target,
                         kxraster::DataType type, const std::vector<std::optional<double>>& nodata,
                         const WarpOptions& o,
                         kxraster::RasterData& output) {
  KX_ASSIGN_OR_RETURN(GenImgProj gen, GenImgProj::make(source.geotransform, source.width, source.height, source.crs, target));
  gen.set_destination(grid.geotransform);
  const kxraster::Raster& raster = source.dataset->raster;
  const size_t bands = raster.bands;

  MaskRule rule;
  rule.width = source.width;
  rule.nodata.resize(bands);
  for (size_t b = 0; b < bands; ++b) {
    switch (o.srcnodata.kind) {
      case Nodata::Kind::Values: rule.nodata[b] = o.srcnodata.value_at(b); break;
      case Nodata::Kind::None: break;
      case Nodata::Kind::Auto:
        rule.nodata[b] = band_nodata(*source.dataset, b);
        break;
    }
  }
  if (o.cutline) {
    KX_ASSIGN_OR_RETURN(Mask m, cutline_mask(*o.cutline, source.geotransform, source.crs, source.width,
                                             source.height));
    rule.cut = std::move(m);
  }
  const bool all_have =
      std::all_of(rule.nodata.begin(), rule.nodata.end(), [](const auto& v) { return v.has_value(); });
  const bool any_nodata =
      std::any_of(rule.nodata.begin(), rule.nodata.end(), [](const auto& v) { return v.has_value(); });
  rule.shared = o.srcnodata.kind == Nodata::Kind::Values && bands >= 2 && all_have;
  rule.any = any_nodata || rule.cut.has_value();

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
  ctx.src_nodata = any_nodata;
  ctx.dst_nodata = std::any_of(nodata.begin(), nodata.end(), [](const auto& v) { return v.has_value(); });
  ctx.cutline = o.cutline.has_value();
  Sinks sink{{}, type};
  for (size_t b = 0; b < bands; ++b) sink.bands.push_back(Sink{b < nodata.size() ? nodata[b] : std::nullopt, rule.any, type});

  std::vector<Chunk> chunks;
  ctx.collect_chunks(0, 0, grid.width, grid.height, chunks);
  std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) {
    return a.row_off != b.row_off ? a.row_off < b.row_off : a.col_off < b.col_off;
  });

  // In-memory float samples are read where they are, over the whole raster
  // (masks too, built once); other types, and sources read window by window,
  // are loaded chunk by chunk, only the chunk's source window.
  const bool in_place = !source.reader && (raster.data_type == DT::F32 || raster.data_type == DT::F64);
  Region whole;
  if (in_place) {
    whole.cols = source.width, whole.rows = source.height;
    take_samples(raster.data, bands, whole);
    build_masks(rule, whole);
  }
  Region local;
  const bool area = !o.resampling.is_kernel();
  const size_t plane = grid.width * grid.height;
  Result<void> status;
  output.visit([&](auto& samples) {
    using T = typename std::decay_t<decltype(samples)>::value_type;
    for (const Chunk& chunk : chunks) {
      const Region* region = &whole;
      if (!in_place) {
        if (source.reader) {
          Result<kxraster::RasterData> read =
              source.reader->read(chunk.src_col_off, chunk.src_row_off, chunk.src_cols, chunk.src_rows);
          if (!read.ok()) {
            status = kxbase::Err(std::move(read).error());
            return;
          }
          local.read = std::move(read).value();
          local.origin_x = chunk.src_col_off, local.origin_y = chunk.src_row_off;
          local.cols = chunk.src_cols, local.rows = chunk.src_rows;
          if (local.read.len() != bands * chunk.src_cols * chunk.src_rows) {
            status = kxbase::Err(Error::invalid_data("a source window read returned the wrong number of samples"));
            return;
          }
          take_samples(local.read, bands, local);
        } else {
          take_window(raster, chunk, local);
        }
        if (rule.any) build_masks(rule, local);
        else local.mask_spans.assign(bands, {});
        region = &local;
      }
      const SourceData data = region->data(chunk_scale(chunk, gen));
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
  return status;
}

}  // namespace gorvex::ops::warp
