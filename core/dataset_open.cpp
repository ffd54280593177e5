// The open dispatch: which reader gets a path, in a fixed order (catalog
// names, subdataset names, tile archives, GeoPackages, vector drivers by
// extension, virtual rasters, the own raster drivers, GeoTIFF, and last the
// raster and vector libraries), and the normalisation of what they return.
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/dataset.h"
#include "base/mapped_file.h"
#include "core/dataset_backends.h"
#include "core/error_text.h"
#include "core/crs/identify.h"
#include "core/drivers/common/set_replace.h"
#include "core/drivers/dispatch.h"
#include "core/drivers/nodata.h"
#include "core/drivers/vector/gpkg/open.h"
#include "core/drivers/vector/gpkg/reader.h"
#include "core/geotiff/read_geotiff.h"
#include "core/stac/open.h"
#include "core/ops/vrt_read.h"
#include "core/tiles/datasets.h"
#include "core/tiles/vector/read.h"
#include "core/vfs.h"
#include "projection_lib/epsg/ogc_wkt.h"
#include "raster_lib/io_utils.h"
#include "base/kept_descriptors.h"

namespace gorvex::dataset {
namespace {

using formats::RasterDriver;
using formats::VectorDriver;

std::string in_quotes(std::string_view path) { return "'" + std::string(path) + "'"; }

// An error about the local copy of a remote or archived dataset, retold about
// the name the caller gave: the copy's temporary path means nothing to them.
Error named_for(Error e, const vfs::LocalPath& local, std::string_view path) {
  if (!local.temp_dir || local.path == path) return e;
  std::string text = e.message().empty() ? e.text() : e.message();
  for (size_t at = text.find(local.path); at != std::string::npos; at = text.find(local.path, at + path.size()))
    text.replace(at, local.path.size(), path);
  return naming_path(with_text(std::move(e), std::move(text)), path);
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// The last path component without its extension; empty when there is none.
std::string file_stem(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  return p.stem().string();
}

// A VRT that came from a server or out of an archive: its sources are
// names relative to where it came from, never local files elsewhere.
ops::vrt::SourcePolicy vrt_source_policy(const vfs::Location& location, const std::string& local_copy) {
  ops::vrt::SourcePolicy policy;
  policy.confined = true;
  if (const auto* h = location.http()) {
    const std::string url = h->url.substr(0, h->url.find_first_of("?#"));
    policy.base = url.substr(0, url.rfind('/') + 1);
  } else if (const auto* s3 = location.s3()) {
    const size_t slash = s3->key.rfind('/');
    policy.base = "s3://" + s3->bucket + "/" + (slash == std::string::npos ? "" : s3->key.substr(0, slash + 1));
  } else {
    // Extracted from an archive: the sources are the archive's own members.
    policy.base = std::filesystem::path(local_copy).parent_path().string();
  }
  return policy;
}

// The source policy of a VRT that came from a server or an archive; none
// for local files and other formats.
std::optional<ops::vrt::SourcePolicy> remote_vrt_policy(std::string_view path, const std::string& local_copy) {
  if (formats::for_extension<RasterDriver>(local_copy) != RasterDriver::VRT) return std::nullopt;
  const vfs::Location location = vfs::Location::parse(path);
  if (location.is_local()) return std::nullopt;
  return vrt_source_policy(location, local_copy);
}


// The metadata check of a local input. A path that is not there is reported
// as missing; one that is there but cannot be examined (a folder without
// search permission) keeps its own kind, so it is not mistaken for a typo.
Result<bool> examine(const std::string& path, std::string_view shown) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const int e = errno;
  if (e == EACCES || e == EPERM)
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::PermissionDenied,
                                             in_quotes(shown) + " cannot be read: permission denied")));
  return kxbase::Err(Error::not_found(in_quotes(shown) + " does not exist"));
}

// The layers a caller asked for (all when none was named): a name matches a
// layer's name, or the file's stem when the file holds one layer.
Result<std::vector<kxvector::Layer>> asked_layers(std::vector<kxvector::Layer> read, const std::string& path,
                                                  const VectorOpenOptions& options) {
  if (options.layers.empty()) return read;
  const bool single = read.size() == 1;
  const bool stem_asked =
      std::find(options.layers.begin(), options.layers.end(), file_stem(path)) != options.layers.end();
  std::vector<std::string> available;
  std::vector<kxvector::Layer> kept;
  for (auto& layer : read) {
    available.push_back(layer.name);
    const bool asked = std::find(options.layers.begin(), options.layers.end(), layer.name) != options.layers.end();
    if (asked || (single && stem_asked)) kept.push_back(std::move(layer));
  }
  if (kept.empty())
    return kxbase::Err(Error::invalid_argument("no layer named " + join(options.layers) + " (layers: " +
                                               join(available) + ")"));
  return kept;
}

