#include "core/tiles/datasets.h"

#include "core/tiles/raster_source.h"
#include "core/tiles/vector/read.h"

namespace gorvex::tiles {

Result<Dataset> archive_dataset(TileArchive archive, std::string_view name, const VectorOpenOptions& options) {
  if (archive.format() != TileFormat::Mvt) {
    std::optional<uint8_t> zoom;
    if (options.zoom) zoom = static_cast<uint8_t>(std::min<uint32_t>(*options.zoom, 255));
    KX_ASSIGN_OR_RETURN(TileRaster raster, TileRaster::make(std::move(archive), zoom));
    KX_ASSIGN_OR_RETURN(RasterDataset ds, raster.read_all());
    return Dataset(std::move(ds));
  }
  const formats::VectorDriver driver =
      archive.kind() == ArchiveKind::PMTiles ? formats::VectorDriver::PMTiles : formats::VectorDriver::MBTiles;
  KX_ASSIGN_OR_RETURN(std::vector<kxvector::Layer> layers,
                      vector::read_layers(archive, options.zoom, options.clip, options.layers, options));
  // The finishing step may name layers after the file; tile layers keep
  // their own names.
  std::vector<std::string> names;
  for (const auto& l : layers) names.push_back(l.name);
  dataset::finish_vector(layers, name, driver);
  for (size_t i = 0; i < layers.size(); ++i) layers[i].name = std::move(names[i]);
  return Dataset(VectorDataset{std::move(layers), driver});
}

Result<Dataset> open_dataset(std::string_view path, const VectorOpenOptions& options) {
  KX_ASSIGN_OR_RETURN(TileArchive archive, TileArchive::open(path));
  // Said plainly: read as images, its tiles would only give "no tiles".
  if (archive.holds_mlt())
    return kxbase::Err(Error::unsupported("'" + std::string(path) +
                                          "' holds MapLibre Tiles (MLT), a tile encoding that is not supported"));
  return archive_dataset(std::move(archive), vfs::Location::parse(path).file_name(), options);
}

Result<std::vector<std::string>> layer_names(std::string_view path) {
  KX_ASSIGN_OR_RETURN(TileArchive archive, TileArchive::open(path));
  std::vector<std::string> names;
  const Json doc = archive.json();
  if (doc.is_object()) {
    auto layers = doc.find("vector_layers");
    if (layers != doc.end() && layers->is_array())
      for (const auto& layer : *layers)
        if (layer.is_object())
          if (auto id = layer.find("id"); id != layer.end() && id->is_string())
            names.push_back(id->get<std::string>());
  }
  if (!names.empty()) return names;
  // Image tiles have no layers: answered without decoding a whole zoom level.
  if (archive.format() != TileFormat::Mvt) return names;
  KX_ASSIGN_OR_RETURN(Dataset ds, archive_dataset(std::move(archive), path, VectorOpenOptions{}));
  if (const auto* v = std::get_if<VectorDataset>(&ds))
    for (const auto& layer : v->layers) names.push_back(layer.name);
  return names;
}

}  // namespace gorvex::tiles
