#include "core/ops/rasterize/rasterize.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "base/cancel.h"
#include "base/number_format.h"
#include "base/pool_prefault.h"
#include "base/thread_pool.h"
#include "core/cancelled.h"
#include "core/ops/rasterize/draw.h"
#include "core/ops/toolkit.h"
#include "core/pixel.h"
#include "raster_lib/raster_data.h"

namespace gorvex::ops::rasterize {

using kxraster::DataType;

Grid Grid::like(const kxraster::Raster& r) {
  Grid g;
  g.srs = crs::SpatialRef::from_raster_crs(r.crs);
  // A rotated grid keeps its terms, which rasterize then refuses.
  g.geotransform = r.geotransform();
  g.width = r.cols;
  g.height = r.rows;
  return g;
}

namespace {

Result<kxvector::BBox> layers_extent(const std::vector<kxvector::Layer>& layers) {
  double min_x = NAN, min_y = NAN, max_x = NAN, max_y = NAN;
  bool any = false;
  // NaN never replaces a number; a number replaces a NaN.
  const auto lo = [](double a, double b) { return std::isnan(a) || b < a ? b : a; };
  const auto hi = [](double a, double b) { return std::isnan(a) || b > a ? b : a; };
  for (const auto& l : layers)
    for (const auto& f : l.features) {
      if (!f.geometry) continue;
      const auto b = f.geometry->bbox();
      if (!b) continue;
      any = true;
      const double bx0 = std::isinf(b->min_x) ? NAN : b->min_x, by0 = std::isinf(b->min_y) ? NAN : b->min_y;
      const double bx1 = std::isinf(b->max_x) ? NAN : b->max_x, by1 = std::isinf(b->max_y) ? NAN : b->max_y;
      if (!std::isnan(bx0)) min_x = lo(min_x, bx0);
      if (!std::isnan(by0)) min_y = lo(min_y, by0);
      if (!std::isnan(bx1)) max_x = hi(max_x, bx1);
      if (!std::isnan(by1)) max_y = hi(max_y, by1);
    }
  if (!any) return kxbase::Err(Error::invalid_argument("could not determine bounds: the layers have no geometries"));
  kxvector::BBox out;
  out.min_x = min_x, out.min_y = min_y, out.max_x = max_x, out.max_y = max_y;
  return out;
}

uint64_t truncate_size(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

template <class T>
Result<std::vector<T>> burn(const std::vector<kxvector::Layer>& layers, const RasterizeOptions& o, const Grid& grid,
                            size_t band_count) {
  const uint64_t W = grid.width, H = grid.height;
  const size_t plane = static_cast<size_t>(W * H);
  const auto init_of = [&](size_t b) {
    return to_sample<T>(b < o.init.size() ? o.init[b] : (o.init.empty() ? 0.0 : o.init.back()));
  };
  // Filled with the first band's initial value as it is made (one pass over
  // the fresh pages, not a clearing and then a fill); later bands that start
  // from another value are filled again.
  // The fresh pages are advised onto huge pages and faulted in on the pool
  // first: a traced line crosses a row, so a page, at nearly every pixel,
  // and with 4 KiB pages most of its writes missed the TLB.
  std::vector<T> out;
  try {
    out.reserve(plane * band_count);
    kxbase::prefault_for_write_on_pool(out.data(), plane * band_count * sizeof(T));
    out.assign(plane * band_count, init_of(0));
  } catch (const std::bad_alloc&) {
    return kxbase::Err(Error::invalid_argument("the output raster is too large (" + std::to_string(W) + "x" +
                                               std::to_string(H) + ", " + std::to_string(band_count) + " bands)"));
  }
  const T first = init_of(0);
  for (size_t b = 1; b < band_count; ++b)
    if (const T v = init_of(b); std::memcmp(&v, &first, sizeof(T)) != 0)  // bits: -0.0 is not 0.0
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(b * plane),
                out.begin() + static_cast<std::ptrdiff_t>((b + 1) * plane), init_of(b));
  const auto& gt = grid.geotransform;
  if (gt[2] != 0 || gt[4] != 0) return kxbase::Err(Error::unsupported("rotated grids are not supported"));
  Coefficients k;
  k.x_scale = 1 / gt[1];
  k.x_offset = -gt[0] / gt[1];
  k.y_scale = 1 / gt[5];
  k.y_offset = -gt[3] / gt[5];
  KX_ASSIGN_OR_RETURN(Prepared prep, prepare_shapes(layers, o, grid.srs, k, band_count));

  kxbase::ThreadPool& pool = kxbase::global_pool();
  const uint64_t threads = std::max<size_t>(pool.size(), 1);
  uint64_t rows_per_band = std::max<uint64_t>(1, (H + threads - 1) / threads);
  // All-touched walks restart at every kRestartRows-th row: bands made of
  // whole pieces never walk rows of another band.
  const uint64_t piece = static_cast<uint64_t>(kRestartRows);
  if (o.all_touched && rows_per_band > piece) rows_per_band = (rows_per_band + piece - 1) / piece * piece;
  const uint64_t bands_of_rows = (H + rows_per_band - 1) / rows_per_band;
  const int32_t Wi = static_cast<int32_t>(W), Hi = static_cast<int32_t>(H);
  // The shapes of each band, in drawing order, sorted out in one pass: a
  // band looks only at the shapes whose rows (with a margin of two for the
  // tracers' rounding) reach it. Shapes with an unknown row range go to
  // every band.
  std::vector<std::vector<uint32_t>> band_shapes(static_cast<size_t>(bands_of_rows));
  for (size_t i = 0; i < prep.shapes.size(); ++i) {
    const Shape& shape = prep.shapes[i].second;
    uint64_t first_band = 0, last_band = bands_of_rows - 1;
    if (std::isfinite(shape.row_min) && std::isfinite(shape.row_max)) {
      const double lo = std::floor(shape.row_min) - 2, hi = std::floor(shape.row_max) + 2;
      if (hi < 0 || lo >= static_cast<double>(H)) continue;
      first_band = lo <= 0 ? 0 : static_cast<uint64_t>(lo) / rows_per_band;
      last_band = std::min<uint64_t>(bands_of_rows - 1, hi >= static_cast<double>(H) ? bands_of_rows - 1
                                                                                    : static_cast<uint64_t>(hi) / rows_per_band);
    }
    for (uint64_t j = first_band; j <= last_band; ++j) band_shapes[j].push_back(static_cast<uint32_t>(i));
  }
  pool.parallel_for(static_cast<size_t>(bands_of_rows), [&](size_t j) {
    Burner<T> b;
    b.row_offset = static_cast<int64_t>(j * rows_per_band);
    b.rows = static_cast<int64_t>(std::min<uint64_t>(rows_per_band, H - j * rows_per_band));
    b.width = static_cast<int64_t>(W);
    b.add = o.add;
    for (size_t band = 0; band < band_count; ++band)
      b.bands.emplace_back(out.data() + band * plane + static_cast<size_t>(b.row_offset) * W,
                           static_cast<size_t>(b.rows) * W);
    size_t drawn = 0;
    for (const uint32_t i : band_shapes[j]) {
      if ((++drawn & 1023) == 0 && kxbase::cancel_requested()) return;
      const auto& [index, shape] = prep.shapes[i];
      b.set_values(prep.values[index]);
      draw_shape(b, shape, Wi, Hi, o.all_touched);
    }
  });
  KX_RETURN_IF_ERROR(check_cancelled());
  return out;
}

template <class T>
Result<kxraster::RasterData> burn_data(const std::vector<kxvector::Layer>& layers, const RasterizeOptions& o,
                                       const Grid& grid, size_t band_count) {
  KX_ASSIGN_OR_RETURN(std::vector<T> samples, burn<T>(layers, o, grid, band_count));
  return kxraster::RasterData(std::move(samples));
}

}  // namespace

Result<Grid> compute_grid(const std::vector<kxvector::Layer>& layers, const RasterizeOptions& o) {
  Grid g;
  g.srs = o.a_srs ? *o.a_srs : (layers.empty() ? crs::SpatialRef{} : crs::SpatialRef::from_layer(layers.front()));
  uint64_t w = o.ts ? (*o.ts)[0] : 0, h = o.ts ? (*o.ts)[1] : 0;
  std::optional<kxvector::BBox> extent;
  if ((w == 0) != (h == 0)) {
    KX_ASSIGN_OR_RETURN(kxvector::BBox e, layers_extent(layers));
    extent = e;
    const double W = e.max_x - e.min_x, H = e.max_y - e.min_y;
    if (W == 0 || H == 0) return kxbase::Err(Error::invalid_argument("cannot calculate size from layer extent"));
    if (w != 0) h = truncate_size(H / (W / static_cast<double>(w)));
    else w = truncate_size(W / (H / static_cast<double>(h)));
  }
  const double rx = o.tr ? (*o.tr)[0] : 0, ry = o.tr ? (*o.tr)[1] : 0;
  double min_x, min_y, max_x, max_y;
  if (o.te) {
    min_x = (*o.te)[0], min_y = (*o.te)[1], max_x = (*o.te)[2], max_y = (*o.te)[3];
  } else {
    if (!extent) {
      KX_ASSIGN_OR_RETURN(kxvector::BBox e, layers_extent(layers));
      extent = e;
    }
    min_x = extent->min_x, min_y = extent->min_y, max_x = extent->max_x, max_y = extent->max_y;
    if (!o.tap && rx != 0 && ry != 0) {
      min_x -= rx / 2, max_x += rx / 2, min_y -= ry / 2, max_y += ry / 2;
    }
  }
  double res_x, res_y;
  if (rx == 0 && ry == 0) {
    if (w == 0 || h == 0) return kxbase::Err(Error::invalid_argument("give the output size or resolution"));
    res_x = (max_x - min_x) / static_cast<double>(w);
    res_y = (max_y - min_y) / static_cast<double>(h);
  } else {
    res_x = rx, res_y = ry;
    if (o.tap && rx != 0 && ry != 0) {
      min_x = std::floor(min_x / rx) * rx;
      min_y = std::floor(min_y / ry) * ry;
      max_x = std::ceil(max_x / rx) * rx;
      max_y = std::ceil(max_y / ry) * ry;
    }
  }
  if (res_x == 0 || res_y == 0) return kxbase::Err(Error::invalid_argument("could not determine the resolution"));
  if (w == 0 && h == 0) {
    const double vx = (max_x - min_x) / res_x + 0.5, vy = (max_y - min_y) / res_y + 0.5;
    if (!(vx >= 1 && vx < 2147483647.0 && vy >= 1 && vy < 2147483647.0))
      return kxbase::Err(Error::invalid_argument("invalid computed output raster size: " +
                                                 kxbase::format_shortest(vx) + " x " + kxbase::format_shortest(vy)));
    w = static_cast<uint64_t>(vx);
    h = static_cast<uint64_t>(vy);
  }
  g.geotransform = {min_x, res_x, 0, max_y, 0, -res_y};
  g.width = w;
  g.height = h;
  return g;
}

Result<RasterDataset> rasterize(const std::vector<kxvector::Layer>& layers, const RasterizeOptions& o) {
  if (layers.empty()) return kxbase::Err(Error::invalid_argument("no layer to rasterize"));
  if (!o.attribute && o.burn.empty())
    return kxbase::Err(Error::invalid_argument("give a burn value or an attribute to burn"));
  if (o.attribute && !o.burn.empty())
    return kxbase::Err(Error::invalid_argument("give burn values or an attribute, not both"));
  Grid grid;
  if (o.like) {
    grid = *o.like;
  } else {
    KX_ASSIGN_OR_RETURN(grid, compute_grid(layers, o));
  }
  const size_t band_count = std::max<size_t>(o.burn.size(), 1);
  const DataType type = o.ot.value_or(DataType::F64);
  // A grid without pixels, or one the machine cannot hold, is refused before
  // anything is allocated.
  if (grid.width == 0 || grid.height == 0 || grid.width > 2147483647u || grid.height > 2147483647u)
    return kxbase::Err(Error::invalid_argument("the output raster is empty or too large (" +
                                               std::to_string(grid.width) + "x" + std::to_string(grid.height) + ")"));
  const unsigned __int128 bytes = static_cast<unsigned __int128>(grid.width) * grid.height * band_count *
                                  kxraster::DataType(type).size_bytes();
  if (bytes > memory_budget())
    return kxbase::Err(Error::invalid_argument("the output raster is too large (" + std::to_string(grid.width) + "x" +
                                               std::to_string(grid.height) + ", " + std::to_string(band_count) +
                                               " bands)"));
  Result<kxraster::RasterData> data = kxbase::Err(Error::invalid_argument("unsupported data type"));
  switch (type.value()) {
    case DataType::U8: data = burn_data<uint8_t>(layers, o, grid, band_count); break;
    case DataType::I8: data = burn_data<int8_t>(layers, o, grid, band_count); break;
    case DataType::U16: data = burn_data<uint16_t>(layers, o, grid, band_count); break;
    case DataType::I16: data = burn_data<int16_t>(layers, o, grid, band_count); break;
    case DataType::U32: data = burn_data<uint32_t>(layers, o, grid, band_count); break;
    case DataType::I32: data = burn_data<int32_t>(layers, o, grid, band_count); break;
    case DataType::U64: data = burn_data<uint64_t>(layers, o, grid, band_count); break;
    case DataType::I64: data = burn_data<int64_t>(layers, o, grid, band_count); break;
    case DataType::F32: data = burn_data<float>(layers, o, grid, band_count); break;
    case DataType::F64: data = burn_data<double>(layers, o, grid, band_count); break;
  }
  if (!data.ok()) return kxbase::Err(std::move(data).error());
  kxraster::RasterConfig cfg;
  cfg.cols = grid.width;
  cfg.rows = grid.height;
  cfg.bands = band_count;
  cfg.x_min = grid.geotransform[0];
  cfg.y_min = grid.geotransform[3] + static_cast<double>(grid.height) * grid.geotransform[5];
  cfg.cell_size = grid.geotransform[1];
  cfg.cell_size_y = std::fabs(grid.geotransform[5]);
  // No nodata unless the caller gives one: the pixels no geometry reaches
  // keep the fill value, and a burn of that value stays a valid pixel.
  cfg.nodata = o.nodata.value_or(0.0);
  cfg.data_type = type;
  cfg.crs = grid.srs.to_crs_info();
  KX_ASSIGN_OR_RETURN(kxraster::Raster raster, pixel::raster_from_data(std::move(cfg), std::move(data).value()));
  RasterDataset ds;
  ds.raster = std::move(raster);
  ds.nodata_set = o.nodata.has_value();
  ds.driver = formats::RasterDriver::GTiff;
  return ds;
}

}  // namespace gorvex::ops::rasterize
