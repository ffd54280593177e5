#include "core/drivers/dispatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "core/vfs.h"

namespace gorvex::drivers {
namespace {

using formats::RasterDriver;

// Drivers of the table whose reader or writer has not been built yet answer
// with these, so the caller never falls back to another library for a file
// that is plainly theirs.
Error cannot_read_yet(RasterDriver d) {
  return Error::unsupported(std::string(formats::name(d)) + " files cannot be read yet");
}
Error cannot_write_yet(RasterDriver d) {
  return Error::unsupported(std::string(formats::name(d)) + " files cannot be written yet");
}

// The first bytes of a file; fewer when it is shorter or unreadable.
std::string head(const std::string& path, size_t n) {
  std::string out(n, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

bool is_zarr_store(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  for (const char* marker : {".zarray", ".zgroup", "zarr.json"})
    if (fs::exists(fs::path(path) / marker, ec)) return true;
  return false;
}

bool has_netcdf_signature(std::string_view h) {
  return h.starts_with(std::string_view("CDF\x01", 4)) || h.starts_with(std::string_view("CDF\x02", 4)) ||
         h.starts_with("\x89HDF\r\n\x1a\n");
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

Answer<RasterDataset> read(const std::string& path) {
  const std::optional<RasterDriver> ext = formats::for_extension<RasterDriver>(path);
  const std::string h = head(path, 16);
  if (ext == RasterDriver::EHdr || ext == RasterDriver::ENVI || ext == RasterDriver::HFA) return Result<RasterDataset>(kxbase::Err(cannot_read_yet(*ext)));
  if (is_zarr_store(path)) return Result<RasterDataset>(kxbase::Err(cannot_read_yet(RasterDriver::Zarr)));
  if (!ext && has_netcdf_signature(h)) return Result<RasterDataset>(kxbase::Err(cannot_read_yet(RasterDriver::netCDF)));
  if (starts_with(h, "DSBB")) return Result<RasterDataset>(kxbase::Err(cannot_read_yet(RasterDriver::GSBG)));
  if (!ext) return std::nullopt;
  switch (*ext) {
    case RasterDriver::AAIGrid:
    case RasterDriver::SAGA:
    case RasterDriver::RST:
    case RasterDriver::ERS:
    case RasterDriver::HFA:
    case RasterDriver::GPKG:
    case RasterDriver::JP2:
    case RasterDriver::PNG:
    case RasterDriver::XYZ:
    case RasterDriver::netCDF:
      return Result<RasterDataset>(kxbase::Err(cannot_read_yet(*ext)));
    default:
      return std::nullopt;
  }
}

Answer<void> write(const kxraster::Raster&, std::optional<double>, const std::string&, RasterDriver driver,
                   const RasterWriteOptions&) {
  switch (driver) {
    case RasterDriver::GTiff:
    case RasterDriver::COG:
    case RasterDriver::AIG:
    case RasterDriver::HFA:
    case RasterDriver::DTED:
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
    const int fd = ::open(local->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Result<RasterDataset>(kxbase::Err(Error(kxbase::IoError::last_os_error())));
    ::close(fd);
    return Result<RasterDataset>(kxbase::Err(cannot_read_yet(RasterDriver::GPKG)));
  }
  if (starts_with(name, "NETCDF:")) return Result<RasterDataset>(kxbase::Err(cannot_read_yet(RasterDriver::netCDF)));
  return std::nullopt;
}

}  // namespace gorvex::drivers
