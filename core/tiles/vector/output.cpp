#include "core/tiles/vector/output.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "core/par.h"
#include "core/sqlite/replace_file.h"
#include "core/tiles/mbtiles.h"
#include "core/tiles/pmtiles_format.h"
#include "core/tiles/pmtiles_writer.h"
#include "core/tiles/vector/make_tiles.h"
#include "core/tiles/vector/metadata.h"

namespace gorvex::tiles::vector {
namespace {

namespace fs = std::filesystem;

std::string pretty(const Json& j) { return j.dump(2, ' ', false, Json::error_handler_t::replace); }

// Every tile gzipped on the worker pool, in tile order.
Result<std::vector<std::vector<uint8_t>>> compress_all(const std::vector<EncodedTile>& tiles) {
  return par::try_map(tiles.size(), [&](size_t i) { return pmtiles::compress(tiles[i].bytes, pmtiles::kGzip); });
}

Error io_at(const std::string& what, int code) { return Error(kxbase::write_failure(what, code)); }

// A file or folder of the tile tree: where it is written (in the temporary
// folder) and the name a failure gives it (in the folder asked for).
struct TreePath {
  std::string real, shown;
  TreePath operator/(const std::string& name) const { return {real + "/" + name, shown + "/" + name}; }
};

Result<void> write_file(const TreePath& path, std::span<const uint8_t> bytes) {
  std::FILE* f = std::fopen(path.real.c_str(), "wbe");
  if (!f) return kxbase::Err(io_at(path.shown, errno));
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int e = errno;
  if (std::fclose(f) != 0 || !ok) return kxbase::Err(io_at(path.shown, ok ? errno : e));
  return {};
}

Result<void> make_dir(const TreePath& path) {
  if (::mkdir(path.real.c_str(), 0777) == 0 || errno == EEXIST) return {};
  return kxbase::Err(io_at(path.shown, errno));
}

Result<void> write_archive(std::span<const kxvector::Layer> layers, const std::string& path, bool mbtiles,
                           const TileWriteOptions& options) {
  KX_ASSIGN_OR_RETURN(VectorTiles vt, make_tiles(layers, options));
  auto items = metadata_items(vt.bounds, vt.minzoom, vt.maxzoom, options, default_tileset_name(path, true));
  KX_ASSIGN_OR_RETURN(auto compressed, compress_all(vt.tiles));
  std::vector<uint8_t> image;
  if (mbtiles) {
    items.emplace_back("scheme", "tms");
    items.emplace_back("json", pretty(vt.json));
    std::vector<mbtiles::OutTile> tiles;
    tiles.reserve(vt.tiles.size());
    for (size_t i = 0; i < vt.tiles.size(); ++i)
      tiles.push_back({vt.tiles[i].z, vt.tiles[i].x, vt.tiles[i].y, std::move(compressed[i])});
    KX_ASSIGN_OR_RETURN(image, mbtiles::write(items, std::move(tiles)));
  } else {
    Json meta = Json::object();
    for (const auto& [k, v] : items) meta[k] = v;
    for (auto it = vt.json.begin(); it != vt.json.end(); ++it) meta[it.key()] = *it;
    const std::string text = compact_json(meta);
    std::vector<pmtiles::OutTile> tiles;
    tiles.reserve(vt.tiles.size());
    for (size_t i = 0; i < vt.tiles.size(); ++i)
      tiles.push_back({std::move(compressed[i]), vt.tiles[i].x, vt.tiles[i].y, vt.tiles[i].z});
    pmtiles::ArchiveInfo info;
    info.tile_type = pmtiles::kMvt;
    info.tile_compression = pmtiles::kGzip;
    info.min_zoom = vt.minzoom;
    info.max_zoom = vt.maxzoom;
    info.min_lon = vt.bounds[0];
    info.min_lat = vt.bounds[1];
    info.max_lon = vt.bounds[2];
    info.max_lat = vt.bounds[3];
    info.center_lon = (vt.bounds[0] + vt.bounds[2]) / 2;
    info.center_lat = (vt.bounds[1] + vt.bounds[3]) / 2;
    info.center_zoom = vt.minzoom;
    KX_ASSIGN_OR_RETURN(image, pmtiles::write_archive(std::move(tiles),
                                                      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                                                      info));
  }
  // An MBTiles file other programs may hold open is replaced in place under
  // SQLite's locks; anything else through a temporary sibling renamed into
  // place. Either way a failed write leaves neither a partial archive nor a
  // damaged old one.
  if (mbtiles) return gorvex::sqlite::write_database_file(path, std::move(image));
  auto w = kxbase::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(image.data()), image.size()));
  if (!w.ok()) return kxbase::Err(Error(std::move(w).error()));
  return {};
}

