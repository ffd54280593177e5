#include "core/drivers/dispatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstring>
#include <filesystem>

#include "base/text.h"
#include "core/drivers/aaigrid/aaigrid.h"
#include "core/drivers/common/dataset_files.h"
#include "core/drivers/common/pam.h"
#include "core/drivers/ehdr/ehdr.h"
#include "core/drivers/dted/dted.h"
#include "core/drivers/envi/envi.h"
#include "core/drivers/ers/ers.h"
#include "core/drivers/gpkg_raster/gpkg_raster.h"
#include "core/drivers/gsbg/gsbg.h"
#include "core/drivers/hfa/hfa.h"
#include "core/drivers/jp2/jp2.h"
#include "core/drivers/netcdf/netcdf.h"
#include "core/drivers/vector/gpkg/raster_writer.h"
#include "core/drivers/nodata.h"
#include "core/drivers/png/png.h"
#include "core/drivers/rst/rst.h"
#include "core/drivers/saga/saga.h"
#include "core/drivers/srtmhgt/srtmhgt.h"
#include "core/drivers/xyz/xyz.h"
#include "core/drivers/zarr/zarr.h"
#include "raster_lib/formats/common/header_values.h"
#include "raster_lib/formats/png_jpeg/png_jpeg.h"
#include "raster_lib/io_utils.h"
#include "core/par.h"
#include "core/sqlite/db.h"
#include "core/vfs.h"
#include "raster_lib/registry/raster_registry.h"
#include "base/kept_descriptors.h"

