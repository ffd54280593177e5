#include "core/stac/mosaic.h"

#include <cmath>

#include "core/info.h"
#include "core/ops/source_read.h"
#include "core/ops/toolkit.h"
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

Result<kxraster::RasterData> Mosaic::read(size_t, const cog::Window& window, std::span<const uint64_t> bands) {
  const double fill = nodata.value_or(0.0);
  const size_t W = window.width, H = window.height;
  std::vector<std::vector<double>> buffers(bands.size(), std::vector<double>(W * H, fill));
  const double x_min = geo_transform[0], cw = geo_transform[1], y_max = geo_transform[3], ch = -geo_transform[5];
  const double wx0 = static_cast<double>(window.x), wy0 = static_cast<double>(window.y);
  const double wx1 = wx0 + static_cast<double>(W), wy1 = wy0 + static_cast<double>(H);
  std::vector<double> values;
  ops::Mask mask;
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
    KX_ASSIGN_OR_RETURN(lazy::LazyRaster * r, reader(entry));
    KX_ASSIGN_OR_RETURN(auto size, r->level_size(std::nullopt));
    if (size.first < x1 || size.second < y1)
      return kxbase::Err(bad(shown(it.href) + " is " + std::to_string(size.first) + "x" + std::to_string(size.second) +
                             ", smaller than its STAC metadata says"));
    lazy::ReadOptions options;
    options.bands.assign(bands.begin(), bands.end());
    KX_ASSIGN_OR_RETURN(RasterDataset part, r->read_window(cog::Window{x0, y0, x1 - x0, y1 - y0}, options));
    const kxraster::Raster& raster = part.raster;
    for (size_t k = 0; k < bands.size(); ++k) {
      ops::vrt::SourceRead src;
      src.width = x1 - x0;
      src.height = y1 - y0;
      src.src_rect = {-static_cast<double>(x0), -static_cast<double>(y0), static_cast<double>(it.width),
                      static_cast<double>(it.height)};
      src.dst_rect = {sx - wx0, sy - wy0, w, h};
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
  }
  std::vector<double> all;
  all.reserve(bands.size() * W * H);
  for (auto& b : buffers) all.insert(all.end(), b.begin(), b.end());
  return kxraster::RasterData::from_f64_vec(data_type, std::move(all));
}

}  // namespace gorvex::stac