Result<void> fill_dir(const TreePath& root, const VectorTiles& vt, const std::vector<std::vector<uint8_t>>& data,
                      const std::string& metadata) {
  KX_RETURN_IF_ERROR(write_file(root / "metadata.json",
                                std::span(reinterpret_cast<const uint8_t*>(metadata.data()), metadata.size())));
  for (size_t i = 0; i < vt.tiles.size(); ++i) {
    const auto& t = vt.tiles[i];
    const TreePath zdir = root / std::to_string(t.z), xdir = zdir / std::to_string(t.x);
    if (i == 0 || vt.tiles[i - 1].z != t.z) KX_RETURN_IF_ERROR(make_dir(zdir));
    if (i == 0 || vt.tiles[i - 1].z != t.z || vt.tiles[i - 1].x != t.x) KX_RETURN_IF_ERROR(make_dir(xdir));
    KX_RETURN_IF_ERROR(write_file(xdir / (std::to_string(t.y) + ".pbf"), data[i]));
  }
  return {};
}

Result<void> write_dir(std::span<const kxvector::Layer> layers, const std::string& path,
                       const TileWriteOptions& options) {
  KX_ASSIGN_OR_RETURN(VectorTiles vt, make_tiles(layers, options));
  const auto items = metadata_items(vt.bounds, vt.minzoom, vt.maxzoom, options, default_tileset_name(path, false));
  std::error_code ec;
  // A tile folder already there is replaced, as other writers replace their
  // files; a folder of anything else is not taken for one.
  {
    const std::string existing = kxbase::output_target(path);
    if (fs::is_directory(existing, ec) && !fs::exists(existing + "/metadata.json", ec) && !fs::is_empty(existing, ec))
      return kxbase::Err(Error::invalid_argument("'" + path + "' is a folder that is not a tile folder: it is not replaced"));
    ec.clear();
  }
  Json meta = Json::object();
  for (const auto& [k, v] : items) meta[k] = v;
  meta["json"] = pretty(vt.json);
  const std::string metadata = pretty(meta);
  KX_ASSIGN_OR_RETURN(auto compressed, compress_all(vt.tiles));

  // The tree is built in a temporary sibling directory and renamed into
  // place at the end, so a failure never leaves a half-written tree under
  // the output's name.
  fs::path target = fs::path(path);
  if (target.filename().empty()) target = target.parent_path();
  const fs::path parent = target.parent_path();
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return kxbase::Err(io_at(parent.string(), ec.value()));
  }
  // An ordinary folder: the mode of any new folder (0777 less the umask).
  auto made = kxbase::create_temp_sibling_dir(target.string(), 0777);
  if (!made.ok()) return kxbase::Err(Error(std::move(made).error()));
  const std::string temp = std::move(made).value();
  Result<void> filled = fill_dir(TreePath{temp, target.string()}, vt, compressed, metadata);
  if (filled.ok()) {
    // In one step over a tile folder already there.
    auto done = kxbase::replace_with_folder(temp, target.string());
    if (!done.ok()) return kxbase::Err(Error(std::move(done).error()));
    return {};
  }
  if (!filled.ok()) {
    fs::remove_all(temp, ec);
    return filled;
  }
  return {};
}

}  // namespace

std::string default_tileset_name(const std::string& path, bool archive) {
  const fs::path p(path);
  const std::string name = archive ? p.stem().string() : p.filename().string();
  if (name.empty() || !kxbase::is_valid_utf8(name)) return "tiles";
  return name;
}

Result<void> write_vector(std::span<const kxvector::Layer> layers, const std::string& path,
                          formats::VectorDriver driver, const TileWriteOptions& options) {
  if (driver == formats::VectorDriver::MBTiles || driver == formats::VectorDriver::PMTiles)
    return write_archive(layers, path, driver == formats::VectorDriver::MBTiles, options);
  return write_dir(layers, path, options);
}

}  // namespace gorvex::tiles::vector
