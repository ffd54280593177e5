#include "core/geotiff/library_write.h"

#include <algorithm>
#include <string>

#include "core/geotiff/gtiff_write.h"
#include "geotiff_lib/adapter/write_adapter.h"

namespace gorvex::gtiff_write {

namespace {

// The core's key values as one directory, keys in ascending order; the
// doubles of one key (GeogTOWGS84 holds three or seven) stay one entry.
kxgeotiff::GeoKeyDirectory directory_of(const geokeys::GeoKeyValues& k) {
  std::vector<kxgeotiff::GeoKeyEntry> entries;
  for (const auto& [id, v] : k.shorts) entries.push_back({id, v});
  for (size_t i = 0; i < k.doubles.size();) {
    const uint16_t id = k.doubles[i].first;
    std::vector<double> values;
    while (i < k.doubles.size() && k.doubles[i].first == id) values.push_back(k.doubles[i++].second);
    entries.push_back({id, std::move(values)});
  }
  for (const auto& [id, v] : k.ascii) entries.push_back({id, v});
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.key_id < b.key_id; });
  kxgeotiff::GeoKeyDirectory dir;
  dir.version = 1;
  dir.key_revision = 1;
  dir.minor_revision = 0;
  dir.entries = std::move(entries);
  return dir;
}

}  // namespace

Result<void> write_with_library(const kxraster::Raster& raster, std::optional<double> declared_nodata,
                                const std::string& path, const LibraryWriteOptions& options) {
  // TIFF readers take tile sides in multiples of 16 only, as the core's own
  // writer requires.
  if (options.tile_size && (*options.tile_size == 0 || *options.tile_size % 16 != 0))
    return kxbase::Err(Error::invalid_argument("the tile size must be a multiple of 16, not " +
                                               std::to_string(*options.tile_size)));
  kxgeotiff::formats::geotiff::WriteGeoInfo geo;
  geo.nodata = declared_nodata;
  if (options.mask && !options.mask->empty()) {
    const RasterMask& m = *options.mask;
    if (options.cog || m.values.size() != m.planes * raster.cols * raster.rows ||
        (m.planes != 1 && m.planes != raster.bands))
      return kxbase::Err(Error::invalid_argument("the mask does not match the raster's size and bands"));
    geo.mask = m.values.data();
    geo.mask_planes = static_cast<uint16_t>(m.planes);
  }
  KX_ASSIGN_OR_RETURN(auto keys, crs_keys(raster.crs));
  if (keys) geo.geo_keys = directory_of(*keys);
  kxraster::GeoTiffWriteOptions o;
  o.bigtiff = options.bigtiff;
  o.compression = options.compression;
  const bool jpeg = options.compression == kxraster::GeoTiffCompression::Jpeg;
  if (options.quality) o.quality = static_cast<uint8_t>(*options.quality);
  else if (jpeg) o.quality = 75;
  o.ycbcr = jpeg && options.ycbcr;
  if (options.cog) o.layout = kxraster::GeoTiffCogLayout{options.tile_size.value_or(512)};
  else if (options.tile_size) o.layout = kxraster::GeoTiffTileLayout{*options.tile_size, *options.tile_size};
  KX_ASSIGN_OR_RETURN(std::optional<std::string> side_file, side_file_wkt(raster.crs));
  KX_RETURN_IF_ERROR(kxgeotiff::formats::geotiff::write_with_options(raster, path, o, geo));
  KX_RETURN_IF_ERROR(write_side_file(path, side_file, {}));
  return {};
}

}  // namespace gorvex::gtiff_write
