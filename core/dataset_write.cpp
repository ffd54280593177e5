// The write dispatch: the one exit through which rasters and layers become
// files. Outputs must be local paths; the driver is explicit or comes from
// the extension; read-only drivers are refused before anything is written.
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "core/dataset.h"
#include "core/dataset_backends.h"
#include "core/drivers/dispatch.h"
#include "core/geotiff/gtiff_write.h"
#include "core/vfs.h"

namespace gorvex::dataset {
namespace {

using formats::RasterDriver;
using formats::VectorDriver;

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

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

}  // namespace

Result<void> write_raster_dataset(const RasterDataset& dataset, std::string_view path,
                                  const RasterWriteOptions& options) {
  return write_raster_with_nodata(dataset.raster, dataset.nodata_set, path, options, dataset.raster.nodata);
}

Result<void> write_raster_with_nodata(const kxraster::Raster& raster, bool nodata_set, std::string_view path_in,
                                      const RasterWriteOptions& options, double nodata) {
  KX_RETURN_IF_ERROR(check_local_output(path_in));
  const std::string path(path_in);
  std::optional<RasterDriver> driver = options.driver;
  if (!driver) driver = formats::for_extension<RasterDriver>(path);
  if (!driver) return kxbase::Err(cannot_tell_format(path));
  if (*driver == RasterDriver::HFA || *driver == RasterDriver::STACIT || *driver == RasterDriver::GDAL)
    return kxbase::Err(cannot_write(*driver));
  const std::optional<double> declared = nodata_set ? std::optional<double>(nodata) : std::nullopt;

  if (*driver == RasterDriver::GTiff || *driver == RasterDriver::COG) {
    const std::string name = options.compress ? *options.compress : (*driver == RasterDriver::COG ? "LZW" : "NONE");
    if (const auto compression = gtiff_write::Compression::parse(name)) {
      gtiff_write::GtiffWriteOptions o;
      o.nodata = declared;
      o.tile_size = options.tile_size;
      o.bigtiff = options.bigtiff;
      o.cog = *driver == RasterDriver::COG;
      o.nearest = false;
      o.compression = *compression;
      return gtiff_write::write(raster, path, o);
    }
  }
  if (auto answer = drivers::write(raster, declared, path, *driver, options)) return std::move(*answer);

  if (options.compress) {
    const std::string upper = ascii_upper(*options.compress);
    if (upper != "JPEG" && upper != "WEBP")
      return kxbase::Err(Error::invalid_argument("unknown compression '" + upper +
                                                 "' (NONE, LZW, DEFLATE, ZSTD, PACKBITS, JPEG, WEBP)"));
  }
  switch (*driver) {
    case RasterDriver::GTiff:
    case RasterDriver::COG:
      // JPEG and WebP tiles come from the GeoTIFF codec library.
      return kxbase::Err(Error::unsupported(std::string(formats::name(*driver)) + " files with " +
                                            ascii_upper(options.compress.value_or("NONE")) +
                                            " compression cannot be written yet"));
    case RasterDriver::VRT:
      return kxbase::Err(Error::unsupported(
          "a VRT references other files: build one with `gorvex mosaic` (ops::mosaic::build_vrt)"));
    default:
      return backends::library_write_raster(formats::to_kx(*driver), raster, path);
  }
}

Result<void> write_vector(std::span<const kxvector::Layer> layers, std::string_view path_in,
                          const VectorWriteOptions& options) {
  KX_RETURN_IF_ERROR(check_local_output(path_in));
  const std::string path(path_in);
  std::optional<VectorDriver> driver = options.driver;
  if (!driver) driver = formats::for_extension<VectorDriver>(path);
  if (!driver) return kxbase::Err(cannot_tell_format(path));
  if (*driver == VectorDriver::OSM || *driver == VectorDriver::GDAL) return kxbase::Err(cannot_write(*driver));
  if (layers.empty()) return kxbase::Err(Error::invalid_argument("no layers to write"));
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

Result<void> write_vector_with_mode(std::vector<kxvector::Layer> layers, std::string_view path,
                                    const VectorWriteOptions& options, WriteMode mode) {
  if (mode == WriteMode::Create || !vfs::Location::parse(path).is_local() || !output_exists(path))
    return write_vector(layers, path, options);
  // An existing output: read it, add to or replace its same-named layers,
  // and write the whole dataset again (through a temporary sibling, so a
  // failure leaves the old file).
  KX_ASSIGN_OR_RETURN(VectorDataset existing, open_vector(path, VectorOpenOptions{}));
  std::vector<kxvector::Layer> merged = std::move(existing.layers);
  for (auto& layer : layers) {
    auto same = std::find_if(merged.begin(), merged.end(), [&](const auto& l) { return l.name == layer.name; });
    if (same == merged.end()) {
      merged.push_back(std::move(layer));
    } else if (mode == WriteMode::Overwrite) {
      *same = std::move(layer);
    } else {
      // Appended features take the existing schema: values are matched by
      // field name, fields the existing layer lacks are added.
      for (const auto& f : layer.schema.fields()) same->add_field(f);
      std::vector<size_t> to(layer.schema.fields().size());
      for (size_t i = 0; i < to.size(); ++i) to[i] = *same->schema.field_index(layer.schema.fields()[i].name);
      uint64_t next = 0;
      for (const auto& f : same->features) next = std::max(next, f.fid + 1);
      for (auto& f : layer.features) {
        kxvector::Feature g;
        g.geometry = std::move(f.geometry);
        g.fid = next++;
        for (size_t i = 0; i < f.attributes.size() && i < to.size(); ++i) {
          if (g.attributes.size() <= to[i]) g.attributes.resize(to[i] + 1);
          g.attributes[to[i]] = std::move(f.attributes[i]);
        }
        same->features.push_back(std::move(g));
      }
    }
  }
  return write_vector(merged, path, options);
}

}  // namespace gorvex::dataset
