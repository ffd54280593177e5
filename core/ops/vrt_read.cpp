#include "core/ops/vrt_read.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <type_traits>

#include "base/stack_room.h"
#include "base/utf8.h"
#include "core/lazy/lazy_raster.h"
#include "core/ops/source_read.h"
#include "core/ops/toolkit.h"
#include "core/par.h"
#include "core/sample_buffer.h"
#include "raster_lib/sample_convert.h"

namespace gorvex::ops::vrt {
namespace {

using kxraster::DataType;

// Nesting depth of materialisations on this thread: nested VRTs are opened
// from the thread that materialises their parent.
thread_local int t_depth = 0;

struct DepthGuard {
  DepthGuard() { ++t_depth; }
  ~DepthGuard() { --t_depth; }
};

// The path a source name stands for under the policy.
Result<std::string> resolve(const VrtSource& s, const SourcePolicy& policy) {
  const std::string& name = s.filename;
  if (policy.confined) {
    const bool scheme = name.find("://") != std::string::npos || name.starts_with("/vsi");
    bool parent = false;
    for (const auto& part : std::filesystem::path(name)) parent = parent || part == "..";
    if (name.empty() || name[0] == '/' || name[0] == '\\' || scheme || parent)
      return kxbase::Err(Error::invalid_data("VRT: source '" + name +
                                             "' is not a relative name inside the document's location"));
    if (policy.base.empty()) return name;
    return policy.base.back() == '/' ? policy.base + name : policy.base + "/" + name;
  }
  // A name not marked relative to the document is taken as it stands, so a
  // relative one resolves against the working directory, as VRT readers
  // resolve it.
  if (!s.relative_to_vrt) return name;
  if (std::filesystem::path(name).is_absolute() || policy.base.empty()) return name;
  return (std::filesystem::path(policy.base) / name).string();
}

// Window numbers beyond this are no window of any raster; refusing them keeps
// the window arithmetic finite and exact (2^64 once wrapped into an all-zero
// read). NaN stands for a rectangle the document leaves out.
constexpr double kMaxRectValue = 9007199254740992.0;  // 2^53

Result<void> check_rect(const char* tag, const std::array<double, 4>& r) {
  static constexpr const char* kNames[4] = {"xOff", "yOff", "xSize", "ySize"};
  for (size_t i = 0; i < 4; ++i) {
    if (std::isnan(r[i]) || std::fabs(r[i]) <= kMaxRectValue) continue;
    return kxbase::Err(Error::invalid_data(std::string("VRT: ") + tag + " " + kNames[i] + " " + fmt_number(r[i]) +
                                           " is out of range"));
  }
  return {};
}

// The narrowest sample type that holds every value of both types exactly:
// a raster has one type for all its bands, so bands of different types
// meet in one that loses nothing (a Byte band beside a Float32 band gives
// Float32, not Byte).
DataType holding_type(DataType a, DataType b) {
  if (a == b) return a;
  if (a.is_float() || b.is_float()) {
    const DataType other = a.is_float() ? b : a;
    if (a == DataType::F64 || b == DataType::F64) return DataType::F64;
    return other.is_float() || other.size_bytes() <= 2 ? DataType(DataType::F32) : DataType(DataType::F64);
  }
  if (a.is_signed() == b.is_signed()) return a.size_bytes() >= b.size_bytes() ? a : b;
  const DataType s = a.is_signed() ? a : b, u = a.is_signed() ? b : a;
  if (s.size_bytes() > u.size_bytes()) return s;
  switch (u.size_bytes()) {
    case 1: return DataType::I16;
    case 2: return DataType::I32;
    case 4: return DataType::I64;
    default: return DataType::F64;
  }
}

}  // namespace

Result<RasterDataset> materialize(const VrtDataset& doc, const SourcePolicy& policy) {
  if (t_depth >= kMaxNesting || !kxbase::stack_has_room())
    return kxbase::Err(Error::invalid_data("VRT: sources nested too deeply"));
  DepthGuard depth;
  if (doc.bands.empty()) return kxbase::Err(Error::invalid_data("VRT: no bands"));
  const size_t w = doc.raster_x_size, h = doc.raster_y_size;
  size_t n = 0, bytes = 0;
  // One buffer per band plus the source band being drawn.
  if (__builtin_mul_overflow(w, h, &n) || __builtin_mul_overflow(n, (doc.bands.size() + 1) * 8, &bytes) ||
      bytes > memory_budget())
    return kxbase::Err(Error::invalid_data("VRT: a grid of " + std::to_string(w) + "x" + std::to_string(h) +
                                           " pixels does not fit in memory"));
  std::optional<crs::SpatialRef> out_crs = doc.srs;
  // The unit grid (0, 1, 0, 0, 0, 1) is what VRT writers store for a raster
  // without a geotransform (one georeferenced by GCPs or RPCs only): pixel
  // space, like no GeoTransform at all. Such a raster has no grid, so it
  // takes no CRS from its sources either; only its own SRS is kept.
  static constexpr std::array<double, 6> kUnitGrid{0, 1, 0, 0, 0, 1};
  const std::optional<std::array<double, 6>> grid =
      doc.geotransform && *doc.geotransform != kUnitGrid ? doc.geotransform : std::nullopt;
  // Each source file once: a local GeoTIFF read in place (its header here,
  // the windows the sources reach read from it), anything else whole.
  struct Opened {
    RasterDataset dataset;
    std::optional<lazy::LazyRaster> in_place;
  };
  std::map<std::string, Opened> cache;
  kxraster::RasterData block;  // reused from source to source
  // Bands are assembled in the output type: every pass with a typed form
  // stores what the pass over 64-bit values followed by the conversion
  // would. A band with a source that needs 64-bit values (scaling, or a
  // pass without a typed form) goes on in 64 bits from there: its samples so
  // far widen exactly, and converting them back gives them again.
  DataType out_type = doc.bands[0].data_type;
  for (const VrtBand& band : doc.bands) out_type = holding_type(out_type, band.data_type);
  kxraster::RasterData samples;
  try {
    samples = zeroed_samples(out_type, n * doc.bands.size());
  } catch (const std::bad_alloc&) {
    return kxbase::Err(Error::invalid_data("VRT: a grid of " + std::to_string(w) + "x" + std::to_string(h) +
                                           " pixels does not fit in memory"));
  }
  // Reused from source to source.
  std::vector<double> values;
  Mask mask;
  for (size_t k = 0; k < doc.bands.size(); ++k) {
    const VrtBand& band = doc.bands[k];
    fill_band_samples(samples, k, n, convert_value(band.nodata.value_or(0.0), out_type));
    F64Buffer wide;
    bool widened = false;
    for (const VrtSource& s : band.sources) {
      KX_RETURN_IF_ERROR(check_rect("SrcRect", s.src_rect));
      KX_RETURN_IF_ERROR(check_rect("DstRect", s.dst_rect));
      KX_ASSIGN_OR_RETURN(std::string path, resolve(s, policy));
      auto it = cache.find(path);
      if (it == cache.end()) {
        Opened opened;
        KX_ASSIGN_OR_RETURN(auto in_place, lazy::open_local_geotiff(path));
        if (in_place) {
          opened.in_place = std::move(in_place->first);
          opened.dataset = std::move(in_place->second);
        } else {
          KX_ASSIGN_OR_RETURN(opened.dataset, dataset::open_raster(path));
        }
        it = cache.emplace(path, std::move(opened)).first;
      }
      const kxraster::Raster& src = it->second.dataset.raster;
      if (grid && (!out_crs || out_crs->is_empty())) {
        crs::SpatialRef ref = crs::SpatialRef::from_raster_crs(src.crs);
        if (!ref.is_empty()) out_crs = std::move(ref);
      }
      if (s.source_band < 1 || s.source_band > src.bands)
        return kxbase::Err(
            Error::invalid_data("VRT: '" + path + "' has no band " + std::to_string(s.source_band)));
      SourceRead read;
      read.width = src.cols;
      read.height = src.rows;
      read.src_rect = std::isnan(s.src_rect[0])
                          ? std::array<double, 4>{0, 0, double(src.cols), double(src.rows)}
                          : s.src_rect;
      read.dst_rect = s.dst_rect;
      read.complex = s.complex;
      read.data_type = src.data_type;
      read.resampling = s.resampling;
      read.simple_average = !s.complex && s.resampling == Resampling::Average;
      // The samples a complex source leaves out: those equal to its NODATA,
      // else, with UseMaskBand, those of the file's own nodata. Without
      // either, a resampling pass (not a copy or nearest pick, which take
      // every sample as it is) still leaves the file's nodata samples out of
      // its sums, and a cell with no other sample takes the nodata value
      // itself, a value like any other rather than a hole: nodata cells are
      // never averaged in as numbers.
      const bool file_nodata = it->second.dataset.nodata_set;
      std::optional<double> mask_value;
      if (read.simple_average && file_nodata && std::isnan(src.nodata)) {
        // NaN is left out of a simple source's average, and a cell of
        // nothing but NaN (a NaN sample copied, too) is not stored, the band
        // keeping its fill.
        mask_value = src.nodata;
      } else if (read.simple_average && file_nodata) {
        // Other nodata is left out only where the window is resampled to
        // its whole-pixel size; a resampled pixel of nothing else is the
        // nodata value, averaged on as a number, and a copied one stays.
        read.first_pass_nodata = src.nodata;
      } else if (s.complex && s.nodata) {
        mask_value = s.nodata;
      } else if (s.complex && file_nodata && s.use_mask_band) {
        mask_value = src.nodata;
      } else if (s.complex && file_nodata && s.resampling != Resampling::Nearest) {
        const std::optional<SourceWindow> win =
            read.window(static_cast<double>(w), static_cast<double>(h), w, h);
        if (win && !win->is_copy(s.resampling)) {
          mask_value = src.nodata;
          read.nodata = src.nodata;
        }
      }
      const bool masked = mask_value.has_value();
      // The source samples in their type: in place, or for a file read in
      // place the block the source rectangle reaches (with the reach of the
      // widest kernel), the rectangle moved onto it.
      read.typed = &src.data;
      read.typed_offset = (s.source_band - 1) * src.cols * src.rows;
      read.typed_pitch = src.cols;
      if (it->second.in_place) {
        const std::optional<SourceWindow> win =
            read.window(static_cast<double>(w), static_cast<double>(h), w, h);
        if (!win) continue;  // nothing drawn
        const double per_out_x = win->fx_size / static_cast<double>(std::max<int64_t>(win->out_x_size, 1));
        const double per_out_y = win->fy_size / static_cast<double>(std::max<int64_t>(win->out_y_size, 1));
        const bool kernel = s.resampling.is_kernel() && s.resampling != Resampling::Nearest;
        const double reach_x = kernel ? std::ceil(3 * std::max(1.0, per_out_x)) + 2 : 2;
        const double reach_y = kernel ? std::ceil(3 * std::max(1.0, per_out_y)) + 2 : 2;
        const double cols = static_cast<double>(src.cols), rows = static_cast<double>(src.rows);
        const double lo_x = std::min(win->fx_off, static_cast<double>(win->x_off));
        const double hi_x = std::max(win->fx_off + win->fx_size, static_cast<double>(win->x_off + win->x_size));
        const double lo_y = std::min(win->fy_off, static_cast<double>(win->y_off));
        const double hi_y = std::max(win->fy_off + win->fy_size, static_cast<double>(win->y_off + win->y_size));
        const size_t col0 = static_cast<size_t>(std::max(0.0, std::floor(lo_x) - reach_x));
        const size_t col1 = static_cast<size_t>(std::min(cols, std::ceil(hi_x) + reach_x));
        const size_t row0 = static_cast<size_t>(std::max(0.0, std::floor(lo_y) - reach_y));
        const size_t row1 = static_cast<size_t>(std::min(rows, std::ceil(hi_y) + reach_y));
        if (col1 <= col0 || row1 <= row0) continue;
        const uint64_t band_number[] = {s.source_band};
        KX_RETURN_IF_ERROR(it->second.in_place->tiff()->read_into(
            0, cog::Window{col0, row0, col1 - col0, row1 - row0}, band_number, block));
        read.width = col1 - col0;
        read.height = row1 - row0;
        read.src_rect[0] -= static_cast<double>(col0);
        read.src_rect[1] -= static_cast<double>(row0);
        read.typed = &block;
        read.typed_offset = 0;
        read.typed_pitch = read.width;
      }
      // Without scaling the passes that have a typed form read the samples
      // as they are.
      if (!s.scale) {
        if (masked) read.typed_nodata = *mask_value;
        if (widened ? read.read_typed(w, h, wide.span()) : read.read_typed(w, h, samples, k * n)) continue;
      }
      if (!widened) {
        wide = F64Buffer::of_block(samples, k * n, w, w, h);
        widened = true;
      }
      if (it->second.in_place) {
        block.visit([&](const auto& v) { values.assign(v.begin(), v.end()); });
      } else {
        band_f64_into(src, s.source_band - 1, values);
      }
      read.typed = nullptr;
      mask.clear();
      if (masked) valid_mask_into(values, *mask_value, mask);
      read.values = values;
      read.mask = mask;
      ValueTransform transform;
      if (s.scale) {
        const Scale sc = *s.scale;
        const DataType t = src.data_type;
        const bool wide = t == DataType::U32 || t == DataType::I32 || t == DataType::U64 || t == DataType::I64 ||
                          t == DataType::F64;
        transform = [sc, wide](double v) {
          const double r = v * sc.ratio + sc.offset;
          return wide ? r : static_cast<double>(static_cast<float>(r));
        };
      }
      read.read(w, h, wide.span(), transform);
    }
    if (widened) store_band_samples(samples, k, n, wide.data(), out_type);
    // A band declared narrower than the raster's type holds its own type's
    // values (rounded and clamped to it), as a reader of that band sees them.
    if (band.data_type != out_type) {
      const DataType declared = band.data_type;
      samples.visit([&](auto& vec) {
        using T = typename std::decay_t<decltype(vec)>::value_type;
        T* p = vec.data() + k * n;
        for (size_t i = 0; i < n; ++i) p[i] = static_cast<T>(convert_value(static_cast<double>(p[i]), declared));
      });
    }
  }
  // Without a grid, pixel space as every reader here gives it: unit cells
  // with row 0 at the top.
  const std::array<double, 6> unit{0, 1, 0, double(h), 0, -1};
  // Sources are placed in pixel space, so a rotated or sheared grid only
  // georeferences the result: it is kept as the document states it.
  const bool rotated = grid && !((*grid)[2] == 0 && (*grid)[4] == 0);
  if (rotated && !std::all_of(grid->begin(), grid->end(), [](double v) { return std::isfinite(v); }))
    return kxbase::Err(Error::invalid_data("VRT: the GeoTransform has a term that is not a finite number"));
  const std::array<double, 6> gt = rotated ? unit : grid.value_or(unit);
  KX_ASSIGN_OR_RETURN(RasterDataset ds, raster_from_samples(Grid{gt, w, h}, std::move(samples), doc.bands.size(),
                                                            doc.bands[0].nodata, out_crs.value_or(crs::SpatialRef{})));
  if (rotated) ds.raster.set_geotransform(*grid);
  ds.driver = formats::RasterDriver::VRT;
  if (std::any_of(doc.bands.begin(), doc.bands.end(), [](const VrtBand& b) { return b.offset || b.scale; })) {
    ds.band_attributes.resize(doc.bands.size());
    for (size_t k = 0; k < doc.bands.size(); ++k) {
      ds.band_attributes[k].offset = doc.bands[k].offset;
      ds.band_attributes[k].scale = doc.bands[k].scale;
    }
  }
  keep_band_nodata(doc, ds);
  return ds;
}

void keep_band_nodata(const VrtDataset& doc, RasterDataset& ds) {
  if (doc.bands.empty()) return;
  const std::optional<double>& first = doc.bands[0].nodata;
  const auto same_nodata = [&](const VrtBand& b) {
    if (!b.nodata || !first) return !b.nodata && !first;
    return std::isnan(*b.nodata) ? std::isnan(*first) : *b.nodata == *first;
  };
  if (std::all_of(doc.bands.begin(), doc.bands.end(), same_nodata)) return;
  ds.band_attributes.resize(doc.bands.size());
  for (size_t k = 0; k < doc.bands.size(); ++k) {
    ds.band_attributes[k].own_nodata = true;
    ds.band_attributes[k].nodata = doc.bands[k].nodata;
  }
}

Result<RasterDataset> materialize(const VrtDataset& doc, const std::string& base_dir) {
  return materialize(doc, SourcePolicy{base_dir, false});
}

Result<RasterDataset> read_vrt(const std::string& path, const SourcePolicy& policy) {
  if (t_depth >= kMaxNesting || !kxbase::stack_has_room())
    return kxbase::Err(Error::invalid_data("VRT: sources nested too deeply"));
  par::ReadResult bytes = par::read_file(path);
  if (!bytes.ok()) return kxbase::Err(Error(std::move(bytes).error()));
  const std::string text(bytes.value().begin(), bytes.value().end());
  if (!kxbase::is_valid_utf8(text))
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::InvalidData, "'" + path + "' is not UTF-8 text")));
  KX_ASSIGN_OR_RETURN(VrtDataset doc, VrtDataset::from_xml(text));
  return materialize(doc, policy);
}

Result<RasterDataset> read_vrt(const std::string& path) {
  return read_vrt(path, SourcePolicy{std::filesystem::path(path).parent_path().string(), false});
}

}  // namespace gorvex::ops::vrt