Result<VectorDataset> open_by_vector_driver(const std::string& path, VectorDriver driver,
                                            const VectorOpenOptions& options) {
  // A driver that builds columns gives its one layer as them, with the
  // header standing in the layer list.
  std::optional<vector::LayerColumns> columns;
  std::vector<kxvector::Layer> read;
  if (options.columns) {
    if (auto c = backends::vector_read_columns(path, driver, options)) {
      KX_ASSIGN_OR_RETURN(columns, std::move(*c));
      read.push_back(std::move(columns->header));
    }
  }
  if (!columns) {
    if (auto answer = backends::vector_read(path, driver, options)) {
      KX_ASSIGN_OR_RETURN(read, std::move(*answer));
    } else {
      const auto format = formats::to_kx(driver);
      if (!format)
        return kxbase::Err(Error::unsupported("the " + std::string(formats::name(driver)) + " driver cannot read"));
      KX_ASSIGN_OR_RETURN(read, backends::library_read_vector_layers(*format, path));
    }
  }
  KX_ASSIGN_OR_RETURN(std::vector<kxvector::Layer> kept, asked_layers(std::move(read), path, options));
  finish_vector(kept, path, driver);
  std::vector<std::optional<vector::LayerColumns>> kept_columns;
  if (columns) kept_columns.push_back(std::move(columns));
  return VectorDataset{std::move(kept), driver, std::move(kept_columns)};
}

}  // namespace

kxvector::Layer fix_layer(kxvector::Layer layer, std::string_view path, VectorDriver driver) {
  std::string stem = file_stem(path);
  if (stem.empty()) stem = "layer";
  if (layer.name.empty() || (layer.name == "layer" && driver != VectorDriver::GPKG)) layer.name = stem;
  // A WKT that is not the registry's text of the layer's code is identified
  // afresh, so the code always describes the WKT the layer carries.
  if (layer.crs && layer.crs->wkt) {
    std::optional<std::string> registry;
    if (layer.crs->epsg) {
      auto text = kxprojection::epsg::to_ogc_wkt(*layer.crs->epsg);
      if (text.ok()) registry = std::move(text).value();
    }
    if (!registry || *registry != *layer.crs->wkt) {
      if (const auto code = crs::identify_epsg(*layer.crs->wkt)) layer.set_crs_epsg(*code);
    }
  }
  // GeoJSON and TopoJSON readers decide the CRS themselves: a document
  // without a "crs" member is WGS 84, but an unreadable member, or TopoJSON
  // coordinates outside longitude/latitude range, deliberately give none.
  switch (driver) {
    case VectorDriver::KML:
    case VectorDriver::KMZ:
    case VectorDriver::GPX:
      // These formats are WGS 84 by definition.
      if (!layer.crs || (!layer.crs->wkt && !layer.crs->epsg)) layer.set_crs_epsg(4326);
      break;
    default:
      break;
  }
  return layer;
}

void finish_vector(std::vector<kxvector::Layer>& layers, std::string_view path, VectorDriver driver) {
  for (auto& layer : layers) layer = fix_layer(std::move(layer), path, driver);
}

bool is_tile_archive(std::string_view path) {
  const vfs::Location l = vfs::Location::parse(path);
  if (l.is_zip()) return false;
  return tiles::archive_kind(l.file_name()).has_value();
}

Result<RasterDataset> read_raster_with_library(const std::string& path, kxraster::RasterFormat format) {
  // The registry row whose library format this is.
  RasterDriver driver = RasterDriver::GTiff;
  for (size_t i = 0; i < formats::kRasterDriverCount; ++i) {
    const auto d = static_cast<RasterDriver>(i);
    if (d == RasterDriver::COG) continue;
    if (formats::to_kx(d) == format) {
      driver = d;
      break;
    }
  }
  if (format == kxraster::RasterFormat::Surfer) driver = drivers::surfer_form(path, driver);
  KX_ASSIGN_OR_RETURN(RasterDataset ds, backends::library_read_raster(format, path, driver));
  drivers::nodata::apply_pam(path, ds);
  return ds;
}