namespace gorvex::drivers {
namespace {

using formats::RasterDriver;

// Drivers of the table whose writer has not been built yet answer with
// this, so the caller never falls back to another library for a file that
// is plainly theirs.
Error cannot_write_yet(RasterDriver d) {
  return Error::unsupported(std::string(formats::name(d)) + " files cannot be written yet");
}

// The first bytes of a file; fewer when it is shorter or unreadable.
std::string head(const std::string& path, size_t n) {
  return kxbase::read_file_prefix(path, n).value_or(std::string());
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// A chosen reader's outcome; a dataset gets what its PAM side file adds.
Answer<RasterDataset> finish(const std::string& path, Result<RasterDataset> r) {
  if (r.ok()) nodata::apply_pam(path, *r);
  return r;
}

Answer<RasterDataset> read(const std::string& path, std::optional<RasterDriver> ext) {
  const std::string h = head(path, 16);
  if (ext == RasterDriver::EHdr || ext == RasterDriver::ENVI || ext == RasterDriver::HFA || !ext) {
    // An Imagine file is known by its signature, whatever its name and
    // whatever header files lie beside it: read as raw samples it would be
    // its own header bytes.
    if (starts_with(h, "EHFA_HEADER_TAG")) return finish(path, hfa::read(path));
    // Raw rasters are known by their header files, whatever the data file's extension.
    if (envi::header_path(path)) return finish(path, envi::read(path));
    if (ehdr::is_ehdr(path)) return finish(path, ehdr::read(path));
  }
  if (zarr::is_zarr(path)) return finish(path, zarr::read(path));
  if (ext == RasterDriver::netCDF || (!ext && netcdf::has_signature(h)))
    return finish(path, netcdf::read(path, std::nullopt));
  if (starts_with(h, "DSBB")) return finish(path, gsbg::read(path));
  if (ext == RasterDriver::DTED || (!ext && dted::has_signature(head(path, 164))))
    return finish(path, dted::read(path));
  if (!ext) return std::nullopt;
  switch (*ext) {
    case RasterDriver::AAIGrid: return finish(path, aaigrid::read(path));
    case RasterDriver::SAGA: return finish(path, saga::read(path));
    case RasterDriver::RST: return finish(path, rst::read(path));
    case RasterDriver::ERS: return finish(path, ers::read(path));
    case RasterDriver::XYZ: return finish(path, xyz::read(path));
    case RasterDriver::HFA: return finish(path, hfa::read(path));
    case RasterDriver::PNG: return finish(path, png::read(path));
    case RasterDriver::GPKG: return finish(path, gpkg_raster::read(path));
    case RasterDriver::JP2: return finish(path, jp2::read(path));
    case RasterDriver::SRTMHGT: return finish(path, srtmhgt::read(path));
    default:
      return std::nullopt;
  }
}

Answer<RasterDataset> read(const std::string& path) {
  return read(path, formats::for_extension<RasterDriver>(path));
}

bool is_grass_ascii(const std::string& path) {
  const std::string h = kxbase::ascii_lower(head(path, 64));
  std::string_view t = h;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  for (std::string_view key : {"north", "south", "east", "west", "rows", "cols"}) {
    if (!starts_with(t, key)) continue;
    std::string_view rest = t.substr(key.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == ':') return true;
  }
  return false;
}

RasterDriver surfer_form(const std::string& path, RasterDriver otherwise) {
  const std::string h = head(path, 4);
  if (h == "DSAA") return RasterDriver::GSAG;
  if (h == "DSRB") return RasterDriver::GS7BG;
  return otherwise;
}

Answer<void> write(const kxraster::Raster& raster, std::optional<double> nodata, const std::string& path,
                   RasterDriver driver, const RasterWriteOptions& options) {
  switch (driver) {
    case RasterDriver::AAIGrid: return aaigrid::write(raster, nodata, path);
    case RasterDriver::EHdr: return ehdr::write(raster, nodata, path);
    case RasterDriver::GSBG: return gsbg::write(raster, nodata, path);
    case RasterDriver::SAGA: return saga::write(raster, nodata, path);
    case RasterDriver::RST: return rst::write(raster, nodata, path);
    case RasterDriver::ERS: return ers::write(raster, nodata, path);
    case RasterDriver::ENVI: return envi::write(raster, nodata, path, options.band_attributes);
    case RasterDriver::XYZ: return xyz::write(raster, path);
    case RasterDriver::PNG: return png::write(raster, nodata, path);
    case RasterDriver::JP2: return jp2::write(raster, nodata, path);
    case RasterDriver::DTED: return dted::write(raster, nodata, path);
    case RasterDriver::JPEG: {
      // Other sample types would be squeezed into bytes.
      if (raster.data_type != kxraster::DataType::U8)
        return Result<void>(kxbase::Err(Error::unsupported(std::string("JPEG holds 8-bit samples, not ") +
                                                           raster.data_type.name())));
      // The image, its world file and .prj as the raster library writes them;
      // a declared nodata value, which JPEG cannot hold, and the CRS (which
      // readers of JPEG take from there, not from the .prj) go to the PAM
      // side file. All are replaced as one set.
      auto jpg = kxraster::formats::png_jpeg::encode_jpeg_file(raster);
      if (!jpg.ok()) return Result<void>(kxbase::Err(Error(std::move(jpg).error())));
      std::vector<common::OutputFile> files;
      std::vector<std::string> stale;
      files.push_back({path, {}, std::move(*jpg)});
      files.push_back({kxraster::io_utils::with_extension(path, "jgw"),
                       kxraster::formats::png_jpeg::world_file_text(raster)});
      const std::string prj = kxraster::io_utils::with_extension(path, "prj");
      if (std::optional<std::string> text = kxraster::formats::header::prj_text_for_write(raster, {}))
        files.push_back({prj, std::move(*text)});
      else
        stale.push_back(prj);
      const std::string pam = common::pam_path(path);
      if (std::optional<std::string> doc = common::pam_text(raster.crs, nodata, raster.bands))
        files.push_back({pam, std::move(*doc)});
      else
        stale.push_back(pam);
      return common::write_dataset(files, stale);
    }
    case RasterDriver::netCDF: {
      std::optional<std::string> format;
      for (const auto& [key, value] : options.creation_options)
        if (!format && kxbase::ascii_iequals(key, "format")) format = value;
      return netcdf::write(raster, nodata, path, format, options.band_attributes);
    }
    case RasterDriver::Zarr: return zarr::write_with(raster, nodata, path, options.compress, options.creation_options,
                                                  options.band_attributes);
    case RasterDriver::GPKG: {
      std::optional<std::string> tile_format = options.compress;
      for (const auto& [key, value] : options.creation_options)
        if (!tile_format && kxbase::ascii_iequals(key, "tile_format")) tile_format = value;
      return gpkg::add_raster(raster, nodata, path, tile_format, options.creation_options);
    }
    case RasterDriver::GTiff:
    case RasterDriver::COG:
    case RasterDriver::GRASSASCIIGrid:  // the raster library's writers
    case RasterDriver::PCRaster:
    case RasterDriver::GSAG:  // the Surfer text and Surfer 7 forms
    case RasterDriver::GS7BG:
    case RasterDriver::AIG:
    case RasterDriver::HFA:
    case RasterDriver::VRT:
    case RasterDriver::STACIT:
    case RasterDriver::GDAL:
      return std::nullopt;
    default:
      return Result<void>(kxbase::Err(cannot_write_yet(driver)));
  }
}

std::optional<GpkgSubdataset> parse_gpkg_subdataset(std::string_view name) {
  if (name.size() < 5 || !(starts_with(name, "GPKG:") || starts_with(name, "gpkg:"))) return std::nullopt;
  const std::string_view rest = name.substr(5);
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
  return GpkgSubdataset{std::string(rest.substr(0, colon)), std::string(rest.substr(colon + 1))};
}

Answer<RasterDataset> open_subdataset(std::string_view name) {
  if (auto sub = parse_gpkg_subdataset(name)) {
    auto local = vfs::resolve(sub->path);
    if (!local.ok()) return Result<RasterDataset>(kxbase::Err(std::move(local).error()));
    auto db = sqlite::Db::open_file(local->path);
    if (!db.ok()) return Result<RasterDataset>(kxbase::Err(std::move(db).error()));
    return finish(local->path, gpkg_raster::read_db(*db, sub->table, "GeoPackage"));
  }
  if (auto sub = netcdf::parse_subdataset(name)) {
    auto local = vfs::resolve(sub->path);
    if (!local.ok()) return Result<RasterDataset>(kxbase::Err(std::move(local).error()));
    // A missing file is reported as such, not as the library's refusal.
    const int fd = ::open(local->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Result<RasterDataset>(kxbase::Err(Error(kxbase::IoError::last_os_error())));
    ::close(fd);
    return finish(local->path, netcdf::read(local->path, sub->variable, sub->path));
  }
  if (auto sub = netcdf::parse_hdf5_subdataset(name)) {
    auto local = vfs::resolve(sub->path);
    if (!local.ok()) return Result<RasterDataset>(kxbase::Err(std::move(local).error()));
    const int fd = ::open(local->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Result<RasterDataset>(kxbase::Err(Error(kxbase::IoError::last_os_error())));
    ::close(fd);
    return finish(local->path, netcdf::read_hdf5_dataset(local->path, sub->dataset, sub->path));
  }
  return std::nullopt;
}

}  // namespace gorvex::drivers
