#include "core/dataset_backends.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/drivers/nodata.h"
#include "core/drivers/vector/shapefile/shapefile.h"
#include "core/geotiff/read_geotiff.h"
#include "vector_lib/geojson/geojson.h"

namespace gorvex::backends {
namespace {

using formats::RasterDriver;
using formats::VectorDriver;
using kxraster::RasterFormat;
using kxvector::VectorFormat;

std::string vector_format_name(VectorFormat f) {
  static constexpr std::array<const char*, 12> kNames = {"FlatGeobuf", "GeoJSON", "TopoJSON",   "GeoPackage",
                                                         "GeoParquet", "GML",     "GPX",        "KML",
                                                         "KMZ",        "MapInfo", "OSM PBF",    "Shapefile"};
  const auto i = static_cast<size_t>(f);
  return i < kNames.size() ? kNames[i] : "unknown";
}

std::string raster_format_name(RasterFormat f) {
  static constexpr std::array<const char*, 19> kNames = {
      "Esri ASCII grid", "Esri binary grid", "GRASS ASCII grid", "Surfer grid", "PCRaster", "SAGA",
      "Idrisi",          "ER Mapper",        "ENVI",             "GeoTIFF",     "GeoPackage", "JPEG 2000",
      "JPEG",            "PNG",              "Zarr",             "Esri float grid", "XYZ",  "DTED",
      "ERDAS Imagine"};
  const auto i = static_cast<size_t>(f);
  return i < kNames.size() ? kNames[i] : "unknown";
}

// At most `n` bytes from the start of a file.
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

Result<std::string> read_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  std::string out;
  std::array<char, 65536> buf;
  for (;;) {
    const ssize_t r = ::read(fd, buf.data(), buf.size());
    if (r < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return kxbase::Err(Error(kxbase::IoError::from_errno(e)));
    }
    if (r == 0) break;
    out.append(buf.data(), static_cast<size_t>(r));
  }
  ::close(fd);
  return out;
}

bool is_tiff(std::string_view h) {
  return h.size() >= 4 && ((h[0] == 'I' && h[1] == 'I' && (h[2] == 42 || h[2] == 43) && h[3] == 0) ||
                           (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && (h[3] == 42 || h[3] == 43)));
}

}  // namespace

drivers::Answer<std::vector<kxvector::Layer>> vector_read(const std::string& path, VectorDriver driver,
                                                          const VectorOpenOptions&) {
  if (driver == VectorDriver::EsriShapefile) {
    auto layer = drivers::shapefile::read(path);
    if (!layer.ok()) return Result<std::vector<kxvector::Layer>>(kxbase::Err(std::move(layer).error()));
    std::vector<kxvector::Layer> layers;
    layers.push_back(std::move(layer).value());
    return Result<std::vector<kxvector::Layer>>(std::move(layers));
  }
  return std::nullopt;
}

drivers::Answer<void> vector_write(const kxvector::Layer& layer, const std::string& path, VectorDriver driver,
                                   const VectorWriteOptions&) {
  if (driver == VectorDriver::EsriShapefile) return drivers::shapefile::write(layer, path);
  return std::nullopt;
}

Result<void> vector_write_layers(std::span<const kxvector::Layer>, const std::string&, VectorDriver driver,
                                 const VectorWriteOptions&) {
  return kxbase::Err(Error::unsupported(std::string(formats::name(driver)) + " files cannot be written yet"));
}

std::optional<VectorFormat> library_detect_vector(const std::string& path) {
  std::string h = head(path, 4096);
  if (h.starts_with("\xEF\xBB\xBF")) h.erase(0, 3);
  const size_t first = h.find_first_not_of(" \t\r\n");
  if (first == std::string::npos || h[first] != '{') return std::nullopt;
  // A JSON object naming a GeoJSON type near its start.
  for (const char* t : {"\"FeatureCollection\"", "\"Feature\"", "\"Point\"", "\"LineString\"", "\"Polygon\"",
                        "\"MultiPoint\"", "\"MultiLineString\"", "\"MultiPolygon\"", "\"GeometryCollection\""})
    if (h.find(t) != std::string::npos) return VectorFormat::GeoJson;
  return std::nullopt;
}

Result<kxvector::Layer> library_read_vector(VectorFormat format, const std::string& path) {
  switch (format) {
    case VectorFormat::GeoJson: {
      KX_ASSIGN_OR_RETURN(std::string text, read_text(path));
      KX_ASSIGN_OR_RETURN(kxvector::Layer layer, kxvector::geojson::parse_str(text));
      return layer;
    }
    case VectorFormat::Shapefile:
      return drivers::shapefile::read(path);
    default:
      return kxbase::Err(Error::unsupported(vector_format_name(format) + " files cannot be read yet"));
  }
}

Result<void> library_write_vector(VectorFormat format, const kxvector::Layer& layer, const std::string& path) {
  switch (format) {
    case VectorFormat::GeoJson: {
      // The library writes through a temporary sibling itself.
      KX_RETURN_IF_ERROR(kxvector::geojson::write(layer, path));
      return {};
    }
    case VectorFormat::Shapefile:
      return drivers::shapefile::write(layer, path);
    default:
      return kxbase::Err(Error::unsupported(vector_format_name(format) + " files cannot be written yet"));
  }
}

Result<RasterFormat> library_detect_raster(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kxbase::Err(Error(kxbase::IoError::last_os_error()));
  ::close(fd);
  if (is_tiff(head(path, 4))) return RasterFormat::GeoTiff;
  return kxbase::Err(Error(kxraster::RasterError::unknown_format(path)));
}

Result<RasterDataset> library_read_raster(RasterFormat format, const std::string& path, RasterDriver driver) {
  if (format == RasterFormat::GeoTiff) {
    KX_ASSIGN_OR_RETURN(geotiff::GeoTiffRead read, geotiff::read_geotiff(path));
    return RasterDataset{std::move(read.raster), read.nodata_declared, driver};
  }
  return kxbase::Err(Error::unsupported(raster_format_name(format) + " files cannot be read yet"));
}

Result<void> library_write_raster(RasterFormat format, const kxraster::Raster&, const std::string&) {
  return kxbase::Err(Error::unsupported(raster_format_name(format) + " files cannot be written yet"));
}

}  // namespace gorvex::backends
