#include "core/tiles/vector/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/dataset_lock.h"
#include "base/fd.h"
#include "base/text.h"
#include "core/tiles/mbtiles.h"
#include "core/tiles/vector/builder.h"
#include "core/tiles/vector/metadata.h"

namespace gorvex::tiles::vector {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBatch = 256;

// An unsigned decimal number with an optional leading '+', nothing else.
std::optional<uint64_t> number_name(std::string_view s, uint64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + uint64_t(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

std::string join(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

Error io_error(const std::string& what, const std::string& path, const std::error_code& ec) {
  const kxbase::IoError e = kxbase::IoError::from_errno(ec.value());
  return Error(kxbase::IoError(e.kind(), "cannot " + what + " '" + path + "': " + ec.message()));
}

// One file of a tile tree: regular files only, opened without blocking, so
// that a FIFO, a link to a device or a loop of links in the tree is an error
// at once; a tile or metadata file past kMaxTreeFile is refused unread.
constexpr uint64_t kMaxTreeFile = 256ull << 20;

Result<std::vector<uint8_t>> read_whole(const std::string& path) {
  const kxbase::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return kxbase::Err(io_error("read", path, std::error_code(errno, std::generic_category())));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return kxbase::Err(io_error("read", path, std::error_code(errno, std::generic_category())));
  if (S_ISDIR(st.st_mode)) return kxbase::Err(io_error("read", path, std::error_code(EISDIR, std::generic_category())));
  if (!S_ISREG(st.st_mode))
    return kxbase::Err(Error(kxbase::IoError(kxbase::IoErrorKind::InvalidInput,
                                             "cannot read '" + path + "': not a regular file")));
  if (static_cast<uint64_t>(st.st_size) > kMaxTreeFile)
    return kxbase::Err(Error::invalid_data("'" + path + "' is too large for a tile (" + std::to_string(st.st_size) +
                                           " bytes)"));
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kxbase::Err(io_error("read", path, std::error_code(errno, std::generic_category())));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

Builder builder_for(const std::vector<LayerDef>& defs, bool clip, bool fixed) {
  Builder b;
  for (const auto& d : defs) {
    kxvector::Layer layer(d.name);
    for (const auto& f : d.fields) layer.add_field(f);
    layer.geometry_type = d.geometry_type;
    layer.set_crs_epsg(3857);
    b.index.emplace(d.name, b.layers.size());
    b.layers.push_back(std::move(layer));
    b.declared_types.push_back(d.geometry_type.has_value());
  }
  b.fixed_layers = fixed;
  b.clip = clip;
  return b;
}

// The text up to the first '.'.
std::string_view before_dot(std::string_view s) { return s.substr(0, s.find('.')); }

}  // namespace

Result<std::vector<kxvector::Layer>> read_layers(TileArchive& archive, std::optional<uint32_t> zoom,
                                                 std::optional<bool> clip, std::span<const std::string> names,
                                                 const VectorOpenOptions& options) {
  uint32_t lo = 0, hi = 0;
  if (auto range = archive.zoom_range()) {
    lo = range->first;
    hi = range->second;
    if (archive.kind() == ArchiveKind::PMTiles) {
      lo = std::min<uint32_t>(lo, 30);
      hi = std::min<uint32_t>(hi, 30);
    }
  }
  const uint32_t z = zoom.value_or(hi);
  if (z < lo || z > hi)
    return kxbase::Err(Error::invalid_argument("invalid zoom level " + std::to_string(z) + ": the archive has zoom levels " +
                                               std::to_string(lo) + " to " + std::to_string(hi)));
  std::vector<LayerDef> defs = layer_defs(archive.json());
  if (!names.empty() && !defs.empty()) {
    std::vector<std::string> all;
    for (const auto& d : defs) all.push_back(d.name);
    for (const auto& n : names)
      if (std::find(all.begin(), all.end(), n) == all.end())
        return kxbase::Err(Error::invalid_argument("no layer named " + n + " (layers: " + join(all) + ")"));
  }
  const bool fixed = !defs.empty();
  Builder b = builder_for(select_defs(std::move(defs), names), clip.value_or(true), fixed);

  KX_ASSIGN_OR_RETURN(auto listed, archive.tiles_at_zoom(static_cast<uint8_t>(z)));
  std::vector<TileId> keys;
  keys.reserve(listed.size());
  for (const auto& [x, y] : listed) {
    if (options.bbox) {
      const auto& bb = *options.bbox;
      const TilePosition p = tile_position(uint8_t(z), x, y);
      const bool overlaps = bb[1] < p.north && bb[0] < p.west + p.size && bb[2] > p.west && bb[3] > p.north - p.size;
      const bool contains = bb[3] <= p.north && bb[2] <= p.west + p.size && bb[0] >= p.west && bb[1] >= p.north - p.size;
      if (!overlaps && !contains) continue;
    }
    keys.push_back(TileId{uint8_t(z), x, y});
  }
  for (size_t start = 0; start < keys.size(); start += kBatch) {
    const auto batch = std::span(keys).subspan(start, std::min(kBatch, keys.size() - start));
    KX_ASSIGN_OR_RETURN(auto tiles, archive.tiles(batch));
    for (size_t i = 0; i < batch.size(); ++i) {
      if (!tiles[i]) continue;
      KX_RETURN_IF_ERROR(b.add_tile(*tiles[i], tile_position(batch[i].z, batch[i].x, batch[i].y), names));
    }
  }
  return std::move(b.layers);
}

Result<std::vector<kxvector::Layer>> read_tile_file(std::span<const uint8_t> bytes, const std::string& path_in,
                                                    std::optional<uint32_t> zoom, std::optional<bool> clip) {
  (void)zoom;
  std::string path = path_in;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::vector<std::string_view> parts;
  {
    std::string_view rest = path;
    for (int i = 0; i < 3; ++i) {
      const size_t slash = rest.rfind('/');
      if (slash == std::string_view::npos) {
        parts.push_back(rest);
        break;
      }
      parts.push_back(rest.substr(slash + 1));
      rest = rest.substr(0, slash);
    }
  }
  std::optional<TilePosition> pos;
  if (parts.size() == 3) {
    const auto y = number_name(before_dot(parts[0]), UINT32_MAX);
    const auto x = number_name(parts[1], UINT32_MAX);
    const auto z = number_name(parts[2], 30);
    if (x && y && z && *x < (uint64_t(1) << *z) && *y < (uint64_t(1) << *z))
      pos = tile_position(uint8_t(*z), uint32_t(*x), uint32_t(*y));
  }
  std::vector<LayerDef> defs;
  const fs::path root = fs::path(path).parent_path().parent_path().parent_path();
  if (!root.empty()) {
    if (auto text = read_whole((root / "metadata.json").string()); text.ok()) {
      const auto& t = text.value();
      JsonParse doc = parse_json(std::string_view(reinterpret_cast<const char*>(t.data()), t.size()));
      if (doc.value) {
        std::optional<Json> meta = std::move(doc.value);
        if (meta->is_object())
          if (auto j = meta->find("json"); j != meta->end() && j->is_string()) {
            JsonParse inner = parse_json(j->get_ref<const std::string&>());
            meta = std::move(inner.value);
          }
        if (meta) defs = layer_defs(*meta);
      }
    }
  }
  const bool fixed = !defs.empty();
  Builder b = builder_for(defs, clip.value_or(true), fixed);
  KX_RETURN_IF_ERROR(b.add_tile(bytes, pos, {}));
  return std::move(b.layers);
}

Result<std::vector<kxvector::Layer>> read_mvt_dir(const std::string& root, const VectorOpenOptions& options) {
  // A writer replaces the folder whole (one folder exchanged for another)
  // under its lock: the folder is read as it is once the reader's side of
  // that lock is held, every file through the descriptor opened here, so
  // that all tiles come from one version.
  auto held = kxbase::DatasetLock::acquire_shared(root);
  if (!held.ok()) return kxbase::Err(Error(std::move(held).error()));
  std::string pinned = root;
  if (held->fd() >= 0) {
    const std::string by_fd = "/proc/self/fd/" + std::to_string(held->fd());
    if (is_file(fs::path(by_fd) / "metadata.json")) pinned = by_fd;
  }
  const fs::path base(pinned);
  KX_ASSIGN_OR_RETURN(auto text, read_whole((base / "metadata.json").string()));
  JsonParse doc = parse_json(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!doc.value) return kxbase::Err(Error::invalid_data("metadata.json: " + doc.error));

  std::error_code ec;
  std::optional<uint64_t> minzoom, maxzoom;
  {
    fs::directory_iterator it(base, ec), end;
    if (ec) return kxbase::Err(io_error("list", root, ec));
    for (; it != end; it.increment(ec)) {
      if (ec) return kxbase::Err(io_error("list", root, ec));
      std::error_code e2;
      if (!it->is_directory(e2) || e2) continue;
      const auto n = number_name(it->path().filename().string(), 255);
      if (!n) continue;
      minzoom = std::min(minzoom.value_or(*n), *n);
      maxzoom = std::max(maxzoom.value_or(*n), *n);
    }
  }
  const uint64_t lo = minzoom.value_or(0), hi = maxzoom.value_or(0);
  const uint64_t z = options.zoom.value_or(static_cast<uint32_t>(hi));

  std::vector<mbtiles::OutTile> tiles;
  const fs::path zdir = base / std::to_string(z);
  if (is_dir(zdir)) {
    fs::directory_iterator xi(zdir, ec), end;
    if (ec) return kxbase::Err(io_error("list", zdir.string(), ec));
    for (; xi != end; xi.increment(ec)) {
      if (ec) return kxbase::Err(io_error("list", zdir.string(), ec));
      const auto x = number_name(xi->path().filename().string(), UINT32_MAX);
      if (!x) continue;
      fs::directory_iterator yi(xi->path(), ec);
      if (ec) return kxbase::Err(io_error("list", xi->path().string(), ec));
      for (; yi != end; yi.increment(ec)) {
        if (ec) return kxbase::Err(io_error("list", xi->path().string(), ec));
        const auto y = number_name(before_dot(yi->path().filename().string()), UINT32_MAX);
        if (!y) continue;
        KX_ASSIGN_OR_RETURN(auto bytes, read_whole(yi->path().string()));
        tiles.push_back({static_cast<uint8_t>(std::min<uint64_t>(z, 255)), uint32_t(*x), uint32_t(*y), std::move(bytes)});
      }
    }
  }

  std::vector<std::pair<std::string, std::string>> rows;
  if (doc.value->is_object())
    for (auto it = doc.value->begin(); it != doc.value->end(); ++it) {
      if (it.key() == "minzoom" || it.key() == "maxzoom") continue;
      rows.emplace_back(it.key(), it->is_string() ? it->get<std::string>() : compact_json(*it));
    }
  rows.emplace_back("minzoom", std::to_string(lo));
  rows.emplace_back("maxzoom", std::to_string(hi));
  KX_ASSIGN_OR_RETURN(auto image, mbtiles::write(rows, std::move(tiles)));
  KX_ASSIGN_OR_RETURN(TileArchive archive, TileArchive::from_bytes(std::move(image)));
  return read_layers(archive, options.zoom, options.clip, options.layers, options);
}

std::optional<Result<std::vector<kxvector::Layer>>> open_mvt_local(const std::string& path,
                                                                   const VectorOpenOptions& options) {
  if (path.empty()) return std::nullopt;
  const fs::path p(path);
  if (is_dir(p)) {
    if (is_file(p / "metadata.json")) return read_mvt_dir(path, options);
    fs::path norm = p;
    if (norm.filename().empty()) norm = norm.parent_path();
    if (const auto n = number_name(norm.filename().string(), 255)) {
      const fs::path parent = norm.parent_path().empty() ? fs::path(".") : norm.parent_path();
      if (is_file(parent / "metadata.json")) {
        VectorOpenOptions o = options;
        o.zoom = static_cast<uint32_t>(*n);
        return read_mvt_dir(parent.string(), o);
      }
    }
    return std::nullopt;
  }
  const std::string lower = kxbase::ascii_lower(path);
  if (lower.size() < 4) return std::nullopt;
  if (!(lower.ends_with(".mvt") || lower.ends_with(".mvt.gz") || lower.ends_with(".pbf"))) return std::nullopt;
  if (lower.ends_with(".osm.pbf")) return std::nullopt;
  if (!is_file(p)) return std::nullopt;
  auto bytes = read_whole(path);
  if (!bytes.ok()) return Result<std::vector<kxvector::Layer>>(kxbase::Err(std::move(bytes).error()));
  const auto& b = bytes.value();
  // An empty .mvt file is a valid tile without layers (the format's own
  // fixtures hold one); an empty .pbf may be anything and is declined.
  const bool empty_tile = b.empty() && !lower.ends_with(".pbf");
  const bool looks = (b.size() >= 2 && b[0] == 0x1F && b[1] == 0x8B) || (!b.empty() && b[0] == 0x1A) || empty_tile;
  if (!looks) return std::nullopt;
  return read_tile_file(b, path, options.zoom, options.clip);
}

}  // namespace gorvex::tiles::vector
