// The write dispatch: the one exit through which rasters and layers become
// files. Outputs must be local paths; the driver is explicit or comes from
// the extension; read-only drivers are refused before anything is written.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "base/dataset_lock.h"
#include "base/number_format.h"
#include "base/text.h"
#include "core/dataset.h"
#include "core/raster_creation_options.h"

#include "core/pixel.h"
#include "core/dataset_backends.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/dispatch.h"
#include "core/drivers/vector/gpkg/update.h"
#include "core/drivers/vector/writer_common.h"
#include "core/geotiff/gtiff_write.h"
#include "core/geotiff/library_write.h"
#include "core/ops/toolkit.h"
#include "core/pixel.h"
#include "core/tiles/raster/write_raster.h"
#include "core/vector_reproject.h"
#include "core/vfs.h"

namespace gorvex::dataset {
namespace {

using formats::RasterDriver;
using formats::VectorDriver;

using kxbase::ascii_upper;

Result<void> check_local_output(std::string_view path) {
  if (!vfs::Location::parse(path).is_local())
    return kxbase::Err(
        Error::unsupported("cannot write to '" + std::string(path) + "': only local outputs are supported"));
  return {};
}

Error cannot_tell_format(std::string_view path) {
  return Error::invalid_argument("cannot tell the output format of '" + std::string(path) + "': give it explicitly");
}

template <class Driver>
Error cannot_write(Driver d) {
  return Error::unsupported("the " + std::string(formats::name(d)) + " driver cannot write");
}

bool output_exists(std::string_view path) {
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0;
}

// A GeoPackage already at the path holds layers of its own: a new layer is
// added beside them (or replaces the one of its name), as other GeoPackage
// writers do.
bool existing_geopackage(std::string_view path, std::optional<formats::VectorDriver> driver) {
  if (driver != formats::VectorDriver::GPKG) return false;
  // Only a database file: anything else at the path is replaced as before.
  static constexpr char kMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  std::FILE* f = std::fopen(std::string(path).c_str(), "rb");
  if (!f) return false;
  char head[16] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n == sizeof head && std::memcmp(head, kMagic, sizeof head) == 0;
}

std::optional<tiles::ArchiveKind> tile_archive_driver(std::string_view path, const RasterWriteOptions& options) {
  const std::optional<RasterDriver> driver =
      options.driver ? options.driver : formats::for_extension<RasterDriver>(std::string(path));
  if (driver == RasterDriver::MBTiles) return tiles::ArchiveKind::MBTiles;
  if (driver == RasterDriver::PMTiles) return tiles::ArchiveKind::PMTiles;
  return std::nullopt;
}

// A declared nodata the sample type cannot hold marks no cell and is stored
// by each format in its own way (or not at all): refused before anything is
// written.
Result<void> check_nodata_fits(const kxraster::Raster& raster, bool nodata_set, double nodata) {
  if (!nodata_set) return {};
  const kxraster::DataType t = raster.data_type;
  char integral[64];
  std::snprintf(integral, sizeof integral, "%.0f", nodata);
  const std::string value = std::isfinite(nodata) && nodata == std::floor(nodata) && std::fabs(nodata) < 1e20
                                ? std::string(integral)
                                : kxbase::format_shortest_debug(nodata);
  if (t.is_integer()) {
    const auto [lo, hi] = ops::integer_range(t);
    // 2^63 and 2^64 are the doubles next to the 64-bit maxima: above them.
    const bool top_open = t == kxraster::DataType::U64 || t == kxraster::DataType::I64;
    if (std::isnan(nodata) || nodata != std::floor(nodata) || nodata < lo || (top_open ? nodata >= hi : nodata > hi))
      return kxbase::Err(Error::invalid_argument(
          "band 1: nodata " + value + " is outside " + t.name() + " (" +
          (t == kxraster::DataType::I64 ? std::string("-9223372036854775808") : kxbase::format_shortest(lo)) +
          " to " +
          (top_open ? std::string(t == kxraster::DataType::U64 ? "18446744073709551615" : "9223372036854775807")
                    : kxbase::format_shortest(hi)) +
          "): no cell could hold it"));
  } else if (t == kxraster::DataType::F32 && std::isfinite(nodata) &&
             std::fabs(nodata) > double{std::numeric_limits<float>::max()}) {
    return kxbase::Err(
        Error::invalid_argument("band 1: nodata " + value + " is beyond the float32 range: no cell could hold it"));
  }
  return {};
}

// The dataset lock of a local output: the file's, or the folder's for a
// dataset of several files. A file or folder that cannot be opened (a
// missing folder, no read permission) is left to the writer, which reports
// it in its own words; only a wait that ran out or was cancelled is the
// lock's own failure.
Result<std::optional<kxbase::DatasetLock>> lock_output(std::string_view path, bool file_set) {
  if (!vfs::Location::parse(path).local()) return std::optional<kxbase::DatasetLock>();
  auto held = file_set ? kxbase::DatasetLock::acquire_folder(std::string(path))
                       : kxbase::DatasetLock::acquire(std::string(path));
  if (held.ok()) return std::optional<kxbase::DatasetLock>(std::move(held).value());
  if (held.error().kind() == kxbase::IoErrorKind::TimedOut || held.error().kind() == kxbase::IoErrorKind::Interrupted)
    return kxbase::Err(Error(std::move(held).error()));
  return std::optional<kxbase::DatasetLock>();
}

// Rasters of these drivers are one file; the others write a header, a .prj,
// a world file or a PAM side file beside their data (or are a folder), which
// a rename of the main file does not replace with it: their writers lock the
// folder, so that two overwrites never leave the members of both.
bool raster_is_one_file(std::optional<RasterDriver> driver) {
  switch (driver.value_or(RasterDriver::GDAL)) {
    case RasterDriver::GTiff:
    case RasterDriver::COG:
    case RasterDriver::GPKG:
    case RasterDriver::netCDF:
    case RasterDriver::MBTiles:
    case RasterDriver::PMTiles:
      return true;
    default:
      return false;
  }
}

Result<std::optional<kxbase::DatasetLock>> lock_raster_output(std::string_view path,
                                                             const RasterWriteOptions& options) {
  const std::optional<RasterDriver> driver =
      options.driver ? options.driver : formats::for_extension<RasterDriver>(std::string(path));
  return lock_output(path, !raster_is_one_file(driver));
}

Result<void> write_raster_unlocked(const kxraster::Raster& raster, bool nodata_set, std::string_view path_in,
                                   const RasterWriteOptions& options, double nodata,
                                   const RasterRowReader* rows = nullptr);

// Formats (or writers) that cannot state a rotated or sheared affine are
// refused rather than given the grid without its rotation.
Error rotated_output(RasterDriver driver) {
  return Error::unsupported("the raster's geotransform is rotated, which this " + std::string(formats::name(driver)) +
                            " writer cannot state: write a GeoTIFF (DEFLATE, LZW, ZSTD, PACKBITS or no compression), "
                            "or a PNG or JPEG with its world file");
}

}  // namespace

// A raster output is replaced under the dataset lock that vector writers
// take: overwrites of one path from several threads or processes follow one
// another, each leaving one complete dataset.
Result<void> write_raster_dataset(const RasterDataset& dataset, std::string_view path,
                                  const RasterWriteOptions& options) {
  if (!dataset.mask.empty()) {
    // GeoTIFF and COG in the byte codecs store the mask as a mask image;
    // every other output keeps the masked pixels out as nodata.
    const std::optional<RasterDriver> target =
        options.driver ? options.driver : formats::for_extension<RasterDriver>(std::string(path));
    bool stores_mask = (target == RasterDriver::GTiff || target == RasterDriver::COG) && !tile_archive_driver(path, options);
    if (stores_mask) {
      auto tiff = gtiff_write::parse_creation_options(options.creation_options);
      const std::string name = options.compress ? *options.compress
                               : tiff.ok() && tiff.value().compress ? *tiff.value().compress
                                                                    : "NONE";
      // JPEG and WebP GeoTIFFs (not COGs) store it too, as GDAL writes
      // them: a lossy codec keeps no nodata value exact.
      const std::string upper = ascii_upper(name);
      stores_mask = !tiff.ok() || gtiff_write::Compression::parse(name).has_value() ||
                    (target == RasterDriver::GTiff && (upper == "JPEG" || upper == "WEBP"));
    }
    if (stores_mask) {
      RasterDataset plain = dataset;
      plain.mask = RasterMask{};
      RasterWriteOptions with_mask = options;
      with_mask.mask = &dataset.mask;
      return write_raster_dataset(plain, path, with_mask);
    }
    MaskBurn burn;
    Result<RasterDataset> burnt = mask_as_nodata(dataset, burn);
    const kxraster::Raster& r = dataset.raster;
    const bool png_alpha = target == RasterDriver::PNG && !dataset.nodata_set &&
                           (r.data_type == kxraster::DataType::U8 || r.data_type == kxraster::DataType::U16) &&
                           (r.bands == 3 || (r.bands == 1 && !burnt.ok()));
    if (png_alpha) {
      // PNG states nodata for grey images only (tRNS): colour images, and grey
      // ones whose every value is data, get the validity as an alpha band.
      RasterDataset with_alpha = dataset;
      with_alpha.mask = RasterMask{};
      const std::vector<uint8_t> valid = dataset_validity(dataset);
      const size_t n = r.band_len();
      with_alpha.raster.bands = r.bands + 1;
      with_alpha.raster.data.visit([&](auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        v.resize(n * (r.bands + 1));
        T* alpha = v.data() + n * r.bands;
        for (size_t i = 0; i < n; ++i) alpha[i] = valid[i] ? std::numeric_limits<T>::max() : T{0};
      });
      if (!with_alpha.band_attributes.empty()) with_alpha.band_attributes.emplace_back();
      return write_raster_dataset(with_alpha, path, options);
    }
    if (!burnt.ok()) return kxbase::Err(std::move(burnt).error());
    return write_raster_dataset(burnt.value(), path, options);
  }
  KX_ASSIGN_OR_RETURN(std::optional<kxbase::DatasetLock> lock, lock_raster_output(path, options));
  if (const auto kind = tile_archive_driver(path, options)) {
    KX_RETURN_IF_ERROR(check_local_output(path));
    KX_RETURN_IF_ERROR(pixel::require_north_up(dataset.raster, "cutting tiles"));
    KX_RETURN_IF_ERROR(check_nodata_fits(dataset.raster, dataset.nodata_set, dataset.raster.nodata));
    return tiles::write_raster(dataset, path, *kind, options);
  }
  if (dataset.band_attributes.empty() || !options.band_attributes.empty())
    return write_raster_unlocked(dataset.raster, dataset.nodata_set, path, options, dataset.raster.nodata);
  RasterWriteOptions with_bands = options;
  with_bands.band_attributes = dataset.band_attributes;
  return write_raster_unlocked(dataset.raster, dataset.nodata_set, path, with_bands, dataset.raster.nodata);
}

Result<void> write_raster_with_nodata(const kxraster::Raster& raster, bool nodata_set, std::string_view path,
                                      const RasterWriteOptions& options, double nodata, const RasterRowReader* rows) {
  KX_ASSIGN_OR_RETURN(std::optional<kxbase::DatasetLock> lock, lock_raster_output(path, options));
  return write_raster_unlocked(raster, nodata_set, path, options, nodata, rows);
}

namespace {

Result<void> write_raster_unlocked(const kxraster::Raster& raster, bool nodata_set, std::string_view path_in,
                                   const RasterWriteOptions& options, double nodata, const RasterRowReader* rows) {
  if (rows) {
    const std::optional<RasterDriver> target =
        options.driver ? options.driver : formats::for_extension<RasterDriver>(std::string(path_in));
    bool streams = target == RasterDriver::GTiff || target == RasterDriver::COG;
    if (streams && !tile_archive_driver(path_in, options)) {
      auto tiff = gtiff_write::parse_creation_options(options.creation_options);
      const std::string name = options.compress ? *options.compress
                               : tiff.ok() && tiff.value().compress ? *tiff.value().compress
                                                                    : "NONE";
      streams = tiff.ok() && gtiff_write::Compression::parse(name).has_value();
    } else {
      streams = false;
    }
    if (!streams) {
      // Everything else is written from the whole raster.
      kxraster::Raster whole = raster;
      KX_RETURN_IF_ERROR((*rows)(0, raster.rows, whole.data));
      return write_raster_unlocked(whole, nodata_set, path_in, options, nodata, nullptr);
    }
  }
  KX_RETURN_IF_ERROR(check_local_output(path_in));
  const std::string path(path_in);
  std::optional<RasterDriver> driver = options.driver;
  if (!driver) driver = formats::for_extension<RasterDriver>(path);
  if (!driver) return kxbase::Err(cannot_tell_format(path));
  if (!tile_archive_driver(path, options))
    KX_RETURN_IF_ERROR(raster_options::check_creation_options(*driver, options.creation_options));
  KX_RETURN_IF_ERROR(check_nodata_fits(raster, nodata_set, nodata));
  if (*driver == RasterDriver::HFA || *driver == RasterDriver::STACIT || *driver == RasterDriver::GDAL)
    return kxbase::Err(cannot_write(*driver));
  // GeoTIFF states the affine in its tags; PNG and JPEG in their world files.
  if (raster.is_rotated() && *driver != RasterDriver::GTiff && *driver != RasterDriver::COG &&
      *driver != RasterDriver::PNG && *driver != RasterDriver::JPEG)
    return kxbase::Err(rotated_output(*driver));
  const std::optional<double> declared = nodata_set ? std::optional<double>(nodata) : std::nullopt;
  if (const auto kind = tile_archive_driver(path, options)) {
    // Only callers that hold a bare raster come here; a dataset is made for
    // the tile writer.
    RasterDataset ds{raster, nodata_set, *driver};
    ds.raster.nodata = nodata;
    return tiles::write_raster(ds, path, *kind, options);
  }

  gtiff_write::CreationOptions tiff;
  if (*driver == RasterDriver::GTiff || *driver == RasterDriver::COG) {
    KX_ASSIGN_OR_RETURN(tiff, gtiff_write::parse_creation_options(options.creation_options));
    // The compress argument wins over the COMPRESS creation option.
    const std::string name = options.compress ? *options.compress
                             : tiff.compress  ? *tiff.compress
                                              : (*driver == RasterDriver::COG ? "LZW" : "NONE");
    std::optional<uint32_t> tile_size = options.tile_size ? options.tile_size : tiff.tile_size;
    if (!tile_size && tiff.tiled.value_or(false) && *driver == RasterDriver::GTiff) tile_size = 256;
    if (const auto compression = gtiff_write::Compression::parse(name)) {
      gtiff_write::GtiffWriteOptions o;
      o.nodata = declared;
      o.tile_size = tile_size;
      o.bigtiff = options.bigtiff || tiff.bigtiff;
      o.cog = *driver == RasterDriver::COG;
      o.nearest = tiff.nearest.value_or(false);
      o.compression = *compression;
      o.bands = options.band_attributes;
      o.mask = options.mask;
      KX_ASSIGN_OR_RETURN(o.predictor, gtiff_write::predictor_for(tiff, raster.data_type));
      if (*compression == gtiff_write::Compression::Deflate) o.level = tiff.deflate_level;
      if (*compression == gtiff_write::Compression::Zstd) o.level = tiff.zstd_level;
      return rows ? gtiff_write::write_rows(raster, *rows, path, o) : gtiff_write::write(raster, path, o);
    }
    const std::string upper = ascii_upper(name);
    if (upper != "JPEG" && upper != "WEBP")
      return kxbase::Err(Error::invalid_argument("unknown compression '" + upper +
                                                 "' (NONE, LZW, DEFLATE, ZSTD, PACKBITS, JPEG, WEBP)"));
    // JPEG and WebP tiles hold 8-bit samples only: say so, naming both, before
    // the codec refuses the samples in its own terms.
    if (raster.data_type != kxraster::DataType::U8)
      return kxbase::Err(Error::invalid_data(
          upper + " compression of a " + std::string(formats::name(*driver)) + " takes uint8 samples; '" + path +
          "' would hold " + raster.data_type.name() + ": use DEFLATE, LZW or ZSTD, or convert it to uint8 first "
          "(translate(..., ot=\"Byte\", scale=True))"));
    // JPEG and WebP tiles come from the GeoTIFF library's writers, which
    // state north-up grids only.
    if (raster.is_rotated()) return kxbase::Err(rotated_output(*driver));
    gtiff_write::LibraryWriteOptions o;
    o.cog = *driver == RasterDriver::COG;
    o.tile_size = tile_size;
    o.bigtiff = options.bigtiff || tiff.bigtiff;
    o.compression = upper == "JPEG" ? kxraster::GeoTiffCompression::Jpeg : kxraster::GeoTiffCompression::WebP;
    o.quality = tiff.quality;
    o.ycbcr = tiff.ycbcr.value_or(true);
    if (*driver == RasterDriver::GTiff) o.mask = options.mask;
    return gtiff_write::write_with_library(raster, declared, path, o);
  }
  if (auto answer = drivers::write(raster, declared, path, *driver, options)) return std::move(*answer);

  if (options.compress) {
    const std::string upper = ascii_upper(*options.compress);
    if (upper != "JPEG" && upper != "WEBP")
      return kxbase::Err(Error::invalid_argument("unknown compression '" + upper +
                                                 "' (NONE, LZW, DEFLATE, ZSTD, PACKBITS, JPEG, WEBP)"));
  }
  switch (*driver) {
    case RasterDriver::VRT:
      return kxbase::Err(Error::unsupported(
          "a VRT references other files: build one with mosaic(paths, \"out.vrt\")"));
    default: {
      // The library's writers take the raster's nodata as declared; without
      // a declared one no real sample may turn into a missing cell.
      const double want = nodata_set ? nodata : std::numeric_limits<double>::quiet_NaN();
      const bool same = std::isnan(want) ? std::isnan(raster.nodata) : raster.nodata == want;
      const bool surfer = *driver == RasterDriver::GSAG || *driver == RasterDriver::GS7BG;
      if (!same || surfer) {
        kxraster::Raster copy = raster;
        copy.nodata = want;
        if (surfer) {
          // The library's Surfer writer picks its form by this setting.
          std::erase_if(copy.metadata,
                        [](const auto& kv) { return kxbase::ascii_iequals(kv.first, "surfer_format"); });
          copy.metadata.emplace_back("surfer_format", *driver == RasterDriver::GS7BG ? "surfer7" : "dsaa");
          KX_RETURN_IF_ERROR(backends::library_write_raster(formats::to_kx(*driver), copy, path));
          // Surfer grids hold no CRS; other readers take it from the PAM
          // side file (the .prj beside it serves the raster library).
          return drivers::common::write_crs_pam(path, raster.crs);
        }
        KX_RETURN_IF_ERROR(backends::library_write_raster(formats::to_kx(*driver), copy, path));
      } else {
        KX_RETURN_IF_ERROR(backends::library_write_raster(formats::to_kx(*driver), raster, path));
      }
      // A PCRaster map holds no CRS, and its readers do not look at a .prj:
      // the CRS goes to the PAM side file, as for Surfer grids.
      if (*driver == RasterDriver::PCRaster) return drivers::common::write_crs_pam(path, raster.crs);
      return {};
    }
  }
}

}  // namespace

Result<void> write_vector(std::span<const kxvector::Layer> layers, std::string_view path_in,
                          const VectorWriteOptions& options) {
  KX_RETURN_IF_ERROR(check_local_output(path_in));
  const std::string path(path_in);
  std::optional<VectorDriver> driver = options.driver;
  if (!driver) driver = formats::for_extension<VectorDriver>(path);
  if (!driver) return kxbase::Err(cannot_tell_format(path));
  if (*driver == VectorDriver::OSM || *driver == VectorDriver::GDAL) return kxbase::Err(cannot_write(*driver));
  if (layers.empty()) return kxbase::Err(Error::invalid_argument("no layers to write"));
  // Date fields with texts that name no day are written as text fields.
  std::vector<kxvector::Layer> texted;
  for (size_t i = 0; i < layers.size(); ++i) {
    std::optional<kxvector::Layer> t = drivers::vector::with_odd_dates_as_text(layers[i]);
    if (!t) continue;
    if (texted.empty()) texted.assign(layers.begin(), layers.end());
    texted[i] = std::move(*t);
  }
  if (!texted.empty()) layers = texted;
  if (existing_geopackage(path, driver))
    return drivers::gpkg_update::update(path, std::vector<kxvector::Layer>(layers.begin(), layers.end()), true);
  switch (*driver) {
    case VectorDriver::TopoJSON:
    case VectorDriver::GPKG:
    case VectorDriver::KML:
    case VectorDriver::KMZ:
    case VectorDriver::GPX:
    case VectorDriver::MBTiles:
    case VectorDriver::PMTiles:
    case VectorDriver::MVT:
      return backends::vector_write_layers(layers, path, *driver, options);
    default:
      break;
  }
  if (layers.size() > 1)
    return kxbase::Err(Error::invalid_argument("the " + std::string(formats::name(*driver)) +
                                               " format holds one layer: choose a layer, or write a GeoPackage"));
  if (auto answer = backends::vector_write(layers.front(), path, *driver, options)) return std::move(*answer);
  const auto format = formats::to_kx(*driver);
  if (!format) return kxbase::Err(cannot_write(*driver));
  return backends::library_write_vector(*format, layers.front(), path);
}

Result<bool> write_vector_columns(const kxvector::Layer& header, const vector::LayerColumns& columns,
                                  std::string_view path_in, const VectorWriteOptions& options) {
  KX_RETURN_IF_ERROR(check_local_output(path_in));
  const std::string path(path_in);
  std::optional<VectorDriver> driver = options.driver;
  if (!driver) driver = formats::for_extension<VectorDriver>(path);
  if (!driver) return false;  // the Feature write reports it
  if (existing_geopackage(path, driver)) return false;  // the file's other layers are kept there
  if (drivers::vector::has_odd_dates(columns)) return false;  // written as text there
  auto answer = backends::vector_write_columns(header, columns, path, *driver);
  if (!answer) return false;
  KX_RETURN_IF_ERROR(std::move(*answer));
  return true;
}

namespace {

// The source field for a destination field: the exact name first, then the
// name without regard to ASCII case.
std::optional<size_t> source_field(const kxvector::Schema& source, std::string_view name) {
  if (auto i = source.field_index(name)) return i;
  for (size_t i = 0; i < source.size(); ++i)
    if (kxbase::ascii_iequals(source.field(i).name, name)) return i;
  return std::nullopt;
}

}  // namespace

void append_features(kxvector::Layer& dest, const kxvector::Layer& source) {
  // Values follow the destination's schema, which does not change: its
  // fields without a counterpart get Null, source fields without one are
  // dropped. Ids continue after the largest one already there.
  std::vector<std::optional<size_t>> from(dest.schema.size());
  for (size_t i = 0; i < from.size(); ++i) from[i] = source_field(source.schema, dest.schema.field(i).name);
  std::optional<uint64_t> max_fid;
  for (const auto& f : dest.features) max_fid = std::max(max_fid.value_or(0), f.fid);
  uint64_t next = max_fid ? *max_fid + 1 : 0;
  dest.features.reserve(dest.features.size() + source.features.size());
  for (const auto& f : source.features) {
    kxvector::Feature g;
    g.geometry = f.geometry;
    g.fid = next++;
    g.attributes.resize(from.size());
    for (size_t i = 0; i < from.size(); ++i)
      if (from[i] && *from[i] < f.attributes.size()) g.attributes[i] = f.attributes[*from[i]];
    dest.features.push_back(std::move(g));
  }
  dest.extent.reset();
}

namespace {

// Appended features take the destination's CRS: when both layers declare a
// CRS and the two differ, the source is reprojected first (a failure is an
// error and nothing is merged), so one file never mixes coordinates of two
// CRSs under one declaration. A source without CRS is taken as already in
// the destination's CRS.
Result<void> append_in_dest_crs(kxvector::Layer& dest, const kxvector::Layer& source) {
  if (dest.crs && source.crs) {
    const crs::SpatialRef to = crs::SpatialRef::from_layer(dest);
    if (!crs::SpatialRef::from_layer(source).same_as(to)) {
      KX_ASSIGN_OR_RETURN(kxvector::Layer moved, vector::reproject_layer_owned(source, to));
      append_features(dest, moved);
      return {};
    }
  }
  append_features(dest, source);
  return {};
}

}  // namespace

Result<std::optional<kxbase::DatasetLock>> lock_vector_output(std::string_view path,
                                                             std::optional<VectorDriver> driver) {
  return lock_output(path, driver == VectorDriver::EsriShapefile || driver == VectorDriver::MapInfoFile);
}

Result<void> write_vector_with_mode(std::vector<kxvector::Layer> layers, std::string_view path,
                                    const VectorWriteOptions& options, WriteMode mode) {
  // Appends and overwrites read the dataset and write it back: one writer
  // at a time, or rows another one added in between are lost. A new file
  // takes the lock too, so that it does not replace the dataset under an
  // append that has read it and is about to write it back.
  const std::optional<VectorDriver> driver =
      options.driver ? options.driver : formats::for_extension<VectorDriver>(path);
  KX_ASSIGN_OR_RETURN(std::optional<kxbase::DatasetLock> lock, lock_vector_output(path, driver));
  if (mode == WriteMode::Create || !output_exists(path)) return write_vector(layers, path, options);
  // A GeoPackage is updated by its own updater, which carries every other
  // table, index, view and trigger of the file over.
  if (driver == VectorDriver::GPKG) {
    KX_RETURN_IF_ERROR(check_local_output(path));
    if (layers.empty()) return kxbase::Err(Error::invalid_argument("no layers to write"));
    return drivers::gpkg_update::update(std::string(path), std::move(layers), mode == WriteMode::Overwrite);
  }
  // Everything else is read back whole (before anything is written, so a
  // failed read leaves the old file), merged in memory and written again.
  KX_ASSIGN_OR_RETURN(VectorDataset existing, open_vector_native(path, VectorOpenOptions{}));
  std::vector<kxvector::Layer> working = std::move(existing.layers);
  for (auto& layer : layers) {
    auto same = std::find_if(working.begin(), working.end(), [&](const auto& l) { return l.name == layer.name; });
    if (same == working.end())
      working.push_back(std::move(layer));
    else if (mode == WriteMode::Overwrite)
      *same = std::move(layer);
    else
      KX_RETURN_IF_ERROR(append_in_dest_crs(*same, layer));
  }
  if (working.size() > 1) {
    std::vector<kxvector::Layer> rest(std::make_move_iterator(working.begin() + 1),
                                      std::make_move_iterator(working.end()));
    kxvector::Layer first = std::move(working.front());
    working.clear();
    if (mode == WriteMode::Overwrite) {
      working.push_back(std::move(rest.back()));
    } else {
      for (const auto& other : rest) KX_RETURN_IF_ERROR(append_in_dest_crs(first, other));
      working.push_back(std::move(first));
    }
  }
  return write_vector(working, path, options);
}

}  // namespace gorvex::dataset