Result<VectorDataset> read_vector_with_library(const std::string& path, kxvector::VectorFormat format) {
  KX_ASSIGN_OR_RETURN(std::vector<kxvector::Layer> read, backends::library_read_vector_layers(format, path));
  // GeoJSON and TopoJSON record no CRS: what they hold is WGS 84 by
  // definition. Other formats say so themselves or have no CRS; an SQLite
  // file no driver claims by name is read as a GeoPackage. The dataset
  // names the registry row of the format the library found.
  VectorDriver driver = VectorDriver::GeoJSON;
  for (size_t i = 0; i < formats::kVectorDriverCount; ++i)
    if (formats::to_kx(static_cast<VectorDriver>(i)) == format) {
      driver = static_cast<VectorDriver>(i);
      break;
    }
  const bool json = format == kxvector::VectorFormat::GeoJson || format == kxvector::VectorFormat::TopoJson;
  std::vector<kxvector::Layer> layers;
  layers.reserve(read.size());
  for (kxvector::Layer& layer : read) {
    if (!layer.crs && json) layer.set_crs_epsg(4326);
    layers.push_back(fix_layer(std::move(layer), path, driver));
  }
  return VectorDataset{std::move(layers), driver};
}

// The file begins with a classic or BigTIFF header in either byte order.
bool starts_like_tiff(const std::string& path) {
  const std::string b = kxbase::read_file_prefix(path, 4).value_or(std::string());
  if (b.size() < 4) return false;
  const std::string_view head(b);
  return head == std::string_view("II*\0", 4) || head == std::string_view("MM\0*", 4) ||
         head == std::string_view("II+\0", 4) || head == std::string_view("MM\0+", 4);
}

// Whether a raw data file has its .hdr header beside it ("image.dat.hdr",
// "image.hdr" or "image.HDR"); a .hdr path is its own header.
static bool has_header_beside(const std::string& path) {
  const std::string ext = formats::extension(path).value_or("");
  if (ext == "hdr") return true;
  std::error_code ec;
  for (const std::string& c : {path + ".hdr", kxraster::io_utils::with_extension(path, "hdr"),
                               kxraster::io_utils::with_extension(path, "HDR")}) {
    if (std::filesystem::is_regular_file(c, ec)) return true;
  }
  return false;
}

