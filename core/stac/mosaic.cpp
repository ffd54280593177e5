#include "core/stac/mosaic.h"

#include <algorithm>
#include <cmath>

#include "core/info.h"
#include "core/ops/source_read.h"
#include "core/ops/toolkit.h"
#include "core/par.h"
#include "core/pixel.h"
#include "core/sample_buffer.h"
#include "core/stac/document.h"

namespace gorvex::stac {

namespace {

using kxraster::DataType;

uint64_t to_u64(double v) {
  if (!(v > 0)) return 0;  // NaN and negatives
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

// Value range of an integer type as (is signed, bits).
std::pair<bool, int> int_shape(DataType t) {
  switch (t) {
    case DataType::U8: return {false, 8};
    case DataType::I8: return {true, 8};
    case DataType::U16: return {false, 16};
    case DataType::I16: return {true, 16};
    case DataType::U32: return {false, 32};
    case DataType::I32: return {true, 32};
    case DataType::U64: return {false, 64};
    default: return {true, 64};
  }
}

}  // namespace

bool holds(DataType to, DataType from) {
  if (to == from) return true;
  if (to == DataType::F64) return from == DataType::F32 || (from.is_integer() && int_shape(from).second <= 32);
  if (to == DataType::F32) return from.is_integer() && int_shape(from).second <= 16;
  if (from.is_float()) return false;
  const auto [ts, tb] = int_shape(to);
  const auto [fs, fb] = int_shape(from);
  if (ts == fs) return tb >= fb;
  return ts && tb > fb;  // unsigned into a wider signed type
}

Result<lazy::LazyRaster*> Mosaic::reader(MosaicEntry& entry) {
  if (!entry.reader) {
    KX_ASSIGN_OR_RETURN(lazy::LazyRaster r, lazy::LazyRaster::open(entry.item.href));
    // Samples the mosaic's type cannot hold are refused rather than
    // saturated into wrong values.
    if (!holds(data_type, r.data_type()))
      return kxbase::Err(bad("'" + shown(entry.item.href) + "' holds " +
                             std::string(info::data_type_name(r.data_type())) + " samples, which the mosaic's " +
                             std::string(info::data_type_name(data_type)) + " cannot hold"));
    entry.reader.emplace(std::move(r));
  }
  return &*entry.reader;
}

namespace {

// One asset under a window: its place on the grid (in grid pixels) and the
// part of it the window needs, with one pixel of margin.
struct Placement {
  MosaicEntry* entry;
  double sx, sy, w, h;
  uint64_t x0, x1, y0, y1;
};

// Whether the asset's pixels are the grid's: same size, whole-pixel offset.
bool aligned(const Placement& p) {
  const AssetItem& it = p.entry->item;
  auto whole = [](double v) { return std::fabs(v - std::round(v)) < 1e-9; };
  return std::fabs(p.w - static_cast<double>(it.width)) < 1e-9 && std::fabs(p.h - static_cast<double>(it.height)) < 1e-9 &&
         whole(p.sx) && whole(p.sy);
}

// Paints aligned assets straight from their typed samples: a row copy that
// skips the nodata value, one task per block of rows.
template <class T>
void paint_typed(std::span<T> out, const cog::Window& window, const Placement& p, const std::vector<T>& part,
                 size_t band_offset, std::optional<double> nodata) {
  const int64_t W = static_cast<int64_t>(window.width), H = static_cast<int64_t>(window.height);
  const int64_t ox = static_cast<int64_t>(std::llround(p.sx)) + static_cast<int64_t>(p.x0) - static_cast<int64_t>(window.x);
  const int64_t oy = static_cast<int64_t>(std::llround(p.sy)) + static_cast<int64_t>(p.y0) - static_cast<int64_t>(window.y);
  const int64_t pw = static_cast<int64_t>(p.x1 - p.x0), ph = static_cast<int64_t>(p.y1 - p.y0);
  const int64_t c0 = std::max<int64_t>(ox, 0), c1 = std::min<int64_t>(ox + pw, W);
  const int64_t r0 = std::max<int64_t>(oy, 0), r1 = std::min<int64_t>(oy + ph, H);
  if (c1 <= c0 || r1 <= r0) return;
  const size_t rows_per_chunk = std::max<size_t>(1, 65536 / static_cast<size_t>(W));
  std::span<T> rows(out.data() + r0 * W, static_cast<size_t>((r1 - r0) * W));
  const T* src = part.data() + band_offset;
  const bool skip = nodata.has_value();
  const double nd = nodata.value_or(0.0);
  par::chunks_mut(rows, rows_per_chunk * static_cast<size_t>(W), [&](size_t c, std::span<T> chunk) {
    const int64_t first = r0 + static_cast<int64_t>(c * rows_per_chunk);
    const int64_t n = static_cast<int64_t>(chunk.size()) / W;
    for (int64_t r = 0; r < n; ++r) {
      T* dst = chunk.data() + r * W;
      const T* from = src + (first + r - oy) * pw + (c0 - ox);
      if (!skip) {
        std::copy(from, from + (c1 - c0), dst + c0);
        continue;
      }
      for (int64_t j = 0; j < c1 - c0; ++j) {
        const double v = static_cast<double>(from[j]);
        if (std::isnan(nd) ? !std::isnan(v) : v != nd) dst[c0 + j] = from[j];
      }
    }
  });
}

// Bytes of asset windows held at once: assets are read together up to this
// much, then painted, so a huge window does not hold every asset's part.
constexpr uint64_t kBatchBytes = uint64_t{512} << 20;

// `n` samples of `type` set to `fill`, faulted in and filled on the pool.
kxraster::RasterData filled_samples(DataType type, size_t n, double fill) {
  kxraster::RasterData out = zeroed_samples(type, n);
  if (fill == 0) return out;
  out.visit([&](auto& v) {
    using T = typename std::decay_t<decltype(v)>::value_type;
    const T value = kxraster::RasterData::new_filled(type, 1, fill).get_if<T>()->front();
    par::chunks_mut(std::span<T>(v), size_t{1} << 16, [&](size_t, std::span<T> chunk) {
      std::fill(chunk.begin(), chunk.end(), value);
    });
  });
  return out;
}

}  // namespace

Result<kxraster::RasterData> Mosaic::read(size_t, const cog::Window& window, std::span<const uint64_t> bands) {
  const double fill = nodata.value_or(0.0);
  const size_t W = window.width, H = window.height;
  const double x_min = geo_transform[0], cw = geo_transform[1], y_max = geo_transform[3], ch = -geo_transform[5];
  const double wx0 = static_cast<double>(window.x), wy0 = static_cast<double>(window.y);
  const double wx1 = wx0 + static_cast<double>(W), wy1 = wy0 + static_cast<double>(H);

  // The assets under the window and the part of each it needs, in paint
  // order.
  std::vector<Placement> placed;
  for (MosaicEntry& entry : items) {
    const AssetItem& it = entry.item;
    const double sx = (it.min_x - x_min) / cw, sy = (y_max - it.max_y) / ch;
    const double w = (it.max_x - it.min_x) / cw, h = (it.max_y - it.min_y) / ch;
    const double lo_x = std::max(sx, wx0), lo_y = std::max(sy, wy0);
    const double hi_x = std::min(sx + w, wx1), hi_y = std::min(sy + h, wy1);
    if (!(hi_x > lo_x) || !(hi_y > lo_y)) continue;
    const double scale_x = static_cast<double>(it.width) / w, scale_y = static_cast<double>(it.height) / h;
    // The covered part of the asset and one pixel of margin around it.
    const uint64_t x0 = to_u64(std::max(std::floor((lo_x - sx) * scale_x) - 1, 0.0));
    const uint64_t x1 = std::min<uint64_t>(to_u64(std::max(std::ceil((hi_x - sx) * scale_x) + 1, 0.0)), it.width);
    const uint64_t y0 = to_u64(std::max(std::floor((lo_y - sy) * scale_y) - 1, 0.0));
    const uint64_t y1 = std::min<uint64_t>(to_u64(std::max(std::ceil((hi_y - sy) * scale_y) + 1, 0.0)), it.height);
    if (x0 >= x1 || y0 >= y1) continue;
    placed.push_back({&entry, sx, sy, w, h, x0, x1, y0, y1});
  }
  // Their readers, opened together; then checked in paint order, so that
  // the error is the one a reader opened after the other would meet first.
  std::vector<std::optional<Error>> open_errors(placed.size());
  kxbase::global_pool().parallel_for(placed.size(), [&](size_t k) {
    Result<lazy::LazyRaster*> r = reader(*placed[k].entry);
    if (!r.ok()) open_errors[k] = std::move(r).error();
  });
  for (size_t k = 0; k < placed.size(); ++k) {
    if (open_errors[k]) return kxbase::Err(std::move(*open_errors[k]));
    const Placement& p = placed[k];
    KX_ASSIGN_OR_RETURN(auto size, p.entry->reader->level_size(std::nullopt));
    if (size.first < p.x1 || size.second < p.y1)
      return kxbase::Err(bad(shown(p.entry->item.href) + " is " + std::to_string(size.first) + "x" +
                             std::to_string(size.second) + ", smaller than its STAC metadata says"));
  }
  lazy::ReadOptions options;
  options.bands.assign(bands.begin(), bands.end());
  // Reads the parts of a run of placements at once (each asset fetching and
  // decoding its own tiles), then hands them to `paint` in paint order;
  // `alongside` runs during the first run's reads.
  auto read_parts = [&](auto&& alongside, auto&& paint) -> Result<void> {
    bool first = true;
    size_t begin = 0;
    while (begin < placed.size()) {
      size_t end = begin;
      uint64_t bytes = 0;
      while (end < placed.size()) {
        const Placement& p = placed[end];
        const uint64_t b = (p.x1 - p.x0) * (p.y1 - p.y0) * bands.size() * p.entry->reader->data_type().size_bytes();
        if (end > begin && bytes + b > kBatchBytes) break;
        bytes += b;
        ++end;
      }
      std::vector<std::optional<Result<RasterDataset>>> parts(end - begin);
      // The pool hands tasks out in order: `alongside` last, once every
      // read has started.
      kxbase::global_pool().parallel_for(end - begin + (first ? 1 : 0), [&](size_t k) {
        if (k == end - begin) return alongside();
        const Placement& p = placed[begin + k];
        parts[k].emplace(p.entry->reader->read_window(cog::Window{p.x0, p.y0, p.x1 - p.x0, p.y1 - p.y0}, options));
      });
      first = false;
      for (size_t k = 0; k < parts.size(); ++k) {
        if (!parts[k]->ok()) return kxbase::Err(std::move(*parts[k]).error());
        // Assets are placed by their items' north-up boxes: a rotated file
        // cannot be placed so.
        KX_RETURN_IF_ERROR(pixel::require_north_up((*parts[k])->raster, "a STAC mosaic"));
        KX_RETURN_IF_ERROR(paint(placed[begin + k], std::move(*parts[k]).value()));
        parts[k].reset();
      }
      begin = end;
    }
    if (first) alongside();
    return {};
  };

  // Assets whose pixels are the grid's and whose type is the mosaic's are
  // copied as typed samples, with no detour through 64-bit floats.
  const bool typed = std::all_of(placed.begin(), placed.end(), [&](const Placement& p) {
    return aligned(p) && p.entry->reader->data_type() == data_type;
  });
  if (typed) {
    // The output is faulted in and filled while the assets are fetched.
    kxraster::RasterData out = kxraster::RasterData::new_filled(data_type, 0, 0.0);
    auto make_out = [&] { out = filled_samples(data_type, bands.size() * W * H, fill); };
    KX_RETURN_IF_ERROR(read_parts(make_out, [&](const Placement& p, RasterDataset part) -> Result<void> {
      const size_t n = static_cast<size_t>((p.x1 - p.x0) * (p.y1 - p.y0));
      for (size_t k = 0; k < bands.size(); ++k) {
        out.visit([&](auto& dst_all) {
          using T = typename std::decay_t<decltype(dst_all)>::value_type;
          const std::vector<T>* src = part.raster.data.get_if<T>();
          if (!src) return;
          paint_typed(std::span<T>(dst_all.data() + k * W * H, W * H), window, p, *src, k * n, nodata);
        });
      }
      return {};
    }));
    return out;
  }

  std::vector<std::vector<double>> buffers(bands.size(), std::vector<double>(W * H, fill));
  std::vector<double> values;
  ops::Mask mask;
  KX_RETURN_IF_ERROR(read_parts([] {}, [&](const Placement& p, RasterDataset part) -> Result<void> {
    const AssetItem& it = p.entry->item;
    const kxraster::Raster& raster = part.raster;
    for (size_t k = 0; k < bands.size(); ++k) {
      ops::vrt::SourceRead src;
      src.width = p.x1 - p.x0;
      src.height = p.y1 - p.y0;
      src.src_rect = {-static_cast<double>(p.x0), -static_cast<double>(p.y0), static_cast<double>(it.width),
                      static_cast<double>(it.height)};
      src.dst_rect = {p.sx - wx0, p.sy - wy0, p.w, p.h};
      src.data_type = raster.data_type;
      src.resampling = ops::Resampling::Nearest;
      // Without nodata every value is drawn: the typed samples are copied
      // straight when the asset's pixels match the grid's.
      if (!nodata && src.copy_typed(raster, k, W, H, buffers[k])) continue;
      ops::band_f64_into(raster, k, values);
      mask.clear();
      if (nodata) ops::valid_mask_into(values, *nodata, mask);
      src.values = values;
      src.mask = mask;
      src.read(W, H, buffers[k]);
    }
    return {};
  }));
  std::vector<double> all;
  all.reserve(bands.size() * W * H);
  for (auto& b : buffers) all.insert(all.end(), b.begin(), b.end());
  return kxraster::RasterData::from_f64_vec(data_type, std::move(all));
}

}  // namespace gorvex::stac
