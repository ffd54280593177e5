#include "core/ops/mosaic.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <new>

#include "base/text.h"
#include "core/ops/source_read.h"
#include "core/ops/translate.h"
#include "core/ops/vrt_read.h"
#include "core/ops/warp/warp.h"
#include "core/par.h"
#include "core/pixel.h"
#include "core/sample_buffer.h"
#include "raster_lib/sample_convert.h"

namespace gorvex::ops::mosaic {
namespace {

namespace fs = std::filesystem;

using kxbase::ascii_lower;

uint64_t to_size(double v) {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}

// Min and max that ignore a NaN candidate.
double min_keep(double a, double b) { return std::isnan(b) ? a : std::min(a, b); }
double max_keep(double a, double b) { return std::isnan(b) ? a : std::max(a, b); }

// The source's path stored in the document, and whether it is relative.
std::pair<std::string, bool> stored_path(const std::string& name, const std::optional<std::string>& vrt_dir) {
  const std::string abs = absolute(name);
  if (vrt_dir) {
    const fs::path dir = fs::path(absolute(*vrt_dir)).lexically_normal();
    const fs::path file = fs::path(abs).lexically_normal();
    if (!dir.empty()) {
      auto d = dir.begin(), f = file.begin();
      // A trailing separator leaves an empty last component.
      for (; d != dir.end() && f != file.end(); ++d, ++f) {
        if (d->empty() && std::next(d) == dir.end()) break;
        if (*d != *f) break;
      }
      const bool is_prefix = d == dir.end() || (d->empty() && std::next(d) == dir.end());
      if (is_prefix && f != file.end()) {
        fs::path rest;
        for (; f != file.end(); ++f) rest /= *f;
        std::string text = rest.string();
        for (char& c : text)
          if (c == '\\') c = '/';
        return {text, true};
      }
    }
  }
  return {abs, false};
}

// The nodata of output band `i` (from 0), drawn from band `band` (from 0)
// of the sources: given, else that band's own in the first source that has
// one (the bands of a VRT may each have their own).
std::optional<double> band_nodata(const std::vector<MosaicSource>& sources, const MosaicOptions& o, size_t i,
                                  size_t band) {
  using K = warp::Nodata::Kind;
  if (o.dstnodata.kind == K::Values) return o.dstnodata.value_at(i);
  if (o.dstnodata.kind == K::None) return std::nullopt;
  if (o.srcnodata.kind == K::Values) return o.srcnodata.value_at(i);
  if (o.srcnodata.kind == K::None) return std::nullopt;
  for (const MosaicSource& s : sources)
    if (const std::optional<double> v = gorvex::band_nodata(*s.dataset, band)) return v;
  return std::nullopt;
}

// The nodata of band `band` (from 0) of a source, read into output band `i`.
std::optional<double> source_nodata(const MosaicSource& s, const MosaicOptions& o, size_t i, size_t band) {
  using K = warp::Nodata::Kind;
  if (o.srcnodata.kind == K::Values) return o.srcnodata.value_at(i);
  if (o.srcnodata.kind == K::None) return std::nullopt;
  return gorvex::band_nodata(*s.dataset, band);
}

// Sources in different CRSs: warped onto one grid in the output CRS, the
// later source on top.
Result<RasterDataset> warp_mosaic(const std::vector<MosaicSource>& sources, const MosaicOptions& o,
                                  const crs::SpatialRef& target) {
  // A band selection is applied to each source first.
  std::vector<RasterDataset> selected;
  if (!o.bands.empty()) {
    translate::TranslateOptions t;
    t.bands = o.bands;
    for (const MosaicSource& s : sources) {
      KX_ASSIGN_OR_RETURN(RasterDataset d, translate::translate(*s.dataset, t));
      selected.push_back(std::move(d));
    }
  }
  std::vector<const RasterDataset*> inputs;
  for (size_t k = 0; k < sources.size(); ++k) inputs.push_back(selected.empty() ? sources[k].dataset : &selected[k]);
  warp::WarpOptions w;
  w.t_srs = target;
  if (o.resolution.kind == ResolutionStrategy::Kind::Explicit)
    w.tr = std::array<double, 2>{o.resolution.xres, o.resolution.yres};
  w.te = o.te;
  w.tap = o.tap;
  w.srcnodata = o.srcnodata;
  w.dstnodata = o.dstnodata;
  w.resampling = o.resampling;
  return warp::warp(inputs, w);
}

}  // namespace

Result<ResolutionStrategy> ResolutionStrategy::parse(std::string_view text) {
  const std::string s = ascii_lower(text);
  if (s == "average") return ResolutionStrategy{Kind::Average};
  if (s == "highest") return ResolutionStrategy{Kind::Highest};
  if (s == "lowest") return ResolutionStrategy{Kind::Lowest};
  return kxbase::Err(Error::invalid_argument("unknown resolution strategy '" + s + "' (highest, lowest, average)"));
}

std::string absolute(std::string_view path) {
  const std::string text = path.empty() ? "." : std::string(path);
  std::error_code ec;
  const fs::path p = fs::absolute(fs::path(text), ec);
  if (ec) return std::string(path);
  return p.string();
}

Result<vrt::VrtDataset> build_vrt(const std::vector<MosaicSource>& sources, const MosaicOptions& o,
                                  const std::optional<std::string>& vrt_dir) {
  if (sources.empty()) return kxbase::Err(Error::invalid_argument("no source rasters"));
  for (const MosaicSource& s : sources) KX_RETURN_IF_ERROR(pixel::require_north_up(s.dataset->raster, "mosaic"));
  const crs::SpatialRef T = crs::SpatialRef::from_raster_crs(sources[0].dataset->raster.crs);
  for (const MosaicSource& s : sources) {
    const crs::SpatialRef sc = crs::SpatialRef::from_raster_crs(s.dataset->raster.crs);
    if (!T.is_empty() && !sc.is_empty() && !sc.same_as(T))
      return kxbase::Err(Error::invalid_argument("'" + s.name + "' is in another CRS (" + sc.label() + ", not " +
                                                 T.label() + "): reproject it, or write a raster instead of a VRT"));
    if (!(s.dataset->raster.cell_size_y > 0))
      return kxbase::Err(Error::unsupported("'" + s.name + "' is not north-up"));
  }

  // Resolution.
  const kxraster::Raster& first = sources[0].dataset->raster;
  double rx = first.cell_size_x, ry = -first.cell_size_y;
  if (o.resolution.kind == ResolutionStrategy::Kind::Explicit) {
    rx = o.resolution.xres;
    ry = -o.resolution.yres;
    if (!(rx > 0) || !(o.resolution.yres > 0) || !std::isfinite(rx) || !std::isfinite(ry))
      return kxbase::Err(Error::invalid_argument("the mosaic resolution (" + vrt::fmt_number(o.resolution.xres) +
                                                 ", " + vrt::fmt_number(o.resolution.yres) +
                                                 ") must be positive"));
  }
  for (size_t k = 1; k < sources.size(); ++k) {
    const kxraster::Raster& r = sources[k].dataset->raster;
    const double cx = r.cell_size_x, cy = -r.cell_size_y;
    switch (o.resolution.kind) {
      case ResolutionStrategy::Kind::Average: {
        const double n = static_cast<double>(k + 1);
        rx += (cx - rx) / n;
        ry += (cy - ry) / n;
        break;
      }
      case ResolutionStrategy::Kind::Highest:
        rx = min_keep(rx, cx);
        ry = max_keep(ry, cy);
        break;
      case ResolutionStrategy::Kind::Lowest:
        rx = max_keep(rx, cx);
        ry = min_keep(ry, cy);
        break;
      case ResolutionStrategy::Kind::Explicit: break;
    }
  }

  // Extent.
  double min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  for (const MosaicSource& s : sources) {
    const kxraster::Raster& r = s.dataset->raster;
    const double west = r.x_min, east = r.x_min + double(r.cols) * r.cell_size_x;
    const double north = r.y_min + double(r.rows) * r.cell_size_y, south = north - double(r.rows) * r.cell_size_y;
    min_x = min_keep(min_x, west);
    max_x = max_keep(max_x, east);
    max_y = max_keep(max_y, north);
    min_y = min_keep(min_y, south);
  }
  if (o.te) min_x = (*o.te)[0], min_y = (*o.te)[1], max_x = (*o.te)[2], max_y = (*o.te)[3];
  const double ayres = std::fabs(ry);
  if (o.tap) {
    min_x = std::floor(min_x / rx) * rx;
    min_y = std::floor(min_y / ayres) * ayres;
    max_x = std::ceil(max_x / rx) * rx;
    max_y = std::ceil(max_y / ayres) * ayres;
  }
  const uint64_t W = to_size((max_x - min_x) / rx + 0.5), H = to_size((max_y - min_y) / ayres + 0.5);
  if (W == 0 || H == 0) return kxbase::Err(Error::invalid_argument("the mosaic would be empty"));

  // Bands.
  std::vector<size_t> L = o.bands;
  if (L.empty()) {
    if (o.separate) L = {1};
    else
      for (size_t b = 1; b <= first.bands; ++b) L.push_back(b);
  }
  if (!o.separate && !o.bands.empty()) {
    for (const MosaicSource& s : sources)
      for (size_t b : L)
        if (b > s.dataset->raster.bands)
          return kxbase::Err(Error::invalid_argument("a source lacks one of the requested bands"));
  }

  vrt::VrtDataset doc;
  doc.raster_x_size = static_cast<size_t>(W);
  doc.raster_y_size = static_cast<size_t>(H);
  doc.geotransform = std::array<double, 6>{min_x, rx, 0, max_y, 0, ry};
  if (!T.is_empty()) doc.srs = T;
  if (!o.separate) {
    for (size_t i = 0; i < L.size(); ++i) {
      vrt::VrtBand band;
      band.data_type = first.data_type;
      band.nodata = band_nodata(sources, o, i, L[i] - 1);
      doc.bands.push_back(std::move(band));
    }
  }

  const double xres = rx, yres = ayres;
  for (size_t p = 0; p < sources.size(); ++p) {
    const MosaicSource& s = sources[p];
    const kxraster::Raster& r = s.dataset->raster;
    const double cx = r.cell_size_x, cy = r.cell_size_y;
    const double C = double(r.cols), R = double(r.rows);
    const double west = r.x_min, east = west + C * cx;
    const double north = r.y_min + R * cy, south = north - R * cy;
    if (west >= max_x || east <= min_x || north <= min_y || south >= max_y) continue;

    double sxo, oxo, syo, oyo;
    if (west < min_x) sxo = (min_x - west) / cx, oxo = 0;
    else sxo = 0, oxo = (west - min_x) / xres;
    if (north > max_y) syo = (north - max_y) / cy, oyo = 0;
    else syo = 0, oyo = (max_y - north) / yres;
    const double kx = cx / xres, ky = cy / yres;
    const double rem_x = C - sxo, rem_y = R - syo;
    double sxs, oxs, sys, oys;
    if (oxo + rem_x * kx > double(W)) oxs = double(W) - oxo, sxs = oxs / kx;
    else sxs = rem_x, oxs = rem_x * kx;
    if (oyo + rem_y * ky > double(H)) oys = double(H) - oyo, sys = oys / ky;
    else sys = rem_y, oys = rem_y * ky;
    if (!(sxs > 0) || !(oxs > 0) || !(sys > 0) || !(oys > 0)) continue;

    const auto [path, relative] = stored_path(s.name, vrt_dir);
    std::vector<size_t> list = !o.bands.empty() ? L : o.separate ? std::vector<size_t>{1} : std::vector<size_t>{};
    if (list.empty())
      for (size_t b = 1; b <= r.bands; ++b) list.push_back(b);
    for (size_t j = 0; j < list.size(); ++j) {
      const size_t b = list[j];
      if (b == 0 || b > r.bands)
        return kxbase::Err(Error::invalid_argument("'" + s.name + "' has no band " + std::to_string(b)));
      vrt::VrtSource vs;
      vs.filename = path;
      vs.relative_to_vrt = relative;
      vs.source_band = b;
      vs.properties = vrt::SourceProperties{r.cols, r.rows, r.data_type};
      vs.src_rect = {sxo, syo, sxs, sys};
      vs.dst_rect = {oxo, oyo, oxs, oys};
      vs.nodata = source_nodata(s, o, o.separate ? p : j, b - 1);
      vs.complex = vs.nodata.has_value();
      vs.resampling = o.resampling;
      if (!o.separate) {
        // A later source with more bands than the first has no band for the extras.
        if (j < doc.bands.size()) doc.bands[j].sources.push_back(std::move(vs));
      } else {
        vrt::VrtBand band;
        band.data_type = r.data_type;
        band.nodata = band_nodata(sources, o, p, b - 1);
        band.sources.push_back(std::move(vs));
        doc.bands.push_back(std::move(band));
      }
    }
  }
  return doc;
}

Result<RasterDataset> mosaic(const std::vector<MosaicSource>& sources, const MosaicOptions& o) {
  if (sources.empty()) return kxbase::Err(Error::invalid_argument("no source rasters"));
  for (const MosaicSource& s : sources) KX_RETURN_IF_ERROR(pixel::require_north_up(s.dataset->raster, "mosaic"));
  const crs::SpatialRef T = o.t_srs ? *o.t_srs : crs::SpatialRef::from_raster_crs(sources[0].dataset->raster.crs);
  if (!T.is_empty()) {
    for (const MosaicSource& s : sources) {
      const crs::SpatialRef sc = crs::SpatialRef::from_raster_crs(s.dataset->raster.crs);
      if (sc.is_empty() || sc.same_as(T)) continue;
      if (o.separate)
        return kxbase::Err(Error::unsupported("--separate with sources in different CRSs is not supported"));
      return warp_mosaic(sources, o, T);
    }
  }
  KX_ASSIGN_OR_RETURN(vrt::VrtDataset doc, build_vrt(sources, o, std::nullopt));
  if (doc.bands.empty())
    return kxbase::Err(Error::invalid_argument("no source lies inside the mosaic extent"));
  const size_t W = doc.raster_x_size, H = doc.raster_y_size;
  {
    size_t px = 0, bytes = 0;
    if (__builtin_mul_overflow(W, H, &px) || __builtin_mul_overflow(px, (doc.bands.size() + 1) * 8, &bytes) ||
        bytes > memory_budget())
      return kxbase::Err(Error::invalid_argument("the mosaic size " + std::to_string(W) + "x" + std::to_string(H) +
                                                 " is too large to hold in memory"));
  }
  // Absolute names of the sources, computed once for the window lookup.
  std::vector<std::string> names;
  names.reserve(sources.size());
  for (const MosaicSource& s : sources) names.push_back(absolute(s.name));

  // Bands are assembled in the output type, as the VRT reader assembles
  // them: a typed pass stores what the pass over 64-bit values followed by
  // the conversion would, and a source without a typed pass widens its band
  // to 64 bits from there (the samples so far widen exactly and convert
  // back to themselves).
  const kxraster::DataType out_type = doc.bands[0].data_type;
  const size_t n = W * H;
  kxraster::RasterData samples;
  try {
    samples = zeroed_samples(out_type, n * doc.bands.size());
  } catch (const std::bad_alloc&) {
    return kxbase::Err(Error::invalid_argument("the mosaic size " + std::to_string(W) + "x" + std::to_string(H) +
                                               " is too large to hold in memory"));
  }
  // Reused from source to source.
  std::vector<double> values;
  Mask mask;
  for (size_t k = 0; k < doc.bands.size(); ++k) {
    const vrt::VrtBand& band = doc.bands[k];
    fill_band_samples(samples, k, n, convert_value(band.nodata.value_or(0.0), out_type));
    F64Buffer wide;
    bool widened = false;
    for (const vrt::VrtSource& vs : band.sources) {
      size_t at = 0;
      while (at < names.size() && names[at] != vs.filename) ++at;
      if (at == names.size()) return kxbase::Err(Error::invalid_data("unknown source '" + vs.filename + "'"));
      const kxraster::Raster& r = sources[at].dataset->raster;
      vrt::SourceRead read;
      read.width = r.cols;
      read.height = r.rows;
      read.src_rect = vs.src_rect;
      read.dst_rect = vs.dst_rect;
      read.complex = vs.complex;
      read.data_type = r.data_type;
      read.resampling = vs.resampling;
      read.typed = &r.data;
      read.typed_offset = (vs.source_band - 1) * r.cols * r.rows;
      read.typed_pitch = r.cols;
      if (vs.nodata) read.typed_nodata = *vs.nodata;
      if (widened ? read.read_typed(W, H, wide.span()) : read.read_typed(W, H, samples, k * n)) continue;
      if (!widened) {
        wide = F64Buffer::of_block(samples, k * n, W, W, H);
        widened = true;
      }
      read.typed = nullptr;
      read.typed_nodata.reset();
      band_f64_into(r, vs.source_band - 1, values);
      mask.clear();
      if (vs.nodata) valid_mask_into(values, *vs.nodata, mask);
      read.values = values;
      read.mask = mask;
      read.read(W, H, wide.span());
    }
    if (widened) store_band_samples(samples, k, n, wide.data(), out_type);
  }
  KX_ASSIGN_OR_RETURN(RasterDataset ds, raster_from_samples(Grid{*doc.geotransform, W, H}, std::move(samples),
                                                            doc.bands.size(), doc.bands[0].nodata,
                                                            doc.srs.value_or(crs::SpatialRef{})));
  vrt::keep_band_nodata(doc, ds);
  // Placed sources give a placed mosaic, even on the unit grid an image
  // without georeferencing reads as.
  for (const MosaicSource& s : sources) ds.raster.grid_stated = ds.raster.grid_stated || s.dataset->raster.grid_stated;
  return ds;
}

}  // namespace gorvex::ops::mosaic