Result<RasterDataset> read_raster_local(const std::string& path) {
  // A tile archive made local (a zip member): its own reader, not the
  // raster library's fallback for its extension.
  if (tiles::archive_kind(path)) {
    KX_ASSIGN_OR_RETURN(Dataset ds, tiles::open_dataset(path, VectorOpenOptions{}));
    if (auto* r = std::get_if<RasterDataset>(&ds)) return std::move(*r);
    return kxbase::Err(Error::unsupported(in_quotes(path) + " holds vector tiles, not a raster"));
  }
  // A raster of several files (data, header, side files) whose replacement
  // a killed writer cut off after it became the new set: finished first, so
  // that no new header is read beside old data.
  KX_RETURN_IF_ERROR(drivers::common::finish_pending_set(path));
  std::optional<RasterDriver> ext = formats::for_extension<RasterDriver>(path);
  // Formats of a data file beside a header, a world file or side files are
  // replaced one rename after another under their folder's lock: they are
  // read under the reader's side of it, so that the header and the data
  // read are of one version. One-file formats are read through one
  // descriptor and need none.
  std::optional<kxbase::DatasetLock> set_held;
  if (!ext || !(ext == RasterDriver::GTiff || ext == RasterDriver::COG || ext == RasterDriver::GPKG ||
                ext == RasterDriver::netCDF || ext == RasterDriver::MBTiles || ext == RasterDriver::PMTiles)) {
    KX_ASSIGN_OR_RETURN(kxbase::DatasetLock held, drivers::common::hold_set_for_reading(path));
    set_held.emplace(std::move(held));
  }
  if (ext == RasterDriver::VRT) return ops::vrt::read_vrt(path);
  // Content first, the name second: a PNG named .jpg is read as a PNG, an
  // Esri ASCII grid named .grd as one. Raw data files (ENVI, EHdr) have no
  // signature and are known by their headers; without a header beside them
  // a name such as .dat or .bin says nothing, and a GeoTIFF so named is
  // read as one. Files without an extension are sniffed below as they
  // always were.
  const bool raw_with_header = (ext == RasterDriver::ENVI || ext == RasterDriver::EHdr) && has_header_beside(path);
  if (ext && !raw_with_header && ext != RasterDriver::Zarr) {
    const std::string head = kxbase::read_file_prefix(path, 64).value_or(std::string());
    if (const auto content = formats::raster_driver_of_content(head); content && !formats::content_agrees(*content, ext))
      ext = content;
  }
  if ((!ext || ext == RasterDriver::AAIGrid) && drivers::is_grass_ascii(path))
    return read_raster_with_library(path, kxraster::RasterFormat::GrassAscii);
  if (auto answer = drivers::read(path, ext)) return std::move(*answer);
  if (ext == RasterDriver::GTiff) {
    KX_ASSIGN_OR_RETURN(geotiff::GeoTiffRead read, geotiff::read_geotiff(path));
    return RasterDataset{std::move(read.raster), read.nodata_declared, RasterDriver::GTiff, std::move(read.bands), std::move(read.mask)};
  }
  if (!ext && starts_like_tiff(path)) {
    // Overview and mask side files (.ovr, .msk) are GeoTIFFs under names
    // of their own: read by their content.
    KX_ASSIGN_OR_RETURN(geotiff::GeoTiffRead read, geotiff::read_geotiff(path));
    return RasterDataset{std::move(read.raster), read.nodata_declared, RasterDriver::GTiff, std::move(read.bands), std::move(read.mask)};
  }
  if (!ext) {
    KX_ASSIGN_OR_RETURN(kxraster::RasterFormat format, backends::library_detect_raster(path));
    return read_raster_with_library(path, format);
  }
  const kxraster::RasterFormat format = formats::to_kx(*ext);
  const RasterDriver driver = format == kxraster::RasterFormat::Surfer ? drivers::surfer_form(path, *ext) : *ext;
  KX_ASSIGN_OR_RETURN(RasterDataset ds, backends::library_read_raster(format, path, driver));
  drivers::nodata::apply_pam(path, ds);
  return ds;
}

// "PAR1" at the start and at the end of a file of at least 12 bytes.
static bool is_parquet_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char head[4] = {}, tail[4] = {};
  bool ok = std::fread(head, 1, 4, f) == 4 && std::fseek(f, -4, SEEK_END) == 0 && std::ftell(f) >= 8 &&
            std::fread(tail, 1, 4, f) == 4;
  std::fclose(f);
  return ok && std::memcmp(head, "PAR1", 4) == 0 && std::memcmp(tail, "PAR1", 4) == 0;
}

// The file opens a JSON object: '{' after an optional UTF-8 byte-order mark
// and white space.
static bool starts_json_object(const std::string& path) {
  const std::string b = kxbase::read_file_prefix(path, 64).value_or(std::string());
  std::string_view head(b);
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  const size_t at = head.find_first_not_of(" \t\r\n");
  return at != std::string_view::npos && head[at] == '{';
}

