#include "core/tiles/raster/write_raster.h"

#include "base/atomic_file.h"
#include "base/number_format.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/drivers/vector/text_common.h"
#include "core/sqlite/replace_file.h"
#include "core/tiles/json_text.h"
#include "core/tiles/mbtiles.h"
#include "core/tiles/pmtiles_writer.h"

namespace gorvex::tiles {
namespace {

const char* format_row(TileFormat f) {
  switch (f) {
    case TileFormat::Jpeg: return "jpg";
    case TileFormat::Webp: return "webp";
    default: return "png";
  }
}

uint8_t tile_type(TileFormat f) {
  switch (f) {
    case TileFormat::Jpeg: return pmtiles::kJpeg;
    case TileFormat::Webp: return pmtiles::kWebp;
    default: return pmtiles::kPng;
  }
}

}  // namespace

Result<TileWriteOptions> raster_tile_options(const RasterWriteOptions& options) {
  TileWriteOptions o = TileWriteOptions::defaults();
  if (options.compress) o.tile_format = kxbase::ascii_upper(*options.compress);
  for (const auto& [key, value] : options.creation_options) {
    KX_ASSIGN_OR_RETURN(const bool known, o.set(key, value));
    if (!known) return kxbase::Err(Error::invalid_argument("unknown creation option '" + key + "' for tile archives"));
  }
  return o;
}

std::string default_tileset_name(std::string_view path) {
  std::string_view file = path;
  if (const size_t slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
  // The stem keeps a leading dot (".pmtiles" has no extension).
  const size_t dot = file.rfind('.');
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? file : file.substr(0, dot);
  if (stem == "." || stem == "..") stem = {};
  if (stem.empty() || !kxbase::is_valid_utf8(stem)) return "tiles";
  return std::string(stem);
}

std::vector<std::pair<std::string, std::string>> raster_metadata(const raster::RasterTiles& tiles,
                                                                 const TileWriteOptions& options,
                                                                 std::string_view default_name) {
  const std::string name = options.name ? *options.name : std::string(default_name);
  std::string bounds;
  for (size_t i = 0; i < 4; ++i) bounds += (i ? "," : "") + kxbase::format_shortest(tiles.bounds[i]);
  return {{"name", name},
          {"type", options.type},
          {"description", options.description ? *options.description : name},
          {"version", "1.1"},
          {"format", format_row(tiles.format)},
          {"bounds", bounds},
          {"minzoom", std::to_string(tiles.minzoom)},
          {"maxzoom", std::to_string(tiles.maxzoom)}};
}

Result<void> write_raster(const RasterDataset& dataset, std::string_view path, ArchiveKind kind,
                          const RasterWriteOptions& options) {
  KX_ASSIGN_OR_RETURN(const TileWriteOptions o, raster_tile_options(options));
  const std::string default_name = default_tileset_name(path);
  KX_ASSIGN_OR_RETURN(raster::RasterTiles pyramid, raster::make_tiles(dataset, o));
  const auto rows = raster_metadata(pyramid, o, default_name);

  std::vector<uint8_t> bytes;
  if (kind == ArchiveKind::MBTiles) {
    std::vector<mbtiles::OutTile> tiles;
    tiles.reserve(pyramid.tiles.size());
    for (CutTile& t : pyramid.tiles) tiles.push_back({t.z, t.x, t.y, std::move(t.bytes)});
    KX_ASSIGN_OR_RETURN(bytes, mbtiles::write(rows, std::move(tiles)));
  } else {
    Json meta = Json::object();
    for (const auto& [k, v] : rows) meta[k] = v;
    const std::string text = compact_json(meta);
    std::vector<pmtiles::OutTile> tiles;
    tiles.reserve(pyramid.tiles.size());
    for (CutTile& t : pyramid.tiles) tiles.push_back({std::move(t.bytes), t.x, t.y, t.z});
    const auto& b = pyramid.bounds;
    pmtiles::ArchiveInfo info;
    info.min_lon = b[0];
    info.min_lat = b[1];
    info.max_lon = b[2];
    info.max_lat = b[3];
    info.center_lon = (b[0] + b[2]) / 2;
    info.center_lat = (b[1] + b[3]) / 2;
    info.center_zoom = pyramid.maxzoom;
    info.min_zoom = pyramid.minzoom;
    info.max_zoom = pyramid.maxzoom;
    info.tile_type = tile_type(pyramid.format);
    info.tile_compression = pmtiles::kNone;  // image tiles are stored as they are
    KX_ASSIGN_OR_RETURN(bytes, pmtiles::write_archive(std::move(tiles), std::span<const uint8_t>(
                                                                            reinterpret_cast<const uint8_t*>(text.data()),
                                                                            text.size()),
                                                      info));
  }
  // An MBTiles file other programs may hold open is replaced in place under
  // SQLite's locks; a PMTiles archive through a temporary sibling renamed
  // over the path. Either way a failed or interrupted write keeps the old
  // file.
  if (kind == ArchiveKind::MBTiles) return gorvex::sqlite::write_database_file(std::string(path), std::move(bytes));
  auto written = kxbase::write_file_atomic(
      std::string(path), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!written.ok()) return kxbase::Err(Error(std::move(written).error()));
  return {};
}

}  // namespace gorvex::tiles
