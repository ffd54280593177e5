#include "core/ops/translate.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/number_format.h"
#include "core/crs/transformer.h"
#include "core/lazy/lazy_raster.h"
#include "core/ops/source_read.h"
#include "core/ops/text_number.h"
#include "core/ops/toolkit.h"
#include "core/par.h"
#include "core/sample_buffer.h"
#include "raster_lib/sample_convert.h"

namespace gorvex::ops::translate {
namespace {

using kxraster::DataType;

// A source nodata carried into another sample type saturates at that type's
// range, as the cells do (a float DEM's -9999 is 0 in uint8, as GDAL clamps it):
// a nodata the output type cannot hold would mark no cell.
double nodata_in_type(double nodata, DataType type) {
  if (type == DataType::F64) return nodata;
  if (type == DataType::F32) {
    const double top = std::numeric_limits<float>::max();
    return std::isfinite(nodata) ? std::clamp(nodata, -top, top) : nodata;
  }
  if (std::isnan(nodata)) return 0;
  const TypeRange r = integer_range(type);
  return std::clamp(std::trunc(nodata), r.lo, r.hi);
}

// Truncation toward zero into an unsigned size, negative and NaN giving 0.
uint64_t to_size(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

// A number as a window message shows it: shortest digits, whole values with ".0".
std::string show(double v) { return kxbase::format_shortest_debug(v); }

std::string show_window(const std::array<double, 4>& w) {
  return "(" + show(w[0]) + ", " + show(w[1]) + ", " + show(w[2]) + ", " + show(w[3]) + ")";
}

bool nearest_like(const std::optional<Resampling>& r) { return !r || *r == Resampling::Nearest; }

// The destination range of automatic scaling by output type.
std::pair<double, double> type_scale_range(DataType t) {
  switch (t) {
    case DataType::U64: return {0, 18446744073709551616.0 - 2048};
    case DataType::I64: return {-(9223372036854775808.0 - 1024), 9223372036854775808.0 - 2048};
    case DataType::F32:
    case DataType::F64: return {0, 1};
    default: {
      const TypeRange r = integer_range(t);
      return {r.lo, r.hi};
    }
  }
}

}  // namespace

Result<Size> Size::parse(std::string_view text) {
  if (!text.empty() && text.back() == '%') {
    if (std::optional<double> p = parse_decimal(trim_unicode(text.substr(0, text.size() - 1)))) return of_percent(*p);
  } else if (std::optional<uint64_t> n = parse_unsigned(trim_unicode(text))) {
    return of_pixels(*n);
  }
  return kxbase::Err(Error::invalid_argument("invalid size '" + std::string(text) + "'"));
}

namespace {

Result<RasterDataset> run(const RasterDataset& source, const WindowReader* fetch, const TranslateOptions& o) {
  const kxraster::Raster& src = source.raster;
  // A rotated grid is cut and resized in pixel space, its affine carried
  // along; a window or resolution in CRS units has no meaning on it.
  const bool rotated = src.is_rotated();
  if (rotated && (o.projwin || o.tr))
    return kxbase::Err(Error::unsupported(
        "translate of a rotated raster takes srcwin and outsize: projwin and tr need a north-up grid, and this "
        "raster's geotransform is rotated"));
  const double cols = static_cast<double>(src.cols), rows = static_cast<double>(src.rows);
  const double ox = src.x_min, pw = src.cell_size_x;
  const double oy = src.y_min + rows * src.cell_size_y, ph = -src.cell_size_y;

  // 1-2. The source window.
  std::array<double, 4> win = o.srcwin.value_or(std::array<double, 4>{0, 0, cols, rows});
  if (o.projwin) {
    double ulx = (*o.projwin)[0], uly = (*o.projwin)[1], lrx = (*o.projwin)[2], lry = (*o.projwin)[3];
    const crs::SpatialRef src_crs = crs::SpatialRef::from_raster_crs(src.crs);
    if (o.projwin_srs && !src_crs.is_empty() && !o.projwin_srs->same_as(src_crs)) {
      KX_ASSIGN_OR_RETURN(crs::Transformer t, crs::Transformer::make(*o.projwin_srs, src_crs));
      KX_ASSIGN_OR_RETURN(auto b, extent_in_target(t, {ulx, lry, lrx, uly}));
      ulx = b[0];
      uly = b[3];
      lrx = b[2];
      lry = b[1];
    }
    const double col = (ulx - ox) / pw, row = (uly - oy) / ph;
    if (!nearest_like(o.resampling)) {
      win = {col, row, (lrx - ulx) / pw, (lry - uly) / ph};
    } else {
      // Whole source pixels: the offsets snap down (a hair's tolerance for
      // bounds that sit on a pixel edge), the lengths to the nearest whole
      // count of the requested extent, so a window half a pixel off the grid
      // keeps its size instead of growing a row.
      const double xo = std::floor(col + 0.001), yo = std::floor(row + 0.001);
      win = {xo, yo, std::floor((lrx - ulx) / pw + 0.5), std::floor((lry - uly) / ph + 0.5)};
    }
  }
  // 3-4.
  if (!(win[2] > 0 && win[3] > 0))
    return kxbase::Err(Error::invalid_argument("the source window " + show_window(win) + " is empty"));
  if (win[0] + win[2] <= 0 || win[1] >= rows || win[0] >= cols || win[1] + win[3] <= 0)
    return kxbase::Err(
        Error::invalid_argument("the source window " + show_window(win) + " falls completely outside the raster"));

  // 5. Output size.
  uint64_t W = 0, H = 0;
  if (o.tr) {
    W = to_size(win[2] / (*o.tr)[0] * pw + 0.5);
    H = to_size(win[3] / (*o.tr)[1] * std::fabs(ph) + 0.5);
  } else if (!o.outsize) {
    W = to_size(std::ceil(win[2] - 0.001));
    H = to_size(std::ceil(win[3] - 0.001));
  } else {
    const auto& [ws, hs] = *o.outsize;
    const auto dim = [](const Size& s, double extent) {
      return s.kind == Size::Kind::Pixels ? s.pixels : to_size(s.percent / 100 * extent);
    };
    W = dim(ws, win[2]);
    H = dim(hs, win[3]);
    if (ws.is_zero()) W = to_size(static_cast<double>(H) * win[2] / win[3] + 0.5);
    else if (hs.is_zero()) H = to_size(win[3] * static_cast<double>(W) / win[2] + 0.5);
  }
  if (W == 0 || H == 0)
    return kxbase::Err(
        Error::invalid_argument("the output size " + std::to_string(W) + "x" + std::to_string(H) + " is empty"));

  // 7. Bands (checked before any buffer is made).
  std::vector<size_t> bands = o.bands;
  if (bands.empty())
    for (size_t b = 1; b <= src.bands; ++b) bands.push_back(b);
  for (size_t b : bands)
    if (b == 0 || b > src.bands)
      return kxbase::Err(Error::invalid_argument("band " + std::to_string(b) + " does not exist (the raster has " +
                                                 std::to_string(src.bands) + ")"));

  // The band buffers must fit: one per output band plus the source band.
  {
    uint64_t px = 0, bytes = 0;
    if (__builtin_mul_overflow(W, H, &px) || __builtin_mul_overflow(px, (bands.size() + 1) * 8, &bytes) ||
        bytes > memory_budget())
      return kxbase::Err(Error::invalid_argument("the output size " + std::to_string(W) + "x" + std::to_string(H) +
                                                 " is too large to hold in memory"));
  }

  // 6. Output geotransform.
  std::array<double, 6> gt;
  std::optional<std::array<double, 6>> turned;  // the affine of a rotated output
  if (o.a_ullr) {
    const auto& u = *o.a_ullr;
    gt = {u[0], (u[2] - u[0]) / double(W), 0, u[1], 0, (u[3] - u[1]) / double(H)};
  } else if (rotated) {
    // The window's origin, each axis's steps scaled by its size ratio; the
    // result is assembled on a unit grid and then given these terms.
    const std::array<double, 6> g = src.geotransform();
    const double rx = win[2] / double(W), ry = win[3] / double(H);
    turned = {g[0] + win[0] * g[1] + win[1] * g[2], g[1] * rx, g[2] * ry,
              g[3] + win[0] * g[4] + win[1] * g[5], g[4] * rx, g[5] * ry};
    gt = {0, 1, 0, double(H), 0, -1};
  } else {
    gt = {ox + win[0] * pw, pw * win[2] / double(W), 0, oy + win[1] * ph, 0, ph * win[3] / double(H)};
    if (o.tr) {
      gt[1] = (*o.tr)[0];
      gt[5] = gt[5] > 0 ? (*o.tr)[1] : -(*o.tr)[1];
    }
  }

  // 8. Type and nodata.
  const DataType out_type = o.ot.value_or(src.data_type);
  std::optional<double> out_nodata;
  switch (o.a_nodata.kind) {
    case NodataAssign::Kind::Assign: out_nodata = o.a_nodata.value; break;
    case NodataAssign::Kind::Remove: break;
    case NodataAssign::Kind::Keep:
      if (source.nodata_set) out_nodata = nodata_in_type(src.nodata, out_type);
      break;
  }
  const double fill = out_nodata.value_or(0.0);

  // 9. Destination size in output pixels.
  double dst_w = double(W), dst_h = double(H);
  if (o.tr && !nearest_like(o.resampling)) {
    dst_w = pw * win[2] / (*o.tr)[0];
    dst_h = std::fabs(ph / (*o.tr)[1]) * win[3];
  }

  // 10. The window clipped to the raster.
  double cx = std::max(win[0], 0.0), cw = win[0] < 0 ? win[2] + win[0] : win[2];
  if (cx + cw > cols) cw = cols - cx;
  double cy = std::max(win[1], 0.0), ch = win[1] < 0 ? win[3] + win[1] : win[3];
  if (cy + ch > rows) ch = rows - cy;
  const bool clip_x = cx != win[0] || cw != win[2], clip_y = cy != win[1] || ch != win[3];
  std::array<double, 4> dst_rect{0, 0, dst_w, dst_h};
  if (clip_x || clip_y) {
    if (cw <= 0 || ch <= 0)
      return kxbase::Err(Error::invalid_argument("the source window does not intersect the raster"));
    if (clip_x) dst_rect[0] = (cx - win[0]) * dst_w / win[2], dst_rect[2] = dst_w / win[2] * cw;
    if (clip_y) dst_rect[1] = (cy - win[1]) * dst_h / win[3], dst_rect[3] = dst_h / win[3] * ch;
  }

  // 11. Bands. Only the source block the window reaches is read: the
  // clipped window plus the reach of the widest kernel (which grows with the
  // reduction factor), so no tap is cut short where the full band would have
  // given it. Automatic scaling takes its range from whole rows, so it keeps
  // every column.
  const bool scaling = o.scale.has_value() || o.exponent.has_value();
  const bool auto_scale = scaling && !(o.scale && !o.scale->automatic);
  const bool resampled = !nearest_like(o.resampling);
  const size_t out_n = static_cast<size_t>(W) * static_cast<size_t>(H);
  // Nearest over whole pixels reads only the window itself; over fractional
  // ones the rounding of the window may take a pixel more on either side.
  const bool nearest = !resampled && !scaling;
  const bool whole = std::floor(cx) == cx && std::floor(cy) == cy && std::floor(cw) == cw && std::floor(ch) == ch;
  const double near_reach = whole ? 0 : 2;
  const double rows_per_out = ch / std::max(dst_rect[3], 1e-300);
  const double reach = nearest ? near_reach : std::ceil(3 * std::max(1.0, rows_per_out)) + 2;
  const size_t row0 = static_cast<size_t>(std::max(0.0, std::floor(cy) - reach));
  const size_t row1 = static_cast<size_t>(std::min(rows, std::ceil(cy + ch) + reach));
  size_t col0 = 0, col1 = src.cols;
  if (!auto_scale) {
    const double cols_per_out = cw / std::max(dst_rect[2], 1e-300);
    const double reach_x = nearest ? near_reach : std::ceil(3 * std::max(1.0, cols_per_out)) + 2;
    col0 = static_cast<size_t>(std::max(0.0, std::floor(cx) - reach_x));
    col1 = static_cast<size_t>(std::min(cols, std::ceil(cx + cw) + reach_x));
  }
  const size_t block_w = col1 - col0, block_h = row1 - row0;

  const Resampling method = o.resampling.value_or(Resampling::Nearest);
  const bool masked = source.nodata_set && (scaling || resampled);
  const DataType t = src.data_type;
  // The read of output band k from block samples at `offset` in `data`, rows
  // `pitch` apart.
  auto band_read = [&](const kxraster::RasterData* data, size_t offset, size_t pitch) {
    vrt::SourceRead read;
    if (source.nodata_set && !scaling) read.nodata = src.nodata;
    read.width = block_w;
    read.height = block_h;
    read.src_rect = {cx - static_cast<double>(col0), cy - static_cast<double>(row0), cw, ch};
    read.dst_rect = dst_rect;
    read.complex = scaling;
    read.data_type = t;
    read.resampling = method;
    read.typed = data;
    read.typed_offset = offset;
    read.typed_pitch = pitch;
    if (masked) read.typed_nodata = src.nodata;
    return read;
  };
  const vrt::SourceRead probe = band_read(&src.data, 0, block_w);
  const std::optional<vrt::SourceWindow> drawn =
      probe.window(static_cast<double>(W), static_cast<double>(H), static_cast<size_t>(W), static_cast<size_t>(H));
  std::vector<uint64_t> wanted(bands.begin(), bands.end());
  auto fetch_rows = [&](size_t lo, size_t hi, kxraster::RasterData& into) -> Result<void> {
    KX_RETURN_IF_ERROR(fetch->fetch(col0, row0 + lo, block_w, hi - lo, wanted, into));
    if (into.data_type() != t || into.len() != block_w * (hi - lo) * bands.size())
      return kxbase::Err(Error::invalid_data("the source gave a window of the wrong size or type"));
    return {};
  };

  // 12. The result from its samples.
  auto finish = [&](kxraster::RasterData samples) -> Result<RasterDataset> {
    const crs::SpatialRef out_crs = o.a_srs ? *o.a_srs : crs::SpatialRef::from_raster_crs(src.crs);
    KX_ASSIGN_OR_RETURN(RasterDataset ds, raster_from_samples(Grid{gt, static_cast<size_t>(W), static_cast<size_t>(H)},
                                                              std::move(samples), bands.size(), out_nodata, out_crs));
    if (turned) ds.raster.set_geotransform(*turned);
    // A placed source (or one given corners) stays placed on any grid; an
    // image without georeferencing stays without.
    ds.raster.grid_stated = src.grid_stated || o.a_ullr.has_value() || turned.has_value();
    // A window or size of an image without georeferencing (no stated grid,
    // no CRS, on the unit grid it reads as) is again one, on its own unit
    // grid: the writers then write no grid for it either.
    const bool unplaced = !src.grid_stated && src.crs.is_empty() && !src.is_rotated() && src.x_min == 0 &&
                          src.y_min == 0 && src.cell_size_x == 1 && src.cell_size_y == 1;
    if (unplaced && !ds.raster.grid_stated && !o.a_srs) {
      ds.raster.x_min = ds.raster.y_min = 0;
      ds.raster.cell_size_x = ds.raster.cell_size_y = 1;
    }
    ds.driver = source.driver;
    // Items, descriptions, scales and offsets stay with their bands.
    ds.raster.metadata = src.metadata;
    ds.band_attributes = pick_band_attributes(source.band_attributes, bands);
    return ds;
  };

  // A fetched block that is the output as it is (a whole-pixel window in
  // the source type, not resized) becomes the output without a copy. 64-bit
  // integers are not moved: their values pass through 64-bit floats.
  if (fetch && !scaling && out_type == t && t != DataType::I64 && t != DataType::U64 && block_w == W &&
      block_h == H && drawn && drawn->is_copy(method) && drawn->x_off == 0 && drawn->y_off == 0 &&
      drawn->out_x_off == 0 && drawn->out_y_off == 0 && static_cast<uint64_t>(drawn->out_x_size) == W &&
      static_cast<uint64_t>(drawn->out_y_size) == H) {
    kxraster::RasterData block;
    KX_RETURN_IF_ERROR(fetch_rows(0, block_h, block));
    return finish(std::move(block));
  }

  // Bands drawn straight into the output samples; the others (scaling, and
  // the passes without a typed form) through 64-bit buffers converted at
  // the end.
  kxraster::RasterData samples;
  try {
    samples = zeroed_samples(out_type, out_n * std::max<size_t>(bands.size(), 1));
  } catch (const std::bad_alloc&) {
    return kxbase::Err(Error::invalid_argument("the output size " + std::to_string(W) + "x" + std::to_string(H) +
                                               " is too large to hold in memory"));
  }
  // Pixels outside the drawn window keep the fill.
  const double fill_sample = convert_value(fill, out_type);
  if (!scaling && (fill_sample != 0 || std::signbit(fill_sample))) {
    samples.visit([&](auto& v) {
      using T = typename std::decay_t<decltype(v)>::value_type;
      const T f = kxraster::sample_from_f64<T>(fill_sample);
      par::chunks_mut(std::span<T>(v), chunk_len(v.size()), [&](size_t, std::span<T> chunk) {
        std::fill(chunk.begin(), chunk.end(), f);
      });
    });
  }

  // A fetched source that the copy, nearest, average or a kernel pass draws
  // is read in strips of whole stored blocks into one buffer (a kernel's
  // strips overlap by the rows its taps reach).
  if (fetch && !scaling && probe.strips_typed()) {
    if (!drawn) return finish(std::move(samples));
    const size_t oh = static_cast<size_t>(drawn->out_y_size);
    const size_t align = std::max<size_t>(1, fetch->block_rows);
    const size_t row_bytes = std::max<size_t>(1, block_w * bands.size() * t.size_bytes());
    const size_t strip_rows = std::max(align, fetch->strip_bytes / row_bytes / align * align);
    kxraster::RasterData strip;
    for (size_t r = 0; r < oh;) {
      const size_t lo = std::max(row0, (row0 + probe.typed_rows(*drawn, r).first) / align * align) - row0;
      size_t hi = std::min(block_h, (row0 + lo + strip_rows + align - 1) / align * align - row0);
      size_t e = r;
      while (e < oh && probe.typed_rows(*drawn, e).second <= hi) ++e;
      if (e == r) hi = std::max(hi, probe.typed_rows(*drawn, e++).second);
      KX_RETURN_IF_ERROR(fetch_rows(lo, hi, strip));
      for (size_t k = 0; k < bands.size(); ++k) {
        const vrt::SourceRead read = band_read(&strip, k * block_w * (hi - lo), block_w);
        read.read_typed(static_cast<size_t>(W), static_cast<size_t>(H), samples, k * out_n,
                        vrt::RowStrip{r, e, lo});
      }
      r = e;
    }
    return finish(std::move(samples));
  }

  // Otherwise the block at once: in place for a raster in memory, else read
  // once for every band.
  kxraster::RasterData fetched;
  const kxraster::RasterData* block_data = &src.data;
  size_t pitch = src.cols;
  std::vector<size_t> band_offset;
  if (fetch) {
    KX_RETURN_IF_ERROR(fetch_rows(0, block_h, fetched));
    block_data = &fetched;
    pitch = block_w;
    for (size_t k = 0; k < bands.size(); ++k) band_offset.push_back(k * block_w * block_h);
  } else {
    for (size_t b : bands) band_offset.push_back((b - 1) * src.cols * src.rows + row0 * src.cols + col0);
  }

  for (size_t k = 0; k < bands.size(); ++k) {
    vrt::SourceRead read = band_read(block_data, band_offset[k], pitch);
    if (!scaling && read.read_typed(static_cast<size_t>(W), static_cast<size_t>(H), samples, k * out_n)) continue;

    // Source samples as 64-bit floats; a read that interpolates without a
    // mask takes the typed samples directly and needs no converted copy.
    const bool direct = !masked && !scaling && read.uses_typed_samples(static_cast<size_t>(W), static_cast<size_t>(H));
    const F64Buffer band = direct ? F64Buffer() : F64Buffer::of_block(*block_data, band_offset[k], pitch, block_w, block_h);
    const std::span<const double> values = band.span();
    Mask mask;
    if (masked) mask = valid_mask(values, src.nodata);
    F64Buffer out = F64Buffer::filled(out_n, fill);

    vrt::ValueTransform transform;
    if (scaling) {
      double smin = 0, smax = 0;
      if (!auto_scale) {
        smin = o.scale->src_min;
        smax = o.scale->src_max;
      } else {
        bool any = false;
        double lo = INFINITY, hi = -INFINITY;
        for (size_t i = 0; i < values.size(); ++i) {
          const double v = values[i];
          if (std::isnan(v) || (!mask.empty() && !mask[i])) continue;
          any = true;
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
        if (any) smin = lo, smax = hi;
        if (smax == smin) smax += 0.1;
      }
      const auto [dmin, dmax] = o.scale && o.scale->dst ? *o.scale->dst : type_scale_range(out_type);
      const double ratio = (dmax - dmin) / (smax - smin);
      const bool narrow = src.data_type == DataType::U8 || src.data_type == DataType::I8 ||
                          src.data_type == DataType::U16 || src.data_type == DataType::I16 ||
                          src.data_type == DataType::F32;
      const std::optional<double> exponent = o.exponent && *o.exponent != 1 ? o.exponent : std::nullopt;
      transform = [=](double v) {
        double r;
        if (exponent) {
          const double t = std::clamp((v - smin) / (smax - smin), 0.0, 1.0);
          r = std::pow(t, *exponent) * (dmax - dmin) + dmin;
        } else {
          r = v * ratio + (dmin - ratio * smin);
        }
        return narrow ? static_cast<double>(static_cast<float>(r)) : r;
      };
    }

    read.values = values;
    read.mask = mask;
    if (!direct) read.typed = nullptr;
    read.read(static_cast<size_t>(W), static_cast<size_t>(H), out.span(), transform);
    samples.visit([&](auto& v) {
      using T = typename std::decay_t<decltype(v)>::value_type;
      const double* from = out.data();
      std::span<T> band_out(v.data() + k * out_n, out_n);
      const size_t len = chunk_len(out_n);
      par::chunks_mut(band_out, len, [&](size_t c, std::span<T> chunk) {
        const double* f = from + c * len;
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = kxraster::sample_from_f64<T>(convert_value(f[i], out_type));
      });
    });
  }

  return finish(std::move(samples));
}

}  // namespace

// A source with a mask is translated with its masked samples as nodata (the
// passes take validity from nodata), and a nodata value chosen for that
// becomes the output's mask again.
Result<RasterDataset> translate(const RasterDataset& source, const TranslateOptions& o) {
  if (source.mask.empty()) return run(source, nullptr, o);
  MaskBurn burn;
  Result<RasterDataset> burnt = mask_as_nodata(source, burn, o.ot);
  if (burnt.ok()) {
    KX_ASSIGN_OR_RETURN(RasterDataset out, run(burnt.value(), nullptr, o));
    nodata_as_mask(out, burn);
    return out;
  }
  // Every value is data somewhere: the samples go through as they are and
  // the mask beside them, nearest-neighbour, whatever the samples' options.
  RasterDataset plain = source;
  plain.mask = RasterMask{};
  KX_ASSIGN_OR_RETURN(RasterDataset out, run(plain, nullptr, o));
  TranslateOptions m = o;
  if (source.mask.per_dataset()) m.bands.clear();
  m.ot.reset();
  m.scale.reset();
  m.exponent.reset();
  m.resampling = Resampling::Nearest;
  m.a_nodata = NodataAssign{NodataAssign::Kind::Remove, 0};
  KX_ASSIGN_OR_RETURN(RasterDataset mask, run(mask_raster(source), nullptr, m));
  out.mask = mask_of_raster(mask, source.mask.per_dataset());
  return out;
}

Result<RasterDataset> translate_windows(const RasterDataset& header, const WindowReader& reader,
                                        const TranslateOptions& o) {
  return run(header, &reader, o);
}

Result<RasterDataset> translate_path(const std::string& path, const TranslateOptions& o) {
  KX_ASSIGN_OR_RETURN(auto in_place, lazy::open_local_geotiff(path));
  if (in_place) {
    geotiff::TiffRaster* tiff = in_place->first.tiff();
    KX_ASSIGN_OR_RETURN(uint64_t block_rows, tiff->chunk_rows(0));
    WindowReader reader;
    reader.block_rows = static_cast<size_t>(std::max<uint64_t>(block_rows, 1));
    reader.fetch = [&](size_t x, size_t y, size_t w, size_t h, std::span<const uint64_t> bands,
                       kxraster::RasterData& out) { return tiff->read_into(0, cog::Window{x, y, w, h}, bands, out); };
    return translate_windows(in_place->second, reader, o);
  }
  KX_ASSIGN_OR_RETURN(RasterDataset source, dataset::open_raster(path));
  return translate(source, o);
}

}  // namespace gorvex::ops::translate