Result<Dataset> open_local_unwatched(const std::string& path, const VectorOpenOptions& options) {
  // A tile archive made local (extracted from a zip, or spilled bytes).
  if (tiles::archive_kind(path)) return tiles::open_dataset(path, options);
  // Vector tile trees, their zoom directories and single tile files.
  if (auto tiles = tiles::vector::open_mvt_local(path, options)) {
    KX_ASSIGN_OR_RETURN(std::vector<kxvector::Layer> layers, std::move(*tiles));
    return Dataset(VectorDataset{std::move(layers), VectorDriver::MVT});
  }
  KX_ASSIGN_OR_RETURN(bool is_dir, examine(path, path));
  if (formats::extension(path) == std::optional<std::string>("gpkg")) return drivers::gpkg::open(path, options);
  if (const auto vdriver = formats::for_extension<VectorDriver>(path)) {
    KX_ASSIGN_OR_RETURN(VectorDataset ds, open_by_vector_driver(path, *vdriver, options));
    return Dataset(std::move(ds));
  }
  // A Parquet file under an extension a raster format claims (".dat"): its
  // magic at both ends tells it, before that raster driver fails on it.
  if (!is_dir && formats::for_extension<RasterDriver>(path) && is_parquet_file(path)) {
    KX_ASSIGN_OR_RETURN(VectorDataset ds, open_by_vector_driver(path, VectorDriver::Parquet, options));
    return Dataset(std::move(ds));
  }
  // A GeoJSON document under such a name: its content tells it, as it does
  // under a name no format claims.
  if (!is_dir && formats::for_extension<RasterDriver>(path) && starts_json_object(path) &&
      backends::library_detect_vector(path) == kxvector::VectorFormat::GeoJson) {
    KX_ASSIGN_OR_RETURN(VectorDataset ds, open_by_vector_driver(path, VectorDriver::GeoJSON, options));
    return Dataset(std::move(ds));
  }
  if (formats::for_extension<RasterDriver>(path) || is_dir) {
    KX_ASSIGN_OR_RETURN(RasterDataset ds, read_raster_local(path));
    return Dataset(std::move(ds));
  }
  auto raster = read_raster_local(path);
  if (raster.ok()) return Dataset(std::move(raster).value());
  if (auto format = backends::library_detect_vector(path)) {
    // GeoJSON recognised by its content reads as a .geojson file does.
    if (*format == kxvector::VectorFormat::GeoJson) {
      KX_ASSIGN_OR_RETURN(VectorDataset ds, open_by_vector_driver(path, VectorDriver::GeoJSON, options));
      return Dataset(std::move(ds));
    }
    // XML and KMZ files recognised by content only (a .xml name, or none):
    // the core's drivers claim their own extensions, the library reads these.
    for (const VectorDriver d : {VectorDriver::GML, VectorDriver::KML, VectorDriver::KMZ, VectorDriver::GPX}) {
      if (formats::to_kx(d) != format) continue;
      KX_ASSIGN_OR_RETURN(std::vector<kxvector::Layer> read, backends::library_read_vector_layers(*format, path));
      KX_ASSIGN_OR_RETURN(std::vector<kxvector::Layer> layers, asked_layers(std::move(read), path, options));
      finish_vector(layers, path, d);
      return Dataset(VectorDataset{std::move(layers), d});
    }
    KX_ASSIGN_OR_RETURN(VectorDataset ds, read_vector_with_library(path, *format));
    return Dataset(std::move(ds));
  }
  return kxbase::Err(Error::unsupported(in_quotes(path) + ": format not recognized (" + raster.error().text() + ")"));
}

// Readers map large files; one truncated by another process while it is read
// leaves zeros where its bytes were (see MappedFile), and whatever was made of
// them is dropped for an error naming the file.
Result<Dataset> open_local(const std::string& path, const VectorOpenOptions& options) {
  const kxbase::MappingWatch watch(path);
  Result<Dataset> out = open_local_unwatched(path, options);
  if (watch.faulted())
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::UnexpectedEof,
                                             in_quotes(path) + " was truncated while it was read")));
  return out;
}

Result<Dataset> open(std::string_view path) { return open(path, VectorOpenOptions{}); }

Result<Dataset> open(std::string_view path, const VectorOpenOptions& options) {
  // STAC names and documents first (a remote document that is no STAC comes
  // back opened from the bytes already fetched).
  KX_ASSIGN_OR_RETURN(std::optional<Dataset> stac_ds, stac::open(path));
  if (stac_ds) return std::move(*stac_ds);
  if (auto sub = drivers::open_subdataset(path)) {
    KX_ASSIGN_OR_RETURN(RasterDataset ds, std::move(*sub));
    return Dataset(std::move(ds));
  }
  if (is_tile_archive(path)) return tiles::open_dataset(path, VectorOpenOptions{});
  KX_ASSIGN_OR_RETURN(vfs::LocalPath local, vfs::resolve(path));
  Result<Dataset> r = [&]() -> Result<Dataset> {
    if (auto policy = remote_vrt_policy(path, local.path)) {
      KX_ASSIGN_OR_RETURN(RasterDataset ds, ops::vrt::read_vrt(local.path, *policy));
      return Dataset(std::move(ds));
    }
    return open_local(local.path, options);
  }();
  if (!r.ok()) return kxbase::Err(named_for(std::move(r).error(), local, path));
  return r;
}

static Result<RasterDataset> open_raster_resolved(std::string_view path, const vfs::LocalPath& local);

Result<RasterDataset> open_raster(std::string_view path) {
  KX_ASSIGN_OR_RETURN(std::optional<Dataset> stac_ds, stac::open(path, false));
  if (stac_ds) {
    if (auto* r = std::get_if<RasterDataset>(&*stac_ds)) return std::move(*r);
    return kxbase::Err(Error::unsupported(in_quotes(path) + " is a STAC footprint layer, not a raster"));
  }
  if (auto sub = drivers::open_subdataset(path)) return std::move(*sub);
  if (is_tile_archive(path)) {
    KX_ASSIGN_OR_RETURN(Dataset ds, tiles::open_dataset(path, VectorOpenOptions{}));
    if (auto* r = std::get_if<RasterDataset>(&ds)) return std::move(*r);
    return kxbase::Err(Error::unsupported(in_quotes(path) + " holds vector tiles, not a raster"));
  }
  KX_ASSIGN_OR_RETURN(vfs::LocalPath local, vfs::resolve(path));
  Result<RasterDataset> r = open_raster_resolved(path, local);
  if (!r.ok()) return kxbase::Err(named_for(std::move(r).error(), local, path));
  return r;
}

static Result<RasterDataset> open_raster_resolved(std::string_view path, const vfs::LocalPath& local) {
  // Existence is checked here as open_local does, so a missing raster reads
  // "does not exist" rather than a reader's own text.
  KX_ASSIGN_OR_RETURN(bool is_dir, examine(local.path, local.path));
  if (auto policy = remote_vrt_policy(path, local.path)) return ops::vrt::read_vrt(local.path, *policy);
  // A vector file's name: say what it is rather than that no raster reader knows it.
  if (!is_dir && !formats::for_extension<RasterDriver>(local.path)) {
    if (const auto vdriver = formats::for_extension<VectorDriver>(local.path))
      return kxbase::Err(Error::invalid_data(in_quotes(path) + " is a vector dataset (" +
                                             std::string(formats::name(*vdriver)) +
                                             "), not a raster: open it with open_vector"));
  }
  return read_raster_local(local.path);
}

Result<VectorDataset> open_vector_native(std::string_view path, const VectorOpenOptions& options) {
  KX_ASSIGN_OR_RETURN(std::optional<Dataset> stac_ds, stac::open(path, false));
  if (stac_ds) {
    if (auto* v = std::get_if<VectorDataset>(&*stac_ds)) return std::move(*v);
    return kxbase::Err(Error::unsupported(in_quotes(path) + " is a raster, not a vector dataset"));
  }
  if (is_tile_archive(path)) {
    KX_ASSIGN_OR_RETURN(Dataset ds, tiles::open_dataset(path, options));
    if (auto* v = std::get_if<VectorDataset>(&ds)) return std::move(*v);
    return kxbase::Err(Error::unsupported(in_quotes(path) + " holds raster tiles, not vector tiles"));
  }
  KX_ASSIGN_OR_RETURN(vfs::LocalPath local, vfs::resolve(path));
  // A VRT is a raster: one that came from elsewhere is not even read here.
  if (remote_vrt_policy(path, local.path))
    return kxbase::Err(Error::unsupported(in_quotes(path) + " is a raster, not a vector dataset"));
  Result<Dataset> opened = open_local(local.path, options);
  if (!opened.ok()) return kxbase::Err(named_for(std::move(opened).error(), local, path));
  Dataset ds = std::move(opened).value();
  if (auto* v = std::get_if<VectorDataset>(&ds)) return std::move(*v);
  return kxbase::Err(Error::unsupported(in_quotes(path) + " is a raster, not a vector dataset"));
}

Result<VectorDataset> open_vector(std::string_view path, const VectorOpenOptions& options) {
  return open_vector_native(path, options);
}

Result<std::vector<std::string>> list_layers(std::string_view path) {
  if (is_tile_archive(path)) return tiles::layer_names(path);
  KX_ASSIGN_OR_RETURN(vfs::LocalPath local, vfs::resolve(path));
  if (formats::for_extension<VectorDriver>(local.path) == VectorDriver::GPKG) return drivers::gpkg::list_layers(local.path);
  if (remote_vrt_policy(path, local.path))
    return kxbase::Err(Error::unsupported(in_quotes(path) + " is a raster, not a vector dataset"));
  KX_ASSIGN_OR_RETURN(VectorDataset ds, open_vector_native(local.path, VectorOpenOptions{}));
  std::vector<std::string> names;
  for (const auto& layer : ds.layers) names.push_back(layer.name);
  return names;
}

}  // namespace gorvex::dataset
